#include "orlinth/batch/batch.h"

#include "orlinth/base/fileio.h"
#include "orlinth/base/image_type.h"
#include "orlinth/batch/batch_files.h"
#include "orlinth/batch/naming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace orlinth {

Q_LOGGING_CATEGORY(lc_batch, "orlinth.batch")

namespace {

using namespace Qt::StringLiterals;
namespace fs = std::filesystem;

QString system_message(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message());
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

bool entry_exists(const QString& path) {
    std::error_code error;
    return fs::symlink_status(native_path(path), error).type() != fs::file_type::not_found;
}

// An image on its way into the folder has this name until it is whole and on the disk. The leading dot
// keeps it out of the numbering scan and out of sight.
const QString STAGED_PREFIX = u".orlinth-incoming-"_s;
const QString STAGED_SUFFIX = u".tmp"_s;

// What a crash in the middle of save_images left behind: never an image the batch knows by name.
void remove_staged_images(const QString& folder) {
    const QStringList leftovers = QDir(folder).entryList({STAGED_PREFIX + u'*' + STAGED_SUFFIX},
                                                         QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : leftovers) {
        QFile leftover(QDir(folder).filePath(name));
        if (leftover.remove())
            qCInfo(lc_batch).noquote()
                << u"Removed %1, an image left unfinished in %2"_s.arg(name, shown(folder));
        else
            qCWarning(lc_batch).noquote()
                << u"Couldn't remove %1 in %2: %3"_s.arg(name, shown(folder), leftover.errorString());
    }
}

} // namespace

NotAnImage::NotAnImage(const QString& name)
    : ValueError(u"%1 isn't a PNG, JPEG, WEBP or GIF image"_s.arg(name)) {}

Batch::Batch(QString folder_, QString created, QList<Item> items, Clock clock)
    : folder(std::move(folder_)), m_created(std::move(created)), m_items(std::move(items)),
      m_clock(std::move(clock)) {}

PeekResult Batch::peek(const QString& main_folder, const QString& name, const QDateTime& now) {
    return peek_folder(QDir(main_folder).filePath(batch_folder_name(name, now)));
}

PeekResult Batch::peek_folder(const QString& folder) {
    if (!QFileInfo(folder).isDir())
        return PeekResult{folder, false, 1, 0};
    int highest = highest_number_in(folder);

    StateSummary summary;
    const QString path = state_path(folder);
    if (QFileInfo::exists(path)) {
        try {
            summary = read_state_summary(folder);
        } catch (const IoError&) {
            // An unreadable state file is a normal case here: the hint counts no items, and open deals with
            // it.
        } catch (const MalformedState&) {
        }
    }
    return PeekResult{folder, true, qMax(highest, summary.highest) + 1, summary.unfinished};
}

QList<Item> Batch::peek_items(const QString& folder) {
    if (!QFileInfo::exists(state_path(folder)))
        return {};
    try {
        return read_state_file(folder).items;
    } catch (const IoError&) {
        // Only a look: opening the batch for a run reports what is wrong with the file.
    } catch (const MalformedState&) {
    }
    return {};
}

Batch Batch::create_or_open(const QString& main_folder, const QString& name, const QDateTime& now,
                            Clock clock) {
    const QString folder = QDir(main_folder).filePath(batch_folder_name(name, now));
    std::error_code error;
    fs::create_directories(native_path(folder), error);
    if (error)
        throw IoError(u"Couldn't create %1: %2"_s.arg(shown(folder), system_message(error)),
                      system_message(error));
    return open(folder, std::move(clock));
}

Batch Batch::open(const QString& folder, Clock clock) {
    BatchState state{iso_seconds(clock()), {}, 0};
    const QString path = state_path(folder);
    if (entry_exists(path)) {
        try {
            state = read_state_file(folder);
        } catch (const MalformedState& malformed) {
            qCWarning(lc_batch).noquote() << u"Unreadable state file in %1 (%2); keeping it as .bad"_s.arg(
                shown(folder), malformed.text());
            replace_in_one_step(path, path + u".bad"_s); // an earlier .bad file gives way
            state = BatchState{iso_seconds(clock()), {}, 0};
        }
    }
    // The save below writes the file without them, so the warning comes once.
    if (state.unsafe_names > 0)
        qCWarning(lc_batch).noquote()
            << u"Dropped %1 image %2 from the state file in %3: not plain file names of the folder"_s
                   .arg(state.unsafe_names)
                   .arg(state.unsafe_names == 1 ? u"name"_s : u"names"_s, shown(folder));
    for (Item& item : state.items)
        if (item.status == ItemStatus::Generating)
            item.status = ItemStatus::Waiting;
    remove_staged_images(folder);

    Batch batch(folder, state.created, std::move(state.items), std::move(clock));
    batch._save();
    return batch;
}

QList<Item> Batch::add_prompts(const QStringList& prompts) {
    int highest = highest_number_in(folder);
    for (const Item& item : std::as_const(m_items))
        highest = qMax(highest, item.number);

    QList<Item> added;
    added.reserve(prompts.size());
    for (const QString& prompt : prompts) {
        Item item;
        item.number = ++highest;
        item.prompt = prompt;
        added.append(item);
    }
    m_items.append(added);
    _save();
    return added;
}

