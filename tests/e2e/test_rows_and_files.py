"""Prompts from a file and a row's menu, as a user reaches them: a spreadsheet's CSV chosen in the file
dialog that Ctrl+O opens lands in the prompts box as its prompt column; a prompt that ChatGPT answered in
words ("No image") is made again from its row's menu, and its new image lands in the same batch."""

import os
import subprocess
import unittest

import orlinth_e2e as e2e

setUpModule = e2e.start_desktop
tearDownModule = e2e.stop_desktop

CSV = 'Number,Prompt,Size\r\n1,"A lighthouse at dusk, oil painting",2\r\n2,"A ""quiet"" harbour\r\nat dawn",1\r\n'


class RowsAndFiles(e2e.Scenario):
    def test_prompts_from_a_file_opened_with_ctrl_o(self):
        program = self.program()
        window = program.window
        sheet = os.path.join(self.folders.home, "prompts sheet.csv")
        with open(sheet, "w", encoding="utf-8-sig", newline="") as file:
            file.write(CSV)

        self._keys(program, "ctrl+o")
        dialog = window.message_box("Open prompts from file", timeout=15)
        [name] = [node for node, _ in e2e._walk(dialog)
                  if e2e._role(node) == "text" and e2e._showing(node) and "name" in e2e._name(node).lower()]
        name.queryEditableText().setTextContents(sheet)
        window.press(next(node for node, _ in e2e._walk(dialog)
                          if e2e._role(node) == "push button" and e2e._name(node).replace("&", "") == "Open"))

        window.wait_label("Prompt count", "2 prompts found")
        self.assertEqual(window.text_of("Prompts"),
                         '- A lighthouse at dusk, oil painting\n- A "quiet" harbour at dawn\n')
        self.assertFalse(window.has("dialog", "Open prompts from file"))

    def test_make_again_on_a_no_image_row(self):
        self.folders.write_settings(pause_seconds=2)
        site = self.stand_in(options=["answer=text"])
        program = self.program()
        window = program.window
        self.browser(site)
        window.find("label", "Chrome helper: linked", timeout=30)
        window.type_into("Prompts", "A castle made of sand\nA kite over the dunes\n")
        window.wait_label("Prompt count", "2 prompts found")
        window.press("push button", "Start")
        window.wait_label("Status", "Batch done: 0 saved, 2 no image", timeout=60)
        [folder] = self.folders.batch_folders()
        batch = e2e.Batch(folder)
        self.assertEqual(batch.statuses(), ["no_image", "no_image"])

        # ChatGPT draws again; the user makes the first prompt again from its row.
        site.set_options()
        self._bring_forward(program)  # Chromium's window may lie over the row
        row = window.find("list item", "A castle made of sand")
        x, y, width, height = row.queryComponent().getExtents(e2e.pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "3"],
                       check=True)
        # The row the menu opens for is selected as the menu opens.
        e2e.wait_until(lambda: row.getState().contains(e2e.pyatspi.STATE_SELECTED), 10,
                       message="the right click did not reach the row")
        # A popup menu is no child of the application in the accessibility tree (Qt leaves popups out), so
        # its entry is taken by its letter, as a keyboard user takes it.
        subprocess.run(["xdotool", "key", "m"], check=True)

        window.wait_label("Status", "Batch done: 1 saved", timeout=60)
        first, second = batch.items()
        self.assertEqual((first["status"], first["attempts"], first["note"]), ("saved", 2, ""))
        self.assertEqual(first["files"], ["001 - a castle made of sand.png"])
        self.assertEqual(batch.images(), ["001 - a castle made of sand.png"])
        self.assertEqual(second["status"], "no_image")  # only the row asked for
        self.assertEqual(batch.csv_rows()[0]["Status"], "Saved")
        self.assertNotIn("CRITICAL", self.folders.log())

    def _bring_forward(self, program):
        window = e2e.wait_until(lambda: program.x_window(), 10, message="no program window")
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False)

    def _keys(self, program, keys):
        self._bring_forward(program)
        subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)


if __name__ == "__main__":
    unittest.main()
