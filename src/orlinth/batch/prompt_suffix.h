#pragma once
// The words a user wants after every prompt ("watercolour, 16:9"), joined on as each prompt is filed, so the
// batch folder, prompts.csv and ChatGPT all see the same prompt that the preview showed.

#include <QString>
#include <QStringList>

namespace orlinth {

// `prompt` with `suffix` after it. The suffix is made one line with single spaces and loses any commas or
// semicolons it begins with, so ", watercolour" and "watercolour" join alike. It follows a comma and a space,
// or only a space when the prompt already ends with punctuation of its own ("A cat on a roof." +
// "watercolour" gives "A cat on a roof. watercolour"). A blank suffix leaves the prompt as it is, and so does
// a prompt that already ends with the suffix's words.
QString with_suffix(const QString& prompt, const QString& suffix);

// with_suffix for each prompt, in order.
QStringList with_suffix(const QStringList& prompts, const QString& suffix);

} // namespace orlinth
