#pragma once
// A batch folder as a persistent queue: the ordered prompts with their statuses, the images saved for
// them and a note on each outcome, kept in the folder itself so a batch survives a crash or a quit.
// `Batch` is the only code that reads or writes a batch folder's state file and prompts.csv (through
// batch_files, which knows their layout).

#include "orlinth/base/clock.h"
#include "orlinth/base/errors.h"
#include "orlinth/batch/item.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>

#include <optional>
#include <utility>

namespace orlinth {

// The names of the two files in every batch folder.
inline const QString STATE_NAME = QStringLiteral(".orlinth-batch.json");
inline const QString CSV_NAME = QStringLiteral("prompts.csv");

inline const QString CSV_LOCKED_NOTE =
    QStringLiteral("prompts.csv is open in another program, so it wasn't updated");

// A read-only look at a batch folder.
struct PeekResult {
    QString folder;
    bool exists = false;
    int next_number = 1;
    int unfinished = 0;

    friend bool operator==(const PeekResult&, const PeekResult&) = default;
};

// Raised by save_images when a file is not a PNG, JPEG, WEBP or GIF image: a value error, not an I/O error.
class NotAnImage : public ValueError {
public:
    explicit NotAnImage(const QString& name);
    const char* type_name() const noexcept override { return "NotAnImage"; }
};

class Batch {
public:
    Batch(QString folder, QString created, QList<Item> items, Clock clock = system_now);

    // Read-only looks; nothing is created or changed.
    static PeekResult peek(const QString& main_folder, const QString& name,
                           const QDateTime& now = system_now());
    static PeekResult peek_folder(const QString& folder);
    // The items of the folder's state file, to show before anything runs; empty when there is no state
    // file or it can't be read or taken.
    static QList<Item> peek_items(const QString& folder);

    // Creates main_folder/batch_folder_name(name, now) with any missing parents, then opens it.
    static Batch create_or_open(const QString& main_folder, const QString& name, const QDateTime& now,
                                Clock clock = system_now);
    // Opens an existing folder; interrupted items go back to waiting; saves. Raises IoError.
    static Batch open(const QString& folder, Clock clock = system_now);

    QList<Item> add_prompts(const QStringList& prompts);
    std::optional<Item> next_waiting() const;
    // Raises LookupError for a number not in the batch.
    Item mark(int number, ItemStatus status, const QString& note = {});
    // Moves downloaded files in under their final names; raises NotAnImage, LookupError or IoError.
    QStringList save_images(int number, const QStringList& temp_paths);
    int requeue_failed();
    // Sends the finished items among `numbers` back to waiting for another try. Their files stay, so the
    // images of the next try take the next free names. Numbers the batch doesn't hold, and items still
    // unfinished, are left alone: the list the user picked from may be older than the folder. Returns how
    // many changed; saves only when one did.
    int make_again(const QList<int>& numbers);

    QList<Item> items() const;
    Item item(int number) const;
    // For each of ITEM_STATUSES, in that order and all present, how many items have it.
    QList<std::pair<ItemStatus, int>> counts() const;

    QString folder;
    QString csv_error; // empty, or CSV_LOCKED_NOTE after a failed write of prompts.csv

private:
    Item& _find(int number);
    void _save();
    // Sends the chosen items back to waiting, their files kept, and saves when any changed.
    int _back_to_waiting(const std::function<bool(const Item&)>& chosen);

    QString m_created;
    QList<Item> m_items;
    Clock m_clock;
};

// Start's folder work: the batch folder that `name` designates at `now` in `main_folder`, made with any
// missing parents and opened, with `prompts` added at its end. None, with nothing made or changed, when
// there are no prompts and nothing is left unfinished there. The one `now` names the folder for the look
// and the making alike, so a blank name cannot straddle two minutes. Raises IoError, also for a folder that
// cannot be listed.
std::optional<QString> open_batch_for_start(const QString& main_folder, const QString& name,
                                            const QStringList& prompts, const QDateTime& now,
                                            Clock clock = system_now);

} // namespace orlinth
