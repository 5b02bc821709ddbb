#include "orlinth/ui/helper_setup.h"

#include "orlinth/ui/mnemonics.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orlinth {

namespace {

QLabel* wrapped_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

} // namespace

HelperSetupDialog::HelperSetupDialog(HelperLink* link, const QString& helper_dir, QWidget* parent)
    : QDialog(parent), copy_address_button(new QPushButton(with_mnemonic(QStringLiteral("Copy address")))),
      copy_path_button(new QPushButton(with_mnemonic(QStringLiteral("Copy path")))),
      folder_label(wrapped_label({})), missing_note(wrapped_label(NO_HELPER_FILES)), state_label(new QLabel),
      buttons(new QDialogButtonBox(QDialogButtonBox::Close)) {
    setWindowTitle(QStringLiteral("Set up the Chrome helper"));

    // The path as the user types it into Chrome's folder picker, and exactly what Copy path copies.
    const QString shown_path = QDir::toNativeSeparators(QDir::cleanPath(helper_dir));
    folder_label->setText(shown_path);
    folder_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder_label->setObjectName(QStringLiteral("folder_label"));
    folder_label->setAccessibleName(QStringLiteral("Helper folder"));
    folder_label->setAccessibleDescription(shown_path);

    // The captions turn to "Copied", so the names say which button is which.
    copy_address_button->setObjectName(QStringLiteral("copy_address_button"));
    copy_address_button->setAccessibleName(QStringLiteral("Copy address"));
    copy_path_button->setObjectName(QStringLiteral("copy_path_button"));
    copy_path_button->setAccessibleName(QStringLiteral("Copy path"));
    for (QPushButton* button : {copy_address_button, copy_path_button}) {
        // As wide as its wider caption, so that "Copied" moves nothing under the pointer.
        const QString caption = button->text();
        button->setText(COPIED);
        const int copied_width = button->sizeHint().width();
        button->setText(caption);
        button->setMinimumWidth(std::max(button->sizeHint().width(), copied_width));

        auto* restore = new QTimer(button);
        restore->setSingleShot(true);
        restore->setInterval(COPIED_MS);
        connect(restore, &QTimer::timeout, button, [button, caption]() {
            button->setText(caption);
            button->setAccessibleDescription(QString());
        });
    }
    connect(copy_address_button, &QPushButton::clicked, this,
            [this]() { _copy(EXTENSIONS_ADDRESS, copy_address_button); });
    connect(copy_path_button, &QPushButton::clicked, this,
            [this, shown_path]() { _copy(shown_path, copy_path_button); });

    missing_note->setObjectName(QStringLiteral("missing_note"));
    missing_note->setStyleSheet(QStringLiteral("color: %1").arg(ERROR_COLOR));
    // Decided once: the window keeps this dialog, and the helper's copy is only made again at the next start.
    missing_note->setHidden(QFileInfo(QDir(helper_dir).filePath(QStringLiteral("manifest.json"))).isFile());

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    const auto add_step = [grid](int row, int step) {
        // Top-aligned, so the number sits beside the first line of a step that wraps.
        grid->addWidget(new QLabel(QStringLiteral("%1.").arg(step + 1)), row, 0, Qt::AlignTop);
        grid->addWidget(wrapped_label(STEPS.at(step)), row, 1);
    };
    add_step(0, 0);
    grid->addWidget(copy_address_button, 0, 2);
    add_step(1, 1);
    add_step(2, 2);
    grid->addWidget(folder_label, 3, 1);
    grid->addWidget(copy_path_button, 3, 2);
    grid->addWidget(missing_note, 4, 1, 1, 2);
    add_step(5, 3);
    add_step(6, 4);

    state_label->setObjectName(QStringLiteral("state_label"));
    QFont bold = state_label->font();
    bold.setBold(true);
    state_label->setFont(bold);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(state_label);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The plain size hint is worked out for the narrower width at which the steps wrap more, and at 560
    // pixels it would leave empty bands around the state label; the height asked for at 560 fits exactly.
    resize(560, hasHeightForWidth() ? heightForWidth(560) : sizeHint().height());

    connect(link, &HelperLink::state_changed, this, &HelperSetupDialog::show_state);
    show_state(link->state());
}

void HelperSetupDialog::show_state(orlinth::LinkState state) {
    state_label->setText(LINK_LABELS.value(state));
}

void HelperSetupDialog::_copy(const QString& text, QPushButton* button) {
    QGuiApplication::clipboard()->setText(text);
    button->setText(COPIED);
    button->setAccessibleDescription(COPIED);
    if (auto* restore = button->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        restore->start();
}

} // namespace orlinth
