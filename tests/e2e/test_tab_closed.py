"""The user closes the helper's ChatGPT tab in the middle of a prompt: the program asks for them; Resume
opens a fresh tab and the batch goes on."""

import unittest

import orlinth_e2e as e2e

setUpModule = e2e.start_desktop
tearDownModule = e2e.stop_desktop


class TabClosed(e2e.Scenario):
    def test_resume_opens_a_fresh_tab_and_goes_on(self):
        self.folders.write_settings(pause_seconds=2)
        site = self.stand_in(options=["delay=15000"])
        program = self.program()
        window = program.window
        browser = self.browser(site)
        window.find("label", "Chrome helper: linked", timeout=30)
        window.type_into("Prompts", "A windmill in the rain\nA heron at dawn\n")
        window.wait_label("Prompt count", "2 prompts found")
        window.press("push button", "Start")

        # The first prompt's chat answers slowly; the user closes its tab meanwhile.
        site.wait_page_load(0)
        site.set_options()
        tab = e2e.wait_until(lambda: next(iter(browser.chatgpt_tabs()), None), 20, message="no ChatGPT tab")
        batch = e2e.Batch(e2e.wait_until(lambda: next(iter(self.folders.batch_folders()), None), 20))
        e2e.wait_until(lambda: batch.status(1) == "generating", 20, message=lambda: str(batch.statuses()))
        browser.close_tab(tab)

        # Wherever in the prompt the click lands (the page still loading, just loaded, or answering), the
        # run holds for the user with the closed tab as the reason; it never carries on by itself.
        resume = window.find("push button", "Resume", timeout=30)
        window.wait_label("Status", "Paused · The ChatGPT tab was closed · click Resume when it's sorted")
        self.assertEqual(batch.statuses(), ["waiting", "waiting"])
        self.assertEqual(browser.chatgpt_tabs(), [])
        self.assert_in_log("Needs attention on item 1: The ChatGPT tab was closed")
        loads = site.page_loads()
        window.press(resume)
        window.wait_label("Status", "Batch done: 2 saved", timeout=90)
        self.assertGreater(site.page_loads(), loads)
        self.assertEqual(batch.statuses(), ["saved", "saved"])
        self.assertEqual(len(batch.images()), 2)


if __name__ == "__main__":
    unittest.main()
