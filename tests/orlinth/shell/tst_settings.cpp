/*
 * Checks how settings are read from and written to a JSON file. Before each test or row, init
 * makes a new temporary folder and points the environment at it, so defaults and the default path
 * land there too. The loading tests write raw bytes, load them and compare the record with the
 * defaults plus the expected change. They also settle beforehand which warnings may be logged:
 * none for odd single values, exactly worded ones for a file that can't be used. The saving tests
 * compare bytes, load the result again and provoke failures.
 */
#include "orlinth/base/errors.h"
#include "orlinth/shell/settings.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orlinth;
using orlinth::testing::read_file;
using orlinth::testing::write_file;
using namespace Qt::StringLiterals;

namespace {} // namespace

class TestSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // An explicit file directly in the temporary folder, apart from the default path under
    // "roaming", so tests can tell the two apart.
    QString m_path;

    // Follows from USERPROFILE as init sets it. It depends on m_dir, so it may be called only once
    // init has run.
    QString default_main() const { return m_dir->filePath(u"profile/Pictures/Orlinth"_s); }

    // No warning at all may be logged from here on in this test.
    static void expect_no_warning() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

    // Must be called before the load that logs the warning. The path replaces "%1" in native form
    // and escaped, since its dots would otherwise match any character. The anchors \A and \z make
    // the pattern cover the whole message, and Qt Test fails the test if the message never comes.
    void expect_warning(const QString& text_pattern) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"\\A" +
                                                              text_pattern.arg(QRegularExpression::escape(
                                                                  QDir::toNativeSeparators(m_path))) +
                                                              u"\\z"));
    }

