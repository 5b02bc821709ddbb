#pragma once
// The names the program gives on disk: batch folders, image files, the number scan that keeps a folder's
// numbering going, and the short folder path the window shows.
// Everything here is pure except `highest_number_in`, which lists one folder.

#include <QDateTime>
#include <QString>

#include <optional>

namespace orlinth {

inline constexpr int MAX_FOLDER_NAME = 80; // characters
inline constexpr int MAX_SLUG_WORDS = 8;
inline constexpr int MAX_SLUG_CHARS = 60; // characters
// The largest item number taken from a file name or a state file, so that numbering after it never runs
// past what an int holds.
inline constexpr int MAX_ITEM_NUMBER = 999'999'999;

// What the user typed, made safe as one Windows folder name; may be empty.
QString sanitize_folder_name(const QString& name);

// The sanitized name, or `now` as "2025-03-01 14-05" when that is empty. Never empty.
QString batch_folder_name(const QString& name, const QDateTime& now);

// The first lower-case words of a prompt, for a file name; may be empty.
QString slugify(const QString& prompt);

// "001 - a cat.png", "001.png" for an empty slug, "001 - a cat (2).png" from the second image on.
QString image_filename(int number, const QString& slug, const QString& ext, int index = 1);

// True for a name that a state file may hand the program as one of an item's images: a plain file name
// (no folder separator, drive, UNC or device prefix, no "..", no control character, no Windows device name
// such as "CON.png") ending in the extension of one of the image types. A batch folder can come
// from a zip or a shared drive, and its names are joined to the folder and opened.
bool is_safe_image_name(const QString& name);

// The highest number that starts an entry name in the folder ("003 - a.png", "010.jpg"), or 0.
// A folder that is missing counts as empty; a folder that exists but cannot be listed raises IoError.
int highest_number_in(const QString& folder);

// "Pictures\Orlinth\Halloween posters" for a folder inside the Pictures folder, else the full native path.
QString display_path(const QString& folder, const QString& pictures);

} // namespace orlinth
