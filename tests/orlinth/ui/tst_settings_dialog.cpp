// The Settings dialog: values clamped into their ranges on the way in, OK hands them back, Cancel and
// closing leave everything as it was; the dialog itself never writes the settings.
#include "orlinth/shell/paths.h"
#include "orlinth/ui/settings_dialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using namespace orlinth;
using namespace Qt::StringLiterals;

// Each slot builds its own SettingsDialog on the stack and drives it through its public widgets,
// so the tests share nothing but the temporary directory that stands in for APPDATA. Slots ending
// in _data fill the table for the slot of the same name, which then runs once per row. Outcomes
// are read back through result(), values() and suffix_text(), with signal spies where the number
// of emissions matters.
class TestSettingsDialog : public QObject {
    Q_OBJECT

    QTemporaryDir m_appdata;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_appdata.isValid());
        // QtTest runs initTestCase before any other slot, so the variable is in place before a
        // test asks for settings_path().
        qputenv("APPDATA", m_appdata.path().toUtf8());
    }

    void the_form() {
        SettingsDialog dialog(5, 5);
        QCOMPARE(dialog.windowTitle(), u"Settings"_s);
        const auto* form = qobject_cast<QFormLayout*>(dialog.layout());
        QVERIFY(form);
        // A field with no QLabel gives an empty string, so the comparison fails with a message
        // instead of dereferencing null.
        const auto label_of = [form](QWidget* field) {
            const auto* label = qobject_cast<QLabel*>(form->labelForField(field));
            return label ? label->text() : QString();
        };
        QCOMPARE(label_of(dialog.pause), u"Pause between prompts"_s);
        QCOMPARE(label_of(dialog.timeout), u"Per-prompt timeout"_s);
        QCOMPARE(label_of(dialog.suffix), u"Words after every prompt"_s);
        QCOMPARE(dialog.suffix->accessibleName(), u"Words after every prompt"_s);
        QCOMPARE(dialog.suffix->text(), QString());
        QCOMPARE(dialog.suffix_text(), QString());
        QCOMPARE(dialog.pause->minimum(), PAUSE_RANGE.low);
        QCOMPARE(dialog.pause->maximum(), PAUSE_RANGE.high);
        QCOMPARE(dialog.timeout->minimum(), TIMEOUT_RANGE.low);
        QCOMPARE(dialog.timeout->maximum(), TIMEOUT_RANGE.high);
    }

    void ok_returns_the_shown_values_data() {
        QTest::addColumn<int>("pause");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QString>("pause_text");
        QTest::addColumn<QString>("timeout_text");
        QTest::addColumn<int>("pause_out");
        QTest::addColumn<int>("timeout_out");
        // The expected numbers are literals, not the range constants, so a changed range shows up
        // here even though the_form would still pass. Here 200 becomes 120 and 0 becomes 1, both
        // in the shown text and in what values() returns.
        QTest::newRow("too high and too low") << 200 << 0 << u"120 s"_s << u"1 min"_s << 120 << 1;
        QTest::newRow("too low and too high") << 1 << 31 << u"2 s"_s << u"30 min"_s << 2 << 30;
        QTest::newRow("in range") << 5 << 5 << u"5 s"_s << u"5 min"_s << 5 << 5;
        QTest::newRow("the bounds") << 120 << 1 << u"120 s"_s << u"1 min"_s << 120 << 1;
    }

    void ok_returns_the_shown_values() {
        QFETCH(int, pause);
        QFETCH(int, timeout);
        QFETCH(QString, pause_text);
        QFETCH(QString, timeout_text);
        QFETCH(int, pause_out);
        QFETCH(int, timeout_out);
        SettingsDialog dialog(pause, timeout);
        // A spy counts only what is emitted after it is built, so it has to exist before the
        // click.
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // text() includes the unit, so this checks the "s" and "min" endings along with the
        // number.
        QCOMPARE(dialog.pause->text(), pause_text);
        QCOMPARE(dialog.timeout->text(), timeout_text);
        dialog.buttons->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.values(), std::make_pair(pause_out, timeout_out));
        QVERIFY(!QFileInfo::exists(settings_path()));
    }

    void the_user_types_new_values() {
        SettingsDialog dialog(5, 5);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Selecting first makes the digits replace the 5; otherwise they would be added to it.
        dialog.pause->selectAll();
        QTest::keyClicks(dialog.pause, u"45"_s);
        dialog.timeout->selectAll();
        QTest::keyClicks(dialog.timeout, u"12"_s);
        QTest::keyClick(dialog.timeout, Qt::Key_Return); // the default button: OK
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.values(), std::make_pair(45, 12));
    }

    // The words are typed as they come, and Enter in their line accepts like OK; white space the user left at
    // either end is not part of them.
    void the_user_types_words_for_every_prompt() {
        SettingsDialog dialog(5, 5);
        // A word already in the line shows that typing over the selection leaves nothing of it
        // behind.
        dialog.suffix->setText(u"ink"_s);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.suffix->setFocus();
        dialog.suffix->selectAll();
        // Two spaces in front and one behind are dropped, while the space after the comma stays.
        QTest::keyClicks(dialog.suffix, u"  watercolour, 16:9 "_s);
        QTest::keyClick(dialog.suffix, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.suffix_text(), u"watercolour, 16:9"_s);
        QCOMPARE(dialog.values(), std::make_pair(5, 5));
    }

    // A value typed below a box's range is taken as the lowest it allows (above the range the box takes no
    // more digits).
    void values_below_the_range_are_clamped_data() {
        QTest::addColumn<QString>("pause");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<int>("pause_taken");
        QTest::addColumn<int>("timeout_taken");
        QTest::newRow("zero") << u"0"_s << u"0"_s << PAUSE_RANGE.low << TIMEOUT_RANGE.low;
        // With a lowest pause of 2 this types 1, which the box must let through while typing
        // because it could be the start of 12.
        QTest::newRow("just below") << QString::number(PAUSE_RANGE.low - 1) << u"12"_s << PAUSE_RANGE.low
                                    << 12;
    }
    void values_below_the_range_are_clamped() {
        QFETCH(QString, pause);
        QFETCH(QString, timeout);
        QFETCH(int, pause_taken);
        QFETCH(int, timeout_taken);
        // Starting at 5 tells clamping apart from a box that goes back to its previous value: that
        // one would return 5, not the lowest.
        SettingsDialog dialog(5, 5);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.pause->setFocus();
        dialog.pause->selectAll();
        QTest::keyClicks(dialog.pause, pause);
        // Pause loses the focus with its low entry still in it, while timeout keeps the focus
        // until Return, so the two entries are finished in different ways.
        dialog.timeout->setFocus();
        dialog.timeout->selectAll();
        QTest::keyClicks(dialog.timeout, timeout);
        QTest::keyClick(dialog.timeout, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.values(), std::make_pair(pause_taken, timeout_taken));
    }

    void cancel_and_closing_reject_data() {
        QTest::addColumn<bool>("by_closing");
        QTest::newRow("Cancel") << false;
        QTest::newRow("closing the window") << true;
    }

    void cancel_and_closing_reject() {
        QFETCH(bool, by_closing);
        SettingsDialog dialog(5, 5);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        // The dialog must be visible for the closing row, since QDialog turns a close into a
        // rejection only while it is shown.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The rejection comes with a changed value pending, not on an untouched form.
        dialog.pause->setValue(60);
        if (by_closing)
            dialog.close();
        else
            dialog.buttons->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(accepted.count(), 0);
        // Rejected is also the result a new dialog starts with, so the spy counts above are what
        // prove that a rejection took place.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!QFileInfo::exists(settings_path()));
    }
};

// The macro supplies a main() with the QApplication that widgets need; the .moc include follows
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