std::optional<Item> Batch::next_waiting() const {
    const auto found = std::find_if(m_items.cbegin(), m_items.cend(),
                                    [](const Item& item) { return item.status == ItemStatus::Waiting; });
    return found == m_items.cend() ? std::nullopt : std::optional<Item>(*found);
}

Item Batch::mark(int number, ItemStatus status, const QString& note) {
    Item& item = _find(number);
    item.status = status;
    item.note = note;
    if (status == ItemStatus::Generating)
        ++item.attempts;
    if (!is_unfinished(status))
        item.finished = iso_seconds(m_clock());
    else
        item.finished.reset();
    _save();
    return item;
}

QStringList Batch::save_images(int number, const QStringList& temp_paths) {
    Item& item = _find(number);
    const QString slug = slugify(item.prompt);

    // Every file is checked before any moves, so a bad download leaves the folder and the record untouched.
    // The type was sniffed where the bytes came in and is carried by the extension.
    QStringList exts;
    for (const QString& temp_path : temp_paths) {
        const auto type = image_type_of_ext(QFileInfo(temp_path).suffix());
        if (!type)
            throw NotAnImage(QFileInfo(temp_path).fileName());
        QFile file(temp_path);
        if (!file.open(QIODevice::ReadOnly))
            throw IoError(u"Couldn't read %1: %2"_s.arg(shown(temp_path), file.errorString()),
                          file.errorString());
        exts.append(image_ext(*type));
    }

    QStringList moved;
    std::optional<IoError> failure;
    const QDir dir(folder);
    for (qsizetype i = 0; i < temp_paths.size() && !failure; ++i) {
        // Whole and on the disk under a name nothing counts before it takes its final name, so neither a
        // crash nor a power cut leaves a partial image under a name the batch takes for a saved one.
        const QString staged = dir.filePath(STAGED_PREFIX + QString::number(i + 1) + STAGED_SUFFIX);
        try {
            stage_file(temp_paths.at(i), staged);
            // Each image's search starts at its own position, so the second image always carries an index.
            // A name taken between the check and the rename just sends the search on.
            for (int n = int(i) + 1;; ++n) {
                const QString name = image_filename(number, slug, exts.at(i), n);
                // A kept file the user deleted still names an image of this item, so its name stays taken:
                // the item's list never names one file twice.
                if (!item.files.contains(name) && !entry_exists(dir.filePath(name)) &&
                    rename_to_new_name(staged, dir.filePath(name))) {
                    moved.append(name);
                    break;
                }
            }
        } catch (const IoError& error) {
            QFile::remove(staged);
            failure.emplace(error);
        }
    }

    if (!moved.isEmpty()) {
        item.files += moved;
        _save();
    }
    if (failure)
        throw *failure;
    return moved;
}

int Batch::requeue_failed() {
    return _back_to_waiting([](const Item& item) { return item.status == ItemStatus::Failed; });
}

int Batch::make_again(const QList<int>& numbers) {
    return _back_to_waiting([&numbers](const Item& item) {
        return numbers.contains(item.number) && !is_unfinished(item.status);
    });
}

int Batch::_back_to_waiting(const std::function<bool(const Item&)>& chosen) {
    int changed = 0;
    for (Item& item : m_items)
        if (chosen(item)) {
            item.status = ItemStatus::Waiting;
            item.note.clear();
            item.finished.reset();
            ++changed;
        }
    if (changed > 0)
        _save();
    return changed;
}

QList<Item> Batch::items() const {
    return m_items;
}

Item Batch::item(int number) const {
    return const_cast<Batch*>(this)->_find(number);
}

QList<std::pair<ItemStatus, int>> Batch::counts() const {
    QList<std::pair<ItemStatus, int>> result;
    for (const ItemStatus status : ITEM_STATUSES)
        result.append(
            {status, int(std::count_if(m_items.cbegin(), m_items.cend(),
                                       [status](const Item& item) { return item.status == status; }))});
    return result;
}

Item& Batch::_find(int number) {
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [number](const Item& item) { return item.number == number; });
    if (found == m_items.end())
        throw LookupError(u"no item %1 in %2"_s.arg(number).arg(shown(folder)));
    return *found;
}

void Batch::_save() {
    write_state_file(folder, m_created, m_items);
    try {
        write_prompts_csv(folder, m_items, !csv_error.isEmpty());
    } catch (const IoError& error) {
        qCWarning(lc_batch).noquote() << u"Couldn't write %1: %2"_s.arg(CSV_NAME, error.text());
        csv_error = CSV_LOCKED_NOTE;
        return;
    }
    csv_error.clear();
}

std::optional<QString> open_batch_for_start(const QString& main_folder, const QString& name,
                                            const QStringList& prompts, const QDateTime& now, Clock clock) {
    if (prompts.isEmpty() && Batch::peek(main_folder, name, now).unfinished == 0)
        return std::nullopt;
    Batch batch = Batch::create_or_open(main_folder, name, now, std::move(clock));
    if (!prompts.isEmpty())
        batch.add_prompts(prompts);
    return batch.folder;
}

} // namespace orlinth
