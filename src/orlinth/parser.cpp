#include "parser.h"

#include <QList>
#include <QRegularExpression>

#include <array>
#include <utility>

namespace orlinth {

namespace {

using namespace Qt::StringLiterals;

using Lines = QStringList;
using Paragraphs = QList<Lines>;

QRegularExpression
unicode_re(const QString& pattern,
           QRegularExpression::PatternOptions extra = QRegularExpression::NoPatternOption) {
    QRegularExpression re(pattern, QRegularExpression::UseUnicodePropertiesOption | extra);
    re.optimize();
    return re;
}

// Every pattern but _EMPHASIS_RE is anchored: a marker only counts at the first character of a cleaned line.
// The language tag's word characters are spelt out as letters, numbers and the underscore, so a PCRE2 that
// also counts combining marks as \w gives the same answer.
const QRegularExpression _FENCE_RE = unicode_re(u"^```\\s*[\\p{L}\\p{N}_+#.-]*$"_s);
const QRegularExpression _RULE_RE = unicode_re(u"^(?:-{3,}|\\*{3,}|_{3,})$"_s);
const QRegularExpression _HEADING_RE = unicode_re(u"^#{1,6}\\s+"_s);
const QRegularExpression _EMPHASIS_RE = unicode_re(u"\\*\\*|__|`"_s);
const QRegularExpression _NUMBER_RE =
    unicode_re(u"^(?:\\(\\d{1,3}\\)|#\\d{1,3}[.:)]?|\\d{1,3}[.):]|\\d{1,3}\\s+[-\u2013\u2014])(?=\\s|$)"_s);
const QRegularExpression _LABEL_RE =
    unicode_re(u"^(?:prompt|image)\\s*#?\\s*\\d{1,3}(?:\\s*(?:[.:)]|[-\u2013\u2014])(?=\\s|$)|(?=\\s*$))"_s,
               QRegularExpression::CaseInsensitiveOption);
const QRegularExpression _BULLET_RE = unicode_re(u"^[-*\u2022\u2013\u2014](?=\\s|$)"_s);

// Tried in this order; the first pair that wraps the whole prompt is removed.
const std::array<std::pair<QChar, QChar>, 4> _QUOTE_PAIRS = {{
    {QChar(u'"'), QChar(u'"')},
    {QChar(0x201C), QChar(0x201D)},
    {QChar(u'\''), QChar(u'\'')},
    {QChar(0x2018), QChar(0x2019)},
}};

// Cheap looks at a line's first character that rule a pattern out before the regex runs; a pasted list of
// thousands of prompts is split again 300 ms after every keystroke.
bool may_be_number(QChar first) {
    return first.isDigit() || first.isSurrogate() || first == u'(' || first == u'#';
}

bool may_be_label(QChar first) {
    return first.unicode() > 0x7F || first == u'p' || first == u'P' || first == u'i' || first == u'I';
}

bool may_be_bullet(QChar first) {
    return first == u'-' || first == u'*' || first == QChar(0x2022) || first == QChar(0x2013) ||
           first == QChar(0x2014);
}

bool starts_with(const QRegularExpression& re, const QString& line) {
    return re.match(line).hasMatch();
}

QString _clean_line(const QString& raw) {
    QString line = raw.trimmed();
    if (line.isEmpty())
        return line;
    const QChar first = line.front();
    if ((first == u'`' && starts_with(_FENCE_RE, line)) ||
        ((first == u'-' || first == u'*' || first == u'_') && starts_with(_RULE_RE, line)))
        return {};
    if (first == u'#')
        line.remove(_HEADING_RE);
    if (line.contains(u'*') || line.contains(u'_') || line.contains(u'`'))
        line.remove(_EMPHASIS_RE);
    return line.trimmed();
}

// NUMBERED, BULLET, or empty for a line of no kind.
QString _marker_kind(const QString& line) {
    if (line.isEmpty())
        return {};
    const QChar first = line.front();
    if ((may_be_number(first) && starts_with(_NUMBER_RE, line)) ||
        (may_be_label(first) && starts_with(_LABEL_RE, line)))
        return NUMBERED;
    if (may_be_bullet(first) && starts_with(_BULLET_RE, line))
        return BULLET;
    return {};
}

// At most one marker goes, the first of label, number and bullet that matches.
QString _strip_marker(const QString& line) {
    if (line.isEmpty())
        return line;
    const QChar first = line.front();
    const std::array<std::pair<const QRegularExpression*, bool>, 3> tries = {{
        {&_LABEL_RE, may_be_label(first)},
        {&_NUMBER_RE, may_be_number(first)},
        {&_BULLET_RE, may_be_bullet(first)},
    }};
    for (const auto& [re, possible] : tries) {
        if (!possible)
            continue;
        const QRegularExpressionMatch match = re->match(line);
        if (match.hasMatch())
            return line.mid(match.capturedEnd()).trimmed();
    }
    return line;
}

// Maximal runs of non-empty lines; the empty lines between them are dropped.
Paragraphs _blocks(const Lines& lines, qsizetype begin, qsizetype end) {
    Paragraphs blocks;
    Lines current;
    for (qsizetype i = begin; i < end; ++i) {
        if (!lines.at(i).isEmpty()) {
            current.append(lines.at(i));
        } else if (!current.isEmpty()) {
            blocks.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        blocks.append(current);
    return blocks;
}

QList<Paragraphs> _list_groups(const Lines& lines, const QStringList& kinds, const QString& kind) {
    QList<qsizetype> starts;
    for (qsizetype i = 0; i < kinds.size(); ++i)
        if (kinds.at(i) == kind)
            starts.append(i);

    QList<Paragraphs> groups;
    for (qsizetype n = 0; n < starts.size(); ++n) {
        const qsizetype end = n + 1 < starts.size() ? starts.at(n + 1) : lines.size();
        groups.append(_blocks(lines, starts.at(n), end));
    }
    // A closing remark set off by an empty line is a paragraph the items before the last one do not have.
    if (groups.size() >= 2) {
        Paragraphs& last = groups.last();
        const qsizetype keep = groups.at(groups.size() - 2).size();
        if (last.size() > keep)
            last.resize(keep);
    }
    return groups;
}

QString _unquote(const QString& prompt) {
    if (prompt.size() < 2)
        return prompt;
    for (const auto& [open, close] : _QUOTE_PAIRS) {
        if (prompt.front() != open || prompt.back() != close)
            continue;
        const QStringView inside = QStringView(prompt).sliced(1, prompt.size() - 2);
        if (inside.contains(close))
            continue;
        return inside.trimmed().toString();
    }
    return prompt;
}

QString build_prompt(const Paragraphs& group) {
    QStringList parts;
    for (const Lines& paragraph : group)
        for (const QString& line : paragraph)
            parts.append(_strip_marker(line));
    // simplified() trims and folds every run of Unicode white space (the no-break space too) into one space.
    return _unquote(parts.join(u' ').simplified());
}

} // namespace

QStringList split_prompts(const QString& text) {
    QString normalised = text;
    normalised.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n').replace(u'\t', u' ');
    const QStringList raw_lines = normalised.split(u'\n');

    Lines lines;
    QStringList kinds;
    lines.reserve(raw_lines.size());
    kinds.reserve(raw_lines.size());
    qsizetype numbered = 0;
    qsizetype bullets = 0;
    for (const QString& raw : raw_lines) {
        lines.append(_clean_line(raw));
        kinds.append(_marker_kind(lines.last()));
        if (kinds.last() == NUMBERED)
            ++numbered;
        else if (kinds.last() == BULLET)
            ++bullets;
    }

    QList<Paragraphs> groups;
    if (numbered >= 2) {
        groups = _list_groups(lines, kinds, NUMBERED);
    } else if (bullets >= 2) {
        groups = _list_groups(lines, kinds, BULLET);
    } else {
        const Paragraphs blocks = _blocks(lines, 0, lines.size());
        if (blocks.size() >= 2) {
            for (const Lines& block : blocks)
                groups.append(Paragraphs{block});
        } else {
            for (const QString& line : std::as_const(lines))
                if (!line.isEmpty())
                    groups.append(Paragraphs{Lines{line}});
        }
    }

    QStringList prompts;
    prompts.reserve(groups.size());
    for (const Paragraphs& group : std::as_const(groups)) {
        const QString prompt = build_prompt(group);
        if (!prompt.isEmpty())
            prompts.append(prompt);
    }
    return prompts;
}

} // namespace orlinth
