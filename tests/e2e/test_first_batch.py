"""A first batch, as a new user runs it: the program copies the helper, Chromium loads that copy and links,
three pasted prompts (one of which makes two images) become four numbered images in a new batch folder."""

import re
import unittest

import orlinth_e2e as e2e

setUpModule = e2e.start_desktop
tearDownModule = e2e.stop_desktop

PROMPTS = "1. A red fox in fresh snow\n2. Two kittens asleep on a sofa [two]\n3. A lighthouse at dusk\n"


class FirstBatch(e2e.Scenario):
    def test_three_prompts_become_four_numbered_images(self):
        # The pause between prompts is the user's setting; the shortest keeps the test short.
        self.folders.write_settings(pause_seconds=2)
        site = self.stand_in()
        program = self.program()
        window = program.window
        self.assert_in_log("Copied the Chrome helper to", "Listening for the Chrome helper on port 47816",
                           "Orlinth started")
        window.find("label", "Chrome helper: not linked")
        window.find("label", "ChatGPT: not checked yet")

        self.browser(site)
        window.find("label", "Chrome helper: linked", timeout=30)
        self.assert_in_log("Chrome helper: linked")

        window.type_into("Prompts", PROMPTS)
        window.wait_label("Prompt count", "3 prompts found")
        window.find("label", re.compile(r"^Saves to .*in a new folder named with today's date and time$"))
        self.screenshot(program, "first-batch-preview")

        window.press("push button", "Start")
        # Seen from across the room: the window's title counts the finished prompts, and beside the status
        # line the time left is estimated once the first has finished (the 2 s pause keeps each count up).
        window.find("frame", "Orlinth · 1 of 3", timeout=60)
        self.assertRegex(window.label("Time left"),
                         r"^(About 1 min left|Prompt 2 · 0:0\d · about 1 min left)$")
        window.find("frame", "Orlinth · 2 of 3", timeout=60)
        # The second prompt's two images on disk: the queue shows thumbnails by now.
        e2e.wait_until(lambda: len(self._images()) >= 3, 60, message=lambda: f"images so far: {self._images()}")
        self.screenshot(program, "first-batch-running")
        window.wait_label("Status", "Batch done: 3 saved", timeout=60)
        window.find("frame", "Orlinth")
        self.assertFalse(window.label_shown("Time left"))
        window.find("label", "ChatGPT: logged in")
        self.assertEqual(window.text_of("Prompts"), "")

        folders = self.folders.batch_folders()
        self.assertEqual(len(folders), 1, folders)
        batch = e2e.Batch(folders[0])
        names = batch.images()
        self.assertEqual(len(names), 4, names)
        self.assertRegex(names[0], r"^001 - .+\.png$")
        self.assertRegex(names[1], r"^002 - .+\.png$")
        self.assertRegex(names[2], r"^002 - .+ \(2\)\.png$")
        self.assertRegex(names[3], r"^003 - .+\.png$")
        # Each fresh chat numbers its answers from one: every prompt's first image is answer-1-1.png.
        first, second = site.image("answer-1-1.png"), site.image("answer-1-2.png")
        self.assertNotEqual(first, second)
        for name, expected in zip(names, (first, first, second, first)):
            self.assertEqual(batch.read(name), expected, name)

        items = batch.items()
        self.assertEqual([item["status"] for item in items], ["saved"] * 3)
        self.assertEqual([item["files"] for item in items], [[names[0]], [names[1], names[2]], [names[3]]])
        rows = batch.csv_rows()
        self.assertEqual([row["Status"] for row in rows], ["Saved"] * 3)
        self.assertEqual(rows[1]["Files"], f"{names[1]}; {names[2]}")
        self.assertEqual(self.folders.settings()["last_batch_folder"], folders[0])
        self.assertNotIn("CRITICAL", self.folders.log())

        program.close_window()
        self.assertEqual(program.wait_exit(), 0)
        self.assert_in_log("Orlinth closed")

    def _images(self):
        folders = self.folders.batch_folders()
        return e2e.Batch(folders[0]).images() if folders else []


class FirstBatchOn2026Layout(FirstBatch):
    """The same on ChatGPT's 2026 page layout."""

    LAYOUT = "2026"


if __name__ == "__main__":
    unittest.main()