private Q_SLOTS:
    void init() {
        // Replacing the pointer deletes the folder of the previous test or row, so no settings
        // file carries over.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Every location inside the temporary folder: the defaults come from here, never the real profile.
        qputenv("APPDATA", QFile::encodeName(m_dir->filePath(u"roaming"_s)));
        qputenv("LOCALAPPDATA", QFile::encodeName(m_dir->filePath(u"local"_s)));
        qputenv("USERPROFILE", QFile::encodeName(m_dir->filePath(u"profile"_s)));
        m_path = m_dir->filePath(u"settings.json"_s);
    }

    void defaults_without_a_file() {
        expect_no_warning();
        const Settings settings = load_settings(m_path);
        QCOMPARE(settings.main_folder, default_main());
        QCOMPARE(settings.pause_seconds, 5);
        QCOMPARE(settings.timeout_minutes, 5);
        QCOMPARE(settings.last_batch_folder, QString());
        QCOMPARE(settings.window_geometry, QString());
        // A missing file must give the same record as a default-constructed one, with no warning,
        // as on a first start.
        QCOMPARE(settings, Settings());
    }

    // Each row is the file's whole text; the record must equal the defaults with the one field changed.
    void each_value_is_loaded_on_its_own_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");

        // A pause is held within 2 to 120 seconds, so 1 and -3 become 2, and 500 becomes 120.
        QTest::newRow("pause 1") << QByteArray(R"({"pause_seconds": 1})") << u"pause_seconds"_s
                                 << QVariant(2);
        QTest::newRow("pause 500") << QByteArray(R"({"pause_seconds": 500})") << u"pause_seconds"_s
                                   << QVariant(120);
        QTest::newRow("pause -3") << QByteArray(R"({"pause_seconds": -3})") << u"pause_seconds"_s
                                  << QVariant(2);
        // Fractions are cut off, not rounded: 7.9 gives 7, where rounding would give 8.
        QTest::newRow("pause 7.9") << QByteArray(R"({"pause_seconds": 7.9})") << u"pause_seconds"_s
                                   << QVariant(7);
        // Cutting off gives 1, which is below the lower limit, so the result is 2.
        QTest::newRow("pause 1.5") << QByteArray(R"({"pause_seconds": 1.5})") << u"pause_seconds"_s
                                   << QVariant(2);
        QTest::newRow("pause in range")
            << QByteArray(R"({"pause_seconds": 60})") << u"pause_seconds"_s << QVariant(60);
        // Too large for any integer type, so the limit has to be applied before a conversion to
        // int could overflow.
        QTest::newRow("pause huge") << QByteArray(R"({"pause_seconds": 99999999999999999999999})")
                                    << u"pause_seconds"_s << QVariant(120);
        // A double ends near 1.8e308. A number beyond it still counts as a number and goes to the
        // limit on its side, 120 here and 2 for the negative one, rather than making the file
        // unreadable.
        QTest::newRow("pause beyond a double")
            << QByteArray(R"({"pause_seconds": 1e400})") << u"pause_seconds"_s << QVariant(120);
        QTest::newRow("pause beyond a double, negative")
            << QByteArray(R"({"pause_seconds": -1e400})") << u"pause_seconds"_s << QVariant(2);
        // The same overflow written as 400 nines without an exponent; the upper limit for the
        // timeout is 30.
        QTest::newRow("timeout beyond a double, in digits")
            << QByteArray(R"({"timeout_minutes": )" + QByteArray(400, '9') + "}") << u"timeout_minutes"_s
            << QVariant(30);
        // A value of the wrong type is not converted. The text "10" gives the default 5, not 10,
        // and the same goes for true, null and a list.
        QTest::newRow("pause as text")
            << QByteArray(R"({"pause_seconds": "10"})") << u"pause_seconds"_s << QVariant(5);
        QTest::newRow("pause true") << QByteArray(R"({"pause_seconds": true})") << u"pause_seconds"_s
                                    << QVariant(5);
        QTest::newRow("pause null") << QByteArray(R"({"pause_seconds": null})") << u"pause_seconds"_s
                                    << QVariant(5);
        QTest::newRow("pause list") << QByteArray(R"({"pause_seconds": [10]})") << u"pause_seconds"_s
                                    << QVariant(5);
        // Cut off to 0 and then raised to the timeout's lower limit, 1.
        QTest::newRow("timeout 0.5") << QByteArray(R"({"timeout_minutes": 0.5})") << u"timeout_minutes"_s
                                     << QVariant(1);
        QTest::newRow("timeout 30.9")
            << QByteArray(R"({"timeout_minutes": 30.9})") << u"timeout_minutes"_s << QVariant(30);
        QTest::newRow("timeout false")
            << QByteArray(R"({"timeout_minutes": false})") << u"timeout_minutes"_s << QVariant(5);
        // An invalid QVariant stands for the default main folder. The row can't name it, because
        // Qt Test builds the rows before init makes the folder they run in.
        QTest::newRow("main folder of spaces")
            << QByteArray(R"({"main_folder": "   "})") << u"main_folder"_s << QVariant();
        QTest::newRow("main folder trimmed")
            << QByteArray("{\"main_folder\": \" \\t D:\\\\Bilder\\\\Zo\xC3\xAB\\u3000\\n\"}")
            << u"main_folder"_s << QVariant(u"D:\\Bilder\\Zo\u00eb"_s);
        QTest::newRow("main folder 42")
            << QByteArray(R"({"main_folder": 42})") << u"main_folder"_s << QVariant();
        // QVariant(QString()) is valid and holds an empty text, unlike the bare QVariant() of the
        // main folder rows.
        QTest::newRow("last batch missing")
            << QByteArray(R"({"pause_seconds": 5})") << u"last_batch_folder"_s << QVariant(QString());
        QTest::newRow("last batch kept") << QByteArray(R"({"last_batch_folder": "/b/001 cats"})")
                                         << u"last_batch_folder"_s << QVariant(u"/b/001 cats"_s);
        QTest::newRow("geometry 12") << QByteArray(R"({"window_geometry": 12})") << u"window_geometry"_s
                                     << QVariant(QString());
        QTest::newRow("geometry kept") << QByteArray(R"({"window_geometry": "AdnQywADAAA="})")
                                       << u"window_geometry"_s << QVariant(u"AdnQywADAAA="_s);
        QTest::newRow("lone surrogate as the replacement character")
            << QByteArray(R"({"last_batch_folder": "a\ud800b"})") << u"last_batch_folder"_s
            << QVariant(u"a\ufffdb"_s);
        // Trimming must leave U+001F and U+001C alone, although some definitions of white space
        // include them.
        QTest::newRow("information separators are no white space")
            << QByteArray(R"({"last_batch_folder": "\u001f/b\u001c"})") << u"last_batch_folder"_s
            << QVariant(u"\u001f/b\u001c"_s);
        // These three bytes inside a string are an ordinary character. At the very start of a file
        // they are a byte-order mark, which makes the file unreadable.
        QTest::newRow("a leading zero-width no-break space stays")
            << QByteArray("{\"last_batch_folder\": \"\xEF\xBB\xBF/b\"}") << u"last_batch_folder"_s
            << QVariant(u"\ufeff/b"_s);
        QTest::newRow("suffix kept, trimmed") << QByteArray(R"({"prompt_suffix": "  watercolour, 16:9 "})")
                                              << u"prompt_suffix"_s << QVariant(u"watercolour, 16:9"_s);
        QTest::newRow("suffix of the wrong type")
            << QByteArray(R"({"prompt_suffix": ["ink"]})") << u"prompt_suffix"_s << QVariant(QString());
        QTest::newRow("unknown key ignored")
            << QByteArray(R"({"colour": "red", "pause_seconds": 9})") << u"pause_seconds"_s << QVariant(9);
    }

    void each_value_is_loaded_on_its_own() {
        QFETCH(QByteArray, file);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        QVERIFY(write_file(m_path, file));
        // Values that are out of range, of the wrong type or unknown are put right silently; only
        // a file that can't be used as a whole deserves a warning.
        expect_no_warning();
        const Settings loaded = load_settings(m_path);

        // Starts from the defaults and changes one field, so the comparisons also show that a bad
        // value leaves its neighbours alone.
        Settings wanted;
        if (field == u"main_folder")
            wanted.main_folder = expected.isValid() ? expected.toString() : default_main();
        else if (field == u"pause_seconds")
            wanted.pause_seconds = expected.toInt();
        else if (field == u"timeout_minutes")
            wanted.timeout_minutes = expected.toInt();
        else if (field == u"last_batch_folder")
            wanted.last_batch_folder = expected.toString();
        else if (field == u"window_geometry")
            wanted.window_geometry = expected.toString();
        else if (field == u"prompt_suffix")
            wanted.prompt_suffix = expected.toString();
        // Compared field by field, so that a failure names the field that differs.
        QCOMPARE(loaded.main_folder, wanted.main_folder);
        QCOMPARE(loaded.pause_seconds, wanted.pause_seconds);
        QCOMPARE(loaded.timeout_minutes, wanted.timeout_minutes);
        QCOMPARE(loaded.last_batch_folder, wanted.last_batch_folder);
        QCOMPARE(loaded.window_geometry, wanted.window_geometry);
        QCOMPARE(loaded.prompt_suffix, wanted.prompt_suffix);
    }

    // The file as an older program wrote it, and as a newer one may: each reads with what it holds.
    void files_of_other_versions_read_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("suffix");
        const QByteArray older =
            "{\n  \"main_folder\": \"/p\",\n  \"pause_seconds\": 9,\n  \"timeout_minutes\": 3,\n"
            "  \"last_batch_folder\": \"/p/b\",\n  \"window_geometry\": \"AA==\"\n}";
        // A missing key is no error: the suffix is empty and the other five values still count.
        QTest::newRow("older, without the suffix") << older << QString();
        // Unknown members are skipped whatever their type, here a text and a nested object.
        QTest::newRow("newer, with members of its own")
            << QByteArray(
                   R"({"main_folder": "/p", "pause_seconds": 9, "timeout_minutes": 3, )"
                   R"("last_batch_folder": "/p/b", "window_geometry": "AA==", "prompt_suffix": "ink", )"
                   R"("prompt_prefix": "a photo of", "theme": {"dark": true}})")
            << u"ink"_s;
    }

    void files_of_other_versions_read() {
        QFETCH(QByteArray, file);
        QFETCH(QString, suffix);
        QVERIFY(write_file(m_path, file));
        expect_no_warning();
        const Settings loaded = load_settings(m_path);
        QCOMPARE(loaded.main_folder, u"/p"_s);
        QCOMPARE(loaded.pause_seconds, 9);
        QCOMPARE(loaded.timeout_minutes, 3);
        QCOMPARE(loaded.last_batch_folder, u"/p/b"_s);
        QCOMPARE(loaded.window_geometry, u"AA=="_s);
        QCOMPARE(loaded.prompt_suffix, suffix);
    }

    // A file the reader cannot use gives all the defaults and one warning; "%1" stands for the path.
    void a_bad_file_gives_the_defaults_and_a_warning_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("warning");
        // The reason in brackets may be any text except an empty one, so its wording can change
        // without breaking the rows.
        const QString unreadable = u"Couldn't read %1 \\(.+\\); using default settings"_s;
        const QString not_object = u"%1 isn't a settings object; using default settings"_s;
        // An empty file is not valid JSON, so it warns, unlike a missing file.
        QTest::newRow("empty") << QByteArray() << unreadable;
        QTest::newRow("not JSON") << QByteArray("pause_seconds = 9") << unreadable;
        // The closing brace is missing. The complete pair before it is not rescued: the pause is
        // 5, not 9.
        QTest::newRow("cut short") << QByteArray(R"({"pause_seconds": 9)") << unreadable;
        // \xEB is a Latin-1 letter and invalid as UTF-8 before a quote. The whole file is refused
        // instead of the one character being replaced.
        QTest::newRow("not UTF-8") << QByteArray("{\"main_folder\": \"Zo\xEB\", \"pause_seconds\": 9}")
                                   << unreadable;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"pause_seconds\": 9}") << unreadable;
        // 100 lists inside one another are well-formed JSON but deeper than the reader accepts,
        // even under a key it would ignore.
        QTest::newRow("nested too deep")
            << QByteArray(R"({"pause_seconds": 9, "x": )" + QByteArray(100, '[') + QByteArray(100, ']') + "}")
            << unreadable;
        // From here on the JSON is valid but its top level is no object, which gets the other
        // warning.
        QTest::newRow("a list") << QByteArray(R"([{"pause_seconds": 9}])") << not_object;
        QTest::newRow("a number") << QByteArray("9") << not_object;
        QTest::newRow("a string") << QByteArray(R"("pause_seconds")") << not_object;
        QTest::newRow("null") << QByteArray("null") << not_object;
    }

    void a_bad_file_gives_the_defaults_and_a_warning() {
        QFETCH(QByteArray, file);
        QFETCH(QString, warning);
        QVERIFY(write_file(m_path, file));
        expect_warning(warning);
        QCOMPARE(load_settings(m_path), Settings());
    }

    void an_unreadable_file_gives_the_defaults_and_a_warning() {
        QVERIFY(QDir().mkpath(m_path)); // a folder where the file should be
        // The same warning as for broken JSON, as both mean that the content couldn't be had.
        expect_warning(u"Couldn't read %1 \\(.+\\); using default settings"_s);
        QCOMPARE(load_settings(m_path), Settings());
    }

    void the_file_has_the_exact_layout() {
        Settings settings;
        settings.main_folder = u"D:\\Bilder\\Zo\u00eb \"neu\" \u732b"_s;
        settings.pause_seconds = 7;
        settings.timeout_minutes = 12;
        settings.last_batch_folder = u"D:/Bilder/2026-09-27 cats"_s;
        settings.window_geometry = u"AdnQywADAAA="_s;
        settings.prompt_suffix = u"aquarelle, 16:9"_s;
        save_settings(settings, m_path);

        // Fixes the order of the keys, the indent of two spaces and the end of the file without a
        // line break.
        const QByteArray expected =
            "{\n"
            "  \"main_folder\": \"D:\\\\Bilder\\\\Zo\xC3\xAB \\\"neu\\\" \xE7\x8C\xAB\",\n"
            "  \"pause_seconds\": 7,\n"
            "  \"timeout_minutes\": 12,\n"
            "  \"last_batch_folder\": \"D:/Bilder/2026-09-27 cats\",\n"
            "  \"window_geometry\": \"AdnQywADAAA=\",\n"
            "  \"prompt_suffix\": \"aquarelle, 16:9\"\n"
            "}";
        QCOMPARE(read_file(m_path), expected);
        // Hidden files are listed too, so a temporary file left behind under any name would show.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"settings.json"_s});
        QCOMPARE(load_settings(m_path), settings);
    }

    void an_extra_key_is_gone_after_the_next_save() {
        // Saving writes the known fields only and doesn't merge with what the file held before.
        QVERIFY(write_file(m_path, R"({"window_geometry": "AA==", "colour": "red", "pause_seconds": 9})"));
        Settings settings = load_settings(m_path);
        QCOMPARE(settings.pause_seconds, 9);
        QCOMPARE(settings.window_geometry, u"AA=="_s);
        save_settings(settings, m_path);
        const QByteArray text = read_file(m_path);
        QVERIFY(!text.contains("colour"));
        // The input has window_geometry first and no main_folder; the saved order is fixed and
        // doesn't follow the file that was read.
        QVERIFY(text.indexOf("main_folder") < text.indexOf("pause_seconds"));
        QCOMPARE(load_settings(m_path), settings);
    }

    void the_default_path_is_the_roaming_folder() {
        Settings settings;
        settings.last_batch_folder = u"somewhere"_s;
        save_settings(settings); // creates roaming/Orlinth on the way
        const QString expected_path = m_dir->filePath(u"roaming/Orlinth/settings.json"_s);
        QVERIFY(QFile::exists(expected_path));
        QCOMPARE(load_settings().last_batch_folder, u"somewhere"_s);
        // An empty path means the default location, the same as no argument.
        QCOMPARE(load_settings(QString()).last_batch_folder, u"somewhere"_s);
    }

    void a_failed_save_raises_and_keeps_the_old_file() {
        save_settings(Settings(), m_path);
        const QByteArray before = read_file(m_path);
        // The folder "settings.json.tmp" stands where the temporary file must go.
        QVERIFY(QDir().mkpath(m_path + u".tmp"_s));
        Settings changed;
        changed.pause_seconds = 60;
        QVERIFY_THROWS_EXCEPTION(IoError, save_settings(changed, m_path));
        QCOMPARE(read_file(m_path), before);

        // A file can't hold "settings.json", so here the step that fails is creating the folder.
        QVERIFY(write_file(m_dir->filePath(u"blocker"_s), "a file where a folder should be"));
        QVERIFY_THROWS_EXCEPTION(IoError,
                                 save_settings(changed, m_dir->filePath(u"blocker/settings.json"_s)));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
