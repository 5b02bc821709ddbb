#pragma once
// Prompts pasted but not started yet, kept in a small file so that closing the program loses none of them.
// The window writes the draft while the user pastes and when it closes, and takes it back at the next start;
// Start, which files the prompts, removes it.

#include <QString>

namespace orlinth {

// A draft larger than this is not the user's paste but some other file; it is left alone.
inline constexpr qint64 DRAFT_MAX_BYTES = 16 * 1024 * 1024;

// The draft at `path`, or the empty text when there is none. Raises IoError for a file that can't be read,
// is too large or isn't UTF-8; the caller then starts with an empty box and leaves the file for the user.
QString load_draft(const QString& path);

// Keeps `text` at `path`, written atomically with its folder made first; text that is only white space
// removes the draft instead. Raises IoError.
void save_draft(const QString& path, const QString& text);

} // namespace orlinth
