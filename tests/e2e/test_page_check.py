"""Check ChatGPT page from the menu, on a signed-in and on a signed-out ChatGPT."""

import unittest

import orlinth_e2e as e2e

setUpModule = e2e.start_desktop
tearDownModule = e2e.stop_desktop


class PageCheck(e2e.Scenario):
    def test_signed_in_then_signed_out(self):
        site = self.stand_in()
        program = self.program()
        window = program.window
        self.browser(site)
        window.find("label", "Chrome helper: linked", timeout=30)

        for signed_in, login in ((True, "ChatGPT: logged in"), (False, "ChatGPT: logged out")):
            with self.subTest(signed_in=signed_in):
                if not signed_in:
                    site.sign_out()
                window.press(window.find("menu item", "Check ChatGPT page", showing=False))
                box = window.message_box("Check ChatGPT page", timeout=60)
                message = [text for text in window.box_text(box) if text]
                window.find("label", login)
                self.assertTrue(message, "the box says nothing")
                self.assertEqual(window.label("Status"), message[0])
                window.answer(box, "OK")
                e2e.wait_until(lambda: not window.find_all(None, "Check ChatGPT page") or
                               all(e2e._role(n) == "menu item" for n in window.find_all(None, "Check ChatGPT page")),
                               10, message="the box stays")


if __name__ == "__main__":
    unittest.main()
