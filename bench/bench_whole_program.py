#!/usr/bin/python3
"""The image hand-over of the whole program: how long after ChatGPT shows a finished image its file is in
the batch folder, over a ten-prompt batch run by the real program, helper and Chromium on the ChatGPT
stand-in (the end-to-end tests' set-up, tests/e2e/orlinth_e2e.py).

    flock /tmp/orlinth-47816.lock bench/bench_whole_program.py [build folder, default build/test]

For each prompt it prints, from the moment the page shows the image (the page's own request for it):
the helper's fetch of it (the driver's settle rule waits at least 2.0 s: the baseline) and the file's
arrival in the batch folder; then their median and maximum.
"""

import os
import statistics
import sys
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import orlinth_e2e as e2e  # noqa: E402

PROMPTS = 10


class Handover(e2e.Scenario):
    def test_ten_prompts(self):
        self.folders.write_settings(pause_seconds=2)
        site = self.stand_in()
        program = self.program()
        self.browser(site)
        window = program.window
        window.find("label", "Chrome helper: linked", timeout=30)
        window.type_into("Prompts", "\n".join(f"A lantern number {n}" for n in range(1, PROMPTS + 1)))
        window.wait_label("Prompt count", f"{PROMPTS} prompts found")
        window.press("push button", "Start")

        # When each numbered file first shows in the folder, polled every 20 ms.
        arrived = {}
        end = time.monotonic() + 60 + PROMPTS * 20
        while len(arrived) < PROMPTS and time.monotonic() < end:
            folders = self.folders.batch_folders()
            if folders:
                for name in os.listdir(folders[0]):
                    if name[:3].isdigit() and name.endswith(".png"):
                        arrived.setdefault(int(name[:3]), time.time() * 1000)
            time.sleep(0.02)
        self.assertEqual(len(arrived), PROMPTS)
        window.wait_label("Status", f"Batch done: {PROMPTS} saved", timeout=30)

        # Per fresh chat (a load of /images/): the page's request for its image, then the helper's.
        shown, fetched = [], []
        seen = 0
        for request in site.requests():
            url = request["url"]
            if url.endswith("/images/"):
                seen = 0
            elif "id=file_answer-1-1&" in url:
                seen += 1
                if seen == 1:
                    shown.append(request["ms"])
                elif seen == 2:
                    fetched.append(request["ms"])
        self.assertEqual(len(shown), PROMPTS)
        to_fetch = [(f - s) / 1000 for s, f in zip(shown, fetched)]
        to_disk = [(arrived[n + 1] - s) / 1000 for n, s in enumerate(shown)]
        print()
        for n in range(PROMPTS):
            print(f"prompt {n + 1:2}: shown → fetched {to_fetch[n]:.2f} s, shown → on disk {to_disk[n]:.2f} s")
        print(f"shown → fetched (settle rule, floor 2.0 s): median {statistics.median(to_fetch):.2f} s, "
              f"max {max(to_fetch):.2f} s")
        print(f"shown → on disk:                            median {statistics.median(to_disk):.2f} s, "
              f"max {max(to_disk):.2f} s")


if __name__ == "__main__":
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "test"))
    e2e.Scenario.executable = os.path.join(build, "src", "app", "orlinth")
    e2e.Scenario.stand_in_executable = os.path.join(build, "tests", "browser", "orlinth_stand_in")
    e2e.start_desktop()
    try:
        unittest.main(argv=sys.argv[:1], exit=False, verbosity=2)
    finally:
        e2e.stop_desktop()
