#pragma once
// The keyboard's way to the window's controls: each caption with the letter that Alt takes it by. The
// control table and the texts elsewhere stay plain words; the letters are added where a caption is shown,
// and one window never gives one letter twice (its buttons, captions and menu bar; each menu on its own).

#include <QString>

class QWidget;

namespace orlinth {

// The caption with its mnemonic ("&Start"), or the caption unchanged when it has none.
QString with_mnemonic(const QString& caption);

// Gives the buttons, the captions of inputs and the menus of `window` (or a dialog) their mnemonics.
void add_mnemonics(QWidget* window);

} // namespace orlinth
