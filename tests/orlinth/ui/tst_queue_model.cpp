// The queue list's model and row painter: the three shapes and their notifications, the texts of badge and
// tooltip, thumbnails as the rows get them from real image files, and rows painted for real and checked
// pixel by pixel.
#include "orlinth/ui/queue_delegate.h"
#include "orlinth/ui/queue_model.h"
#include "orlinth/ui/thumbnail_cache.h"
#include "support/test_files.h"
#include "support/test_images.h"

#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QListView>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace orlinth;
using namespace orlinth::testing;
using namespace Qt::StringLiterals;

namespace {

// Anything not passed stays empty, so a plain call gives an item with no note and no files. The
// tooltip rows below spell out the default prompt word for word, so a change to it must be made
// there too.
Item make_item(int number, ItemStatus status, const QString& note = {}, const QStringList& files = {},
               const QString& prompt = u"a cat on a windowsill"_s) {
    Item item;
    item.number = number;
    item.prompt = prompt;
    item.status = status;
    item.note = note;
    item.files = files;
    return item;
}

// Makes an absent value comparable and printable, so that a failed QCOMPARE shows both sides.
// file_path_data() uses the same marker for "no path", so the two spellings have to stay equal.
QString shown(const std::optional<QString>& value) {
    return value ? *value : u"<none>"_s;
}

// Five colours far enough apart for a pixel to tell which palette role painted it. Yellow differs
// from the background by 224 in blue, and black differs from the highlight by 128 in blue.
const QColor BACKGROUND(0xee, 0xee, 0xe0);
const QColor TEXT(0, 0, 0);
const QColor HIGHLIGHT(0, 0, 0x80);
const QColor HIGHLIGHTED_TEXT(0xff, 0xff, 0);
const QColor MIDLIGHT(0xa0, 0xb0, 0xc0);

// Sets both groups because paint_row() paints an active row, while the real list view's window may
// or may not be active when it is grabbed. The disabled group keeps the application's colours, and
// no test paints a disabled row.
QPalette test_palette() {
    QPalette palette = QApplication::palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, BACKGROUND);
        palette.setColor(group, QPalette::Text, TEXT);
        palette.setColor(group, QPalette::Highlight, HIGHLIGHT);
        palette.setColor(group, QPalette::HighlightedText, HIGHLIGHTED_TEXT);
        palette.setColor(group, QPalette::Midlight, MIDLIGHT);
    }
    return palette;
}

// One row painted by the delegate into an image of `canvas` size filled with the background, the row at
// `rect`.
QImage paint_row(const QueueModel& model, int row, QRect rect, bool selected = false, QSize canvas = {}) {
    // A default QSize is -1 × -1 and so not valid: the image is then exactly as large as the row.
    // A larger canvas leaves a margin in which painting outside the row shows up.
    QImage image(canvas.isValid() ? canvas : rect.size(), QImage::Format_RGB32);
    image.fill(BACKGROUND);
    QStyleOptionViewItem option;
    // The option is filled by hand, as no view is involved. Whatever the delegate reads from it
    // beyond these fields has QStyleOptionViewItem's defaults.
    option.rect = rect;
    option.palette = test_palette();
    option.font = QApplication::font();
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    if (selected)
        option.state |= QStyle::State_Selected;
    QPainter painter(&image);
    QueueDelegate().paint(&painter, option, model.index(row));
    return image;
}

// Where the badge pill of a painted row begins and ends on the row's middle line: found from a point just
// inside its right end (the badge's own padding, where no text is drawn), walking left over everything that
// is not background. Empty when the row has no badge at that point.
struct Pill {
    // Both ends stay -1 when no pill is found, which is what the preview case checks. The fill is
    // set even then, to the background colour.
    int left = -1;
    int right = -1;
    QColor fill;
};

Pill find_pill(const QImage& image, QRect row) {
    // Read from the row's own top right corner, so the same search works on a plain and on a
    // selected row. It relies on the badge not reaching that corner.
    const QColor background = image.pixelColor(row.right(), row.top()); // the highlight on a selected row
    const int y = row.top() + row.height() / 2;
    // right() is the last pixel inside the row, not one past it: a row 500 wide at x = 0 ends at
    // 499, and with a padding of 6 the probe is x = 490.
    const int probe = row.right() - PADDING - 3;
    Pill pill;
    pill.fill = image.pixelColor(probe, y);
    if (pill.fill == background)
        return pill;
    pill.right = probe;
    // The bounds come first in the condition, so the walk never reads a pixel outside the row,
    // even if the pill touches its edge.
    while (pill.right + 1 <= row.right() && image.pixelColor(pill.right + 1, y) != background)
        ++pill.right;
    // Letters and the ring on a selected row differ from the background too, so they count as
    // pill. The left end is therefore the ring's pixel on a selected row, and a_painted_row()
    // reads its colour there.
    pill.left = probe;
    while (pill.left - 1 >= row.left() && image.pixelColor(pill.left - 1, y) != background)
        --pill.left;
    return pill;
}

// QRect's right() and bottom() are inclusive, hence the <= in both loops. An area with no width or
// height gives 0. The area must lie inside the image, since pixelColor() has no valid colour to
// give outside it.
int count_pixels(const QImage& image, QRect area, const std::function<bool(QColor)>& wanted) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += wanted(image.pixelColor(x, y));
    return count;
}

bool is_white(QColor c) {
    return c.red() >= 200 && c.green() >= 200 && c.blue() >= 200;
}

