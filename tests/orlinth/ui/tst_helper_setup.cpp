// The helper set-up dialog: its state label following a real link on a real socket, the missing-files note
// decided from a real folder, and the copy buttons on the real clipboard.
#include "orlinth/link/helper_files.h"
#include "orlinth/ui/helper_setup.h"
#include "support/linking_helper.h"
#include "support/test_files.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

using namespace orlinth;
using namespace orlinth::testing;
using namespace Qt::StringLiterals;

namespace {

// Both ends of the link are given this one version: the state label test passes it to HelperLink
// and to LinkingHelper, and the label then reaches "linked".
const QString VERSION = u"1.2.3"_s;

// Counts the pixels whose red, green and blue each lie less than 30 from ERROR_COLOR, so the
// blended edges of letters count as well as their solid strokes. Against a channel of 180, a value
// of 200 passes and 210 doesn't. One channel out of range is enough to leave a pixel out.
int red_pixels(const QImage& image) {
    const QColor red(ERROR_COLOR);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += std::abs(c.red() - red.red()) < 30 && std::abs(c.green() - red.green()) < 30 &&
                     std::abs(c.blue() - red.blue()) < 30;
        }
    return count;
}

} // namespace

class TestHelperSetup : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Makes the folder inside m_dir, which lives as long as the test object, so a manifest written
    // for one test would still be there for the next: each caller takes a folder name of its own.
    // Failures end the program through qFatal, as QVERIFY's bare return doesn't compile in a
    // function that returns a value.
    QString helper_folder(const QString& name, bool with_manifest) {
        const QString folder = QDir(m_dir.path()).filePath(name);
        if (!QDir().mkpath(folder))
            qFatal("couldn't make a folder");
        if (with_manifest && !testing::write_file(QDir(folder).filePath(u"manifest.json"_s), "{}"))
            qFatal("couldn't write a manifest");
        return folder;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void the_state_label_follows_the_link() {
        QTcpServer holder;
        // Port 0 lets the system pick a free port. The holder then keeps it, so the link, given
        // the same number, fails to listen until the holder closes.
        QVERIFY(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
        HelperLink link(example_hello(), testing::test_link_key(), holder.serverPort(), HELPER_ID, VERSION);
        QVERIFY(!link.listen());

        // Never shown: the label follows all the same.
        HelperSetupDialog dialog(&link, helper_folder(u"follows"_s, true));
        // The link has failed before the dialog exists, so the label must take up the state it
        // finds and not only later changes. The number 47816 belongs to the caption: the link here
        // was given the holder's port.
        QCOMPARE(dialog.state_label->text(), u"Chrome helper: port 47816 is in use"_s);
        QVERIFY(dialog.state_label->font().bold());

        holder.close();
        // Listening changes the state within the call, so the label is compared at once. The
        // helper's link and its closing arrive through the event loop, which is why those two
        // checks further down wait.
        QVERIFY(link.listen());
        QCOMPARE(dialog.state_label->text(), u"Chrome helper: not linked"_s);

        LinkingHelper helper(VERSION);
        helper.open(link.port());
        QTRY_COMPARE(dialog.state_label->text(), u"Chrome helper: linked"_s);

        helper.socket.close();
        QTRY_COMPARE(dialog.state_label->text(), u"Chrome helper: not linked"_s);
    }

    void every_state_has_its_text_data() {
        QTest::addColumn<LinkState>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("linked") << LinkState::Linked << u"Chrome helper: linked"_s;
        QTest::newRow("not linked") << LinkState::NotLinked << u"Chrome helper: not linked"_s;
        QTest::newRow("port in use") << LinkState::PortInUse << u"Chrome helper: port 47816 is in use"_s;
        QTest::newRow("reload") << LinkState::Reload << u"Reload the Chrome helper on chrome://extensions"_s;
    }

    void every_state_has_its_text() {
        QFETCH(LinkState, state);
        QFETCH(QString, text);
        // The text is checked twice, in the table and then on the label. Calling show_state
        // directly reaches states such as Reload without a link that has to be brought into them.
        QCOMPARE(LINK_LABELS.value(state), text);
        HelperLink link(example_hello(), testing::test_link_key(), 0, HELPER_ID, VERSION);
        HelperSetupDialog dialog(&link, helper_folder(u"texts"_s, true));
        dialog.show_state(state);
        QCOMPARE(dialog.state_label->text(), text);
    }

    void the_missing_files_note_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("missing");
        QTest::newRow("manifest present") << helper_folder(u"present"_s, true) << false;
        QTest::newRow("manifest missing") << helper_folder(u"empty"_s, false) << true;
        const QString odd = helper_folder(u"odd"_s, false);
        // A folder by the manifest's name exists as a path but holds no manifest. The row expects
        // it to count as missing, so asking only whether the path exists wouldn't be enough.
        QDir(odd).mkdir(u"manifest.json"_s);
        QTest::newRow("manifest is a folder") << odd << true;
        QTest::newRow("no folder at all") << QDir(m_dir.path()).filePath(u"gone"_s) << true;
    }

    void the_missing_files_note() {
        QFETCH(QString, folder);
        QFETCH(bool, missing);
        HelperLink link(example_hello(), testing::test_link_key(), 0, HELPER_ID, VERSION);
        HelperSetupDialog dialog(&link, folder);
        dialog.show();
        // A child widget reports itself visible only while its window is shown, so the note's
        // visibility can't be asked before the dialog is up.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.missing_note->isVisible(), missing);
        QCOMPARE(dialog.missing_note->text(), NO_HELPER_FILES);
        if (missing) {
            QVERIFY(red_pixels(dialog.missing_note->grab().toImage()) > 20);
            // Under the path.
            QVERIFY(dialog.missing_note->geometry().top() > dialog.folder_label->geometry().bottom());
        }
        // The verdict stands for the dialog's life, whatever happens to the folder later.
        QVERIFY(QDir().mkpath(folder));
        // In the row where manifest.json is a folder the write can't succeed, and the second half
        // accepts that. In the other rows the manifest is in place from here on, yet a note that
        // was shown must stay.
        QVERIFY(testing::write_file(QDir(folder).filePath(u"manifest.json"_s), "{}") ||
                QFileInfo(QDir(folder).filePath(u"manifest.json"_s)).isDir());
        dialog.hide();
        dialog.show();
        QCOMPARE(dialog.missing_note->isVisible(), missing);
    }

    void a_hidden_note_takes_no_room() {
        HelperLink link(example_hello(), testing::test_link_key(), 0, HELPER_ID, VERSION);
        HelperSetupDialog with_files(&link, helper_folder(u"room-present"_s, true));
        HelperSetupDialog without(&link, helper_folder(u"room-empty"_s, false));
        with_files.show();
        without.show();
        QVERIFY(QTest::qWaitForWindowExposed(&with_files));
        QVERIFY(QTest::qWaitForWindowExposed(&without));
        QCOMPARE(with_files.width(), 560);
        QVERIFY(with_files.height() < without.height());
        // The row under the path closes up: the gap between path and step 4 is the grid's plain spacing.
        QLabel* fourth = nullptr;
        for (QLabel* label : with_files.findChildren<QLabel*>())
            if (label->text() == STEPS.at(3))
                fourth = label;
        QVERIFY(fourth);
        // QRect's bottom is the last row of pixels inside the rectangle, hence the extra 1. With a
        // path ending at 99 and a step starting at 106, the gap is 106 - 99 - 1 = 6 pixels.
        const int gap = fourth->geometry().top() - with_files.folder_label->geometry().bottom() - 1;
        QVERIFY2(gap <= with_files.style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing) + 6,
                 qPrintable(u"gap %1"_s.arg(gap)));
    }

    void every_step_is_shown_once() {
        HelperLink link(example_hello(), testing::test_link_key(), 0, HELPER_ID, VERSION);
        HelperSetupDialog dialog(&link, helper_folder(u"steps"_s, true));
        QCOMPARE(dialog.windowTitle(), u"Set up the Chrome helper"_s);
        QStringList texts;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            texts.append(label->text());
        // Counting exactly one catches a step left out as well as one shown twice. The index
        // starts at 0 and the numbers at 1, so the first step is looked for beside "1.".
        for (int i = 0; i < STEPS.size(); ++i) {
            QCOMPARE(texts.count(STEPS.at(i)), 1);
            QCOMPARE(texts.count(u"%1."_s.arg(i + 1)), 1);
        }
    }

    void the_copy_buttons_data() {
        QTest::addColumn<QString>("given");
        QTest::newRow("plain path") << QDir(m_dir.path()).filePath(u"chrome-helper"_s);
        QTest::newRow("trailing separator") << QDir(m_dir.path()).filePath(u"chrome-helper"_s) + u'/';
    }

    void the_copy_buttons() {
        QFETCH(QString, given);
        HelperLink link(example_hello(), testing::test_link_key(), 0, HELPER_ID, VERSION);
        HelperSetupDialog dialog(&link, given);
        // Both rows share this result: the dialog has to drop a trailing separator before it shows
        // or copies the path. The folder isn't made here, so the path is handled as text alone.
        const QString expected = QDir::toNativeSeparators(QDir(m_dir.path()).filePath(u"chrome-helper"_s));
        QCOMPARE(dialog.folder_label->text(), expected);

        dialog.copy_path_button->click();
        QCOMPARE(QApplication::clipboard()->text(), expected);
        QCOMPARE(dialog.copy_path_button->text(), u"Copied"_s);
        QCOMPARE(dialog.copy_address_button->text(), u"Copy &address"_s);

        dialog.copy_address_button->click();
        QCOMPARE(QApplication::clipboard()->text(), u"chrome://extensions"_s);
        QCOMPARE(dialog.copy_address_button->text(), u"Copied"_s);

        // Neither moves while its caption changes, and both say what they did for a while only.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QRect address_place = dialog.copy_address_button->geometry();
        const QRect path_place = dialog.copy_path_button->geometry();
        dialog.copy_path_button->click();
        QCOMPARE(dialog.copy_path_button->accessibleDescription(), u"Copied"_s);
        // Lets a layout request caused by the new caption run. Compared before that, the places
        // would match whatever the layout was about to do.
        QCoreApplication::processEvents();
        QCOMPARE(dialog.copy_address_button->geometry(), address_place);
        QCOMPARE(dialog.copy_path_button->geometry(), path_place);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.copy_path_button->text(), u"Copy &path"_s, COPIED_MS + 2000);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.copy_address_button->text(), u"Copy &address"_s, COPIED_MS + 2000);
        QCOMPARE(dialog.copy_path_button->accessibleDescription(), QString());
        QCoreApplication::processEvents();
        QCOMPARE(dialog.copy_address_button->geometry(), address_place);
        QCOMPARE(dialog.copy_path_button->geometry(), path_place);
        QCOMPARE(dialog.copy_path_button->accessibleName(), u"Copy path"_s);
        QCOMPARE(dialog.copy_address_button->accessibleName(), u"Copy address"_s);
    }
};

QTEST_MAIN(TestHelperSetup)
#include "tst_helper_setup.moc"
