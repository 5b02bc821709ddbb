#pragma once
// The Chrome helper's files: its identity, the version in its manifest, and the copy of its folder from
// which Chrome loads it, kept up to date with the one installed beside the program.

#include <QString>

#include <optional>

namespace orlinth {

// The helper's extension ID. Chrome derives it from the public key in the manifest's "key", so it is the
// same from whatever folder the helper is loaded.
inline const QString HELPER_ID = QStringLiteral("ojhhjckdeikldagldlidhebiediglcim");

// The "version" member of `manifest.json` in `folder`, unchanged; none when the file is missing or
// unreadable, is not UTF-8 JSON (or nests too deep), is not an object, or has no "version" text.
std::optional<QString> helper_version(const QString& folder);

// Brings `copy` up to date with `source`, judged by the manifests' versions alone: when they differ the
// whole tree of `source` is copied over `copy` (made as needed; files only the copy has, its link key among
// them, stay; a link key in `source` is never copied). Returns
// whether it copied. Raises IoError when `source` holds no helper, or when copying fails.
bool refresh_helper_copy(const QString& source, const QString& copy);

} // namespace orlinth
