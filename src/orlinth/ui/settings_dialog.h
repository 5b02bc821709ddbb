#pragma once
// The Settings dialog: the two numbers of a run, the pause between prompts and the per-prompt timeout, and
// the words added after every prompt. It saves nothing itself; the window reads values() and suffix_text()
// when the dialog is accepted.

#include "orlinth/shell/settings.h"

#include <QDialog>
#include <QString>

#include <utility>

class QDialogButtonBox;
class QLineEdit;
class QSpinBox;

namespace orlinth {

class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    // A value outside its range shows as the nearest bound.
    SettingsDialog(int pause_seconds, int timeout_minutes, QWidget* parent = nullptr);

    // (pause seconds, timeout minutes) as the boxes show them.
    std::pair<int, int> values() const;
    // The words for after every prompt, trimmed; empty for none. The window puts the current ones in
    // `suffix` before it opens the dialog.
    QString suffix_text() const;

    QSpinBox* const pause;
    QSpinBox* const timeout;
    QLineEdit* const suffix;
    QDialogButtonBox* const buttons;

private:
    // The range first, then the suffix, then the value, so the value is clamped into the range.
    static QSpinBox* _spin_box(Range bounds, const QString& suffix, int value);
};

} // namespace orlinth
