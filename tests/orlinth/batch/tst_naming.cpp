/*
 * Checks how names for batch folders and image files are made from user text and read back, and
 * how a folder's path is shown. Most functions have a table: the slot ending in _data fills the
 * rows, and Qt Test then runs the slot of the same name once per row. QFETCH finds a column by its
 * name and type, so both must match addColumn. Only the highest_number_in slots work on real
 * folders, made in a temporary directory; the other slots pass in plain values, so their paths
 * need not exist.
 */
#include "orlinth/base/errors.h"
#include "orlinth/batch/naming.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orlinth;
using namespace Qt::StringLiterals;

namespace {

// Rows are written with "/"; the result uses the system's separator.
QString native(const QString& path) {
    // On Windows this turns "/" into "\"; elsewhere the text comes back unchanged, so one row
    // serves each system. It stands for the results where display_path shortens nothing.
    return QDir::toNativeSeparators(path);
}

} // namespace

// Several slots bear the name of the function they test and hide it inside the class, which is why
// those calls are written with orlinth:: in front. batch_folder_name needs no prefix, as no slot
// has that name.
class TestNaming : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sanitize_folder_name_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << u"Halloween posters"_s << u"Halloween posters"_s;
        // Control characters go along with the punctuation. Nothing is put in their place, so the
        // result may be empty, and the caller must cope with that, as batch_folder_name does.
        QTest::newRow("forbidden only") << u"<>:\"/\\|?*\u0001\u001f\u007f"_s << QString();
        QTest::newRow("forbidden removed") << u"Sea: life? \"2025\""_s << u"Sea life 2025"_s;
        QTest::newRow("three dots") << u"..."_s << QString();
        QTest::newRow("trailing dots") << u"My batch..."_s << u"My batch"_s;
        // Dots and spaces must be stripped together until neither is left. One pass for spaces,
        // one for dots and one more for spaces would stop at "My batch.".
        QTest::newRow("trailing dots and spaces") << u"My batch. . "_s << u"My batch"_s;
        QTest::newRow("surrounding spaces") << u"  cats \t"_s << u"cats"_s;
        QTest::newRow("85 letters") << QString(85, u'x') << QString(80, u'x');
        // 81 characters are cut to 80, which leaves the dot last; it must then go too, so 79
        // remain. Trimming only before the cut would miss it.
        QTest::newRow("cut then trailing dot") << QString(79, u'x') + u".y"_s << QString(79, u'x');
        // The expected text has 80 code points but 81 UTF-16 units, since the emoji takes two. A
        // cut at 80 units would leave half a pair.
        QTest::newRow("cut keeps a surrogate pair whole")
            << QString(79, u'x') + u"\U0001F600\U0001F600"_s << QString(79, u'x') + u"\U0001F600"_s;
        QTest::newRow("reserved lower case") << u"con"_s << u"con_"_s;
        QTest::newRow("reserved with extension") << u"CON.txt"_s << u"CON_.txt"_s;
        // Windows reserves a device name whatever extension follows, so the underscore goes before
        // the first dot, not at the end.
        QTest::newRow("reserved with two dots") << u"aux.b.c"_s << u"aux_.b.c"_s;
        // The space before the dot doesn't hide the device name: it is dropped and "com1" gets the
        // underscore.
        QTest::newRow("reserved stem with space") << u"com1 .x"_s << u"com1_.x"_s;
        QTest::newRow("reserved mixed case") << u"Lpt9"_s << u"Lpt9_"_s;
        QTest::newRow("COM0 is not reserved") << u"COM0"_s << u"COM0"_s;
        QTest::newRow("reserved with trailing dot") << u"nul."_s << u"nul_"_s;
        QTest::newRow("reserved inside a word") << u"console"_s << u"console"_s;
        QTest::newRow("other scripts") << u"Café 東京"_s << u"Café 東京"_s;
    }

    void sanitize_folder_name() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(orlinth::sanitize_folder_name(name), expected);
    }

    void batch_folder_name_falls_back_to_the_time() {
        const QDateTime now(QDate(2025, 3, 1), QTime(14, 5, 59));
        // The time stands in when nothing usable is left of the name. A hyphen parts hour and
        // minute because a colon may not stand in a folder name.
        QCOMPARE(batch_folder_name(u"  "_s, now), u"2025-03-01 14-05"_s);
        // 50 seconds before 14:05:59 is 14:05:09. Seconds don't enter the name, so this function
        // alone can't keep two unnamed batches of one minute apart.
        QCOMPARE(batch_folder_name(u"???"_s, now.addSecs(-50)),
                 u"2025-03-01 14-05"_s); // same minute, same name
        QCOMPARE(batch_folder_name(u"Cats: 2"_s, now), u"Cats 2"_s);
        QCOMPARE(batch_folder_name({}, QDateTime(QDate(2025, 12, 9), QTime(9, 7))), u"2025-12-09 09-07"_s);
    }

    void slugify_data() {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << u"A cat on a mat"_s << u"a cat on a mat"_s;
        // The curly apostrophe becomes a straight one, the hyphen stays and underscores part
        // words. "sci-fi" counts as one word, so "case" is the eighth and "100% cool" falls to the
        // word limit.
        QTest::newRow("punctuation, quotes and underscores")
            << u"Don\u2019t PANIC: a \u201csci-fi\u201d poster_with snake_case, 100% cool!!"_s
            << u"don't panic a sci-fi poster with snake case"_s;
        QTest::newRow("eight words") << u"one two three four five six seven eight nine ten"_s
                                     << u"one two three four five six seven eight"_s;
        QTest::newRow("only underscores") << u"____"_s << QString();
        QTest::newRow("only dots") << u"...."_s << QString();
        QTest::newRow("single quotes trimmed") << u"'a cat'"_s << u"a cat"_s;
        QTest::newRow("curly single quotes trimmed") << u"\u2018a cat\u2019"_s << u"a cat"_s;
        QTest::newRow("60 characters") << QString(70, u'A') << QString(60, u'a');
        // Five words of ten letters with their spaces make 55 characters, "ffff" ends at 59 and
        // the hyphen is the 60th. The cut leaves it last, so the ends must be trimmed after the
        // cut.
        QTest::newRow("cut after a hyphen, then trimmed")
            << u"aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee ffff-gg"_s
            << u"aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee ffff"_s;
        QTest::newRow("hyphens at the ends") << u"-- hello --"_s << u"hello"_s;
        QTest::newRow("precomposed accents and other scripts") << u"Café 東京"_s << u"café 東京"_s;
        // The text isn't composed first: "e" followed by U+0301 loses its accent, while the single
        // "é" of the row above keeps it.
        QTest::newRow("combining mark becomes a space") << u"Cafe\u0301 au lait"_s << u"cafe au lait"_s;
        QTest::newRow("digits stay") << u"Route 66, 1950s"_s << u"route 66 1950s"_s;
        QTest::newRow("white space runs") << u"a\u00a0\u3000 cat\n"_s << u"a cat"_s;
        // A capital sigma ending a word becomes U+03C2, elsewhere U+03C3. Lowering each character
        // without its neighbours would give U+03C3 here.
        QTest::newRow("final sigma") << u"\u039f\u0394\u039f\u03a3"_s << u"\u03bf\u03b4\u03bf\u03c2"_s;
        QTest::newRow("sigma at the end of each word, not inside")
            << u"\u03a3\u0391\u03a3 \u039f\u0394\u039f\u03a3."_s
            << u"\u03c3\u03b1\u03c2 \u03bf\u03b4\u03bf\u03c2"_s;
        QTest::newRow("a sigma alone is no word end") << u"\u03a3"_s << u"\u03c3"_s;
    }

    void slugify() {
        QFETCH(QString, prompt);
        QFETCH(QString, expected);
        QCOMPARE(orlinth::slugify(prompt), expected);
    }

    void image_filename_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first image") << 1 << u"a cat"_s << u"png"_s << 1 << u"001 - a cat.png"_s;
        QTest::newRow("second image") << 1 << u"a cat"_s << u"png"_s << 2 << u"001 - a cat (2).png"_s;
        // With an empty slug the " - " goes as well, so a prompt that slugify reduces to nothing
        // still gets a proper file name.
        QTest::newRow("empty slug") << 7 << QString() << u"jpg"_s << 1 << u"007.jpg"_s;
        QTest::newRow("empty slug, second image") << 42 << QString() << u"webp"_s << 2 << u"042 (2).webp"_s;
        // Three digits are a minimum width: 1000 is written in full. The index shows only from the
        // second image on.
        QTest::newRow("four digits") << 1000 << u"x"_s << u"png"_s << 3 << u"1000 - x (3).png"_s;
    }

    void image_filename() {
        QFETCH(int, number);
        QFETCH(QString, slug);
        QFETCH(QString, ext);
        QFETCH(int, index);
        QFETCH(QString, expected);
        QCOMPARE(orlinth::image_filename(number, slug, ext, index), expected);
    }

    void is_safe_image_name_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("as the program writes it") << u"001 - a cat.png"_s << true;
        QTest::newRow("second image, jpg") << u"001 - a cat (2).jpg"_s << true;
        QTest::newRow("webp without a slug") << u"042.webp"_s << true;
        QTest::newRow("gif, second image") << u"005 - a dancing cat (2).gif"_s << true;
        QTest::newRow("capital GIF") << u"005.GIF"_s << true;
        QTest::newRow("gif device") << u"AUX.gif"_s << false;
        QTest::newRow("capital extension") << u"001.PNG"_s << true;
        QTest::newRow("not a device: longer stem") << u"CONSOLE.png"_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("extension alone") << u".png"_s << false;
        QTest::newRow("another extension") << u"001 - a cat.exe"_s << false;
        // The last extension decides, so an image extension earlier in the name doesn't help.
        QTest::newRow("image extension first") << u"001.png.exe"_s << false;
        QTest::newRow("no extension") << u"001 - a cat"_s << false;
        QTest::newRow("absolute POSIX path") << u"/etc/x.png"_s << false;
        // The rows have no platform conditions: Windows paths must be refused on other systems
        // too, and POSIX paths on Windows.
        QTest::newRow("absolute Windows path") << u"C:\\Users\\x.png"_s << false;
        QTest::newRow("drive-relative") << u"C:x.png"_s << false;
        QTest::newRow("UNC path") << u"\\\\host\\share\\x.png"_s << false;
        QTest::newRow("device path") << u"\\\\?\\C:\\x.png"_s << false;
        QTest::newRow("up and out") << u"../x.png"_s << false;
        QTest::newRow("up and out, Windows") << u"..\\x.png"_s << false;
        QTest::newRow("two dots inside") << u"a..png"_s << false;
        QTest::newRow("sub-folder") << u"sub/x.png"_s << false;
        // On NTFS the text after a colon names a second stream of the file "x.png", though the
        // whole name ends like an image.
        QTest::newRow("alternate data stream") << u"x.png:hidden.png"_s << false;
        QTest::newRow("line feed") << u"001 - a\ncat.png"_s << false;
        // The _s literal knows its length, so the NUL and the text after it reach the function
        // instead of ending the string.
        QTest::newRow("NUL") << u"x\0.png"_s << false;
        QTest::newRow("delete character") << u"x\x7f.png"_s << false;
        QTest::newRow("wildcard") << u"*.png"_s << false;
        QTest::newRow("device") << u"CON.png"_s << false;
        QTest::newRow("device, lower case with a space") << u"com1 .jpg"_s << false;
        QTest::newRow("device with two extensions") << u"nul.tar.png"_s << false;
        QTest::newRow("console input") << u"CONIN$.png"_s << false;
        // Windows also takes the superscript digits 1, 2 and 3 as port numbers.
        QTest::newRow("superscript port") << u"LPT\u00b9.png"_s << false;
    }

    void is_safe_image_name() {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(orlinth::is_safe_image_name(name), safe);
    }

    void highest_number_in_data() {
        QTest::addColumn<QStringList>("entries"); // a trailing "/" makes a folder
        QTest::addColumn<int>("expected");
        QTest::newRow("empty") << QStringList() << 0;
        QTest::newRow("files and notes") << QStringList{u"003 - a.png"_s, u"010.jpg"_s, u"notes.txt"_s} << 10;
        QTest::newRow("state files do not count")
            << QStringList{u".orlinth-batch.json"_s, u"prompts.csv"_s, u"002 - a.png"_s} << 2;
        // The result is the highest number, not a count of files: three entries numbered 1 give 1,
        // so the next free number is 2.
        QTest::newRow("every naming form counts as its number")
            << QStringList{u"001 - a cat.png"_s, u"001.png"_s, u"001 (2).png"_s} << 1;
        QTest::newRow("leading zeros") << QStringList{u"0042 - x.jpg"_s} << 42;
        // In turn: too few digits, no spaces around the hyphen, no hyphen at all, and a number
        // that isn't at the start.
        QTest::newRow("names that do not count")
            << QStringList{u"12.png"_s, u"001-a.png"_s, u"001 a.png"_s, u"x 005.png"_s} << 0;
        // The folder counts as 7, and 008.hidden as 8 although it is no image. The name starting
        // with a dot doesn't begin with its number, so the answer is 8 and not 9.
        QTest::newRow("folders and hidden entries count")
            << QStringList{u"007 - old/"_s, u".009 - hidden.png"_s, u"008.hidden"_s} << 8;
        QTest::newRow("other-script digits") << QStringList{u"\u0660\u0661\u0665 - x.png"_s} << 15;
        // Each of these digits takes two UTF-16 units. Reading unit by unit would find no digit
        // and answer 4.
        QTest::newRow("digits beyond the Basic Multilingual Plane")
            << QStringList{u"\U0001D7CF\U0001D7D0\U0001D7D1 - x.png"_s, u"004.png"_s} << 123;
        // The long number doesn't fit a 32-bit int. It is skipped, neither wrapped nor clamped, or
        // the next image would get a senseless number.
        QTest::newRow("numbers too large to be ours")
            << QStringList{u"20250301140509 - photo.jpg"_s, u"004.png"_s} << 4;
    }

    void highest_number_in() {
        QFETCH(QStringList, entries);
        QFETCH(int, expected);
        QTemporaryDir dir;
        for (const QString& entry : entries) {
            if (entry.endsWith(u'/')) {
                QVERIFY(QDir(dir.path()).mkdir(entry.chopped(1)));
            } else {
                // Opening for writing creates the file. It stays empty, as only names matter here.
                QFile file(dir.filePath(entry));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        QCOMPARE(orlinth::highest_number_in(dir.path()), expected);
    }

    void highest_number_in_a_missing_folder_or_a_file_is_zero() {
        QTemporaryDir dir;
        QCOMPARE(orlinth::highest_number_in(dir.filePath(u"missing"_s)), 0);
        // The path's own name holds a number, yet the answer is 0: the function must look inside a
        // folder, not at the path it is given.
        QFile file(dir.filePath(u"005 - x.png"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(orlinth::highest_number_in(file.fileName()), 0);
    }

    void display_path_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("pictures");
        QTest::addColumn<QString>("expected");
        const QString sep = QDir::separator();
        QTest::newRow("inside") << u"C:/Users/Ann/Pictures/Orlinth/Halloween posters"_s
                                << u"C:/Users/Ann/Pictures"_s
                                << u"Pictures"_s + sep + u"Orlinth"_s + sep + u"Halloween posters"_s;
        // The first part is the plain word "Pictures", copied from neither path: this folder
        // spells it PICTURES, and in the row for the Pictures folder itself the second argument is
        // all lower case. The parts after it keep the folder's spelling.
        QTest::newRow("letter case ignored, folder's case kept")
            << u"c:\\users\\ann\\PICTURES\\Orlinth\\Cats"_s << u"C:\\Users\\Ann\\Pictures"_s
            << u"Pictures"_s + sep + u"Orlinth"_s + sep + u"Cats"_s;
        QTest::newRow("mixed separators and a trailing one")
            << u"C:\\Users\\Ann/Pictures/Orlinth/"_s << u"C:/Users/Ann/Pictures/"_s
            << u"Pictures"_s + sep + u"Orlinth"_s;
        QTest::newRow("the Pictures folder itself")
            << u"C:/Users/Ann/Pictures"_s << u"c:/users/ann/pictures"_s << u"Pictures"_s;
        // The match must end at a separator. Comparing characters alone would take Pictures2 for
        // the Pictures folder.
        QTest::newRow("a name that only starts the same")
            << u"C:/Users/Ann/Pictures2/Orlinth"_s << u"C:/Users/Ann/Pictures"_s
            << native(u"C:/Users/Ann/Pictures2/Orlinth"_s);
        QTest::newRow("another drive") << u"D:/Users/Ann/Pictures/Orlinth"_s << u"C:/Users/Ann/Pictures"_s
                                       << native(u"D:/Users/Ann/Pictures/Orlinth"_s);
        QTest::newRow("outside") << u"/data/batches/cats"_s << u"/home/ann/Pictures"_s
                                 << native(u"/data/batches/cats"_s);
        QTest::newRow("parent of Pictures")
            << u"/home/ann"_s << u"/home/ann/Pictures"_s << native(u"/home/ann"_s);
        // The comparison works on the text as written, so ".." is kept and shown like another
        // folder name.
        QTest::newRow("dot-dot is not resolved")
            << u"/home/ann/Pictures/../Orlinth"_s << u"/home/ann/Pictures"_s
            << u"Pictures"_s + sep + u".."_s + sep + u"Orlinth"_s;
        QTest::newRow("relative is not absolute")
            << u"home/ann/Pictures/x"_s << u"/home/ann/Pictures"_s << native(u"home/ann/Pictures/x"_s);
    }

    void display_path() {
        QFETCH(QString, folder);
        QFETCH(QString, pictures);
        QFETCH(QString, expected);
        QCOMPARE(orlinth::display_path(folder, pictures), expected);
    }
};

// A QCoreApplication is enough here, so the test runs without a display. The .moc file is included
// below because the class with Q_OBJECT stands in this .cpp, and it must come after the class.
QTEST_GUILESS_MAIN(TestNaming)
#include "tst_naming.moc"
