"""The program started before Chromium: Start asks for Chrome and changes nothing; once Chromium starts
with the helper, the window reads "linked" within seconds and the same Start works."""

import time
import unittest

import orlinth_e2e as e2e

setUpModule = e2e.start_desktop
tearDownModule = e2e.stop_desktop

PROBLEM = "Chrome helper problem"


class NoBrowserYet(e2e.Scenario):
    def test_start_asks_for_chrome_then_runs_once_the_helper_links(self):
        self.folders.write_settings(pause_seconds=2)
        site = self.stand_in()
        program = self.program()
        window = program.window
        window.find("label", "Chrome helper: not linked")
        window.find("push button", "Set up the Chrome helper")

        window.type_into("Prompts", "A paper boat on a pond")
        window.wait_label("Prompt count", "1 prompt found")
        window.press("push button", "Start")
        # No chrome.exe where the program looks for it here, so it says to get Chrome, beside Start too.
        advice = "Get Google Chrome first (google.com/chrome), then set up the Chrome helper in it"
        window.wait_label(PROBLEM, advice, timeout=10)
        self.assertTrue(window.label_shown(PROBLEM))
        window.wait_label("Status", advice, timeout=5)
        self.assertEqual(window.text_of("Prompts"), "A paper boat on a pond")
        self.assertEqual(self.folders.batch_folders(), [])

        self.browser(site)
        started = time.monotonic()
        window.find("label", "Chrome helper: linked", timeout=15)
        print(f"\nlinked {time.monotonic() - started:.1f} s after Chromium's DevTools answered")
        e2e.wait_until(lambda: not window.label_shown(PROBLEM), 5, message="the link error stays")
        self.assertFalse(window.has("push button", "Set up the Chrome helper"))

        window.press("push button", "Start")
        window.wait_label("Status", "Batch done: 1 saved", timeout=60)
        [folder] = self.folders.batch_folders()
        self.assertEqual(e2e.Batch(folder).statuses(), ["saved"])
        self.assertRegex(e2e.Batch(folder).images()[0], r"^001 - .+\.png$")
        self.assert_in_log("Chrome helper: linked")


if __name__ == "__main__":
    unittest.main()
