/*
 * Turns an item's status into text for the state file or for display, and turns state-file text
 * back into a status.
 */
#include "orlinth/batch/item.h"

namespace orlinth {

// These texts are stored in state files, so changing one makes files that hold the old text fail
// to load.
QString status_text(ItemStatus status) {
    switch (status) {
    case ItemStatus::Waiting:
        return QStringLiteral("waiting");
    case ItemStatus::Generating:
        return QStringLiteral("generating");
    case ItemStatus::Saved:
        return QStringLiteral("saved");
    case ItemStatus::NoImage:
        return QStringLiteral("no_image");
    case ItemStatus::Failed:
        return QStringLiteral("failed");
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<ItemStatus> parse_status(QStringView text) {
    // Searches by `status_text`, so a status left out of ITEM_STATUSES could be written but not
    // read back. The match is exact: "saved" is found, "Saved" is not.
    for (const ItemStatus status : ITEM_STATUSES)
        if (text == status_text(status))
            return status;
    return std::nullopt;
}

QString status_label(ItemStatus status) {
    switch (status) {
    case ItemStatus::Waiting:
        return QStringLiteral("Waiting");
    case ItemStatus::Generating:
        return QStringLiteral("Generating");
    case ItemStatus::Saved:
        return QStringLiteral("Saved");
    case ItemStatus::NoImage:
        return QStringLiteral("No image");
    case ItemStatus::Failed:
        return QStringLiteral("Failed");
    }
    Q_UNREACHABLE();
    return {};
}

// `read_state_summary` counts with this: items waiting, generating and saved give 2 unfinished.
bool is_unfinished(ItemStatus status) {
    return status == ItemStatus::Waiting || status == ItemStatus::Generating;
}

} // namespace orlinth
