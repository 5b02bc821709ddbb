#pragma once
// The Chrome helper's set-up dialog: the five steps of loading the helper into Chrome once, buttons that
// copy the extensions page's address and the helper folder's path, a warning when that folder has no files,
// and the link's state, live, so the user sees the moment the helper links. The link state texts live here
// too; the main window's header shows the same ones.

#include "orlinth/link/helper_link.h"

#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>

class QDialogButtonBox;
class QLabel;
class QPushButton;

namespace orlinth {

inline const QString EXTENSIONS_ADDRESS = QStringLiteral("chrome://extensions");
inline const QString COPIED = QStringLiteral("Copied");
// How long a copy button says COPIED before its caption comes back.
inline constexpr int COPIED_MS = 3000;
inline const QString ERROR_COLOR = QStringLiteral("#b91c1c");
inline const QString NO_HELPER_FILES =
    QStringLiteral("The helper folder is missing its files. Close and reopen Orlinth to make it again.");

// What the user reads for each link state.
inline const QMap<LinkState, QString> LINK_LABELS{
    {LinkState::Linked, QStringLiteral("Chrome helper: linked")},
    {LinkState::NotLinked, QStringLiteral("Chrome helper: not linked")},
    {LinkState::PortInUse, QStringLiteral("Chrome helper: port %1 is in use").arg(PORT)},
    {LinkState::Reload, QStringLiteral("Reload the Chrome helper on chrome://extensions")},
};

inline const QStringList STEPS{
    QStringLiteral("Open chrome://extensions in Chrome. Chrome won't let Orlinth open that page, so copy the "
                   "address and paste it into Chrome's address bar."),
    QStringLiteral("Turn on Developer mode, at the top right of that page."),
    QStringLiteral("Click Load unpacked and choose the helper folder:"),
    QStringLiteral("Sign in to your own ChatGPT account with image generation available in Chrome."),
    QStringLiteral(
        "The header shows \"Chrome helper: linked\" within about 30 seconds. Clicking the helper's "
        "icon on Chrome's toolbar links it at once."),
};

class HelperSetupDialog : public QDialog {
    Q_OBJECT

public:
    // `helper_dir` is the helper's copy that Chrome loads. The state label follows `link` from the start,
    // shown or not, for as long as the dialog exists.
    HelperSetupDialog(HelperLink* link, const QString& helper_dir, QWidget* parent = nullptr);

    void show_state(orlinth::LinkState state);

    QPushButton* const copy_address_button;
    QPushButton* const copy_path_button;
    QLabel* const folder_label;
    QLabel* const missing_note;
    QLabel* const state_label;
    QDialogButtonBox* const buttons;

private:
    // The button says COPIED for COPIED_MS, counted from the last click, then its caption again.
    void _copy(const QString& text, QPushButton* button);
};

} // namespace orlinth
