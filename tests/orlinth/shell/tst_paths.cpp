/*
 * Runs the path functions and the Chrome search against temporary folders, so that the real
 * profile plays no part. The process environment is the shared state: init clears it before each
 * test or data row, the test sets what it needs, and then the functions are called and their
 * results compared. Qt Test takes the rows from the function of the same name ending in "_data".
 * Most tests share one root folder, while the Chrome search builds its own tree for each row.
 */
#include "orlinth/shell/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>

using namespace orlinth;
using namespace Qt::StringLiterals;

// Every location is worked out from these variables (and HOME for the user's home folder on this system).
static const char* const VARIABLES[] = {"APPDATA", "LOCALAPPDATA", "USERPROFILE", "PROGRAMFILES",
                                        "PROGRAMFILES(X86)"};

class TestPaths : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // Read once in initTestCase, because init overwrites HOME before each row; cleanupTestCase
    // puts it back.
    QByteArray m_saved_home;

    // No test creates this folder, and nothing_is_created relies on that: if it exists there, one
    // of the path functions made it.
    QString home() const { return m_root.filePath(QStringLiteral("home")); }

    // "{root}" in a test row stands for the temporary folder, so rows can name paths inside it.
    QString expand(const QString& text) const {
        // QString::replace changes the string in place, so it needs a copy of the const argument.
        QString result = text;
        return result.replace(QStringLiteral("{root}"), m_root.path());
    }

    // Rows give variables as "NAME=value"; "NAME=" sets it to the empty text.
    void apply(const QStringList& environment) const {
        for (const QString& entry : environment) {
            // The split is at the first "=", so a value may hold more of them. In
            // "APPDATA={root}/roaming" it is at 7: the name is the first 7 characters and the
            // value starts at 8. For "APPDATA=" the value is empty.
            const auto equals = entry.indexOf(u'=');
            // Turns down both an entry without "=" (-1) and one without a name (0). QVERIFY leaves
            // only this helper, so the calling test goes on, though it is marked as failed.
            QVERIFY(equals > 0);
            qputenv(entry.left(equals).toLatin1().constData(), expand(entry.mid(equals + 1)).toUtf8());
        }
    }

    void make_file(const QString& path) const {
        // Opening a file for writing doesn't create its parent folders, so they come first. The
        // file stays empty and is closed when it goes out of scope.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

private Q_SLOTS:
    void initTestCase() {
        // A failure in initTestCase keeps Qt Test from running the tests at all, so none of them
        // works with a root that doesn't exist.
        QVERIFY(m_root.isValid());
        m_saved_home = qgetenv("HOME");
    }

    void init() {
        // Rows set variables without undoing it, and the machine may have values of its own;
        // either would change the result of a row that expects the fallback.
        for (const char* name : VARIABLES)
            qunsetenv(name);
        qputenv("HOME", QFile::encodeName(home()));
    }

    void cleanupTestCase() { qputenv("HOME", m_saved_home); }

    void locations_follow_the_environment_data() {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("expected");

        // A named list gives the column its exact type, which QTest checks against addColumn.
        const QStringList none;
        QTest::newRow("settings, nothing set")
            << none << u"settings_path"_s << u"{root}/home/AppData/Roaming/Orlinth/settings.json"_s;
        // A variable set to the empty text counts as unset. Taken literally, it would give
        // "/Orlinth/settings.json".
        QTest::newRow("settings, APPDATA empty") << QStringList{u"APPDATA="_s} << u"settings_path"_s
                                                 << u"{root}/home/AppData/Roaming/Orlinth/settings.json"_s;
        QTest::newRow("settings, APPDATA set")
            << QStringList{u"APPDATA={root}/roaming"_s} << u"settings_path"_s
            << u"{root}/roaming/Orlinth/settings.json"_s;
        QTest::newRow("local, nothing set")
            << none << u"local_dir"_s << u"{root}/home/AppData/Local/Orlinth"_s;
        QTest::newRow("helper, nothing set")
            << none << u"helper_dir"_s << u"{root}/home/AppData/Local/Orlinth/chrome-helper"_s;
        QTest::newRow("logs, nothing set")
            << none << u"logs_dir"_s << u"{root}/home/AppData/Local/Orlinth/logs"_s;
        QTest::newRow("local, LOCALAPPDATA empty")
            << QStringList{u"LOCALAPPDATA="_s} << u"local_dir"_s << u"{root}/home/AppData/Local/Orlinth"_s;
        // The slash at the end of the value must not show up as a double slash in the result.
        QTest::newRow("helper, LOCALAPPDATA set")
            << QStringList{u"LOCALAPPDATA={root}/local/"_s} << u"helper_dir"_s
            << u"{root}/local/Orlinth/chrome-helper"_s;
        QTest::newRow("logs, LOCALAPPDATA set")
            << QStringList{u"LOCALAPPDATA={root}/local"_s} << u"logs_dir"_s << u"{root}/local/Orlinth/logs"_s;
        // Only settings follow APPDATA here; the logs stay under the local folder even when the
        // roaming one is moved.
        QTest::newRow("logs ignore APPDATA") << QStringList{u"APPDATA={root}/roaming"_s} << u"logs_dir"_s
                                             << u"{root}/home/AppData/Local/Orlinth/logs"_s;
        QTest::newRow("pictures, nothing set") << none << u"pictures_dir"_s << u"{root}/home/Pictures"_s;
        QTest::newRow("pictures, USERPROFILE set") << QStringList{u"USERPROFILE={root}/profile"_s}
                                                   << u"pictures_dir"_s << u"{root}/profile/Pictures"_s;
        QTest::newRow("pictures, USERPROFILE empty")
            << QStringList{u"USERPROFILE="_s} << u"pictures_dir"_s << u"{root}/home/Pictures"_s;
        QTest::newRow("main folder, nothing set")
            << none << u"default_main_folder"_s << u"{root}/home/Pictures/Orlinth"_s;
        QTest::newRow("main folder, USERPROFILE set")
            << QStringList{u"USERPROFILE={root}/profile"_s} << u"default_main_folder"_s
            << u"{root}/profile/Pictures/Orlinth"_s;
    }

    void locations_follow_the_environment() {
        QFETCH(QStringList, environment);
        QFETCH(QString, location);
        QFETCH(QString, expected);
        // Rows are plain data and name the function as text. A name missing from this map makes
        // at() throw, so a misspelt row can't pass unnoticed.
        const std::map<QString, std::function<QString()>> locations = {
            {QStringLiteral("settings_path"), &settings_path},
            {QStringLiteral("local_dir"), &local_dir},
            {QStringLiteral("helper_dir"), &helper_dir},
            {QStringLiteral("logs_dir"), &logs_dir},
            {QStringLiteral("pictures_dir"), &pictures_dir},
            {QStringLiteral("default_main_folder"), &default_main_folder},
        };
        apply(environment);
        QCOMPARE(locations.at(location)(), expand(expected));
    }

    void a_changed_environment_shows_at_the_next_call() {
        // Three calls in one process with three different answers: a path cached at the first call
        // would fail the second comparison.
        qputenv("APPDATA", QFile::encodeName(m_root.filePath(QStringLiteral("first"))));
        QCOMPARE(settings_path(), m_root.filePath(QStringLiteral("first/Orlinth/settings.json")));
        qputenv("APPDATA", QFile::encodeName(m_root.filePath(QStringLiteral("second"))));
        QCOMPARE(settings_path(), m_root.filePath(QStringLiteral("second/Orlinth/settings.json")));
        qunsetenv("APPDATA");
        QCOMPARE(settings_path(), home() + QStringLiteral("/AppData/Roaming/Orlinth/settings.json"));
    }

    void nothing_is_created() {
        qputenv("LOCALAPPDATA", QFile::encodeName(m_root.filePath(QStringLiteral("untouched"))));
        (void)settings_path();
        (void)logs_dir();
        (void)helper_dir();
        (void)default_main_folder();
        // Both places need a look. Logs and helper hang from LOCALAPPDATA, while settings and main
        // folder fall back to home, as init left APPDATA and USERPROFILE unset.
        QVERIFY(!QFileInfo::exists(m_root.filePath(QStringLiteral("untouched"))));
        QVERIFY(!QFileInfo::exists(home()));
    }

    void the_installed_files_are_looked_for_beside_the_executable_only() {
        // This test's own folder in the build tree holds neither "assets" nor "extension", and the source
        // tree is never a fallback: a program built elsewhere must not find that machine's files.
        const QString here = QCoreApplication::applicationDirPath();
        QCOMPARE(installation_dir(), here);
        QCOMPARE(asset_path(QStringLiteral("icon.ico")), here + QStringLiteral("/assets/icon.ico"));
        QCOMPARE(extension_dir(), here + QStringLiteral("/extension"));
    }

    // Each row installs chrome.exe (a file, or a folder of that name where marked "dir:") under the
    // listed bases, each base being "{root}/<VARIABLE>"; the variables listed are set, the others not.
    void find_chrome_data() {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("expected");

        const QStringList all = {u"PROGRAMFILES={root}/pf"_s, u"PROGRAMFILES(X86)={root}/pf86"_s,
                                 u"LOCALAPPDATA={root}/local"_s};
        QTest::newRow("none installed") << all << QStringList{} << QString();
        // Chrome is there under pf, but with no variable pointing to it the search must come back
        // empty.
        QTest::newRow("nothing set") << QStringList{} << QStringList{u"{root}/pf"_s} << QString();
        // The order in the list is only the order of installing. pf86 is made first and pf still
        // wins, so the search order decides.
        QTest::newRow("program files first")
            << all << QStringList{u"{root}/pf86"_s, u"{root}/pf"_s, u"{root}/local"_s} << u"{root}/pf"_s;
        QTest::newRow("then program files (x86)")
            << all << QStringList{u"{root}/pf86"_s, u"{root}/local"_s} << u"{root}/pf86"_s;
        QTest::newRow("then per-user") << all << QStringList{u"{root}/local"_s} << u"{root}/local"_s;
        // A folder at the right path isn't a program; the search has to pass over it and go on to
        // the next base.
        QTest::newRow("a folder named chrome.exe")
            << all << QStringList{u"dir:{root}/pf"_s, u"{root}/local"_s} << u"{root}/local"_s;
        QTest::newRow("empty variable skipped")
            << QStringList{u"PROGRAMFILES="_s, u"PROGRAMFILES(X86)={root}/pf86"_s}
            << QStringList{u"{root}/pf86"_s} << u"{root}/pf86"_s;
    }

    void find_chrome() {
        QFETCH(QStringList, environment);
        QFETCH(QStringList, installed);
        QFETCH(QString, expected);
        QTemporaryDir scratch; // a fresh tree per row, so no row sees another's files
        QVERIFY(scratch.isValid());
        // The text is taken by value so that it can be changed. Paths go into this row's scratch
        // folder, which is why expand and apply, tied to m_root, aren't used.
        const auto place = [&scratch](QString text) {
            return text.replace(QStringLiteral("{root}"), scratch.path());
        };
        for (const QString& entry : environment) {
            const auto equals = entry.indexOf(u'=');
            qputenv(entry.left(equals).toLatin1().constData(), place(entry.mid(equals + 1)).toUtf8());
        }
        const QString tail = QStringLiteral("/Google/Chrome/Application/chrome.exe");
        for (QString base : installed) {
            // mid(4) drops "dir:", and mkpath then makes the whole tail as folders, chrome.exe
            // included.
            if (base.startsWith(QStringLiteral("dir:")))
                QVERIFY(QDir().mkpath(place(base.mid(4)) + tail));
            else
                make_file(place(base) + tail);
        }
        // The qualified name is needed: inside the class, plain find_chrome means this test
        // method.
        const auto found = orlinth::find_chrome();
        // An empty expected text stands for "nothing found". On failure each branch shows the path
        // that came back, or "(none)".
        if (expected.isEmpty())
            QVERIFY2(!found, qPrintable(found.value_or(QString())));
        else
            QCOMPARE(found.value_or(QStringLiteral("(none)")), place(expected) + tail);
    }
};

// Creates a QCoreApplication without a GUI, which applicationDirPath needs.
QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
