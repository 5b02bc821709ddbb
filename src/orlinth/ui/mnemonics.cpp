#include "orlinth/ui/mnemonics.h"

#include <QAbstractButton>
#include <QAction>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QWidget>

namespace orlinth {

using namespace Qt::StringLiterals;

QString with_mnemonic(const QString& caption) {
    // Start and Resume share a button and Pause gives up its P to the prompts box, which is reached more
    // often; the menus' own entries only need to differ within their menu.
    static const QHash<QString, QString> marked = {
        {u"Start"_s, u"&Start"_s},
        {u"Resume"_s, u"&Resume"_s},
        {u"Pause"_s, u"P&ause"_s},
        {u"Stop"_s, u"S&top"_s},
        {u"Retry failed"_s, u"Retr&y failed"_s},
        {u"Open folder"_s, u"&Open folder"_s},
        {u"Browse…"_s, u"&Browse…"_s},
        {u"Open Chrome"_s, u"Open C&hrome"_s},
        {u"Set up the Chrome helper"_s, u"Set &up the Chrome helper"_s},
        {u"Main folder"_s, u"&Main folder"_s},
        {u"Batch name"_s, u"Batch &name"_s},
        {u"Prompts"_s, u"&Prompts"_s},
        {u"Queue"_s, u"&Queue"_s},
        {u"ChatGPT"_s, u"&ChatGPT"_s},
        {u"Settings…"_s, u"S&ettings…"_s},
        {u"Set up the Chrome helper…"_s, u"Set &up the Chrome helper…"_s},
        {u"Check ChatGPT page"_s, u"&Check ChatGPT page"_s},
        // The Settings dialog, beside its OK and Cancel.
        {u"Pause between prompts"_s, u"&Pause between prompts"_s},
        {u"Per-prompt timeout"_s, u"Per-prompt &timeout"_s},
        {u"Words after every prompt"_s, u"&Words after every prompt"_s},
        // The helper's set-up dialog, beside its Close.
        {u"Copy address"_s, u"Copy &address"_s},
        {u"Copy path"_s, u"Copy &path"_s},
    };
    return marked.value(caption, caption);
}

} // namespace orlinth

namespace orlinth {

void add_mnemonics(QWidget* window) {
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        button->setText(with_mnemonic(button->text()));
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->buddy())
            label->setText(with_mnemonic(label->text()));
    for (QAction* action : window->findChildren<QAction*>()) {
        action->setText(with_mnemonic(action->text()));
        if (QMenu* menu = action->menu())
            menu->setTitle(with_mnemonic(menu->title()));
    }
}

} // namespace orlinth
