// Pictures of the queue list and the two dialogs as a user sees them, written to "pictures" beside this test
// program so they can be looked at after every change (the queue picture is the one in the README). The
// checks are what a look would catch first: every widget inside its window, no wrapped text cut off.
#include "orlinth/link/helper_files.h"
#include "orlinth/ui/helper_setup.h"
#include "orlinth/ui/queue_delegate.h"
#include "orlinth/ui/queue_model.h"
#include "orlinth/ui/settings_dialog.h"

#include "support/linking_helper.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace orlinth;
using namespace Qt::StringLiterals;

namespace {

// A small made-up picture: a sky, a sun and a hill, in the given shape.
QImage scene(int width, int height, QColor sky) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, sky);
    gradient.setColorAt(1, sky.lighter(160));
    // A new QImage starts with uninitialised pixels, so this fill has to cover the whole rectangle
    // before the shapes go on top.
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xfa, 0xcc, 0x15));
    // Both radii come from the width, which keeps the sun round in any shape: at 683 x 1024 it is
    // centred near (478, 307) with a radius of about 82.
    painter.drawEllipse(QPointF(width * 0.7, height * 0.3), width * 0.12, width * 0.12);
    painter.setBrush(QColor(0x16, 0x65, 0x34));
    // The centre lies below the bottom edge, so only the top of the ellipse shows: at a height of
    // 1024 the centre is at 1126.4 and the radius 512, which puts the hilltop at 614.4.
    painter.drawEllipse(QPointF(width * 0.3, height * 1.1), width * 0.8, height * 0.5);
    return image;
}

// Every visible widget lies inside the window, and every visible wrapping label has the height its text
// needs at its width.
void check_nothing_clipped(QWidget& window) {
    const QRect inside = window.rect();
    for (QWidget* child : window.findChildren<QWidget*>()) {
        // isVisible() is also false while the window itself is hidden, so callers show the window
        // first; otherwise every child would be skipped.
        if (!child->isVisible())
            continue;
        // A child's own position is relative to its direct parent, so nested widgets are mapped to
        // window coordinates before the comparison.
        const QRect area(child->mapTo(&window, QPoint(0, 0)), child->size());
        QVERIFY2(inside.contains(area), qPrintable(child->objectName() + u" " +
                                                   QString::fromLatin1(child->metaObject()->className())));
        if (const auto* label = qobject_cast<QLabel*>(child); label && label->wordWrap())
            QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
    }
}

} // namespace

