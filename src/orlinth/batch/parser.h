#pragma once
// Turns whatever the user pasted into the ordered prompts of a batch: numbered, labelled or bulleted lists,
// paragraphs, or one prompt per line, with Markdown decoration and an introduction or closing remark around
// the list. Pure: no state, no files, the same text always gives the same prompts.

#include <QString>
#include <QStringList>

namespace orlinth {

// The prompts in the order they stand in the text; each is one line with single spaces and no white space at
// either end. Never fails; a text with nothing usable gives an empty list.
QStringList split_prompts(const QString& text);

} // namespace orlinth
