"""ChatGPT signs the user out in the middle of a batch: the run holds, the window says so, the helper's tab
comes to the front; the user signs in again there and presses Resume, and the batch finishes."""

import re
import unittest

import orlinth_e2e as e2e

setUpModule = e2e.start_desktop
tearDownModule = e2e.stop_desktop

PROMPTS = "A snail on a wet leaf\nA kite over the dunes\nA bowl of cherries\n"


class UserNeeded(e2e.Scenario):
    def test_signed_out_midway_holds_until_the_user_signs_in_and_resumes(self):
        # A pause long enough to sign out in, between the first prompt and the second.
        self.folders.write_settings(pause_seconds=4)
        site = self.stand_in()
        program = self.program()
        window = program.window
        browser = self.browser(site)
        window.find("label", "Chrome helper: linked", timeout=30)
        window.type_into("Prompts", PROMPTS)
        window.wait_label("Prompt count", "3 prompts found")
        window.press("push button", "Start")

        batch = e2e.Batch(e2e.wait_until(lambda: next(iter(self.folders.batch_folders()), None), 20))
        e2e.wait_until(lambda: batch.status(1) == "saved", 60, message=lambda: str(batch.statuses()))
        self.assertFalse(browser.front_title().startswith("Images"), browser.front_title())
        site.sign_out()

        window.find("label", "ChatGPT: logged out", timeout=60)
        resume = window.find("push button", "Resume", timeout=30)
        e2e.wait_until(lambda: e2e._enabled(resume), 10, message="Resume stays disabled")
        window.wait_label("Status", re.compile(r"^Paused · .+ · click Resume when it's sorted$"))
        self.assertFalse(window.enabled("push button", "Pause"))
        e2e.wait_until(lambda: browser.front_title().startswith("Images"), 10,
                       message=lambda: f"the tab in front is {browser.front_title()!r}")
        self.assertEqual(batch.statuses(), ["saved", "waiting", "waiting"])
        self.screenshot(program, "user-needed-paused")

        # The user signs in on the page (the stand-in's sign-in), then comes back and resumes.
        site.sign_in()
        window.press(resume)
        window.wait_label("Status", "Batch done: 3 saved", timeout=90)
        window.find("label", "ChatGPT: logged in")
        self.assertEqual(batch.statuses(), ["saved"] * 3)
        self.assertEqual(len(batch.images()), 3)
        self.assert_in_log("Needs attention on item 2")


class UserNeededOn2026Layout(UserNeeded):
    """The same on ChatGPT's 2026 page layout."""

    LAYOUT = "2026"


if __name__ == "__main__":
    unittest.main()
