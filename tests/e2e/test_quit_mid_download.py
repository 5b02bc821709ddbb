"""Closing Orlinth while an image is being downloaded ends it within seconds, however long the download
would still take: the prompt goes back to waiting, the ChatGPT tab closes, and Orlinth can start again at
once."""

import os
import time
import unittest

import orlinth_e2e as e2e

setUpModule = e2e.start_desktop
tearDownModule = e2e.stop_desktop


class QuitMidDownload(e2e.Scenario):
    def test_closing_the_window_during_a_download(self):
        site = self.stand_in(("hold_downloads",))
        program = self.program()
        browser = self.browser(site)
        window = program.window
        window.find("label", "Chrome helper: linked", timeout=30)
        window.type_into("Prompts", "A lighthouse in the fog\n")
        window.wait_label("Prompt count", "1 prompt found")
        window.press("push button", "Start")
        batch = e2e.Batch(e2e.wait_until(lambda: next(iter(self.folders.batch_folders()), None), 20))
        e2e.wait_until(lambda: site.held_downloads() > 0, 60, message="the image was never downloaded")
        self.assertEqual(batch.statuses(), ["generating"])

        program.close_window()
        box = window.message_box("Quit Orlinth?")
        window.answer(box, "Yes")
        answered = time.monotonic()
        self.assertEqual(program.wait_exit(30), 0)
        self.assertLess(time.monotonic() - answered, 5)

        self.assertEqual(batch.statuses(), ["waiting"])
        self.assertEqual(batch.images(), [])
        self.assertNotIn("didn't answer fetch", self.folders.log())
        self.assert_in_log("Orlinth closed")
        e2e.wait_until(lambda: not browser.chatgpt_tabs(), 10,
                       message=lambda: f"the ChatGPT tab is still open: {browser.chatgpt_tabs()}")
        # The lock went with the process: a new start shows its window, not "already running", and offers
        # the prompt that was cut short.
        again = self.program()
        box = again.window.message_box("Finish batch?")
        name = os.path.basename(batch.folder)
        self.assertIn(f"Your batch '{name}' has 1 prompt left. Finish it?", again.window.box_text(box))


if __name__ == "__main__":
    unittest.main()
