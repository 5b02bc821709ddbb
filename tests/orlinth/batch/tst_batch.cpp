/*
 * Exercises a batch folder from outside: a Batch is opened on it, prompts are added, items marked
 * and downloads moved in, and then the state file, prompts.csv and the images are compared with
 * what should be there. The state file is the record the next open starts from, so many tests open
 * the folder a second time and compare items. Malformed or unwanted content is written by hand
 * before the open. The peek functions are held to the same reading without writing anything. Time
 * comes from a clock passed in, which makes dates and default folder names predictable.
 */
#include "orlinth/base/errors.h"
#include "orlinth/batch/batch.h"
#include "support/enum_printing.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace orlinth;
using orlinth::testing::read_file;
using orlinth::testing::write_file;
using namespace Qt::StringLiterals;

namespace {

// Seconds matter for the dates in the state file; a folder named by the moment uses it down to the
// minute, "2025-03-01 14-05".
const QDateTime FIXED_NOW(QDate(2025, 3, 1), QTime(14, 5, 9));
// The same moment as FIXED_NOW in the state file's spelling; change the two together.
const QString FIXED_ISO = u"2025-03-01T14:05:09"_s;

// Passed to Batch in place of the real clock, so "created" and "finished" can be compared exactly.
QDateTime fixed_clock() {
    return FIXED_NOW;
}

// These are leading bytes, enough to tell the type but no complete images. They differ from one
// another, so comparing contents also shows which download ended up under which name.
const QByteArray PNG = QByteArrayLiteral("\x89PNG\r\n\x1a\n\0\0\0\rIHDR");
const QByteArray JPEG = QByteArrayLiteral("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01");
const QByteArray WEBP = QByteArrayLiteral("RIFF\x24\0\0\0WEBPVP8 ");
const QByteArray GIF = QByteArrayLiteral("GIF89a\x01\0\x01\0\x80\0\0\0\0\0");
// A real image format that save_images refuses, for the tests of refusal.
const QByteArray BMP = QByteArrayLiteral("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0");

// Hidden and system entries are included so that names starting with a dot, such as the state file
// and leftover temporary files, show up. The list is sorted by name, and expected lists must be in
// that order.
QStringList names_in(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Whatever isn't one of the four names gives BMP, so a misspelt kind yields a download that is
// refused.
QByteArray image_bytes(const QString& kind) {
    if (kind == u"png")
        return PNG;
    if (kind == u"jpg")
        return JPEG;
    if (kind == u"webp")
        return WEBP;
    if (kind == u"gif")
        return GIF;
    return BMP;
}

} // namespace

// The root folder lives as long as the test object and is removed with it. The tests share it but
// work in subfolders that init() names after the running test and row, so one test's files can't
// change another's result.
class TestBatch : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // Both paths are set anew by init() before a test or row runs; the helpers below depend on
    // them.
    QString m_folder;
    QString m_downloads;

    QString state_file() const { return QDir(m_folder).filePath(STATE_NAME); }
    QString csv_file() const { return QDir(m_folder).filePath(CSV_NAME); }

    // Temporary downloads as the driver leaves them, one per kind ("png", "jpg", "webp", "gif", "bmp"), each
    // named with its kind's extension.
    QStringList downloads(const QStringList& kinds) {
        QStringList paths;
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            // Names count from 1: {"png", "bmp"} gives image-1.png and image-2.bmp. A second call
            // in the same test starts at 1 again, so it writes to the same paths unless the
            // earlier downloads were moved away.
            const QString path = QDir(m_downloads).filePath(u"image-%1.%2"_s.arg(i + 1).arg(kinds.at(i)));
            // QVERIFY can't be used here, as it returns without a value. qFail records the failure
            // and lets the loop go on.
            if (!write_file(path, image_bytes(kinds.at(i))))
                QTest::qFail("couldn't write a download", __FILE__, __LINE__);
            paths.append(path);
        }
        return paths;
    }

