#include "orlinth/batch/prompt_file.h"

#include "orlinth/base/fileio.h"
#include "orlinth/base/unicode.h"
#include "orlinth/batch/parser.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringConverter>
#include <QStringDecoder>

#include <algorithm>
#include <optional>

namespace orlinth {

using namespace Qt::StringLiterals;

namespace {

// Control characters that a text file holds: tab, the line ends, vertical tab and form feed. Any other
// below U+0020 (NUL above all) marks a file that isn't text.
bool text_control(QChar c) {
    return c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// Bytes per code unit. Qt's decoder drops a last, incomplete unit of UTF-16 or UTF-32 without an error.
qsizetype unit_size(QStringConverter::Encoding encoding) {
    switch (encoding) {
    case QStringConverter::Utf16:
    case QStringConverter::Utf16LE:
    case QStringConverter::Utf16BE:
        return 2;
    case QStringConverter::Utf32:
    case QStringConverter::Utf32LE:
    case QStringConverter::Utf32BE:
        return 4;
    default:
        return 1;
    }
}

QChar separator_of(const QString& text) {
    const QString first = text.left(text.indexOf(u'\n'));
    if (!first.contains(u',')) {
        if (first.contains(u';'))
            return u';';
        if (first.contains(u'\t'))
            return u'\t';
    }
    return u',';
}

QString one_line(const QString& field) {
    // A sheet's short fields mostly hold no white space at all, and need no pass of the pattern.
    if (std::none_of(field.cbegin(), field.cend(), [](QChar c) { return c.isSpace(); }))
        return field;
    static const QRegularExpression runs = unicode_re(u"\\s+");
    return strip_white_space(QString(field).replace(runs, u" "_s));
}

} // namespace

bool is_prompt_file_name(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == u"txt" || suffix == u"md" || suffix == u"csv";
}

QString decode_text_file(const QByteArray& bytes, const QString& name) {
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(bytes);
    // Without a mark, a NUL byte is no UTF-8 text's: an image, an archive, a word processor's file.
    if (!marked && bytes.contains('\0'))
        throw PromptFileError(u"%1 isn't a text file."_s.arg(name));
    // Stateless: a sequence the file ends inside is an error, not something kept for more bytes to come.
    QStringDecoder decoder(marked.value_or(QStringConverter::Utf8), QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || bytes.size() % unit_size(marked.value_or(QStringConverter::Utf8)) != 0)
        throw PromptFileError(marked ? u"%1 isn't readable text."_s.arg(name)
                                     : u"%1 isn't UTF-8 text. Save it as UTF-8 and try again."_s.arg(name));
    if (std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c < u' ' && !text_control(c); }))
        throw PromptFileError(u"%1 isn't a text file."_s.arg(name));
    return text;
}

void for_each_csv_row(const QString& text, const std::function<void(const QStringList& row)>& take) {
    const QChar separator = separator_of(text);
    QStringList row;
    QString field;
    bool quoted = false;
    bool row_started = false;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c != u'"')
                field += c;
            else if (i + 1 < size && text.at(i + 1) == u'"')
                field += text.at(++i);
            else
                quoted = false;
            continue;
        }
        if (c == u'"' && field.isEmpty()) {
            quoted = true;
            row_started = true;
        } else if (c == separator) {
            row.append(field);
            field.clear();
            row_started = true;
        } else if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n')
                ++i;
            if (row_started || !field.isEmpty()) {
                row.append(field);
                take(row);
            }
            row.clear();
            field.clear();
            row_started = false;
        } else {
            // A quote inside an unquoted field, or after a closing quote, is taken as it stands.
            field += c;
            row_started = true;
        }
    }
    // The last row needs no line end; a quote left open takes the rest of the text.
    if (row_started || !field.isEmpty()) {
        row.append(field);
        take(row);
    }
}

QList<QStringList> parse_csv(const QString& text) {
    QList<QStringList> rows;
    for_each_csv_row(text, [&rows](const QStringList& row) { rows.append(row); });
    return rows;
}

QStringList csv_prompts(const QString& text) {
    std::optional<qsizetype> column; // known once the first row is read
    QStringList prompts;
    for_each_csv_row(text, [&column, &prompts](const QStringList& row) {
        if (!column) {
            column = 0;
            for (qsizetype i = 0; i < row.size(); ++i) {
                const QString name = strip_white_space(row.at(i)).toLower();
                if (name == u"prompt" || name == u"prompts") {
                    column = i;
                    return; // a header, not a prompt
                }
            }
        }
        const QString prompt = row.size() > *column ? one_line(row.at(*column)) : QString();
        if (!prompt.isEmpty())
            prompts.append(prompt);
    });
    return prompts;
}

QString prompts_as_list(const QStringList& prompts) {
    QString list;
    for (const QString& prompt : prompts)
        list += u"- "_s + prompt + u'\n';
    return list;
}

QString read_prompt_file(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    if (!is_prompt_file_name(path))
        throw PromptFileError(u"%1 isn't a .txt, .md or .csv file."_s.arg(name));
    QByteArray bytes;
    try {
        bytes = read_file_up_to(path, MAX_PROMPT_FILE_BYTES);
    } catch (const ReadFailed& error) {
        throw PromptFileError(u"Couldn't read %1: %2"_s.arg(name, error.reason));
    } catch (const FileTooLarge&) {
        throw PromptFileError(u"%1 is larger than %2 MB, too large for a list of prompts."_s.arg(name).arg(
            MAX_PROMPT_FILE_BYTES / (1024 * 1024)));
    }
    // The box's document takes a line end as LF alone.
    const QString text = decode_text_file(bytes, name).replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    const bool csv = QFileInfo(path).suffix().compare(u"csv", Qt::CaseInsensitive) == 0;
    const QString result = csv ? prompts_as_list(csv_prompts(text)) : text;
    if (split_prompts(result).isEmpty())
        throw PromptFileError(u"No prompts found in %1."_s.arg(name));
    return result;
}

} // namespace orlinth
