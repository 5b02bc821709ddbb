#pragma once
// The layout of a batch folder's two files: the state file, which the program reads back and so checks
// member by member, and prompts.csv, written for the user's spreadsheet and never read. Only `Batch` calls
// these; everything else goes through it.

#include "orlinth/base/errors.h"
#include "orlinth/batch/item.h"

#include <QList>
#include <QString>

namespace orlinth {

// A state file that cannot be taken as ours; the reason goes into the log line.
class MalformedState : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "MalformedState"; }
};

// What the state file holds.
struct BatchState {
    QString created;
    QList<Item> items;
    int unsafe_names = 0; // image names left out of the items: see is_safe_image_name
};

QString state_path(const QString& folder);

// Raises IoError when the file cannot be read, MalformedState when it is not a state file we can take. An
// image name that is not a plain name of the folder is left out of its item and counted, not refused: the
// rest of the batch is still good.
BatchState read_state_file(const QString& folder);

// What a look at a batch folder needs of its state file.
struct StateSummary {
    int highest = 0; // the largest item number, 0 without items
    int unfinished = 0;
};

// The summary of what read_state_file would give, with the same errors, holding no item meanwhile.
StateSummary read_state_summary(const QString& folder);

// Writes the state file in its fixed layout, atomically. Raises IoError.
void write_state_file(const QString& folder, const QString& created, const QList<Item>& items);

// Replaces prompts.csv whole, or rewrites it in place when another program refuses the replacement (see
// write_shared_file, which `held_before` is handed to). Raises IoError.
void write_prompts_csv(const QString& folder, const QList<Item>& items, bool held_before = false);

} // namespace orlinth
