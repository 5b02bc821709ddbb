#pragma once
// The five statuses a prompt of a batch goes through. The texts exist only where a status leaves the program:
// the state file and the log (`status_text`), prompts.csv and the queue list (`status_label`).

#include <QMetaType>
#include <QString>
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

} // namespace orlinth

Q_DECLARE_METATYPE(orlinth::ItemStatus)
