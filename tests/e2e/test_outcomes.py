"""What ChatGPT answers besides images: a text reply ends its prompt as "no image" with the reply as the
note; a usage limit is waited out with the resume time in the status line, and Stop during that wait puts
the prompt back to waiting."""

import datetime
import re
import unittest

import orlinth_e2e as e2e

setUpModule = e2e.start_desktop
tearDownModule = e2e.stop_desktop

REPLY = "I can't make that image, but here is a description of it instead."
LIMIT = re.compile(r"^Waiting for ChatGPT's limit · resumes about (\d{1,2}:\d{2} [AP]M) \((\d+ h \d+ min)\)$")


class Outcomes(e2e.Scenario):
    def test_a_text_reply_and_a_limit_then_stop(self):
        self.folders.write_settings(pause_seconds=2)
        site = self.stand_in()
        program = self.program()
        window = program.window
        self.browser(site)
        window.find("label", "Chrome helper: linked", timeout=30)
        window.type_into("Prompts", "A poem about rain [text]\nA castle made of sand [limit]\n")
        window.wait_label("Prompt count", "2 prompts found")
        window.press("push button", "Start")

        status = window.wait_label("Status", LIMIT, timeout=60)
        # The page says the limit resets in 2 hours and 5 minutes; the wait ends a minute after that.
        expected = datetime.datetime.now() + datetime.timedelta(hours=2, minutes=6)
        shown = LIMIT.match(status).group(1)
        near = {(expected + datetime.timedelta(minutes=d)).strftime("%-I:%M %p") for d in (-1, 0, 1)}
        self.assertIn(shown, near, status)
        [folder] = self.folders.batch_folders()
        batch = e2e.Batch(folder)
        first = batch.items()[0]
        self.assertEqual((first["status"], first["note"], first["files"]), ("no_image", REPLY, []))
        self.assertEqual(batch.csv_rows()[0]["Note"], REPLY)

        window.press("push button", "Stop")
        window.wait_label("Status", re.compile(r"^Stopped: "), timeout=20)
        self.assertEqual(batch.statuses(), ["no_image", "waiting"])
        self.assertEqual(batch.images(), [])
        self.assertTrue(window.enabled("push button", "Start"))
        self.assert_in_log("Limit reached (")


class OutcomesOn2026Layout(Outcomes):
    """The same on ChatGPT's 2026 page layout."""

    LAYOUT = "2026"


if __name__ == "__main__":
    unittest.main()