private Q_SLOTS:
    // Qt Test calls this before a test function and, for a table, before each of its rows.
    void init() {
        QVERIFY(m_root.isValid());
        // Every test and every row gets folders of its own.
        QString tag = QString::fromUtf8(QTest::currentTestFunction());
        // A test without a table has no row tag. With one, the tag becomes part of a folder name,
        // so tags must be valid in file names and differ within a table.
        if (QTest::currentDataTag())
            tag += u'-' + QString::fromUtf8(QTest::currentDataTag());
        m_folder = m_root.filePath(u"batch-"_s + tag);
        m_downloads = m_root.filePath(u"downloads-"_s + tag);
        // mkpath also succeeds for a folder that is already there, so it wouldn't reveal two rows
        // sharing a tag.
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(QDir().mkpath(m_downloads));
    }

    // Pins the file byte for byte: order of members, indentation, escapes, and null for a time not
    // set.
    void state_file_is_written_exactly() {
        Batch batch = Batch::open(m_folder, fixed_clock);
        batch.add_prompts({u"A \"quoted\" cat\\dog"_s, u"Café — 東京"_s});
        // Both images belong to item 1: the second gets "(2)" and keeps its own extension. The
        // quotes and the backslash of the prompt don't reach the file names.
        batch.save_images(1, downloads({u"png"_s, u"jpg"_s}));
        // This sets the note and the finishing time. Neither saving images nor marking as saved
        // counts as an attempt, hence the 0 below.
        batch.mark(1, ItemStatus::Saved, u"two\nlines\ttab"_s);

        // Built line by line: moc misreads backslashes inside raw strings.
        const QString expected =
            QStringList{
                u"{"_s,
                u"  \"version\": 1,"_s,
                u"  \"created\": \"2025-03-01T14:05:09\","_s,
                u"  \"items\": ["_s,
                u"    {"_s,
                u"      \"number\": 1,"_s,
                u"      \"prompt\": \"A \\\"quoted\\\" cat\\\\dog\","_s,
                u"      \"status\": \"saved\","_s,
                u"      \"files\": ["_s,
                u"        \"001 - a quoted cat dog.png\","_s,
                u"        \"001 - a quoted cat dog (2).jpg\""_s,
                u"      ],"_s,
                u"      \"note\": \"two\\nlines\\ttab\","_s,
                u"      \"attempts\": 0,"_s,
                u"      \"finished\": \"2025-03-01T14:05:09\""_s,
                u"    },"_s,
                u"    {"_s,
                u"      \"number\": 2,"_s,
                u"      \"prompt\": \"Café — 東京\","_s,
                u"      \"status\": \"waiting\","_s,
                u"      \"files\": [],"_s,
                u"      \"note\": \"\","_s,
                u"      \"attempts\": 0,"_s,
                u"      \"finished\": null"_s,
                u"    }"_s,
                u"  ]"_s,
                u"}"_s,
            }
                .join(u'\n');
        QCOMPARE(QString::fromUtf8(read_file(state_file())), expected);
        QCOMPARE(read_file(state_file()), expected.toUtf8()); // no BOM, no final newline, UTF-8 as itself
        // The text goes to a .tmp file first, and none may be left after a successful write.
        QVERIFY(!QFile::exists(state_file() + u".tmp"_s));
    }

    // Builds the same state with an independent JSON library and compares the bytes, so the
    // escapes don't rest on a hand-written expectation.
    void state_file_matches_a_json_library_for_awkward_text() {
        // Control characters, both kinds of slash, a quote, the short escapes, a line separator,
        // and characters of two, three and four UTF-8 bytes.
        const QString awkward = u"\u0001\u001f\u007f \\ / \" \b\f\r\n\t \u2028 \U0001F600 \u00e9 \u6771"_s;
        Batch batch = Batch::open(m_folder, fixed_clock);
        batch.add_prompts({awkward, u"plain"_s});
        batch.save_images(2, downloads({u"webp"_s}));
        batch.mark(1, ItemStatus::Failed, awkward);

        // The ordered kind keeps members as inserted. The library's default object sorts them by
        // name, and the bytes would differ.
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        for (const Item& item : batch.items()) {
            nlohmann::ordered_json files = nlohmann::ordered_json::array();
            for (const QString& file : item.files)
                files.push_back(file.toStdString());
            // A list of pairs that each start with a string is read by the library as an object,
            // not as an array of arrays.
            items.push_back({{"number", item.number},
                             {"prompt", item.prompt.toStdString()},
                             {"status", status_text(item.status).toStdString()},
                             {"files", files},
                             {"note", item.note.toStdString()},
                             {"attempts", item.attempts},
                             {"finished", item.finished ? nlohmann::ordered_json(item.finished->toStdString())
                                                        : nlohmann::ordered_json(nullptr)}});
        }
        const nlohmann::ordered_json state = {
            {"version", 1}, {"created", FIXED_ISO.toStdString()}, {"items", items}};
        // An indent of two blanks, and false so that é stays as UTF-8 instead of becoming an
        // escape.
        QCOMPARE(read_file(state_file()), QByteArray::fromStdString(state.dump(2, ' ', false)));
        // The second half of the check: the escapes written must also be read back to the same
        // text.
        QCOMPARE(Batch::open(m_folder, fixed_clock).item(1).note, awkward);
    }

    void an_empty_batch_writes_an_empty_list() {
        // Opening alone writes both files, so the returned batch isn't needed.
        Batch::open(m_folder, fixed_clock);
        // An empty list stays on one line as [], with no line break between the brackets.
        QCOMPARE(
            read_file(state_file()),
            QByteArray("{\n  \"version\": 1,\n  \"created\": \"2025-03-01T14:05:09\",\n  \"items\": []\n}"));
        // Byte-order mark, header and a final CR LF are there even without items.
        QCOMPARE(read_file(csv_file()), QByteArray("\xEF\xBB\xBFNumber,Prompt,Status,Files,Note\r\n"));
    }

    void csv_quotes_only_where_needed() {
        Batch batch = Batch::open(m_folder, fixed_clock);
        batch.add_prompts({u"a cat"_s, u"red, blue"_s, u"say \"hi\""_s, u"plain"_s});
        batch.save_images(1, downloads({u"png"_s, u"png"_s}));
        batch.mark(1, ItemStatus::Saved);
        // The CR LF inside the note is part of the field: it must come out unchanged, with quotes
        // around the field.
        batch.mark(2, ItemStatus::NoImage, u"I can't make that.\r\nTry another."_s);
        batch.mark(3, ItemStatus::Failed, u"timed out"_s);
        batch.mark(4, ItemStatus::Generating);

        // A comma, a quote or a line break puts a field in quotes, and a quote inside is doubled:
        // say "hi" becomes "say ""hi""". The semicolon between two file names calls for none.
        const QByteArray expected = "\xEF\xBB\xBF"
                                    "Number,Prompt,Status,Files,Note\r\n"
                                    "1,a cat,Saved,001 - a cat.png; 001 - a cat (2).png,\r\n"
                                    "2,\"red, blue\",No image,,\"I can't make that.\r\nTry another.\"\r\n"
                                    "3,\"say \"\"hi\"\"\",Failed,,timed out\r\n"
                                    "4,plain,Generating,,\r\n";
        QCOMPARE(read_file(csv_file()), expected);

        // A shorter file leaves nothing of the longer one behind.
        batch.mark(2, ItemStatus::Waiting);
        batch.mark(3, ItemStatus::Waiting);
        // The two notes are gone too: a mark without a note clears the one before.
        QCOMPARE(read_file(csv_file()), QByteArray("\xEF\xBB\xBF"
                                                   "Number,Prompt,Status,Files,Note\r\n"
                                                   "1,a cat,Saved,001 - a cat.png; 001 - a cat (2).png,\r\n"
                                                   "2,\"red, blue\",Waiting,,\r\n"
                                                   "3,\"say \"\"hi\"\"\",Waiting,,\r\n"
                                                   "4,plain,Generating,,\r\n"));
    }

    // An item still "generating" in the file was interrupted, because no run is working on it when
    // the folder is opened.
    void open_creates_both_files_and_sends_interrupted_items_back() {
        // Numbers start at 4 and the dates lie before the fixed clock, so anything renumbered or
        // stamped again would show.
        QVERIFY(write_file(state_file(), uR"({"version": 1, "created": "2024-12-31T23:59:59", "items": [
            {"number": 4, "prompt": "a cat", "status": "generating", "files": ["004 - a cat.png"],
             "note": "slow", "attempts": 2, "finished": null},
            {"number": 5, "prompt": "a dog", "status": "saved", "files": [], "note": "", "attempts": 1,
             "finished": "2025-01-01T00:00:00"}]})"_s.toUtf8()));
        QFile::remove(csv_file());

        const Batch batch = Batch::open(m_folder, fixed_clock);
        const Item first = batch.item(4);
        QCOMPARE(first.status, ItemStatus::Waiting);
        // The status alone goes back. Attempts, note and files stay, so the try that was cut short
        // still counts.
        QCOMPARE(first.attempts, 2);
        QCOMPARE(first.note, u"slow"_s);
        QCOMPARE(first.files, QStringList{u"004 - a cat.png"_s});
        // A finished item isn't touched, its time included.
        QCOMPARE(batch.item(5).finished, std::optional<QString>(u"2025-01-01T00:00:00"_s));
        // The creation time comes from the file, not from the clock passed to open.
        QVERIFY(
            QString::fromUtf8(read_file(state_file())).contains(u"\"created\": \"2024-12-31T23:59:59\""_s));
        // The correction is written during the open; it doesn't wait for the next change.
        QVERIFY(!QString::fromUtf8(read_file(state_file())).contains(u"generating"_s));
        QVERIFY(read_file(csv_file()).contains("4,a cat,Waiting,004 - a cat.png,slow\r\n"));
    }

    void open_of_a_missing_folder_is_an_io_error() {
        // open() works on an existing folder and makes none; create_or_open is the call that does.
        QVERIFY_THROWS_EXCEPTION(IoError, Batch::open(m_root.filePath(u"nowhere"_s), fixed_clock));
        QVERIFY(!QFileInfo::exists(m_root.filePath(u"nowhere"_s)));
    }

    void a_state_file_that_cannot_be_read_is_an_io_error() {
        QVERIFY(QDir().mkpath(state_file())); // a folder standing at the state file's name
        QVERIFY_THROWS_EXCEPTION(IoError, Batch::open(m_folder, fixed_clock));
        QVERIFY(QFileInfo(state_file()).isDir());
        // Only content that was read and found malformed is set aside. A failed read says nothing
        // about the content, so the entry keeps its name and the error goes to the caller.
        QVERIFY(!QFileInfo::exists(state_file() + u".bad"_s));
    }

    // Each row gives content that can't be taken as a state file and a part of the reason the
    // warning must name.
    void malformed_state_files_are_set_aside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        // Valid by itself, so in the rows that use it the fault lies in what surrounds it.
        const QByteArray good_item = R"({"number": 1, "prompt": "a cat"})";
        // E9 opens a sequence of three bytes in UTF-8, but a quote follows it.
        QTest::newRow("not UTF-8") << QByteArray("{\"items\": [{\"number\": 1, \"prompt\": \"caf\xE9\"}]}")
                                   << u"ill-formed UTF-8"_s;
        QTest::newRow("not JSON") << QByteArray("{\"items\": [") << u"parse error"_s;
        QTest::newRow("empty file") << QByteArray() << u"parse error"_s;
        QTest::newRow("byte-order mark")
            << "\xEF\xBB\xBF{\"items\": [" + good_item + "]}" << u"byte-order mark"_s;
        QTest::newRow("an array") << "[" + good_item + "]" << u"not a Orlinth state file"_s;
        QTest::newRow("no items") << QByteArray(R"({"version": 1})") << u"not a Orlinth state file"_s;
        QTest::newRow("items not a list") << QByteArray(R"({"items": {}})") << u"not a Orlinth state file"_s;
        QTest::newRow("no prompt") << QByteArray(R"({"items": [{"number": 1}]})") << u"no prompt"_s;
        QTest::newRow("no number") << QByteArray(R"({"items": [{"prompt": "a cat"}]})") << u"no number"_s;
        // Text is taken when it reads as a number, as "12" is in a later test; "x1" doesn't.
        QTest::newRow("number not numeric")
            << QByteArray(R"({"items": [{"number": "x1", "prompt": "a"}]})") << u"whole number"_s;
        QTest::newRow("number an object")
            << QByteArray(R"({"items": [{"number": {}, "prompt": "a"}]})") << u"whole number"_s;
        QTest::newRow("unknown status")
            << QByteArray(R"({"items": [{"number": 1, "prompt": "a", "status": "done"}]})")
            << u"unknown status 'done'"_s;
        QTest::newRow("files not a list")
            << QByteArray(R"({"items": [{"number": 1, "prompt": "a", "files": "x.png"}]})") << u"files"_s;
        // The next prompt would get this number plus one, which an int can't hold.
        QTest::newRow("number at the int limit")
            << QByteArray(R"({"items": [{"number": 2147483647, "prompt": "a"}]})") << u"too large"_s;
        // One above 999999999, which a later test shows is still taken. Written as text, it shows
        // that a converted number is held to the same bound.
        QTest::newRow("number beyond the file-name bound")
            << QByteArray(R"({"items": [{"number": "1000000000", "prompt": "a"}]})") << u"too large"_s;
        // 100000 nested brackets must end in a reported reason; a reader that recursed without a
        // limit could use up the stack.
        QTest::newRow("number nested too deep") << (R"({"items": [{"prompt": "a", "number": )" +
                                                    QByteArray(100000, '[') + QByteArray(100000, ']') + "}]}")
                                                << u"nested deeper"_s;
    }

    void malformed_state_files_are_set_aside() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QVERIFY(write_file(state_file(), content));
        // Already there so that setting the new file aside has to replace it; a rename that
        // refuses an existing target would fail here.
        QVERIFY(write_file(state_file() + u".bad"_s, "an earlier bad file"));

        const QString warning = u"Unreadable state file in %1 ("_s.arg(QDir::toNativeSeparators(m_folder));
        // The path and the reason are escaped because they may hold characters with a meaning in
        // patterns. ignoreMessage also fails the test if the warning doesn't come, so this is a
        // check as well.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^"_s + QRegularExpression::escape(warning) +
                                                              u".*"_s + QRegularExpression::escape(reason) +
                                                              u".*\\); keeping it as \\.bad$"_s));
        Batch batch = Batch::open(m_folder, fixed_clock);

        QVERIFY(batch.items().isEmpty());
        QCOMPARE(read_file(state_file() + u".bad"_s), content); // the earlier .bad file is replaced
        batch.add_prompts({u"a dog"_s});

        // The fresh state file reads back without trouble.
        const Batch again = Batch::open(m_folder, fixed_clock);
        // The fresh batch numbers from 1: neither the lost items nor the .bad file count.
        QCOMPARE(again.items().size(), 1);
        QCOMPARE(again.item(1).prompt, u"a dog"_s);
        // The second open found a good file and so left the .bad file alone.
        QCOMPARE(read_file(state_file() + u".bad"_s), content);
    }

    void members_are_converted_and_unknown_ones_dropped() {
        QVERIFY(write_file(state_file(),
                           uR"({"version": 2, "created": "2025-01-01T10:00:00", "extra": true, "items": [
            {"number": "12", "prompt": 42, "custom": "x"},
            {"number": 13.9, "prompt": "b", "status": "failed", "files": [7, "x.png"], "note": "n",
             "attempts": "3", "finished": "2025-01-01T11:00:00"},
            {"number": 12, "prompt": "duplicate"},
            {"number": 14, "prompt": "\ufeffleading", "status": "saved", "finished": 1740837909},
            {"number": 999999999, "prompt": "d", "finished": [1], "note": "cut \ud83d"}]})"_s.toUtf8()));
        // A file name given as a number is made text, and then is no image's name.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^Dropped 1 image name from the state file"_s));
        const Batch batch = Batch::open(m_folder, fixed_clock);

        // Members not set here keep the defaults of Item, which must be the ones the reader gives
        // to members missing from the file.
        Item first;
        first.number = 12;
        first.prompt = u"42"_s;
        QCOMPARE(batch.item(12), first); // defaults, and the first item of a number wins
        Item second;
        second.number = 13;
        second.prompt = u"b"_s;
        second.status = ItemStatus::Failed;
        // The 7 became the text "7", which has no image extension, so it was dropped with the
        // warning expected above.
        second.files = {u"x.png"_s};
        second.note = u"n"_s;
        second.attempts = 3;
        second.finished = u"2025-01-01T11:00:00"_s;
        // 13.9 lost its fraction to become 13, and the attempts given as "3" became a number.
        QCOMPARE(batch.item(13), second);
        // A finished member of another kind costs that member alone, never the batch.
        QCOMPARE(batch.item(14).finished, u"1740837909"_s);
        QCOMPARE(batch.item(999999999).finished, std::nullopt);
        QCOMPARE(batch.item(14).prompt, u"\ufeffleading"_s);   // the character survives the reading
        QCOMPARE(batch.item(999999999).note, u"cut \ufffd"_s); // a lone surrogate is no reason to refuse
        // The second item 12 stays in the list, so all five entries are there; item(12) simply
        // finds the first.
        QCOMPARE(batch.items().size(), 5);
        // What was converted is written in its proper form, so another open changes nothing more.
        QCOMPARE(Batch::open(m_folder, fixed_clock).items(), batch.items());

        const QString written = QString::fromUtf8(read_file(state_file()));
        // The version written is the program's own 1, whatever the file said, while the creation
        // time is carried over.
        QVERIFY(written.startsWith(u"{\n  \"version\": 1,\n  \"created\": \"2025-01-01T10:00:00\",\n"_s));
        QVERIFY(!written.contains(u"extra"_s));
        QVERIFY(!written.contains(u"custom"_s));
    }

    // A batch folder may come from a zip or a shared drive: a name that would lead out of the folder, to
    // another host or to a device is left out of its item, the rest of the item and of the batch stays.
    void unsafe_image_names_are_dropped_on_reading() {
        // Doubled backslashes are JSON escapes for single ones. Among the names are absolute
        // paths, a network share, steps to the parent folder with either slash, Windows device
        // names, a control character, a colon and an extension of no image type. Both separators
        // must be refused on whichever system runs the test.
        QVERIFY(write_file(state_file(), uR"({"created": "2025-01-01T10:00:00", "items": [
            {"number": 1, "prompt": "a cat", "status": "saved",
             "files": ["001 - a cat.png", "/etc/passwd.png", "C:\\Windows\\x.png", "\\\\host\\share\\x.png",
                       "../outside.png", "..\\outside.jpg", "CON.png", "nul .webp", "001 - a\u0007cat.png",
                       "001 - a cat (2).jpg", "run.exe", "x.png:stream.png"],
             "note": "kept", "attempts": 2, "finished": "2025-01-01T11:00:00"},
            {"number": 2, "prompt": "a dog", "status": "saved", "files": ["\\\\?\\C:\\x.png"]},
            {"number": 3, "prompt": "a bird",
             "files": ["003 - a bird.webp", "003 - a bird (2).gif"]}]})"_s.toUtf8()));

        // Ten of the twelve names in item 1 and the one in item 2 make eleven; item 3 keeps both
        // of its names.
        const QString warning =
            u"Dropped 11 image names from the state file in %1: not plain file names of the folder"_s.arg(
                QDir::toNativeSeparators(m_folder));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QTest::failOnWarning(QRegularExpression(u".*"_s)); // that one warning, and no other
        const Batch batch = Batch::open(m_folder, fixed_clock);

        Item first;
        first.number = 1;
        first.prompt = u"a cat"_s;
        first.status = ItemStatus::Saved;
        first.files = {u"001 - a cat.png"_s, u"001 - a cat (2).jpg"_s};
        first.note = u"kept"_s;
        first.attempts = 2;
        first.finished = u"2025-01-01T11:00:00"_s;
        QCOMPARE(batch.item(1), first);
        QCOMPARE(batch.item(2).files, QStringList());
        // Losing its one file name doesn't change the item's status: it isn't queued again.
        QCOMPARE(batch.item(2).status, ItemStatus::Saved);
        QCOMPARE(batch.item(3).files, (QStringList{u"003 - a bird.webp"_s, u"003 - a bird (2).gif"_s}));

        // Written back without them, so the next open has nothing to warn about.
        QVERIFY(!read_file(state_file()).contains("outside"));
        // The ban on warnings set above still holds, so a warning from this second open would fail
        // the test.
        QCOMPARE(Batch::open(m_folder, fixed_clock).items(), batch.items());
    }

    // The next number is one above the highest found in either place, the stored items or the
    // image names.
    void add_prompts_numbers_after_everything_in_the_folder_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<int>>("stored");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("empty folder") << QStringList() << QList<int>() << QList<int>{1, 2};
        QTest::newRow("images of a lost state")
            << QStringList{u"005 - x.png"_s} << QList<int>() << QList<int>{6, 7};
        // The higher of 3 and 9 decides, giving 10. The gap between 1 and 9 isn't filled.
        QTest::newRow("items above the images")
            << QStringList{u"003.png"_s} << QList<int>{1, 9} << QList<int>{10, 11};
        // 0042 counts as 42 in spite of its four digits, and notes.txt has no number to count.
        QTest::newRow("images above the items")
            << QStringList{u"0042 - y.jpg"_s, u"notes.txt"_s} << QList<int>{1, 2} << QList<int>{43, 44};
    }

    void add_prompts_numbers_after_everything_in_the_folder() {
        QFETCH(QStringList, files);
        QFETCH(QList<int>, stored);
        QFETCH(QList<int>, expected);
        for (const QString& name : files)
            QVERIFY(write_file(QDir(m_folder).filePath(name), PNG));
        QString items;
        // Puts a comma before all items but the first. With no stored numbers the list stays
        // empty, which is still a valid state file.
        for (const int number : stored)
            items +=
                (items.isEmpty() ? u""_s : u","_s) + u"{\"number\": %1, \"prompt\": \"p\"}"_s.arg(number);
        QVERIFY(write_file(state_file(), (u"{\"items\": ["_s + items + u"]}"_s).toUtf8()));

        Batch batch = Batch::open(m_folder, fixed_clock);
        const QList<Item> added = batch.add_prompts({u"first"_s, u"second"_s});
        QCOMPARE(added.size(), 2);
        QCOMPARE((QList<int>{added.at(0).number, added.at(1).number}), expected);
        QCOMPARE(added.at(0).prompt, u"first"_s);
        QCOMPARE(added.at(0).status, ItemStatus::Waiting);
        // New items go to the end of the list.
        QCOMPARE(batch.items().last(), added.at(1));
        QCOMPARE(Batch::open(m_folder, fixed_clock).items().size(), stored.size() + 2);
    }

    void add_prompts_of_nothing_still_saves() {
        Batch batch = Batch::open(m_folder, fixed_clock);
        // Removing the file shows whether the next call writes one, even with nothing to add.
        QVERIFY(QFile::remove(state_file()));
        QVERIFY(batch.add_prompts({}).isEmpty());
        QVERIFY(QFile::exists(state_file()));
    }

    // A look at a folder that doesn't exist yet gives the path it would get, the first number 1
    // and nothing unfinished.
    void peek_creates_nothing() {
        const QString main = m_root.filePath(u"main-peek"_s);
        const PeekResult result = Batch::peek(main, u"Halloween posters"_s, FIXED_NOW);
        QCOMPARE(result, (PeekResult{QDir(main).filePath(u"Halloween posters"_s), false, 1, 0}));
        // Even the parent folder wasn't made.
        QVERIFY(!QFileInfo::exists(main));
        // A blank name gives way to the moment passed in. The time is written 14-05 because
        // Windows allows no colon in file names.
        QCOMPARE(Batch::peek(main, u"  "_s, FIXED_NOW).folder, QDir(main).filePath(u"2025-03-01 14-05"_s));
    }

    void peek_folder_counts_images_and_unfinished_items() {
        // Image 12 lies above the ten items, so the next number is 13 rather than 11.
        QVERIFY(write_file(QDir(m_folder).filePath(u"012 - x.png"_s), PNG));
        QString items;
        // Three are unfinished: the two waiting and the one generating. No image and failed count
        // as finished.
        const QStringList statuses = {u"saved"_s,   u"waiting"_s, u"failed"_s, u"generating"_s, u"no_image"_s,
                                      u"waiting"_s, u"saved"_s,   u"saved"_s,  u"failed"_s,     u"saved"_s};
        for (int number = 1; number <= 10; ++number)
            items += (number > 1 ? u","_s : u""_s) +
                     u"{\"number\": %1, \"prompt\": \"p\", \"status\": \"%2\"}"_s.arg(number).arg(
                         statuses.at(number - 1));
        const QByteArray state = (u"{\"items\": ["_s + items + u"]}"_s).toUtf8();
        QVERIFY(write_file(state_file(), state));

        // The folder exists, the next number is 13 and three items are unfinished.
        QCOMPARE(Batch::peek_folder(m_folder), (PeekResult{m_folder, true, 13, 3}));
        // The items as they are: a look puts no interrupted item back to waiting, and writes nothing.
        const QList<Item> peeked = Batch::peek_items(m_folder);
        QCOMPARE(peeked.size(), 10);
        QCOMPARE(peeked.at(3).status, ItemStatus::Generating);
        QCOMPARE(peeked.at(9).number, 10);
        QCOMPARE(read_file(state_file()), state);
        QVERIFY(!QFileInfo::exists(csv_file()));
    }

    // Looking isn't opening: a malformed file counts as having no items but stays where it is,
    // under its own name and unchanged. Setting it aside is left to open().
    void peek_folder_takes_a_bad_state_file_as_empty() {
        QVERIFY(write_file(QDir(m_folder).filePath(u"003 - x.png"_s), PNG));
        QVERIFY(write_file(state_file(), "[1, 2"));
        // The image 003 still counts, so the next number is 4.
        QCOMPARE(Batch::peek_folder(m_folder), (PeekResult{m_folder, true, 4, 0}));
        QVERIFY(Batch::peek_items(m_folder).isEmpty());
        QVERIFY(Batch::peek_items(m_root.filePath(u"nowhere"_s)).isEmpty());
        QCOMPARE(read_file(state_file()), QByteArray("[1, 2"));
        QVERIFY(!QFileInfo::exists(state_file() + u".bad"_s));
    }

    // The look reads the state file item by item without keeping the items; it must still take a file
    // exactly as open takes it, with a reason to refuse it found anywhere, in any order.
    void peek_folder_takes_the_file_as_open_does_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("malformed");
        QTest::addColumn<int>("next");
        QTest::addColumn<int>("unfinished");
        // Alone it gives next number 6 and one unfinished item; the rows below show whether those
        // values are kept or thrown away.
        const QByteArray good = R"({"number": 5, "prompt": "a", "status": "generating"})";
        // The highest number, 7, stands in the middle, so the last item can't simply decide. Two
        // are unfinished: item 3, and item 1, which has no status and so is waiting.
        QTest::newRow("good") << QByteArray(R"({"items": [{"number": 1, "prompt": "a"},
            {"number": 7, "prompt": "b", "status": "saved"}, {"number": 3, "prompt": "c",
            "status": "generating"}]})")
                              << false << 8 << 2;
        // Read as 12 and 13, so the next number is 14. The first item counts as unfinished by its
        // default status.
        QTest::newRow("numbers as text and fractions")
            << QByteArray(R"({"items": [{"number": "12", "prompt": 1}, {"number": 13.9, "prompt": "b",
            "status": "failed"}]})")
            << false << 14 << 1;
        // The second item has no prompt, which spoils the whole file: what was counted for the
        // good item has to be dropped, giving 1 and 0.
        QTest::newRow("a bad item after good ones")
            << "{\"items\": [" + good + R"(, {"number": 2}]})" << true << 1 << 0;
        // When a member appears twice the last one stands, so the fault in the first list is no
        // reason to refuse the file.
        QTest::newRow("a bad item in an items array that gives way")
            << R"({"items": [{"number": 2}], "items": [)" + good + "]}" << false << 6 << 1;
        // The reverse: a good list that is replaced can't save the file.
        QTest::newRow("good items that give way to a bad one")
            << "{\"items\": [" + good + R"(], "items": [{"prompt": "b"}]})" << true << 1 << 0;
        QTest::newRow("good items that give way to no list")
            << "{\"items\": [" + good + R"(], "items": 3})" << true << 1 << 0;
        // The reason comes after the items, so the counts can't be trusted until the whole file
        // has been read.
        QTest::newRow("a creation time that isn't text after good items")
            << "{\"items\": [" + good + R"(], "created": [1]})" << true << 1 << 0;
        QTest::newRow("not JSON after good items") << "{\"items\": [" + good + ", " << true << 1 << 0;
    }

    void peek_folder_takes_the_file_as_open_does() {
        QFETCH(QByteArray, content);
        QFETCH(bool, malformed);
        QFETCH(int, next);
        QFETCH(int, unfinished);
        QVERIFY(write_file(state_file(), content));
        // The look has to come first, because open() rewrites the file or sets it aside.
        QCOMPARE(Batch::peek_folder(m_folder), (PeekResult{m_folder, true, next, unfinished}));

        if (malformed)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Unreadable state file in "_s));
        const QList<Item> items = Batch::open(m_folder, fixed_clock).items();
        // Starting at 0 makes an empty batch give 1, the first number.
        int highest = 0;
        for (const Item& item : items)
            highest = qMax(highest, item.number);
        // No images lie in this folder, so the items alone decide the number.
        QCOMPARE(highest + 1, next);
        // open() has turned generating into waiting by now, but both are unfinished, so the count
        // still matches the one from the look.
        QCOMPARE(int(std::count_if(items.cbegin(), items.cend(),
                                   [](const Item& item) { return is_unfinished(item.status); })),
                 unfinished);
    }

    // A file that names its items twice is read by its last list, image names and all.
    void only_the_last_list_of_items_counts() {
        QVERIFY(write_file(state_file(), R"({"items": [{"number": 1, "prompt": "a", "files": ["../x.png"]}],
            "items": [{"number": 2, "prompt": "b", "files": ["../y.png", "002 - b.png"]},
                      {"number": 3, "prompt": "c"}]})"));
        // One name, not two: "../x.png" stood in the list that was replaced and isn't reported.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^Dropped 1 image name from the state file"_s));
        const Batch batch = Batch::open(m_folder, fixed_clock);
        QCOMPARE(batch.items().size(), 2);
        QCOMPARE(batch.item(2).files, QStringList{u"002 - b.png"_s});
        QCOMPARE(batch.item(3).prompt, u"c"_s);
    }

    void create_or_open_makes_missing_parents() {
        // Neither "main-create" nor "deeper" exists yet, so two levels have to be made above the
        // batch folder.
        const QString main = m_root.filePath(u"main-create/deeper"_s);
        Batch batch = Batch::create_or_open(main, u"Sea: life?"_s, FIXED_NOW, fixed_clock);
        // The colon and the question mark can't stand in a Windows file name and are left out.
        QCOMPARE(batch.folder, QDir(main).filePath(u"Sea life"_s));
        QVERIFY(QFileInfo::exists(QDir(batch.folder).filePath(STATE_NAME)));
        batch.add_prompts({u"a whale"_s});
        // An existing folder is opened, not replaced.
        QCOMPARE(Batch::create_or_open(main, u"Sea life"_s, FIXED_NOW, fixed_clock).items().size(), 1);
    }

    // Starting needs something to do: new prompts, or unfinished items already in the folder.
    // Otherwise the start is declined.
    void open_batch_for_start_adds_or_declines_data() {
        QTest::addColumn<int>("before");   // prompts in "Owls" before; -1: no such folder
        QTest::addColumn<int>("finished"); // of those
        QTest::addColumn<QStringList>("prompts");
        QTest::addColumn<QStringList>("after"); // the folder's prompts after; empty: declined
        const QStringList two = {u"old 1"_s, u"old 2"_s};
        QTest::newRow("a new folder")
            << -1 << 0 << QStringList{u"a cat"_s, u"a dog"_s} << QStringList{u"a cat"_s, u"a dog"_s};
        QTest::newRow("added after what is there")
            << 2 << 2 << QStringList{u"a cow"_s} << two + QStringList{u"a cow"_s};
        // Nothing is added, but one item is still waiting, so the folder is opened as it is.
        QTest::newRow("no prompts, one unfinished there") << 2 << 1 << QStringList() << two;
        QTest::newRow("no prompts, nothing unfinished there") << 2 << 2 << QStringList() << QStringList();
        QTest::newRow("no prompts, no folder") << -1 << 0 << QStringList() << QStringList();
    }

    void open_batch_for_start_adds_or_declines() {
        QFETCH(int, before);
        QFETCH(int, finished);
        QFETCH(QStringList, prompts);
        QFETCH(QStringList, after);
        // The row's tag keeps the main folders apart, as the name "Owls" is the same in all rows.
        const QString main = m_root.filePath(u"main-start-"_s + QString::fromUtf8(QTest::currentDataTag()));
        const QString owls = QDir(main).filePath(u"Owls"_s);
        QByteArray state_before;
        if (before >= 0) {
            Batch batch = Batch::create_or_open(main, u"Owls"_s, FIXED_NOW, fixed_clock);
            batch.add_prompts(QStringList{u"old 1"_s, u"old 2"_s}.mid(0, before));
            // Marks the first items as saved. With 2 before and 1 finished, item 2 is left
            // waiting.
            for (int number = 1; number <= finished; ++number)
                batch.mark(number, ItemStatus::Saved);
            state_before = read_file(QDir(owls).filePath(STATE_NAME));
        }

        const std::optional<QString> folder =
            open_batch_for_start(main, u"Owls"_s, prompts, FIXED_NOW, fixed_clock);
        if (after.isEmpty()) {
            // Declining is an ordinary result, told apart from a failure, which throws.
            QCOMPARE(folder, std::nullopt);
            // Declined, it made and changed nothing.
            QCOMPARE(QFileInfo::exists(main), before >= 0);
            if (before >= 0)
                QCOMPARE(read_file(QDir(owls).filePath(STATE_NAME)), state_before);
            // The rest compares the opened folder, and in a declined row there is none.
            return;
        }
        QCOMPARE(folder, std::optional<QString>(owls));
        const QList<Item> items = Batch::open(owls, fixed_clock).items();
        QStringList there;
        for (const Item& item : items)
            there.append(item.prompt);
        QCOMPARE(there, after);
        // The numbers run on from those already there, so the last one equals the count.
        QCOMPARE(items.last().number, int(after.size()));
    }

    void open_batch_for_start_names_by_the_one_moment_and_raises() {
        const QString main = m_root.filePath(u"main-moment"_s);
        // The default name comes from the moment passed in, the same that peek is given, so the
        // folder announced and the folder made agree.
        QCOMPARE(open_batch_for_start(main, u"  "_s, {u"a cat"_s}, FIXED_NOW, fixed_clock),
                 std::optional<QString>(QDir(main).filePath(u"2025-03-01 14-05"_s)));

        // A file can't have folders below it, so making the main folder fails, and this must come
        // out as an error, not as a declined start.
        QVERIFY(write_file(m_root.filePath(u"a-file"_s), "not a folder"));
        QVERIFY_THROWS_EXCEPTION(IoError, open_batch_for_start(m_root.filePath(u"a-file/main"_s), u"Owls"_s,
                                                               {u"a cat"_s}, FIXED_NOW, fixed_clock));
    }

    void mark_sets_status_note_attempts_and_finished() {
        QDateTime now = FIXED_NOW;
        // The clock refers to the local variable, so moving "now" on changes the time the batch
        // sees. The variable must outlive the batch's use of it.
        Batch batch = Batch::open(m_folder, [&now]() { return now; });
        batch.add_prompts({u"a cat"_s});

        // A mark as generating starts a try: it adds one attempt and sets no finishing time.
        Item item = batch.mark(1, ItemStatus::Generating, u"trying"_s);
        QCOMPARE(item.attempts, 1);
        QCOMPARE(item.note, u"trying"_s);
        QCOMPARE(item.finished, std::nullopt);
        // Another mark as generating counts again, even with no other status in between.
        QCOMPARE(batch.mark(1, ItemStatus::Generating).attempts, 2);

        now = now.addSecs(65);
        item = batch.mark(1, ItemStatus::NoImage, u"I can't."_s);
        // 14:05:09 plus 65 seconds; the time is taken when the item is marked, not when the batch
        // was opened.
        QCOMPARE(item.finished, std::optional<QString>(u"2025-03-01T14:06:14"_s));
        QCOMPARE(item.attempts, 2);

        // Going back to waiting clears the time and the note; the comparison with the reopened
        // item shows this reached the file.
        item = batch.mark(1, ItemStatus::Waiting);
        QCOMPARE(item.finished, std::nullopt);
        QCOMPARE(item.note, QString());
        QCOMPARE(Batch::open(m_folder, fixed_clock).item(1), item);
    }

    // The text is what the state file holds and the label is what prompts.csv shows. They differ
    // by more than a capital in "no_image" and "No image".
    void status_texts_and_labels_data() {
        QTest::addColumn<ItemStatus>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::newRow("waiting") << ItemStatus::Waiting << u"waiting"_s << u"Waiting"_s;
        QTest::newRow("generating") << ItemStatus::Generating << u"generating"_s << u"Generating"_s;
        QTest::newRow("saved") << ItemStatus::Saved << u"saved"_s << u"Saved"_s;
        QTest::newRow("no image") << ItemStatus::NoImage << u"no_image"_s << u"No image"_s;
        QTest::newRow("failed") << ItemStatus::Failed << u"failed"_s << u"Failed"_s;
    }

    void status_texts_and_labels() {
        QFETCH(ItemStatus, status);
        QFETCH(QString, text);
        QFETCH(QString, label);
        QCOMPARE(status_text(status), text);
        QCOMPARE(status_label(status), label);
        QCOMPARE(parse_status(text), std::optional(status));
        // Only the exact text counts: not the label, another case, or surrounding space.
        QCOMPARE(parse_status(label), std::nullopt);
        QCOMPARE(parse_status(text.toUpper()), std::nullopt);
        QCOMPARE(parse_status(QString(u" "_s + text)), std::nullopt);
        // Failed and no image count as finished: such items stay out of the queue until
        // requeue_failed or make_again sends them back.
        QCOMPARE(is_unfinished(status), status == ItemStatus::Waiting || status == ItemStatus::Generating);
    }

    void mark_refuses_unknown_numbers() {
        Batch batch = Batch::open(m_folder, fixed_clock);
        batch.add_prompts({u"a cat"_s});
        const QByteArray before = read_file(state_file());
        try {
            batch.mark(7, ItemStatus::Saved);
            QFAIL("an unknown number was taken");
        } catch (const LookupError& error) {
            // The message is compared too, which is why this case catches the error itself.
            QCOMPARE(error.text(), u"no item 7 in %1"_s.arg(QDir::toNativeSeparators(m_folder)));
        }
        // Numbers start at 1, so 0 is unknown like any other number without an item.
        QVERIFY_THROWS_EXCEPTION(LookupError, batch.item(0));
        // Refused even with no images to save: the number is looked up before the empty list can
        // end the call.
        QVERIFY_THROWS_EXCEPTION(LookupError, batch.save_images(7, {}));
        QCOMPARE(batch.item(1).status, ItemStatus::Waiting);
        // A refused call must leave the file as it was.
        QCOMPARE(read_file(state_file()), before);
    }

    // Changing an item that was handed out must not reach the batch; a reference to the inside
    // would let a change get past the saving that mark() does.
    void items_are_copies() {
        Batch batch = Batch::open(m_folder, fixed_clock);
        Item added = batch.add_prompts({u"a cat"_s}).first();
        added.files.append(u"x.png"_s);
        QList<Item> all = batch.items();
        all.first().status = ItemStatus::Saved;
        all.first().files.append(u"y.png"_s);
        Item one = batch.item(1);
        one.prompt = u"changed"_s;
        QCOMPARE(batch.item(1).prompt, u"a cat"_s);
        QCOMPARE(batch.item(1).status, ItemStatus::Waiting);
        QVERIFY(batch.item(1).files.isEmpty());
    }

    // A name counts as taken when the same name with the same extension is in the folder. Images
    // of one call are also numbered among themselves.
    void save_images_never_overwrites_data() {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two into an empty folder")
            << u"a cat"_s << QStringList() << QStringList{u"png"_s, u"png"_s}
            << QStringList{u"001 - a cat.png"_s, u"001 - a cat (2).png"_s};
        QTest::newRow("first name taken")
            << u"a cat"_s << QStringList{u"001 - a cat.png"_s} << QStringList{u"png"_s, u"png"_s}
            << QStringList{u"001 - a cat (2).png"_s, u"001 - a cat (3).png"_s};
        // The second image gets "(2)" although the plain name with .jpg is free: its place in the
        // call counts, not its type.
        QTest::newRow("png and jpeg") << u"a cat"_s << QStringList() << QStringList{u"png"_s, u"jpg"_s}
                                      << QStringList{u"001 - a cat.png"_s, u"001 - a cat (2).jpg"_s};
        // The PNG already there doesn't take the plain name from a GIF, so the numbering starts
        // without a suffix.
        QTest::newRow("gif after a png of the same name")
            << u"a cat"_s << QStringList{u"001 - a cat.png"_s} << QStringList{u"gif"_s, u"gif"_s}
            << QStringList{u"001 - a cat.gif"_s, u"001 - a cat (2).gif"_s};
        QTest::newRow("other extension does not block")
            << u"a cat"_s << QStringList{u"001 - a cat.jpg"_s} << QStringList{u"png"_s}
            << QStringList{u"001 - a cat.png"_s};
        // The slash at the end tells the test below to make a folder instead of a file.
        QTest::newRow("a folder takes a name too")
            << u"a cat"_s << QStringList{u"001 - a cat.webp/"_s} << QStringList{u"webp"_s}
            << QStringList{u"001 - a cat (2).webp"_s};
        // Nothing of this prompt can be used in a file name, so the number stands alone.
        QTest::newRow("empty slug") << u"!!!"_s << QStringList() << QStringList{u"jpg"_s}
                                    << QStringList{u"001.jpg"_s};
        QTest::newRow("nothing to move") << u"a cat"_s << QStringList() << QStringList() << QStringList();
    }

    void save_images_never_overwrites() {
        QFETCH(QString, prompt);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, kinds);
        QFETCH(QStringList, expected);
        Batch batch = Batch::open(m_folder, fixed_clock);
        batch.add_prompts({prompt});
        for (const QString& name : existing) {
            if (name.endsWith(u'/'))
                QVERIFY(QDir(m_folder).mkdir(name.chopped(1)));
            else
                QVERIFY(write_file(QDir(m_folder).filePath(name), "keep me"));
        }
        const QStringList temps = downloads(kinds);
        QVERIFY(QFile::remove(state_file())); // shows whether anything was saved

        QCOMPARE(batch.save_images(1, temps), expected);

        // The names returned are the ones recorded in the item.
        QCOMPARE(batch.item(1).files, expected);
        // Saving images doesn't finish an item; that takes a mark() afterwards.
        QCOMPARE(batch.item(1).status, ItemStatus::Waiting);
        // With nothing to move, nothing is written.
        QCOMPARE(QFileInfo::exists(state_file()), !expected.isEmpty());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // Contents are compared by position, which shows that the order of the downloads was
            // kept.
            QCOMPARE(read_file(QDir(m_folder).filePath(expected.at(i))), image_bytes(kinds.at(i)));
            QVERIFY(!QFileInfo::exists(temps.at(i)));
        }
        for (const QString& name : existing)
            if (!name.endsWith(u'/'))
                QCOMPARE(read_file(QDir(m_folder).filePath(name)), QByteArray("keep me"));
    }

    void save_images_moves_across_file_systems() {
        // Downloads sit in the system's temporary folder, which may be on another drive than the batch.
        QTemporaryDir other(u"/dev/shm/orlinth-test-XXXXXX"_s);
        // A plain rename can't cross file systems, so the image has to be copied. Without a second
        // file system the test would just repeat the ordinary move, and it is skipped.
        if (!other.isValid() || QStorageInfo(other.path()).device() == QStorageInfo(m_folder).device())
            QSKIP("no second file system to move from");
        Batch batch = Batch::open(m_folder, fixed_clock);
        batch.add_prompts({u"a cat"_s});
        QVERIFY(write_file(QDir(m_folder).filePath(u"001 - a cat.png"_s), "keep me"));
        const QString temp = other.filePath(u"image-1.png"_s);
        QVERIFY(write_file(temp, PNG));

        // Names are chosen the same way after a copy: the taken name is passed over, not replaced.
        QCOMPARE(batch.save_images(1, {temp}), QStringList{u"001 - a cat (2).png"_s});
        QCOMPARE(read_file(QDir(m_folder).filePath(u"001 - a cat (2).png"_s)), PNG);
        QCOMPARE(read_file(QDir(m_folder).filePath(u"001 - a cat.png"_s)), QByteArray("keep me"));
        QVERIFY(!QFileInfo::exists(temp));
        QCOMPARE(names_in(m_folder), (QStringList{STATE_NAME, u"001 - a cat (2).png"_s, u"001 - a cat.png"_s,
                                                  CSV_NAME})); // nothing left under a temporary name
    }

    // A crash while an image came in leaves it under its temporary name, which the next open clears;
    // nothing else in the folder is touched.
    void unfinished_images_are_removed_at_the_next_open() {
        const QDir dir(m_folder);
        // The first eight bytes stand for an image cut off on the way; the next file is complete
        // but never got its final name. Both go.
        QVERIFY(write_file(dir.filePath(u".orlinth-incoming-1.tmp"_s), PNG.left(8)));
        QVERIFY(write_file(dir.filePath(u".orlinth-incoming-2.tmp"_s), PNG));
        QVERIFY(write_file(dir.filePath(u"001 - a cat.png"_s), PNG));
        // Cleaning up asks for the incoming prefix and the .tmp ending together. This file and the
        // next have one of the two and stay.
        QVERIFY(write_file(dir.filePath(u"notes.tmp"_s), "mine"));
        QVERIFY(write_file(dir.filePath(u".orlinth-incoming-notes.txt"_s), "mine too"));

        const Batch batch = Batch::open(m_folder, fixed_clock);
        QCOMPARE(names_in(m_folder), (QStringList{u".orlinth-batch.json"_s, u".orlinth-incoming-notes.txt"_s,
                                                  u"001 - a cat.png"_s, u"notes.tmp"_s, CSV_NAME}));
        // The image 001 makes 2 the next number; the removed files had no say in it.
        QCOMPARE(Batch::peek_folder(m_folder).next_number, 2);
    }

    void a_download_that_is_not_an_image_moves_nothing() {
        Batch batch = Batch::open(m_folder, fixed_clock);
        batch.add_prompts({u"a cat"_s});
        // The good download comes first, so the test shows that all downloads are checked before
        // one is moved.
        const QStringList temps = downloads({u"png"_s, u"bmp"_s});
        const QStringList before = names_in(m_folder);
        const QByteArray state = read_file(state_file());
        try {
            batch.save_images(1, temps);
            QFAIL("a BMP was taken");
        } catch (const NotAnImage& error) {
            // The message names the file at fault, here the second one.
            QCOMPARE(error.text(), u"image-2.bmp isn't a PNG, JPEG, WEBP or GIF image"_s);
        }
        QVERIFY(QFileInfo::exists(temps.at(0)));
        QCOMPARE(names_in(m_folder), before);
        QCOMPARE(read_file(state_file()), state);
        QVERIFY(batch.item(1).files.isEmpty());
    }

    void a_download_that_cannot_be_read_moves_nothing() {
        Batch batch = Batch::open(m_folder, fixed_clock);
        batch.add_prompts({u"a cat"_s});
        // The second path was never created. Reading it fails during the check, before the good
        // download is moved.
        const QStringList temps = downloads({u"png"_s}) << QDir(m_downloads).filePath(u"gone.png"_s);
        QVERIFY_THROWS_EXCEPTION(IoError, batch.save_images(1, temps));
        QVERIFY(QFileInfo::exists(temps.at(0)));
        QVERIFY(batch.item(1).files.isEmpty());
    }

    void a_failed_move_keeps_the_moves_before_it() {
        Batch batch = Batch::open(m_folder, fixed_clock);
        batch.add_prompts({u"a cat"_s});
        // The same download twice: both pass the check, the second move finds its source gone.
        const QString temp = downloads({u"png"_s}).first();
        QVERIFY_THROWS_EXCEPTION(IoError, batch.save_images(1, {temp, temp}));
        // The image that did arrive is recorded, and the next line shows it in the state file too;
        // otherwise it would lie in the folder without belonging to an item.
        QCOMPARE(batch.item(1).files, QStringList{u"001 - a cat.png"_s});
        QCOMPARE(Batch::open(m_folder, fixed_clock).item(1).files, QStringList{u"001 - a cat.png"_s});
    }

    void a_locked_csv_does_not_stop_the_state_file() {
        Batch batch = Batch::open(m_folder, fixed_clock);
        batch.add_prompts({u"a cat"_s});
        QVERIFY(QFile::remove(csv_file()));
        QVERIFY(QDir().mkdir(csv_file())); // stands in for a file a spreadsheet holds locked

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Couldn't write prompts\\.csv: .+"_s));
        // prompts.csv can't be written, yet the mark goes through: it warns and sets csv_error
        // instead of throwing.
        batch.mark(1, ItemStatus::Saved);
        QCOMPARE(batch.csv_error, CSV_LOCKED_NOTE);
        QCOMPARE(Batch::peek_folder(m_folder).unfinished, 0); // the state file took the change

        QVERIFY(QDir().rmdir(csv_file()));
        batch.mark(1, ItemStatus::Failed, u"no"_s);
        // The next write that succeeds clears the message and brings the table up to date.
        QCOMPARE(batch.csv_error, QString());
        QVERIFY(read_file(csv_file()).endsWith("1,a cat,Failed,,no\r\n"));
    }

    // A reader that opened prompts.csv before a save goes on reading the whole earlier file, never the start
    // of one and the end of the other, which is what a save cut short by a kill would leave behind.
    void prompts_csv_is_replaced_whole() {
#ifdef Q_OS_WIN
        QSKIP("Windows refuses to replace a file that another handle holds open");
#endif
        Batch batch = Batch::open(m_folder, fixed_clock);
        batch.add_prompts({u"a cat"_s, u"a dog"_s});
        const QByteArray before = read_file(csv_file());
        QFile reader(csv_file());
        QVERIFY(reader.open(QIODevice::ReadOnly));
        // Ten bytes are read before the save and the rest after it; joined, they must give the
        // earlier file.
        const QByteArray head = reader.read(10);
        batch.mark(1, ItemStatus::Saved, u"a note"_s);
        QCOMPARE(head + reader.readAll(), before);
        // Opened by its name, the file already shows the new content.
        QVERIFY(read_file(csv_file()).contains("1,a cat,Saved,,a note\r\n"));
        QVERIFY(!QFile::exists(csv_file() + u".tmp"_s));
    }

    void a_state_file_that_cannot_be_written_stops_the_save() {
        Batch batch = Batch::open(m_folder, fixed_clock);
        batch.add_prompts({u"a cat"_s});
        const QByteArray csv = read_file(csv_file());
        QVERIFY(QFile::remove(state_file()));
        QVERIFY(QDir().mkdir(state_file()));
        // Unlike prompts.csv, the state file is the batch's record, so failing to write it is an
        // error for the caller.
        QVERIFY_THROWS_EXCEPTION(IoError, batch.mark(1, ItemStatus::Saved));
        // The state file is written first, so when that fails the table still shows the earlier
        // state.
        QCOMPARE(read_file(csv_file()), csv);
        QVERIFY(!QFileInfo::exists(state_file() + u".tmp"_s));
    }

    void requeue_failed_sends_failed_items_back() {
        Batch batch = Batch::open(m_folder, fixed_clock);
        batch.add_prompts({u"a"_s, u"b"_s, u"c"_s});
        QVERIFY(QFile::remove(state_file()));
        // No item has failed yet.
        QCOMPARE(batch.requeue_failed(), 0);
        QVERIFY(!QFileInfo::exists(state_file())); // nothing to change, nothing written

        // Counts the one attempt that must survive the requeueing. Item 3 is marked failed without
        // ever being marked generating.
        batch.mark(1, ItemStatus::Generating);
        batch.mark(1, ItemStatus::Failed, u"timed out"_s);
        batch.mark(3, ItemStatus::Failed, u"broken"_s);
        batch.mark(2, ItemStatus::Saved);
        QCOMPARE(batch.requeue_failed(), 2);
        // Apart from the attempt, this is a new item: waiting, with the note and the finishing
        // time gone.
        Item expected;
        expected.number = 1;
        expected.prompt = u"a"_s;
        expected.attempts = 1;
        QCOMPARE(batch.item(1), expected);
        // Item 3 is waiting as well; the one earlier in the list comes first.
        QCOMPARE(batch.next_waiting(), std::optional<Item>(expected));
        QCOMPARE(batch.item(2).status, ItemStatus::Saved);
        QCOMPARE(Batch::open(m_folder, fixed_clock).items(), batch.items());
    }

    // Make again: a finished item goes back to waiting with its images kept, and the next try's images take
    // names after them, also when the folder is opened afresh (a restart) or the user deleted a kept file.
    void make_again_keeps_the_files_data() {
        QTest::addColumn<ItemStatus>("status");
        QTest::addColumn<int>("kept");     // images saved by the first try
        QTest::addColumn<bool>("reopen");  // the folder is opened again between Make again and the new image
        QTest::addColumn<bool>("deleted"); // the user deleted the first kept image
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no image") << ItemStatus::NoImage << 0 << false << false
                                  << QStringList{u"001 - a cat.png"_s};
        // One image is kept, so the next is number 2; with two kept, in the row below, it is
        // number 3.
        QTest::newRow("saved") << ItemStatus::Saved << 1 << false << false
                               << QStringList{u"001 - a cat (2).png"_s};
        QTest::newRow("saved with two, after a restart")
            << ItemStatus::Saved << 2 << true << false << QStringList{u"001 - a cat (3).png"_s};
        // A failed try may have saved an image first, and that one counts like any other.
        QTest::newRow("failed after one of two images")
            << ItemStatus::Failed << 1 << true << false << QStringList{u"001 - a cat (2).png"_s};
        // The item still lists the deleted file, so its name isn't given out again although the
        // folder has room for it.
        QTest::newRow("kept image deleted")
            << ItemStatus::Saved << 1 << true << true << QStringList{u"001 - a cat (2).png"_s};
    }

    void make_again_keeps_the_files() {
        QFETCH(ItemStatus, status);
        QFETCH(int, kept);
        QFETCH(bool, reopen);
        QFETCH(bool, deleted);
        QFETCH(QStringList, expected);
        // Held in an optional so that emplace() can put a freshly opened batch in its place
        // halfway through.
        std::optional<Batch> batch = Batch::open(m_folder, fixed_clock);
        batch->add_prompts({u"a cat"_s, u"a dog"_s});
        batch->mark(1, ItemStatus::Generating);
        // With kept at 0 the list is empty and no image is saved.
        const QStringList first = batch->save_images(1, downloads(QStringList(kept, u"png"_s)));
        batch->mark(1, status, u"what ChatGPT said"_s);

        QCOMPARE(batch->make_again({1}), 1);
        Item waiting = batch->item(1);
        QCOMPARE(waiting.status, ItemStatus::Waiting);
        QCOMPARE(waiting.files, first);
        QCOMPARE(waiting.note, QString());
        QCOMPARE(waiting.finished, std::nullopt);
        // The first try still counts; the next mark as generating makes it 2.
        QCOMPARE(waiting.attempts, 1);
        QCOMPARE(batch->next_waiting()->number, 1); // ahead of item 2 in the queue
        if (deleted)
            QVERIFY(QFile::remove(QDir(m_folder).filePath(first.first())));
        if (reopen)
            batch.emplace(Batch::open(m_folder, fixed_clock));
        // Whether or not the folder was opened again, the item must be the same, files included.
        QCOMPARE(batch->item(1), waiting);

        batch->mark(1, ItemStatus::Generating);
        // The download is called image-1.png again, which is free because the first try's images
        // were moved away.
        QCOMPARE(batch->save_images(1, downloads({u"png"_s})), expected);
        QCOMPARE(batch->item(1).files, first + expected);
        QCOMPARE(batch->item(1).attempts, 2);
        // Leaves out the first name where the test deleted that file itself.
        for (const QString& name : first.mid(deleted ? 1 : 0))
            QVERIFY(QFileInfo::exists(QDir(m_folder).filePath(name)));
    }

    void make_again_leaves_unfinished_and_unknown_items() {
        Batch batch = Batch::open(m_folder, fixed_clock);
        batch.add_prompts({u"a"_s, u"b"_s, u"c"_s});
        batch.mark(2, ItemStatus::Generating);
        batch.mark(3, ItemStatus::Saved);
        const QList<Item> before = batch.items();
        QVERIFY(QFile::remove(state_file()));
        // Waiting, generating and unknown numbers are passed over without an error, unlike in
        // mark(), which throws for an unknown one.
        QCOMPARE(batch.make_again({1, 2, 7}), 0);
        QCOMPARE(batch.items(), before);
        QVERIFY(!QFileInfo::exists(state_file())); // nothing changed, nothing written

        // A number given twice sends its item back once and is counted once.
        QCOMPARE(batch.make_again({3, 3}), 1);
        QCOMPARE(Batch::open(m_folder, fixed_clock).item(3).status, ItemStatus::Waiting);
    }

    void next_waiting_and_counts_follow_the_queue() {
        Batch batch = Batch::open(m_folder, fixed_clock);
        QCOMPARE(batch.next_waiting(), std::nullopt);
        batch.add_prompts({u"a"_s, u"b"_s, u"c"_s, u"d"_s});
        batch.mark(1, ItemStatus::Saved);
        batch.mark(2, ItemStatus::Generating);
        batch.mark(4, ItemStatus::Failed);
        // Item 1 is saved, 2 is being made and 4 has failed, which leaves 3.
        QCOMPARE(batch.next_waiting()->number, 3);

        // The list has a fixed order and includes a status that no item has, with a count of 0.
        const QList<std::pair<ItemStatus, int>> expected = {{ItemStatus::Waiting, 1},
                                                            {ItemStatus::Generating, 1},
                                                            {ItemStatus::Saved, 1},
                                                            {ItemStatus::NoImage, 0},
                                                            {ItemStatus::Failed, 1}};
        QCOMPARE(batch.counts(), expected);
    }
};

// Runs without a GUI application. The moc output below needs the class above it, since Q_OBJECT
// stands in this .cpp file.
QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
