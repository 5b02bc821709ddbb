#pragma once
// Prompts from a file the user drops on the window or opens: a text or Markdown file read as it is, or a
// spreadsheet's CSV (a batch's own prompts.csv among them) reduced to its prompt column. What comes out is
// text for the prompts box, which split_prompts reads like anything pasted. A file that can't serve says
// why in words for the user, and gives nothing.

#include "orlinth/base/errors.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace orlinth {

// The largest file taken: some thousands of prompts fit in far less, and anything larger is most likely
// the wrong file.
inline constexpr qint64 MAX_PROMPT_FILE_BYTES = 5 * 1024 * 1024;

// Why a file gives no prompts; the text is for the user and names the file.
class PromptFileError : public ValueError {
public:
    using ValueError::ValueError;
    const char* type_name() const noexcept override { return "PromptFileError"; }
};

// Whether the name ends in .txt, .md or .csv, in any letter case.
bool is_prompt_file_name(const QString& path);

// The text of the file at `path` for the prompts box. Raises PromptFileError.
QString read_prompt_file(const QString& path);

// The bytes as text: by their byte-order mark (UTF-8, UTF-16 or UTF-32, either byte order), else as UTF-8.
// Raises PromptFileError for bytes that aren't text in that encoding, or that hold control characters
// text doesn't (a binary file); `name` is the file's name for the message.
QString decode_text_file(const QByteArray& bytes, const QString& name);

// The rows of a CSV text, each a list of fields. A field in double quotes may hold the separator, line
// breaks and doubled quotes. The separator is the comma, unless the first line has none but has a
// semicolon or a tab (the lists of spreadsheets set to languages that write a decimal comma). Each row goes
// to `take` as it is read, so that a sheet of millions of short rows is never held whole.
void for_each_csv_row(const QString& text, const std::function<void(const QStringList& row)>& take);
// The same rows, all in one list.
QList<QStringList> parse_csv(const QString& text);

// The prompts of a CSV text: the column headed "prompt" or "prompts" (any letter case), under its header,
// else the first column, every row. White space runs, line breaks among them, become one space; empty
// fields are left out.
QStringList csv_prompts(const QString& text);

// The prompts as a bulleted list, one a line, which split_prompts gives back unchanged: a bullet marks
// every line, so no prompt's own words (a number, a label, a line of its own) can join it to another.
QString prompts_as_list(const QStringList& prompts);

} // namespace orlinth