// Qt Test runs initTestCase() first, then the other slots in declared order. A failed check inside
// a plain function such as save() marks the test as failed but returns from that function only.
class TestPictures : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Unlike m_dir, which is removed with the test object, this folder stays after the run.
    QString m_out;

    // The file suffix in the name picks the image format, and a picture from an earlier run is
    // overwritten.
    void save(QWidget& widget, const QString& name) {
        QVERIFY(widget.grab().save(QDir(m_out).filePath(name)));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_out = QDir(QCoreApplication::applicationDirPath()).filePath(u"pictures"_s);
        // mkpath() also succeeds when the folder already exists, so repeated runs pass.
        QVERIFY(QDir().mkpath(m_out));
    }

    void queue() {
        QVERIFY(scene(1024, 1024, QColor(0x38, 0x86, 0xc8))
                    .save(QDir(m_dir.path()).filePath(u"001 - a lighthouse.png"_s)));
        QVERIFY(scene(683, 1024, QColor(0x7c, 0x3a, 0xed))
                    .save(QDir(m_dir.path()).filePath(u"002 - a tall tower.jpg"_s)));
        // File names are given relative to the folder passed to set_items(), so they must match
        // the two pictures saved above.
        const auto item = [](int number, ItemStatus status, const QString& prompt, const QString& note = {},
                             const QStringList& files = {}) {
            Item made;
            made.number = number;
            made.status = status;
            made.prompt = prompt;
            made.note = note;
            made.files = files;
            return made;
        };
        QueueModel model;
        model.set_items(
            m_dir.path(),
            {item(1, ItemStatus::Saved, u"A lighthouse on a rocky coast at dusk, warm light, oil painting"_s,
                  {}, {u"001 - a lighthouse.png"_s}),
             item(2, ItemStatus::Saved, u"A tall stone tower in a violet evening sky, seen from below"_s, {},
                  {u"002 - a tall tower.jpg"_s}),
             item(3, ItemStatus::NoImage, u"A famous cartoon mouse waving at the camera"_s,
                  u"I can't create images of that character."_s),
             item(4, ItemStatus::Failed,
                  u"A city of paper lanterns floating over a river, thousands of small lights, wide angle"_s,
                  u"Couldn't download the image: the Chrome helper's answer was garbled"_s),
             item(5, ItemStatus::Generating, u"A fox curled up asleep in the snow, soft morning light"_s),
             item(6, ItemStatus::Waiting, u"An origami whale made of old maps, on a wooden desk"_s),
             item(1234, ItemStatus::Waiting,
                  u"A robot tending a rooftop garden in Tokyo, rain, neon reflections"_s)});
        // Declared after the model and so destroyed before it; setModel() does not take ownership.
        QListView view;
        view.setUniformItemSizes(true);
        view.setModel(&model);
        // setItemDelegate() does not take ownership either; the view deletes the delegate as its
        // parent.
        view.setItemDelegate(new QueueDelegate(&view));
        // Seven is the number of items above, and the frame counts at top and bottom. Adding an
        // item means raising it, or the last row falls outside the viewport and the loop below
        // fails.
        view.resize(640, 7 * ROW_HEIGHT + 2 * view.frameWidth());
        // Rows count from 0, so this selects item 5, the one being generated.
        view.setCurrentIndex(model.index(4));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (int row = 0; row < model.rowCount(); ++row)
            QVERIFY(view.viewport()->rect().contains(view.visualRect(model.index(row))));
        // The pictures are decoded in the background; the rows show them once they are in.
        for (const int row : {0, 1})
            QTRY_VERIFY(model.data(model.index(row), Qt::DecorationRole).isValid());
        save(view, u"queue.png"_s);
    }

    void settings_dialog() {
        SettingsDialog dialog(5, 5);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        check_nothing_clipped(dialog);
        save(dialog, u"settings_dialog.png"_s);
    }

    // Each row runs helper_setup() once; the name serves as both the picture's file name and part
    // of its folder's name.
    void helper_setup_data() {
        QTest::addColumn<bool>("with_files");
        QTest::addColumn<QString>("name");
        QTest::newRow("files present") << true << u"helper_setup.png"_s;
        QTest::newRow("files missing") << false << u"helper_setup_missing.png"_s;
    }

    void helper_setup() {
        QFETCH(bool, with_files);
        QFETCH(QString, name);
        // A folder for each row keeps the manifest made for the first from turning up in the
        // second, where it has to be missing.
        const QString folder = QDir(m_dir.path()).filePath(u"Orlinth/chrome-helper-"_s + name);
        QVERIFY(QDir().mkpath(folder));
        if (with_files) {
            // Opening for writing creates an empty file, and the end of the block closes it before
            // the dialog is built.
            QFile manifest(QDir(folder).filePath(u"manifest.json"_s));
            QVERIFY(manifest.open(QIODevice::WriteOnly));
        }
        HelperLink link(Json::object(), testing::test_link_key(), 0, HELPER_ID, u"1.0.0"_s);
        // The dialog holds a pointer to the link, so the link is declared first and outlives it.
        HelperSetupDialog dialog(&link, folder);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.width(), 560);
        // This is the upper bound on the height; the label check below catches a dialog that is
        // too short.
        QVERIFY2(dialog.height() <= dialog.heightForWidth(560), "no empty bands");
        check_nothing_clipped(dialog);
        dialog.copy_address_button->click();
        QCoreApplication::processEvents(); // the narrower caption's new layout
        check_nothing_clipped(dialog);
        // Taken after the click, so the picture shows the button with its changed caption.
        save(dialog, name);
    }
};

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
