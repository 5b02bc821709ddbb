#include "orlinth/batch/parser.h"

#include "orlinth/base/unicode.h"

#include <QList>
#include <QRegularExpression>

#include <array>
#include <deque>
#include <utility>

namespace orlinth {

namespace {

using namespace Qt::StringLiterals;

// Every pattern but EMPHASIS_RE is anchored: a marker only counts at the first character of a cleaned line.
// The language tag's word characters are spelt out as letters, numbers and the underscore, so a PCRE2 that
// also counts combining marks as \w gives the same answer.
const QRegularExpression FENCE_RE = unicode_re(u"^```\\s*[\\p{L}\\p{N}_+#.-]*$"_s);
const QRegularExpression RULE_RE = unicode_re(u"^(?:-{3,}|\\*{3,}|_{3,})$"_s);
const QRegularExpression HEADING_RE = unicode_re(u"^#{1,6}\\s+"_s);
const QRegularExpression EMPHASIS_RE = unicode_re(u"\\*\\*|__|`"_s);
const QRegularExpression NUMBER_RE =
    unicode_re(u"^(?:\\(\\d{1,3}\\)|#\\d{1,3}[.:)]?|\\d{1,3}[.):]|\\d{1,3}\\s+[-\u2013\u2014])(?=\\s|$)"_s);
const QRegularExpression LABEL_RE =
    unicode_re(u"^(?:prompt|image)\\s*#?\\s*\\d{1,3}(?:\\s*(?:[.:)]|[-\u2013\u2014])(?=\\s|$)|(?=\\s*$))"_s,
               QRegularExpression::CaseInsensitiveOption);
const QRegularExpression BULLET_RE = unicode_re(u"^[-*\u2022\u2013\u2014](?=\\s|$)"_s);

// Tried in this order; the first pair that wraps the whole prompt is removed.
const std::array<std::pair<QChar, QChar>, 4> QUOTE_PAIRS = {{
    {QChar(u'"'), QChar(u'"')},
    {QChar(0x201C), QChar(0x201D)},
    {QChar(u'\''), QChar(u'\'')},
    {QChar(0x2018), QChar(0x2019)},
}};

enum class Kind { None, Numbered, Bullet };

// A cleaned line, its marker kind and where the text after its marker begins (0 when it has none).
struct Line {
    QStringView text;
    Kind kind = Kind::None;
    qsizetype marker_end = 0;
};

// A group of consecutive lines [begin, end) that makes one prompt; empty lines inside it are skipped.
struct Range {
    qsizetype begin = 0;
    qsizetype end = 0;
};

// Cheap looks at a line's first character rule a pattern out before its regex runs: a pasted list of
// thousands of prompts is split again 300 ms after every keystroke. A label starts with p or i, a number
// with a digit, "(" or "#", a bullet with one of its five characters, so at most one of the three can match.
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

bool matches(const QRegularExpression& re, QStringView line) {
    return re.match(line).hasMatch();
}

// Whether EMPHASIS_RE would find anything, in one pass and without the regex.
bool has_emphasis(QStringView line) {
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'`' || ((c == u'*' || c == u'_') && i + 1 < line.size() && line[i + 1] == c))
            return true;
    }
    return false;
}

// Removed text goes to `storage`, which keeps the returned view's characters alive.
QStringView _clean_line(QStringView raw, std::deque<QString>& storage) {
    QStringView line = raw.trimmed();
    if (line.isEmpty())
        return line;
    const QChar first = line.front();
    if ((first == u'`' && matches(FENCE_RE, line)) ||
        ((first == u'-' || first == u'*' || first == u'_') && matches(RULE_RE, line)))
        return {};
    if (first == u'#') {
        const QRegularExpressionMatch heading = HEADING_RE.match(line);
        if (heading.hasMatch())
            line = line.sliced(heading.capturedEnd());
    }
    if (has_emphasis(line)) {
        storage.push_back(line.toString().remove(EMPHASIS_RE));
        line = storage.back();
    }
    return line.trimmed();
}

// The line's kind and the end of its marker. Stripping tries label, number and bullet in that order; as no
// two of them can match the same line, the one match found here serves both.
void _marker_kind(Line& line) {
    if (line.text.isEmpty())
        return;
    const QChar first = line.text.front();
    const std::array<std::pair<const QRegularExpression*, Kind>, 3> tries = {{
        {may_be_label(first) ? &LABEL_RE : nullptr, Kind::Numbered},
        {may_be_number(first) ? &NUMBER_RE : nullptr, Kind::Numbered},
        {may_be_bullet(first) ? &BULLET_RE : nullptr, Kind::Bullet},
    }};
    for (const auto& [re, kind] : tries) {
        if (!re)
            continue;
        const QRegularExpressionMatch match = re->match(line.text);
        if (match.hasMatch()) {
            line.kind = kind;
            line.marker_end = match.capturedEnd();
            return;
        }
    }
}

