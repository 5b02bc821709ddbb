"""A night's batch as many users have ChatGPT now: twenty prompts on the 2026 page layout, the page in
Spanish, the helper's tab in the background of a Chromium that throttles it as Chrome does. The Images
page's gallery grows while prompts run, some answers offer two images, one is a GIF, one arrives at low
resolution first, one is withdrawn, and one is text only. Every prompt ends saved or classified as it should,
and the status line says once that Orlinth reads ChatGPT's messages in English only."""

import re
import unittest

import orlinth_e2e as e2e

setUpModule = e2e.start_desktop
tearDownModule = e2e.stop_desktop

SPECIAL = {
    3: ("[ab] Dos zorros en la nieve", "saved"),
    6: ("[gif] Una bandera al viento", "saved"),
    9: ("[lowres] Un lago entre montañas", "saved"),
    12: ("[withdrawn] Una playa llena de gente", "no_image"),
    15: ("[text] Describe un gato", "no_image"),
}
PLAIN = ["Un faro al atardecer", "Un tranvía bajo la lluvia", "Una tetera de porcelana", "Un barco de papel",
         "Un vaso de limonada", "Un molino al mediodía", "Un zorro rojo", "Una cometa sobre colinas",
         "Un castillo de arena", "Una biblioteca antigua", "Un jardín japonés", "Un puente de piedra",
         "Un gato dormido", "Una estación de tren", "Un mercado de flores"]
CHOICE_NOTE = "ChatGPT offered two images to choose from; both are saved"
NOTICE = re.compile(r"ChatGPT's page is in Spanish, and Orlinth reads ChatGPT's limit and error messages in "
                    r"English only\.")


def prompts():
    plain = iter(PLAIN)
    return [SPECIAL[n][0] if n in SPECIAL else next(plain) for n in range(1, 21)]


class NightBatch(e2e.Scenario):
    LAYOUT = "2026"
    LANG = "es"

    def test_twenty_prompts_on_the_new_layout_in_spanish(self):
        self.folders.write_settings(pause_seconds=2)
        site = self.stand_in(("stubborn_send", "extra_editors", "withdraw_ms=800"))
        program = self.program()
        window = program.window
        self.browser(site)
        window.find("label", "Chrome helper: linked", timeout=30)
        window.type_into("Prompts", "\n".join(prompts()) + "\n")
        window.wait_label("Prompt count", "20 prompts found")
        window.press("push button", "Start")

        # Once, after the first prompt: the page's language and what it means for limits.
        window.wait_label("Status", NOTICE, timeout=60)
        self.screenshot(program, "night-batch-language-notice")
        window.wait_label("Status", re.compile(r"^Batch done: "), timeout=200)
        self.assertEqual(self.folders.log().count("ChatGPT's page is in Spanish"), 1, self.folders.log()[-3000:])

        [folder] = self.folders.batch_folders()
        batch = e2e.Batch(folder)
        items = batch.items()
        expected = [SPECIAL[n][1] if n in SPECIAL else "saved" for n in range(1, 21)]
        self.assertEqual([item["status"] for item in items], expected)
        for item in items:
            if item["status"] == "saved":
                self.assertEqual(len(item["files"]), 2 if item["number"] == 3 else 1, item)
            else:
                self.assertTrue(item["note"], item)
                self.assertEqual(item["files"], [])
        self.assertEqual(items[2]["note"], CHOICE_NOTE)
        self.assertRegex(items[5]["files"][0], r"^006 - .+\.gif$")
        self.assertEqual(batch.read(items[5]["files"][0]), site.image("answer-1-1.gif"))
        self.assertEqual(batch.read(items[8]["files"][0]), site.image("answer-1-1.png"))
        # Nothing from the gallery of earlier images: each prompt's image is its own answer's.
        first, second = site.image("answer-1-1.png"), site.image("answer-1-2.png")
        for item in items:
            for name in item["files"]:
                if name.endswith(".png"):
                    self.assertIn(batch.read(name), (first, second), name)
        self.assertNotIn("CRITICAL", self.folders.log())


if __name__ == "__main__":
    unittest.main()
