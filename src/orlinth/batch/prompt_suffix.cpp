#include "orlinth/batch/prompt_suffix.h"

namespace orlinth {

namespace {

// The suffix as it is joined on: one line, like every prompt, and without a separator at its start, which
// would double the one added here.
QString settled(const QString& suffix) {
    const QString text = suffix.simplified();
    qsizetype start = 0;
    while (start < text.size() &&
           (text.at(start) == u',' || text.at(start) == u';' || text.at(start).isSpace()))
        ++start;
    return text.mid(start);
}

// Sentence ends and separators; a closing bracket or quotation mark ends a phrase, not a clause, so a comma
// still reads well after it.
bool ends_with_punctuation(const QString& prompt) {
    if (prompt.isEmpty())
        return false;
    static const QString marks = QStringLiteral(".,;:!?…。！？");
    return marks.contains(prompt.back());
}

} // namespace

QString with_suffix(const QString& prompt, const QString& suffix) {
    const QString words = settled(suffix);
    if (words.isEmpty())
        return prompt;
    // A prompt that carries the words already, as those of a batch's own prompts.csv brought back in do,
    // keeps them once.
    const qsizetype before = prompt.size() - words.size() - 1;
    if (prompt.endsWith(words) && (before < 0 || !prompt.at(before).isLetterOrNumber()))
        return prompt;
    return prompt + (ends_with_punctuation(prompt) ? u" " : u", ") + words;
}

QStringList with_suffix(const QStringList& prompts, const QString& suffix) {
    QStringList joined;
    joined.reserve(prompts.size());
    for (const QString& prompt : prompts)
        joined.append(with_suffix(prompt, suffix));
    return joined;
}

} // namespace orlinth