// The text of a line without its marker; at most one marker goes.
QStringView _strip_marker(const Line& line) {
    return line.text.sliced(line.marker_end).trimmed();
}

// Maximal runs of non-empty lines within [begin, end); the empty lines between them are dropped.
QList<Range> _blocks(const QList<Line>& lines, qsizetype begin, qsizetype end) {
    QList<Range> blocks;
    for (qsizetype i = begin; i < end; ++i) {
        if (lines.at(i).text.isEmpty())
            continue;
        Range block{i, i};
        while (block.end < end && !lines.at(block.end).text.isEmpty())
            ++block.end;
        blocks.append(block);
        i = block.end;
    }
    return blocks;
}

// Every line of the kind starts an item that runs to the next one; lines before the first are an
// introduction and dropped. An item's paragraphs are its blocks.
QList<Range> _list_groups(const QList<Line>& lines, Kind kind, qsizetype count) {
    QList<Range> items;
    items.reserve(count);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).kind != kind)
            continue;
        if (!items.isEmpty())
            items.last().end = i;
        items.append(Range{i, lines.size()});
    }
    // The last item keeps no more paragraphs than the one before it: that drops a closing remark that an
    // empty line sets off, and keeps the second paragraph where every item has two.
    if (items.size() >= 2) {
        const Range before = items.at(items.size() - 2);
        const qsizetype keep = _blocks(lines, before.begin, before.end).size();
        Range& last = items.last();
        const QList<Range> paragraphs = _blocks(lines, last.begin, last.end);
        if (paragraphs.size() > keep)
            last.end = paragraphs.at(keep).begin;
    }
    return items;
}

QString _unquote(const QString& prompt) {
    if (prompt.size() < 2)
        return prompt;
    for (const auto& [open, close] : QUOTE_PAIRS) {
        if (prompt.front() != open || prompt.back() != close)
            continue;
        const QStringView inside = QStringView(prompt).sliced(1, prompt.size() - 2);
        if (inside.contains(close))
            continue;
        return inside.trimmed().toString();
    }
    return prompt;
}

QString build_prompt(const QList<Line>& lines, Range range) {
    QString joined;
    for (qsizetype i = range.begin; i < range.end; ++i) {
        const QStringView piece = _strip_marker(lines.at(i));
        if (piece.isEmpty())
            continue; // a line that was only a marker adds nothing
        if (!joined.isEmpty())
            joined += u' ';
        joined += piece;
    }
    // simplified() trims and folds every run of Unicode white space (the no-break space too) into one space.
    return _unquote(std::move(joined).simplified());
}

} // namespace

QStringList split_prompts(const QString& text) {
    // Lines end at LF, CR LF or a lone CR; U+2028, form feed and the like stay inside their line as white
    // space. Tabs are left in place rather than made spaces: every pattern and the final folding of white
    // space treat the two alike, and the text need not be copied.
    std::deque<QString> storage;
    QList<Line> lines;
    lines.reserve(text.count(u'\n') + 1);
    qsizetype numbered = 0;
    qsizetype bullets = 0;
    const QStringView all(text);
    const qsizetype size = all.size();
    for (qsizetype begin = 0;;) {
        qsizetype end = begin;
        while (end < size && all[end] != u'\n' && all[end] != u'\r')
            ++end;
        Line line{_clean_line(all.sliced(begin, end - begin), storage)};
        _marker_kind(line);
        numbered += line.kind == Kind::Numbered;
        bullets += line.kind == Kind::Bullet;
        lines.append(line);
        if (end == size)
            break;
        begin = end + (all[end] == u'\r' && end + 1 < size && all[end + 1] == u'\n' ? 2 : 1);
    }

    QList<Range> groups;
    if (numbered >= 2) {
        groups = _list_groups(lines, Kind::Numbered, numbered); // bullet lines are then ordinary lines
    } else if (bullets >= 2) {
        groups = _list_groups(lines, Kind::Bullet, bullets);
    } else {
        groups = _blocks(lines, 0, lines.size());
        if (groups.size() < 2) {
            groups.clear();
            for (qsizetype i = 0; i < lines.size(); ++i)
                if (!lines.at(i).text.isEmpty())
                    groups.append(Range{i, i + 1});
        }
    }

    QStringList prompts;
    prompts.reserve(groups.size());
    for (const Range& group : std::as_const(groups)) {
        QString prompt = build_prompt(lines, group);
        if (!prompt.isEmpty())
            prompts.append(std::move(prompt));
    }
    return prompts;
}

} // namespace orlinth
