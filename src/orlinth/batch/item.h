#pragma once
// One prompt of a batch and the five statuses it goes through. The status texts exist only where a status
// leaves the program: the state file and the log (`status_text`), prompts.csv and the queue list
// (`status_label`).

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>

namespace orlinth {

enum class ItemStatus { Waiting, Generating, Saved, NoImage, Failed };

// Every status, in the order counts and lists show them.
inline constexpr std::array<ItemStatus, 5> ITEM_STATUSES{
    ItemStatus::Waiting, ItemStatus::Generating, ItemStatus::Saved, ItemStatus::NoImage, ItemStatus::Failed};

// "waiting", "generating", "saved", "no_image", "failed".
QString status_text(ItemStatus status);
// The status a text of `status_text` names; none for any other text.
std::optional<ItemStatus> parse_status(QStringView text);
// "Waiting", "Generating", "Saved", "No image", "Failed".
QString status_label(ItemStatus status);
// Waiting and Generating: the prompt still wants its images.
bool is_unfinished(ItemStatus status);

// One prompt of a batch. The store hands out copies only.
struct Item {
    int number = 0;
    QString prompt;
    ItemStatus status = ItemStatus::Waiting;
    QStringList files;               // names (not paths) of the saved images, in the order saved
    QString note;                    // what the last outcome said
    int attempts = 0;                // how often the prompt was set to generating
    std::optional<QString> finished; // local ISO time of reaching a finished status

    friend bool operator==(const Item&, const Item&) = default;
};

} // namespace orlinth

Q_DECLARE_METATYPE(orlinth::ItemStatus)
Q_DECLARE_METATYPE(orlinth::Item)
