"""A batch cut short, by the user quitting during a prompt or by a crash, is offered at the next start and
finished there: numbering goes on where it stopped and no image is written over."""

import os
import re
import unittest

import orlinth_e2e as e2e

setUpModule = e2e.start_desktop
tearDownModule = e2e.stop_desktop

PROMPTS = "A green teapot\nAn owl at midnight\nA field of tulips\n"


class Interrupted(e2e.Scenario):
    def _run_until_the_second_prompt(self):
        """Starts a three-prompt batch and returns while the second prompt is under way (and slow)."""
        self.folders.write_settings(pause_seconds=2)
        self.site = self.stand_in()
        program = self.program()
        self.browser_ = self.browser(self.site)
        program.window.find("label", "Chrome helper: linked", timeout=30)
        program.window.type_into("Prompts", PROMPTS)
        program.window.wait_label("Prompt count", "3 prompts found")
        program.window.press("push button", "Start")
        batch = e2e.Batch(e2e.wait_until(lambda: next(iter(self.folders.batch_folders()), None), 20))
        e2e.wait_until(lambda: batch.status(1) == "saved", 60, message=lambda: str(batch.statuses()))
        # The second prompt's chat takes a long time to answer; the chats after it do not.
        loads = self.site.page_loads()
        self.site.set_options("delay=20000")
        self.site.wait_page_load(loads)
        self.site.set_options()
        e2e.wait_until(lambda: batch.status(2) == "generating", 20, message=lambda: str(batch.statuses()))
        first = batch.images()
        self.assertEqual(len(first), 1)
        return program, batch, os.stat(os.path.join(batch.folder, first[0]))

    def _finish_at_the_next_start(self, batch, first_stat):
        program = self.program()
        window = program.window
        box = window.message_box("Finish batch?")
        name = os.path.basename(batch.folder)
        self.assertIn(f"Your batch '{name}' has 2 prompts left. Finish it?", window.box_text(box))
        self.screenshot(program, "finish-batch-offer-" + self.id().split(".")[-1])
        window.answer(box, "Finish batch")
        window.wait_label("Status", "Batch done: 2 saved", timeout=90)
        self.assertEqual(batch.statuses(), ["saved"] * 3)
        names = batch.images()
        self.assertEqual(len(names), 3, names)
        for number, name in zip(("001", "002", "003"), names):
            self.assertTrue(name.startswith(number + " - ") and not re.search(r"\(\d+\)", name), names)
        first = os.stat(os.path.join(batch.folder, names[0]))
        self.assertEqual((first.st_ino, first.st_mtime_ns), (first_stat.st_ino, first_stat.st_mtime_ns))
        self.assertEqual(e2e.Batch(batch.folder).read(names[0]), self.site.image("answer-1-1.png"))
        program.close_window()
        self.assertEqual(program.wait_exit(), 0)

    def test_quit_during_a_prompt_then_finish(self):
        program, batch, first_stat = self._run_until_the_second_prompt()
        program.close_window()
        box = program.window.message_box("Quit Orlinth?")
        self.assertIn("A batch is running. Stop it and quit?", program.window.box_text(box))
        program.window.answer(box, "Yes")
        self.assertEqual(program.wait_exit(30), 0)
        self.assertEqual(batch.statuses(), ["saved", "waiting", "waiting"])
        e2e.wait_until(lambda: not self.browser_.chatgpt_tabs(), 10,
                       message=lambda: f"the ChatGPT tab is still open: {self.browser_.chatgpt_tabs()}")
        self.assert_in_log("Orlinth closed")
        self._finish_at_the_next_start(batch, first_stat)

    def test_crash_during_a_prompt_then_finish(self):
        program, batch, first_stat = self._run_until_the_second_prompt()
        program.kill()
        self.assertEqual(batch.statuses(), ["saved", "generating", "waiting"])
        self._finish_at_the_next_start(batch, first_stat)
        self.assertNotIn("already running", self.folders.log())


if __name__ == "__main__":
    unittest.main()
