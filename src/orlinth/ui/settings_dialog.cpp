/*
 * Builds the form in the constructor and afterwards only reads it out. The widgets are made
 * without a parent and belong to the dialog once the layout has taken them in. OK and Cancel just
 * close the dialog with their result, so the caller has to ask for the values while the dialog
 * still exists.
 */
#include "orlinth/ui/settings_dialog.h"

#include "orlinth/base/unicode.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace orlinth {

SettingsDialog::SettingsDialog(int pause_seconds, int timeout_minutes, QWidget* parent)
    : QDialog(parent), pause(_spin_box(PAUSE_RANGE, QStringLiteral(" s"), pause_seconds)),
      timeout(_spin_box(TIMEOUT_RANGE, QStringLiteral(" min"), timeout_minutes)), suffix(new QLineEdit),
      buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel)) {
    setWindowTitle(QStringLiteral("Settings"));
    pause->setObjectName(QStringLiteral("pause"));
    pause->setAccessibleName(QStringLiteral("Pause between prompts"));
    timeout->setObjectName(QStringLiteral("timeout"));
    timeout->setAccessibleName(QStringLiteral("Per-prompt timeout"));

    suffix->setObjectName(QStringLiteral("suffix"));
    suffix->setAccessibleName(QStringLiteral("Words after every prompt"));
    suffix->setPlaceholderText(QStringLiteral("Optional, e.g. watercolour, 16:9"));
    // Wide enough to read a few words without scrolling sideways.
    suffix->setMinimumWidth(suffix->fontMetrics().averageCharWidth() * 36);
    auto* suffix_note = new QLabel(QStringLiteral(
        "Added after each prompt as Start files it, after a comma; the preview shows the result."));
    // Wrapped, so that this long sentence doesn't set the dialog's width.
    suffix_note->setWordWrap(true);
    suffix_note->setForegroundRole(QPalette::PlaceholderText);

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Pause between prompts"), pause);
    form->addRow(QStringLiteral("Per-prompt timeout"), timeout);
    form->addRow(QStringLiteral("Words after every prompt"), suffix);
    // The empty label puts the note in the field column, right under the input it explains.
    form->addRow(QString(), suffix_note);
    form->addRow(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

std::pair<int, int> SettingsDialog::values() const {
    return {pause->value(), timeout->value()};
}

QString SettingsDialog::suffix_text() const {
    // Words made of spaces alone come back empty, which means no suffix.
    return strip_white_space(suffix->text());
}

QSpinBox* SettingsDialog::_spin_box(Range bounds, const QString& suffix, int value) {
    auto* box = new QSpinBox;
    // A new spin box ranges from 0 to 99, so a value of 120 set before this line would be cut to
    // 99 even where the range allows it.
    box->setRange(bounds.low, bounds.high);
    // A number typed beyond the range becomes its nearest end, rather than the old value kept without a word.
    box->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // Only shown in the box; `value()` still gives the bare number.
    box->setSuffix(suffix);
    box->setValue(value);
    return box;
}

} // namespace orlinth