// The rows a spy on dataChanged saw repainted, in row order (decodes answer in any order); a signal that is
// not one row's DecorationRole alone shows as -1.
QList<int> thumbnail_repaints(const QSignalSpy& spy) {
    QList<int> rows;
    // The arguments of dataChanged are the first index, the last index and the list of roles, in
    // that order.
    for (const QList<QVariant>& signal : spy) {
        const auto top = signal.at(0).value<QModelIndex>();
        const bool one_row = top == signal.at(1).value<QModelIndex>();
        // The list must be exactly this one role. An empty list, which in Qt means that any role
        // may have changed, doesn't pass, so a repaint that is too broad shows as -1.
        const bool decoration = signal.at(2).value<QList<int>>() == QList<int>{Qt::DecorationRole};
        rows.append(one_row && decoration ? top.row() : -1);
    }
    // Any -1 sorts to the front, so a wrong signal can't hide among the expected rows.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Asking isn't passive: the first request for a path starts its decode and gets nothing back, so
// the tests call this both to start a decode and to read its result. The size is in device pixels,
// and QSize() means that there is no thumbnail.
QSize thumbnail_size(const QueueModel& model, int row) {
    const QVariant thumb = model.data(model.index(row), Qt::DecorationRole);
    return thumb.isValid() ? thumb.value<QPixmap>().size() : QSize();
}

} // namespace

