"""ChatGPT answers, on its 2026 layout and as a plain reply, that its limit resets in 720 hours. Orlinth does
not sleep through a month unasked: the run holds and names the time; Resume waits it out, Stop ends it with
the prompt back to waiting."""

import datetime
import re
import unittest

import orlinth_e2e as e2e

setUpModule = e2e.start_desktop
tearDownModule = e2e.stop_desktop

HELD = re.compile(r"^Paused · ChatGPT's limit resets (\w+ \d+ \w+), (\d{1,2}:\d{2} [AP]M), more than a day from "
                  r"now · click Resume to wait for it$")
WAITING = re.compile(r"^Waiting for ChatGPT's limit · resumes about \d{1,2}:\d{2} [AP]M \((\d+) h(?: \d+ min)?\)$")


class LongLimit(e2e.Scenario):
    LAYOUT = "2026"

    def test_a_limit_a_month_away_holds_until_the_user_resumes(self):
        site = self.stand_in()
        program = self.program()
        window = program.window
        self.browser(site)
        window.find("label", "Chrome helper: linked", timeout=30)
        window.type_into("Prompts", "A castle at night [lockout]\n")
        window.wait_label("Prompt count", "1 prompt found")
        window.press("push button", "Start")

        status = window.wait_label("Status", HELD, timeout=60)
        expected = datetime.datetime.now() + datetime.timedelta(hours=720)
        days = {(expected + datetime.timedelta(minutes=d)).strftime("%A %-d %B") for d in (-1, 0, 1)}
        self.assertIn(HELD.match(status).group(1), days, status)
        [folder] = self.folders.batch_folders()
        batch = e2e.Batch(folder)
        self.assertEqual(batch.statuses(), ["waiting"])
        self.assert_in_log("Limit on item 1 lasts over a day; holding")

        window.press("push button", "Resume")
        status = window.wait_label("Status", WAITING, timeout=20)
        self.assertEqual(int(WAITING.match(status).group(1)), 720, status)
        window.press("push button", "Stop")
        window.wait_label("Status", re.compile(r"^Stopped: "), timeout=20)
        self.assertEqual(batch.statuses(), ["waiting"])


if __name__ == "__main__":
    unittest.main()