// Each test builds its own model, but they share one temporary folder, and files written by one
// test are still there in the next. File names are therefore kept distinct between tests, except
// where a test overwrites its own file on purpose. A function ending in _data supplies the rows
// for the test of the same name.
class TestQueueModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_large; // a PNG of 1024 × 1024 noise: a decode that takes a while

    // Ends the whole run on failure. QVERIFY is no help here, since it leaves the function with a
    // bare return and this one has to return a path.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(m_dir.path()).filePath(name);
        if (!testing::write_file(path, bytes))
            qFatal("couldn't write a test file");
        return path;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // The style is fixed before any widget exists, so the view's frame and its painting don't
        // depend on the platform's default style.
        QApplication::setStyle(u"Fusion"_s);
        // Encoded once and then written under several names. The names have to differ where
        // several slow decodes are wanted, because a model decodes one path once.
        m_large = encoded(noise(1024, 1024), "png");
    }

    void the_three_shapes_and_their_notifications() {
        QueueModel model;
        // The spies are attached before the first change and not cleared in this test, so the
        // counts below are running totals: a reset count of 2 means one more since the last check.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.folder());
        QVERIFY(!model.is_preview());

        // The second argument is the first item's number, and the rest count up from it: 7 and 8
        // here.
        model.set_preview({u"a fox"_s, u"a whale"_s}, 7);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(model.is_preview());
        QVERIFY(!model.folder());
        QCOMPARE(model.items(), (QList<Item>{make_item(7, ItemStatus::Waiting, {}, {}, u"a fox"_s),
                                             make_item(8, ItemStatus::Waiting, {}, {}, u"a whale"_s)}));
        QCOMPARE(model.data(model.index(1), Qt::DisplayRole).toString(), u"a whale"_s);
        // The preview's items have the status Waiting, which has a badge text of its own, so the
        // missing badge comes from the preview and not from the status.
        QVERIFY(!model.data(model.index(0), BadgeRole).isValid());
        QCOMPARE(model.data(model.index(0), ItemRole).value<Item>().number, 7);

        const QList<Item> batch{make_item(1, ItemStatus::Saved, {}, {u"001 - a cat.png"_s}),
                                make_item(2, ItemStatus::Failed, u"Took longer than 5 min"_s),
                                make_item(3, ItemStatus::Waiting)};
        // One reset covers the change of rows, folder and mode together, so a view is told once
        // and finds the new state complete.
        model.set_items(m_dir.path(), batch);
        QCOMPARE(resets.count(), 2);
        QCOMPARE(model.items(), batch);
        QCOMPARE(shown(model.folder()), m_dir.path());
        QVERIFY(!model.is_preview());
        QCOMPARE(model.data(model.index(1), BadgeRole).toString(), u"Failed \u00b7 took longer than 5 min"_s);

        // A changed item repaints its own row only.
        const Item saved = make_item(3, ItemStatus::Saved, {}, {u"003 - a cat.png"_s});
        // The item is found by its number, not by its position: number 3 sits in row 2.
        model.update_item(saved);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).value<QModelIndex>(), model.index(2));
        QCOMPARE(changes.at(0).at(1).value<QModelIndex>(), model.index(2));
        QCOMPARE(model.items().at(2), saved);
        QCOMPARE(model.rowCount(), 3);

        // An item the list doesn't hold yet becomes one new last row.
        const Item added = make_item(9, ItemStatus::Generating);
        // Number 9 is unknown to the list and goes to row 3, right after the last one. The gap
        // between 3 and 9 leaves no empty rows.
        model.update_item(added);
        QCOMPARE(inserts.count(), 1);
        // Arguments 1 and 2 of rowsInserted are the first and last new row; argument 0 is the
        // parent.
        QCOMPARE(inserts.at(0).at(1).toInt(), 3);
        QCOMPARE(inserts.at(0).at(2).toInt(), 3);
        QCOMPARE(model.items().last(), added);
        // An insertion is announced by rowsInserted alone. A reset here would make a view lose its
        // selection and scroll position.
        QCOMPARE(changes.count(), 1);
        QCOMPARE(resets.count(), 2);
        QCOMPARE(shown(model.folder()), m_dir.path());

        // Clearing also forgets the folder, so the model is back in the state it was constructed
        // in.
        model.clear();
        QCOMPARE(resets.count(), 3);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.folder());
        QVERIFY(!model.is_preview());
    }

    void no_data_outside_the_list() {
        QueueModel model;
        model.set_items(m_dir.path(), {make_item(1, ItemStatus::Saved, u"x"_s, {u"none.png"_s})});
        // A row of the list has no children. Views and other users of the model ask this for valid
        // parents too, and a count other than 0 would turn the list into a tree.
        QCOMPARE(model.rowCount(model.index(0)), 0);
        for (const int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::DecorationRole), ItemRole,
                               BadgeRole, int(Qt::EditRole)}) {
            // The list has one row, so index 1 is one past its end, next to the plainly invalid
            // index. The item has a note and a file, so an answer for the wrong row would show.
            QVERIFY(!model.data(QModelIndex(), role).isValid());
            QVERIFY(!model.data(model.index(1), role).isValid());
        }
        // The row exists but the role isn't one the model serves. An invalid variant is how a Qt
        // model says so.
        QVERIFY(!model.data(model.index(0), Qt::EditRole).isValid());
        QVERIFY(!model.data(model.index(0), Qt::DecorationRole).isValid()); // a missing file: no thumbnail
    }

    void file_path_data() {
        QTest::addColumn<bool>("preview");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("expected");
        QTest::newRow("preview row") << true << QStringList() << 0 << u"<none>"_s;
        QTest::newRow("no files") << false << QStringList() << 0 << u"<none>"_s;
        QTest::newRow("row past the end") << false << QStringList{u"001 - a.png"_s} << 1 << u"<none>"_s;
        QTest::newRow("negative row") << false << QStringList{u"001 - a.png"_s} << -1 << u"<none>"_s;
        // This test writes no such file, so the path is built from the name without asking whether
        // the file exists.
        QTest::newRow("two files: the first")
            << false << QStringList{u"001 - a.png"_s, u"001 - a (2).png"_s} << 0 << u"001 - a.png"_s;
        QTest::newRow("a name leading out") << false << QStringList{u"../001 - a.png"_s} << 0 << u"<none>"_s;
        // The path points into the batch's own folder and is refused all the same: a name has to
        // be relative to the folder, wherever an absolute one leads.
        QTest::newRow("an absolute path")
            << false << QStringList{m_dir.filePath(u"001 - a.png"_s)} << 0 << u"<none>"_s;
        // The name stays inside the folder, so the ending alone makes the difference here.
        QTest::newRow("a program") << false << QStringList{u"001 - a.exe"_s} << 0 << u"<none>"_s;
    }

    void file_path() {
        QFETCH(bool, preview);
        QFETCH(QStringList, files);
        QFETCH(int, row);
        QFETCH(QString, expected);
        QueueModel model;
        // A preview has no folder to build a path from, so the files column plays no part in that
        // row.
        if (preview)
            model.set_preview({u"a cat"_s}, 1);
        else
            model.set_items(m_dir.path(), {make_item(1, ItemStatus::Saved, {}, files)});
        // The table holds bare names and the folder is added here. The marker for "no path" must
        // stay as it is, or it would become a path itself.
        if (expected != u"<none>"_s)
            expected = QDir(m_dir.path()).filePath(expected);
        QCOMPARE(shown(model.file_path(row)), expected);
    }

    // The rows fix one rule: the first word, which ends at a space, gets a small first letter if
    // it has further letters and none of them is a capital. "Took" and "Couldn't" change;
    // "ChatGPT", "PNG", "A" and "B2" stay.
    void lower_first_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("capitalised word") << u"Took longer than 5 min"_s << u"took longer than 5 min"_s;
        QTest::newRow("short word") << u"The prompt didn't go in"_s << u"the prompt didn't go in"_s;
        QTest::newRow("apostrophe isn't a letter")
            << u"Couldn't download the image: the Chrome helper's answer was garbled"_s
            << u"couldn't download the image: the Chrome helper's answer was garbled"_s;
        QTest::newRow("ChatGPT") << u"ChatGPT didn't answer"_s << u"ChatGPT didn't answer"_s;
        QTest::newRow("all capitals") << u"PNG expected"_s << u"PNG expected"_s;
        QTest::newRow("one-letter word") << u"A tab closed"_s << u"A tab closed"_s;
        QTest::newRow("one letter alone") << u"X"_s << u"X"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("no letters after the first") << u"B2 failed"_s << u"B2 failed"_s;
        QTest::newRow("only a space splits") << u"Took\tlong"_s << u"took\tlong"_s;
        // The tab belongs to the word, so the capitals of LONG count as later letters and the T
        // stays. In the row above, the same word has small letters after the tab, and its T
        // changes.
        QTest::newRow("tab doesn't end the word") << u"Took\tLONG"_s << u"Took\tLONG"_s;
        QTest::newRow("non-ASCII") << u"Échec réseau"_s << u"échec réseau"_s;
        QTest::newRow("already lower") << u"timed out"_s << u"timed out"_s;
        // The space ends the first word before it has begun, so there is nothing to change.
        QTest::newRow("leading space") << u" Took"_s << u" Took"_s;
        // The literal is split because a hex escape takes as many hex digits as follow. Written in
        // one piece, a, b and c would be read as part of the escape.
        QTest::newRow("lone surrogate first") << u"\xd800"
                                                 u"abc"_s
                                              << u"\xd800"
                                                 u"abc"_s;
    }

    void lower_first() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(detail::_lower_first(text), expected);
    }

    void badge_text_data() {
        QTest::addColumn<Item>("item");
        QTest::addColumn<QString>("expected");
        QTest::newRow("waiting") << make_item(1, ItemStatus::Waiting) << u"Waiting"_s;
        QTest::newRow("generating") << make_item(1, ItemStatus::Generating) << u"Generating"_s;
        QTest::newRow("saved") << make_item(1, ItemStatus::Saved) << u"Saved"_s;
        QTest::newRow("failed without note") << make_item(1, ItemStatus::Failed) << u"Failed"_s;
        // The note goes through the same lowering as above, so the badge reads as one phrase. The
        // next two rows show first words that keep their capitals.
        QTest::newRow("failed with note") << make_item(1, ItemStatus::Failed, u"Took longer than 5 min"_s)
                                          << u"Failed \u00b7 took longer than 5 min"_s;
        QTest::newRow("failed, ChatGPT") << make_item(1, ItemStatus::Failed, u"ChatGPT is at capacity"_s)
                                         << u"Failed \u00b7 ChatGPT is at capacity"_s;
        QTest::newRow("failed, PNG") << make_item(1, ItemStatus::Failed, u"PNG header missing"_s)
                                     << u"Failed \u00b7 PNG header missing"_s;
        // Of the five statuses, Failed alone adds its note to the badge. Here and in the next row
        // the note is set, so a badge that took it in would fail.
        QTest::newRow("no image keeps its reply out")
            << make_item(1, ItemStatus::NoImage, u"I can't make that image."_s) << u"No image"_s;
        QTest::newRow("saved keeps its note out")
            << make_item(1, ItemStatus::Saved, u"prompts.csv is open"_s) << u"Saved"_s;
    }

    void badge_text() {
        QFETCH(Item, item);
        QFETCH(QString, expected);
        QCOMPARE(orlinth::badge_text(item), expected);
    }

    void tooltip_text_data() {
        QTest::addColumn<Item>("item");
        QTest::addColumn<QString>("expected");
        QTest::newRow("prompt only") << make_item(1, ItemStatus::Waiting)
                                     << u"<p>a cat on a windowsill</p>"_s;
        // The status picks the label: for NoImage the note is the reply, so it is introduced as
        // such. With any other status tested here the label is "Note:", even for a waiting item,
        // as the markup row shows.
        QTest::newRow("no image: ChatGPT said")
            << make_item(1, ItemStatus::NoImage, u"I can't make that."_s)
            << u"<p>a cat on a windowsill</p><p><b>ChatGPT said:</b> I can&#39;t make that.</p>"_s;
        QTest::newRow("failed: Note")
            << make_item(1, ItemStatus::Failed, u"Took longer than 5 min"_s)
            << u"<p>a cat on a windowsill</p><p><b>Note:</b> Took longer than 5 min</p>"_s;
        // The prompt and the note are escaped separately and then put between the tags.
        // QString::toHtmlEscaped() leaves an apostrophe alone, so the &#39; expected here takes a
        // step beyond it.
        QTest::newRow("markup shows literally")
            << make_item(1, ItemStatus::Waiting, u"x > y"_s, {}, u"<b>bold</b> & \"quoted\" 'cat'"_s)
            << u"<p>&lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot; &#39;cat&#39;</p>"
               u"<p><b>Note:</b> x &gt; y</p>"_s;
        // The text counts as plain even when it looks escaped already: the & of "&amp;" becomes
        // "&amp;", which gives "&amp;amp;". A tooltip then shows what was typed.
        QTest::newRow("an escape is escaped again")
            << make_item(1, ItemStatus::Waiting, {}, {}, u"&amp;"_s) << u"<p>&amp;amp;</p>"_s;
    }

    void tooltip_text() {
        QFETCH(Item, item);
        QFETCH(QString, expected);
        QCOMPARE(orlinth::tooltip_text(item), expected);
    }

    // A 1.5 MB progressive JPEG declaring 20000 × 20000 pixels once took 790 MB to make one thumbnail. The
    // file here is small but declares as much; the same file with its true size shows.
    void an_image_declaring_a_huge_size_gets_the_placeholder() {
        const QByteArray jpeg = progressive_jpeg(noise(64, 64));
        const QString huge = write(u"huge.jpg"_s, with_declared_size(jpeg, 20000, 20000));
        // Goes through the same rewriting as the huge one, so a failure of the huge file can't
        // come from the rewriting itself.
        const QString fine = write(u"fine.jpg"_s, with_declared_size(jpeg, 64, 64));
        // Makes sure that the reader really sees the declared size. Without this, a file broken in
        // some other way would pass the refusal checks below.
        QCOMPARE(QImageReader(huge).size(), QSize(20000, 20000));

        // 64 × 64 scaled into the 40 × 40 box. If nothing was decoded, the null image's size of 0
        // × 0 fails the comparison instead of an empty optional being read.
        QCOMPARE(load_thumbnail_image(fine).value_or(QImage()).size(), QSize(40, 40));
        QVERIFY(!load_thumbnail_image(huge));
        QVERIFY(!load_thumbnail(huge));

        QueueModel model;
        model.set_items(m_dir.path(), {make_item(1, ItemStatus::Saved, {}, {u"huge.jpg"_s})});
        QSignalSpy repaints(&model, &QAbstractItemModel::dataChanged);
        QCOMPARE(thumbnail_size(model, 0), QSize());
        // A refusal is answered like a success, with one repaint. That gives the test something to
        // wait for before it checks that there is still no thumbnail.
        QTRY_COMPARE(repaints.count(), 1);
        QCOMPARE(thumbnail_size(model, 0), QSize()); // the placeholder square
    }

    // The picture is 800 × 400, so it fits the 40 × 40 box as 40 × 20. The pixels grow with the
    // ratio: 40 × 1.5 = 60 and 20 × 1.5 = 30.
    void thumbnails_are_decoded_at_device_pixels_data() {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("100 %") << 1.0 << QSize(40, 20);
        QTest::newRow("150 %") << 1.5 << QSize(60, 30);
        QTest::newRow("200 %") << 2.0 << QSize(80, 40);
    }

    // Decoded at 40 pixels and stretched, a thumbnail is blurred on a scaled screen; decoded for the screen,
    // it takes the same room and is sharp.
    void thumbnails_are_decoded_at_device_pixels() {
        QFETCH(qreal, ratio);
        QFETCH(QSize, pixels);
        const QString path =
            write(u"ratio.png"_s, encoded(two_colour_image(800, 400, Qt::red, Qt::blue), "png"));
        const std::optional<QPixmap> thumb = load_thumbnail(path, THUMB, ratio);
        QVERIFY(thumb);
        QCOMPARE(thumb->size(), pixels);
        QCOMPARE(thumb->devicePixelRatio(), ratio);
        // The room taken in the row is the pixel size divided by the ratio: 60 × 30 at 1.5 is 40 ×
        // 20 again. A pixmap without its ratio set would be drawn at 60 × 30.
        QCOMPARE(thumb->deviceIndependentSize(), QSizeF(40, 20));

        QueueModel model;
        model.set_items(m_dir.path(), {make_item(1, ItemStatus::Saved, {}, {u"ratio.png"_s})});
        QSignalSpy repaints(&model, &QAbstractItemModel::dataChanged);
        QCOMPARE(thumbnail_size(model, 0), QSize());
        QTRY_COMPARE(repaints.count(), 1);
        QCOMPARE(thumbnail_size(model, 0), QSize(40, 20)); // the offscreen screen's own ratio, 1

        // A new ratio asks for the thumbnails again.
        model.set_pixel_ratio(ratio);
        // Setting the ratio it already has keeps the thumbnails. A different one drops them, so
        // this request finds nothing and starts a new decode.
        QCOMPARE(thumbnail_size(model, 0), ratio == 1.0 ? QSize(40, 20) : QSize());
        // Waits on the size rather than on a count of repaints, because at ratio 1 no decode runs
        // and no repaint would come. The macro evaluates the call again on each try.
        QTRY_COMPARE(thumbnail_size(model, 0), pixels);
    }

    void each_path_is_decoded_once_until_a_reset() {
        // Each file is swapped after its first read: the model keeps showing what it read first.
        const QString picture =
            write(u"001 - picture.png"_s, encoded(two_colour_image(80, 40, Qt::red, Qt::blue), "png"));
        const QString text = write(u"002 - text.png"_s, "not an image");
        QueueModel model;
        model.set_items(m_dir.path(), {make_item(1, ItemStatus::Saved, {}, {u"001 - picture.png"_s}),
                                       make_item(2, ItemStatus::Saved, {}, {u"002 - text.png"_s})});
        QSignalSpy repaints(&model, &QAbstractItemModel::dataChanged);
        QCOMPARE(thumbnail_size(model, 0), QSize());
        QCOMPARE(thumbnail_size(model, 1), QSize());
        QTRY_COMPARE(repaints.count(), 2); // a failed decode answers too
        QCOMPARE(thumbnail_size(model, 0), QSize(40, 20));
        QCOMPARE(thumbnail_size(model, 1), QSize());

        QVERIFY(testing::write_file(picture, encoded(two_colour_image(20, 80, Qt::red, Qt::blue), "png")));
        // The unreadable file becomes a good picture. If a failure weren't remembered, row 1 would
        // start a decode here and get a thumbnail later.
        QVERIFY(testing::write_file(text, encoded(two_colour_image(40, 40, Qt::red, Qt::blue), "png")));
        // Changes the note but not the path, to show that updating an item doesn't count as a
        // reason to read its file again.
        model.update_item(make_item(2, ItemStatus::Saved, u"again"_s, {u"002 - text.png"_s}));
        // Drops the first two answers and the signal from update_item(), so that the count of 2
        // below stands for the decodes after the reset.
        repaints.clear();
        QCOMPARE(thumbnail_size(model, 0), QSize(40, 20));
        QCOMPARE(thumbnail_size(model, 1), QSize());

        // The items are the same as before, so it is the reset and not a changed path that makes
        // the model forget the picture and the failure.
        model.set_items(m_dir.path(), model.items());
        QCOMPARE(thumbnail_size(model, 0), QSize());
        QCOMPARE(thumbnail_size(model, 1), QSize());
        QTRY_COMPARE(repaints.count(), 2);
        QCOMPARE(thumbnail_size(model, 0), QSize(10, 40));
        QCOMPARE(thumbnail_size(model, 1), QSize(40, 40));
    }

    // Until its decode answers, a row has no thumbnail, however often it is asked; the answer comes once
    // and repaints the rows showing that path and nothing else.
    void one_decode_per_path_while_it_is_pending() {
        write(u"010 - twice.png"_s, encoded(two_colour_image(80, 40, Qt::red, Qt::blue), "png"));
        write(u"011 - other.png"_s, encoded(two_colour_image(40, 40, Qt::red, Qt::blue), "png"));
        write(u"012 - large.png"_s, m_large);
        QueueModel model;
        // Rows 0 and 3 share one path, row 2 has no file, and row 1 has a file whose thumbnail is
        // not asked for before the repaints are counted.
        model.set_items(m_dir.path(), {make_item(10, ItemStatus::Saved, {}, {u"010 - twice.png"_s}),
                                       make_item(11, ItemStatus::Saved, {}, {u"011 - other.png"_s}),
                                       make_item(12, ItemStatus::Waiting),
                                       make_item(13, ItemStatus::Saved, {}, {u"010 - twice.png"_s}),
                                       make_item(14, ItemStatus::Saved, {}, {u"012 - large.png"_s})});
        QSignalSpy repaints(&model, &QAbstractItemModel::dataChanged);
        // The loop doesn't return to the event loop, so an answer posted to this thread can't be
        // handled in between, and each request meets the same pending decode.
        for (int ask = 0; ask < 50; ++ask) {
            QCOMPARE(thumbnail_size(model, 0), QSize());
            QCOMPARE(thumbnail_size(model, 3), QSize());
            QCOMPARE(thumbnail_size(model, 2), QSize());
        }
        // The placeholder is what the row paints meanwhile.
        const QImage pending = paint_row(model, 0, QRect(0, 0, 400, ROW_HEIGHT));
        // The middle of the thumbnail box, which is covered whatever the shape of the thumbnail.
        QCOMPARE(pending.pixelColor(PADDING + THUMB / 2, ROW_HEIGHT / 2), MIDLIGHT);
        // Asked last, the large picture answers well after any second decode of the small one would have.
        QCOMPARE(thumbnail_size(model, 4), QSize());
        QTRY_COMPARE(repaints.count(), 3);
        // One signal for each row that shows an answered path: 0 and 3 for the small picture, 4
        // for the large one. Row 1 is missing because a file is decoded on request and not when
        // the items are set.
        QCOMPARE(thumbnail_repaints(repaints), (QList<int>{0, 3, 4}));
        QCOMPARE(thumbnail_size(model, 0), QSize(40, 20));
        QCOMPARE(thumbnail_size(model, 3), QSize(40, 20));
        QCOMPARE(thumbnail_size(model, 4), QSize(40, 40));
        const QImage painted = paint_row(model, 0, QRect(0, 0, 400, ROW_HEIGHT));
        // Ten pixels into a thumbnail 40 wide is the middle of its red half, well away from the
        // seam at 20 where scaling may mix the colours.
        QCOMPARE(painted.pixelColor(PADDING + 10, ROW_HEIGHT / 2), QColor(Qt::red));
    }

    // A decode still under way when the rows are replaced answers for rows that are gone: its answer is
    // dropped, and the new rows decode the file afresh.
    void a_reset_drops_a_pending_decode() {
        const QString path =
            write(u"020 - changing.png"_s, encoded(two_colour_image(80, 40, Qt::red, Qt::blue), "png"));
        write(u"021 - steady.png"_s, encoded(two_colour_image(40, 40, Qt::red, Qt::blue), "png"));
        write(u"022 - large.png"_s, m_large);
        write(u"023 - large.png"_s, m_large);
        QueueModel model;
        // The waiting item puts number 20 in row 1. After the reset it is in row 0, so an old
        // answer kept by row number would land on a different item.
        model.set_items(m_dir.path(), {make_item(19, ItemStatus::Waiting),
                                       make_item(20, ItemStatus::Saved, {}, {u"020 - changing.png"_s})});
        QSignalSpy repaints(&model, &QAbstractItemModel::dataChanged);
        QCOMPARE(thumbnail_size(model, 1), QSize());

        // The large picture, asked last, answers after the old decode would have.
        QVERIFY(testing::write_file(path, encoded(two_colour_image(20, 80, Qt::red, Qt::blue), "png")));
        model.set_items(m_dir.path(), {make_item(20, ItemStatus::Saved, {}, {u"020 - changing.png"_s}),
                                       make_item(21, ItemStatus::Saved, {}, {u"021 - steady.png"_s}),
                                       make_item(22, ItemStatus::Saved, {}, {u"022 - large.png"_s})});
        for (int row = 0; row < 3; ++row)
            QCOMPARE(thumbnail_size(model, row), QSize());
        // An old answer that got through would make a fourth signal or repeat a row in the list
        // checked next.
        QTRY_COMPARE(repaints.count(), 3);
        QCOMPARE(thumbnail_repaints(repaints), (QList<int>{0, 1, 2}));
        // 10 × 40 comes from the new contents. The old picture would have given 40 × 20.
        QCOMPARE(thumbnail_size(model, 0), QSize(10, 40));
        QCOMPARE(thumbnail_size(model, 1), QSize(40, 40));

        // A preview replaces the rows as well; the picture asked before it answers for no row.
        model.set_items(m_dir.path(), {make_item(22, ItemStatus::Saved, {}, {u"022 - large.png"_s})});
        QCOMPARE(thumbnail_size(model, 0), QSize());
        model.set_preview({u"a fox"_s, u"a whale"_s}, 1);
        model.set_items(m_dir.path(), {make_item(21, ItemStatus::Saved, {}, {u"021 - steady.png"_s}),
                                       make_item(23, ItemStatus::Saved, {}, {u"023 - large.png"_s})});
        // Drops the three answers of the first half, so that the count of 2 covers the last list
        // alone.
        repaints.clear();
        QCOMPARE(thumbnail_size(model, 0), QSize());
        QCOMPARE(thumbnail_size(model, 1), QSize());
        QTRY_COMPARE(repaints.count(), 2);
        QCOMPARE(thumbnail_repaints(repaints), (QList<int>{0, 1}));
        QCOMPARE(thumbnail_size(model, 0), QSize(40, 40));
    }

    // The model goes while its decoders are busy and answers are on their way: it waits for them, their
    // answers die with it, and a model made afterwards decodes as usual.
    void destroyed_with_decodes_under_way() {
        QList<Item> items;
        // Six different names, because requests for one path would share a single decode and leave
        // the other decoders idle.
        for (int n = 30; n < 36; ++n) {
            const QString name = u"%1 - large.png"_s.arg(n);
            write(name, m_large);
            items.append(make_item(n, ItemStatus::Saved, {}, {name}));
        }
        auto model = std::make_unique<QueueModel>();
        model->set_items(m_dir.path(), items);
        // The spy outlives the model and keeps what it has recorded, so it can still be read after
        // the model is gone.
        QSignalSpy repaints(model.get(), &QAbstractItemModel::dataChanged);
        for (int row = 0; row < items.size(); ++row)
            QCOMPARE(thumbnail_size(*model, row), QSize());
        // This is the smart pointer's reset(), which destroys the model; it has nothing to do with
        // a reset of the rows. No event loop has run since the requests, so none of the answers
        // can have been handled yet.
        model.reset();
        QCOMPARE(repaints.count(), 0);

        QueueModel after;
        after.set_items(m_dir.path(), items.mid(0, 1));
        QSignalSpy answered(&after, &QAbstractItemModel::dataChanged);
        // The path was already asked for by the first model, yet the request finds nothing: a new
        // model starts without the old one's thumbnails.
        QCOMPARE(thumbnail_size(after, 0), QSize());
        QTRY_COMPARE(answered.count(), 1);
        QCOMPARE(thumbnail_size(after, 0), QSize(40, 40));
    }

    void badges_in_a_real_list_view() {
        const QList<ItemStatus> statuses{ItemStatus::Waiting, ItemStatus::Generating, ItemStatus::Saved,
                                         ItemStatus::NoImage, ItemStatus::Failed};
        QList<Item> items;
        // The list's size before the append gives the numbers 1 to 5. The note goes to every item,
        // though the badge shows it for the failed one alone.
        for (const ItemStatus status : statuses)
            items.append(make_item(int(items.size()) + 1, status, u"Took longer than 5 min"_s));
        // Declared before the view, so it is destroyed after it and the view never holds a dead
        // model.
        QueueModel model;
        model.set_items(m_dir.path(), items);
        QListView view;
        view.setUniformItemSizes(true);
        view.setModel(&model);
        // A view doesn't take ownership of its delegate. The view is passed as parent so that the
        // delegate is deleted with it.
        view.setItemDelegate(new QueueDelegate(&view));
        view.setPalette(test_palette());
        // Five rows and the frame above and below, so that all of them are in sight without
        // scrolling and none is cut off in the grabbed picture.
        view.resize(520, 5 * ROW_HEIGHT + 2 * view.frameWidth());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The viewport is grabbed and not the view, because visualRect() counts from the
        // viewport's corner. With the frame included, the rows would be shifted against the
        // picture.
        const QImage image = view.viewport()->grab().toImage();
        for (int row = 0; row < statuses.size(); ++row) {
            const QRect rect = view.visualRect(model.index(row));
            QCOMPARE(rect.height(), ROW_HEIGHT);
            const Pill pill = find_pill(image, rect);
            QCOMPARE(pill.fill, BADGE_COLORS.value(statuses.at(row)));
            const QRect inside(pill.left, rect.top(), pill.right - pill.left + 1, rect.height());
            QVERIFY2(count_pixels(image, inside, is_white) > 0, "white badge text");
        }
    }

    void a_painted_row_data() {
        QTest::addColumn<Item>("item");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<int>("width");
        // 305 characters, too long for the badge at any width used below and over the length of
        // 100 from which a_painted_row() also checks that the text is elided.
        const QString long_note = u"Took "_s + QString(300, u'x');
        QTest::newRow("waiting") << make_item(7, ItemStatus::Waiting) << false << false << 500;
        QTest::newRow("selected") << make_item(7, ItemStatus::Generating) << false << true << 500;
        QTest::newRow("preview") << make_item(7, ItemStatus::Waiting) << true << false << 500;
        QTest::newRow("long note, wide")
            << make_item(12, ItemStatus::Failed, long_note) << false << false << 700;
        // At this width two fifths of the inner width is 138 × 2 / 5 = 55, so the lower limit of
        // 80 decides the badge's bound. At 240 it is 228 × 2 / 5 = 91 and the share decides.
        QTest::newRow("long note, narrow")
            << make_item(12, ItemStatus::Failed, long_note) << false << false << 150;
        QTest::newRow("long note, narrower")
            << make_item(12, ItemStatus::Failed, long_note) << false << false << 240;
        QTest::newRow("long note, selected")
            << make_item(12, ItemStatus::Failed, long_note) << false << true << 400;
    }

    // The placeholder in the thumbnail box, number and prompt in the text colour (the highlighted one on a
    // selected row), a white-lettered badge whose text stays inside its bound (ringed on a selected row),
    // and none in a preview.
    void a_painted_row() {
        QFETCH(Item, item);
        QFETCH(bool, preview);
        QFETCH(bool, selected);
        QFETCH(int, width);
        QueueModel model;
        if (preview)
            model.set_preview({item.prompt}, item.number);
        else
            model.set_items(m_dir.path(), {item});
        const QRect rect(0, 0, width, ROW_HEIGHT);
        const QImage image = paint_row(model, 0, rect, selected);

        // None of these items has a file, so the box shows the placeholder. Its colour is expected
        // to be the same on a selected row.
        QCOMPARE(image.pixelColor(PADDING + THUMB / 2, ROW_HEIGHT / 2), MIDLIGHT);

        const Pill pill = find_pill(image, rect);
        const int inner_width = width - 2 * PADDING;
        // The widest the badge may be: two fifths of the room between the paddings, but at least
        // 80. For a row of 700 that is 688 × 2 / 5 = 275.
        const int bound = std::max(inner_width * 2 / 5, 80);
        if (preview) {
            QCOMPARE(pill.left, -1);
        } else {
            QCOMPARE(pill.fill, BADGE_COLORS.value(item.status));
            // The bound is measured leftwards from the right padding: in a row of 700 the pill may
            // not begin before 700 - 6 - 275 = 419.
            QVERIFY2(pill.left >= width - PADDING - bound, qPrintable(u"pill from %1"_s.arg(pill.left)));
            const QRect inside(pill.left, 0, pill.right - pill.left + 1, ROW_HEIGHT);
            QVERIFY(count_pixels(image, inside, is_white) > 0);
            // On a selected row a ring in the selected text's colour sets the badge off the highlight.
            const QColor edge = image.pixelColor(pill.left, ROW_HEIGHT / 2);
            QVERIFY2(selected ? near(edge, HIGHLIGHTED_TEXT, 40)
                              : near(edge, BADGE_COLORS.value(item.status), 80),
                     qPrintable(edge.name()));
            // The other half of the bracket: with a bound of 275 in a row of 700, the pill has to
            // begin between 419 and 443. The 24 pixels leave room for the elision, which cuts
            // between letters and rarely fills the width exactly.
            if (item.note.size() > 100) // elided, not dropped: the text nearly fills its bound
                QVERIFY2(pill.left <= width - PADDING - bound + 24,
                         qPrintable(u"pill from %1"_s.arg(pill.left)));
        }

        // Number and prompt, between the thumbnail box and the badge (or the row's end).
        const QRect text_area(PADDING + THUMB + GAP, 0,
                              (preview ? width - PADDING : pill.left - GAP) - (PADDING + THUMB + GAP),
                              ROW_HEIGHT);
        // A badge that fills its bound of 80 in a row of 150 begins at x = 64, just 18 pixels
        // after the thumbnail box and less once both gaps are taken off.
        if (text_area.width() < 20) // a row this narrow has its badge over the number
            return;
        const QColor want = selected ? HIGHLIGHTED_TEXT : TEXT;
        const QColor other = selected ? TEXT : HIGHLIGHTED_TEXT;
        // Strokes are smoothed, so the count asks for more than 20 pixels close to the full text
        // colour and not for an exact number.
        QVERIFY(count_pixels(image, text_area, [&want](QColor c) { return near(c, want, 24); }) > 20);
        // Looks for the text colour of the opposite state, with a wider tolerance. A delegate that
        // used it for either the number or the prompt alone would pass the check above and fail
        // here.
        QCOMPARE(count_pixels(image, text_area, [&other](QColor c) { return near(c, other, 60); }), 0);
    }

    void a_preview_prompt_runs_to_the_rows_end() {
        QueueModel model;
        // Far wider than the 488 pixels between the paddings, so the text has to be cut, and where
        // it stops shows whether room was kept for a badge that a preview doesn't have.
        model.set_preview({QString(400, u'm')}, 1);
        const QImage image = paint_row(model, 0, QRect(0, 0, 500, ROW_HEIGHT));
        // The last 30 pixels before the right padding hold text (the ellipsis or the last letters).
        QVERIFY(count_pixels(image, QRect(500 - PADDING - 30, 0, 30, ROW_HEIGHT),
                             [](QColor c) { return near(c, TEXT, 24); }) > 0);
    }

    void a_thumbnail_is_centred_in_its_box() {
        // One plain colour, so that scaling mixes nothing and the pixels can be counted exactly.
        // 20 × 80 fits the box as 10 × 40.
        QImage tall(20, 80, QImage::Format_RGB32);
        tall.fill(Qt::red);
        write(u"001 - tall.png"_s, encoded(tall, "png"));
        QueueModel model;
        model.set_items(m_dir.path(), {make_item(1, ItemStatus::Saved, {}, {u"001 - tall.png"_s})});
        QSignalSpy repaints(&model, &QAbstractItemModel::dataChanged);
        QCOMPARE(thumbnail_size(model, 0), QSize());
        QTRY_COMPARE(repaints.count(), 1);
        const QImage image = paint_row(model, 0, QRect(0, 0, 400, ROW_HEIGHT));
        // 10×40 in the 40×40 box at (6, 4): 15 pixels of background on either side.
        const QRect expected(PADDING + 15, 4, 10, 40);
        QCOMPARE(count_pixels(image, expected, [](QColor c) { return c == QColor(Qt::red); }), 10 * 40);
        // The same count over the whole box and the gap beside it: with 400 red pixels already
        // found in the expected place, there can be none next to it.
        QCOMPARE(count_pixels(image, QRect(0, 0, PADDING + THUMB + GAP, ROW_HEIGHT),
                              [](QColor c) { return c == QColor(Qt::red); }),
                 10 * 40);
    }

    void bad_text_stays_inside_the_row_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        const QString hebrew = u"\u05d7\u05ea\u05d5\u05dc \u05e2\u05dc \u05d0\u05d3\u05df "_s;
        const QString emoji = u"\U0001F431\U0001F3A8\U0001F469\u200d\U0001F4BB "_s;
        // The last width is less than the two paddings together, which leaves 5 - 12 = -7 for the
        // contents. The delegate has to cope with a negative width.
        for (const int width : {600, 120, 40, 5}) {
            QTest::addRow("100,000 letters, %d", width) << QString(100000, u'w') << width;
            // Repeats are worked out from the length in UTF-16 units: 12 units here give 8333
            // repeats, or 99,996 units. The emoji text has 10 units, as four of its characters
            // take two each, and gives exactly 100,000.
            QTest::addRow("right to left, %d", width) << hebrew.repeated(100000 / hebrew.size()) << width;
            QTest::addRow("emoji, %d", width) << emoji.repeated(100000 / emoji.size()) << width;
            QTest::addRow("lone surrogate, %d", width) << u"Took \xd800 and \xdc00 again"_s << width;
        }
    }

    // Long, right-to-left, emoji and broken text as prompt and as failure note: painted without hanging,
    // and nothing lands outside the row, however narrow.
    void bad_text_stays_inside_the_row() {
        QFETCH(QString, text);
        QFETCH(int, width);
        QueueModel model;
        // The text is both note and prompt, so the badge and the prompt each have to elide it in
        // the same row.
        model.set_items(m_dir.path(), {make_item(1234, ItemStatus::Failed, text, {}, text)});
        // The row is set in from the corner, with 20 pixels left and right and 30 above and below.
        // At the image's edge, paint that strays would be cut off unseen.
        const QRect row(20, 30, width, ROW_HEIGHT);
        const QSize canvas(width + 40, ROW_HEIGHT + 60);
        const QImage image = paint_row(model, 0, row, false, canvas);
        int outside = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                outside += !row.contains(x, y) && image.pixelColor(x, y) != BACKGROUND;
        QCOMPARE(outside, 0);
        // The tooltip isn't elided by the painter, so it is built here from the full text as well,
        // to show that this finishes too.
        QVERIFY(!orlinth::tooltip_text(model.items().first()).isEmpty());
    }
};

// Supplies main() with the application object that the palette, the style and the pixmaps need.
// The moc output is included after it because the class with Q_OBJECT is defined in this source
// and not in a header.
QTEST_MAIN(TestQueueModel)
#include "tst_queue_model.moc"
