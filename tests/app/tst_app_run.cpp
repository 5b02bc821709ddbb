// The real program, started as a user starts it, in a profile of its own (HOME, APPDATA, LOCALAPPDATA,
// USERPROFILE and TMPDIR in a temporary folder), under an X server with a window manager, and looked at from
// outside: its log, its files, its windows, its exit status. Runs under xvfb-run (see CMakeLists.txt); it
// listens on the helper's port, so no other test that uses the port runs beside it.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int START_MS = 20000; // a loaded machine may take this long to bring the program up
const QString STARTED = QStringLiteral("INFO [main] orlinth.app: Orlinth started");

QString read_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs a tool (xdotool, wmctrl) and gives its output; empty when it failed.
QString run_tool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(15000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The visible top-level windows of a process, as X window ids. Without --all, xdotool matches windows that
// meet any one of the criteria, so every named window of the display would come back.
QStringList windows_of(qint64 pid) {
    return run_tool(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
                     QStringLiteral(".")})
        .split(u'\n', Qt::SkipEmptyParts);
}

QString window_title(const QString& window) {
    return run_tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window});
}

// A snapshot of a folder's files: names, sizes and times.
QStringList listing(const QString& folder) {
    QStringList entries;
    const QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        entries << info.fileName() + u' ' + QString::number(info.size()) + u' ' +
                       QString::number(info.lastModified().toMSecsSinceEpoch());
    return entries;
}

// One user's folders, all in a temporary folder.
class Profile {
public:
    Profile() {
        for (const char* name : {"home", "roaming", "local", "tmp", "runtime"})
            QDir().mkpath(m_dir.filePath(QString::fromLatin1(name)));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString local_app_data() const { return m_local.isEmpty() ? path(QStringLiteral("local")) : m_local; }
    // Points LOCALAPPDATA elsewhere (somewhere that cannot be created, for one).
    void set_local_app_data(const QString& folder) { m_local = folder; }

    QString orlinth_dir() const { return local_app_data() + QStringLiteral("/Orlinth"); }
    QString log_file() const { return orlinth_dir() + QStringLiteral("/logs/orlinth.log"); }
    QString log() const { return read_text(log_file()); }
    QString lock_file() const { return orlinth_dir() + QStringLiteral("/app.lock"); }
    QString helper_copy() const { return orlinth_dir() + QStringLiteral("/chrome-helper"); }
    QString settings_file() const { return path(QStringLiteral("roaming/Orlinth/settings.json")); }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        environment.insert(QStringLiteral("USERPROFILE"), path(QStringLiteral("home")));
        environment.insert(QStringLiteral("APPDATA"), path(QStringLiteral("roaming")));
        environment.insert(QStringLiteral("LOCALAPPDATA"), local_app_data());
        environment.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM")); // the real X server, as a user has
        return environment;
    }

private:
    QTemporaryDir m_dir;
    QString m_local;
};

} // namespace

class TestAppRun : public QObject {
    Q_OBJECT

private:
    QProcess m_window_manager;
    QTemporaryDir m_install; // the program as `cmake --install` lays it out

    std::unique_ptr<QProcess> start(const Profile& profile,
                                    const QString& program = QStringLiteral(ORLINTH_EXE)) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(profile.environment());
        process->setWorkingDirectory(profile.path(QStringLiteral("home")));
        process->start(program, {});
        if (!process->waitForStarted())
            qWarning() << "couldn't start" << program << process->errorString();
        return process;
    }

    // Ends a program that is still running. Later tests look only at what came before.
    static void end(QProcess& process) {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished();
    }

    // A copy of the installed program without one of its folders.
    QString installed_copy_without(const QString& folder, const QString& into) {
        const QDir source(m_install.path());
        for (const QString& name : source.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (name == folder)
                continue;
            const QString from = source.filePath(name);
            const QString to = QDir(into).filePath(name);
            if (QFileInfo(from).isDir()) {
                QDir().mkpath(to);
                for (const QString& file : QDir(from).entryList(QDir::Files))
                    QFile::copy(QDir(from).filePath(file), QDir(to).filePath(file));
            } else {
                QFile::copy(from, to);
            }
        }
        return QDir(into).filePath(QStringLiteral("orlinth"));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under an X server: xvfb-run -a tst_app_run");
        m_window_manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY2(m_window_manager.waitForStarted(), "openbox is missing: scripts/install-deps.sh test");
        // A loaded machine starts it slowly, and it can give up at once when the display is slow to answer;
        // it is started again until it answers.
        const auto window_manager_up = [this]() {
            if (m_window_manager.state() == QProcess::NotRunning)
                m_window_manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            return !run_tool(QStringLiteral("wmctrl"), {QStringLiteral("-m")}).isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(window_manager_up(), 60000);

        QVERIFY(m_install.isValid());
        QCOMPARE(QProcess::execute(QStringLiteral(CMAKE_COMMAND),
                                   {QStringLiteral("--install"), QStringLiteral(BUILD_DIR),
                                    QStringLiteral("--prefix"), m_install.path()}),
                 0);
    }

    void cleanupTestCase() {
        m_window_manager.terminate();
        if (!m_window_manager.waitForFinished(5000)) {
            m_window_manager.kill();
            m_window_manager.waitForFinished();
        }
    }

    // The first start copies the helper, listens, and says it started, in that order; closing the window
    // ends the program cleanly.
    void first_start() {
        Profile profile;
        auto program = start(profile);
        QTRY_VERIFY_WITH_TIMEOUT(profile.log().contains(STARTED), START_MS);
        const QString log = profile.log();
        const QString helper = QDir::toNativeSeparators(profile.helper_copy());
        const qsizetype copied =
            log.indexOf(u"INFO [main] orlinth.app: Copied the Chrome helper to " + helper);
        const qsizetype listening = log.indexOf(
            QStringLiteral("INFO [main] orlinth.app: Listening for the Chrome helper on port 47816"));
        QVERIFY2(copied >= 0 && listening > copied && log.indexOf(STARTED) > listening, qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("Chrome helper: ")), qPrintable(log)); // no state change
        QVERIFY(QFile::exists(profile.helper_copy() + QStringLiteral("/manifest.json")));
        QVERIFY(QFile::exists(profile.lock_file()));

        // Closed as a user closes it: the window manager asks the window to close.
        QStringList windows;
        QTRY_VERIFY_WITH_TIMEOUT(!(windows = windows_of(program->processId())).isEmpty(), START_MS);
        QCOMPARE(windows.size(), 1);
        QCOMPARE(QProcess::execute(QStringLiteral("wmctrl"),
                                   {QStringLiteral("-i"), QStringLiteral("-c"), windows.first()}),
                 0);
        QVERIFY(program->waitForFinished(START_MS));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        const QStringList lines = profile.log().split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.last().endsWith(QStringLiteral("INFO [main] orlinth.app: Orlinth closed")),
                 qPrintable(profile.log()));
        QVERIFY(!QFile::exists(profile.lock_file()));
    }

    void second_start_is_turned_away() {
        Profile profile;
        auto first = start(profile);
        QTRY_VERIFY_WITH_TIMEOUT(profile.log().contains(STARTED), START_MS);
        const QString log = profile.log();
        const QStringList helper = listing(profile.helper_copy());

        auto second = start(profile);
        QStringList boxes;
        QTRY_VERIFY_WITH_TIMEOUT(!(boxes = windows_of(second->processId())).isEmpty(), START_MS);
        QCOMPARE(window_title(boxes.last()), QStringLiteral("Orlinth"));
        QCOMPARE(second->state(), QProcess::Running); // it waits for the user

        // A real key press, to the box once it has the focus (the first copy's window may still hold it).
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                   {QStringLiteral("windowactivate"), QStringLiteral("--sync"), boxes.last(),
                                    QStringLiteral("windowfocus"), QStringLiteral("--sync"), boxes.last(),
                                    QStringLiteral("key"), QStringLiteral("Return")}),
                 0);
        QVERIFY(second->waitForFinished(1000 + 500)); // within a second, and the tool's own time
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);

        QCOMPARE(profile.log(), log);
        QCOMPARE(listing(profile.helper_copy()), helper);
        QCOMPARE(first->state(), QProcess::Running);
        end(*first);
    }

    void lock_of_a_killed_copy_is_taken_over() {
        Profile profile;
        auto first = start(profile);
        QTRY_VERIFY_WITH_TIMEOUT(profile.log().contains(STARTED), START_MS);
        first->kill(); // SIGKILL: nothing is tidied up
        QVERIFY(first->waitForFinished());
        QVERIFY(QFile::exists(profile.lock_file()));

        auto second = start(profile);
        QTRY_VERIFY_WITH_TIMEOUT(profile.log().count(STARTED) == 2, START_MS);
        QTRY_COMPARE_WITH_TIMEOUT(windows_of(second->processId()).size(), 1, START_MS); // the window, no box
        end(*second);
    }

    void port_in_use() {
        QTcpServer other;
        QVERIFY2(other.listen(QHostAddress::LocalHost, 47816), "port 47816 is taken already");
        Profile profile;
        auto program = start(profile);
        QTRY_VERIFY_WITH_TIMEOUT(profile.log().contains(STARTED), START_MS);
        const QString log = profile.log();
        const qsizetype state =
            log.indexOf(QStringLiteral("INFO [main] orlinth.app: Chrome helper: port in use"));
        const qsizetype warning = log.indexOf(QStringLiteral(
            "WARNING [main] orlinth.app: Port 47816 is in use, so the Chrome helper can't link"));
        QVERIFY2(state >= 0 && warning > state && log.indexOf(STARTED) > warning, qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("Listening for the Chrome helper")));
        QTRY_VERIFY_WITH_TIMEOUT(!windows_of(program->processId()).isEmpty(), START_MS); // the window opens
        end(*program);
    }

    void current_helper_copy_is_left_alone() {
        Profile profile;
        auto first = start(profile);
        QTRY_VERIFY_WITH_TIMEOUT(profile.log().contains(STARTED), START_MS);
        end(*first);
        const QStringList helper = listing(profile.helper_copy());

        auto second = start(profile);
        QTRY_VERIFY_WITH_TIMEOUT(profile.log().count(STARTED) == 2, START_MS);
        QCOMPARE(profile.log().count(QStringLiteral("Copied the Chrome helper")), 1);
        QCOMPARE(listing(profile.helper_copy()), helper);
        end(*second);
    }

    // The helper's copy lies in the user's folder, where anything may have changed it: the program starts
    // all the same, puts its own helper back and keeps the link key.
    void a_foreign_manifest_in_the_helper_copy_data() {
        QTest::addColumn<QByteArray>("manifest");
        QTest::newRow("nested a hundred thousand deep")
            << "{\"version\": \"1\", \"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
        QTest::newRow("a numeric version") << QByteArray(R"({"version": 12})");
    }
    void a_foreign_manifest_in_the_helper_copy() {
        QFETCH(QByteArray, manifest);
        const auto read = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        Profile profile;
        auto first = start(profile);
        QTRY_VERIFY_WITH_TIMEOUT(profile.log().contains(STARTED), START_MS);
        end(*first);
        const QByteArray key = read(profile.helper_copy() + QStringLiteral("/link-key"));
        QCOMPARE(key.size(), 64);
        QFile foreign(profile.helper_copy() + QStringLiteral("/manifest.json"));
        QVERIFY(foreign.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(foreign.write(manifest), manifest.size());
        foreign.close();

        auto second = start(profile);
        QTRY_VERIFY_WITH_TIMEOUT(profile.log().count(STARTED) == 2, START_MS);
        QCOMPARE(profile.log().count(QStringLiteral("Copied the Chrome helper")), 2);
        QVERIFY(read(profile.helper_copy() + QStringLiteral("/manifest.json")) != manifest);
        QCOMPARE(read(profile.helper_copy() + QStringLiteral("/link-key")), key);
        QCOMPARE(second->state(), QProcess::Running);
        end(*second);
    }

    // The installed program takes the helper from the extension/ folder beside it.
    void installed_program_copies_its_own_helper() {
        const QString marker = m_install.filePath(QStringLiteral("extension/installed-marker.txt"));
        QFile file(marker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        Profile profile;
        auto program = start(profile, m_install.filePath(QStringLiteral("orlinth")));
        QTRY_VERIFY_WITH_TIMEOUT(profile.log().contains(STARTED), START_MS);
        QFile::remove(marker);
        QVERIFY2(QFile::exists(profile.helper_copy() + QStringLiteral("/installed-marker.txt")),
                 qPrintable(profile.log()));
        end(*program);
    }

    // Each is logged: a missing helper as a warning, a missing icon as a note.
    void missing_installed_folder_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("warning");
        QTest::newRow("extension") << QStringLiteral("extension")
                                   << QStringLiteral(
                                          "WARNING [main] orlinth.app: Couldn't copy the Chrome helper to ");
        QTest::newRow("assets") << QStringLiteral("assets")
                                << QStringLiteral("INFO [main] orlinth.app: The icon ");
    }

    void missing_installed_folder() {
        QFETCH(QString, folder);
        QFETCH(QString, warning);
        Profile profile;
        const QString program_file = installed_copy_without(folder, profile.path(QStringLiteral("program")));
        auto program = start(profile, program_file);
        QTRY_VERIFY_WITH_TIMEOUT(profile.log().contains(STARTED), START_MS);
        QVERIFY2(profile.log().contains(warning), qPrintable(profile.log()));
        end(*program);
    }

    // Whatever is wrong in the profile, the program starts and says what it met.
    void bad_profile_data() {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("said");
        QTest::newRow("garbage settings")
            << QStringLiteral("settings")
            << QStringLiteral("WARNING [main] orlinth.settings: Couldn't read ");
        QTest::newRow("lock file is a folder")
            << QStringLiteral("lock folder")
            << QStringLiteral("WARNING [main] orlinth.app: Running without the single-instance lock: ");
        QTest::newRow("local folder cannot be made")
            << QStringLiteral("local")
            << QStringLiteral("Running without a log file: Couldn't create the folder");
    }

    void bad_profile() {
        QFETCH(QString, trouble);
        QFETCH(QString, said);
        Profile profile;
        if (trouble == u"settings") {
            QVERIFY(QDir().mkpath(profile.path(QStringLiteral("roaming/Orlinth"))));
            QFile settings(profile.settings_file());
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("{\"pause_seconds\": 5, \x01\xff garbage");
        } else if (trouble == u"lock folder") {
            QVERIFY(QDir().mkpath(profile.lock_file()));
        } else {
            // A file where the folder's parent should be: no one, an administrator neither, can make it.
            QFile blocker(profile.path(QStringLiteral("blocker")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            profile.set_local_app_data(profile.path(QStringLiteral("blocker/local")));
        }
        auto program = start(profile);
        if (trouble == u"local") {
            // No log can be made: what it met goes to the standard error stream.
            QString output;
            QTRY_VERIFY_WITH_TIMEOUT((output += QString::fromUtf8(program->readAllStandardError()))
                                         .contains(QStringLiteral("Orlinth started")),
                                     START_MS);
            QVERIFY2(output.contains(said), qPrintable(output));
            QVERIFY2(output.contains(QStringLiteral("Running without the single-instance lock")),
                     qPrintable(output));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(profile.log().contains(STARTED), START_MS);
            QVERIFY2(profile.log().contains(said), qPrintable(profile.log()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!windows_of(program->processId()).isEmpty(), START_MS); // the window opens
        QCOMPARE(program->state(), QProcess::Running);
        end(*program);
    }

    // The test build's slot throws once the event loop runs: the error is logged, the program goes on.
    void exception_from_a_slot() {
        Profile profile;
        auto program = start(profile, QStringLiteral(ORLINTH_THROWING_EXE));
        const QString still_running =
            QStringLiteral("INFO [main] orlinth.test: Still running after the error");
        QTRY_VERIFY_WITH_TIMEOUT(profile.log().contains(still_running), START_MS);
        const QString log = profile.log();
        static const QRegularExpression entry(
            QStringLiteral(R"(CRITICAL \[main\] orlinth\.app: Unexpected error\n)"
                           R"(std::runtime_error: thrown by a slot of the test build\n)"
                           R"(While handling Timer for \S+\n)"
                           R"(Stack:\n(  \S.*\n)+)"));
        const auto match = entry.match(log);
        QVERIFY2(match.hasMatch(), qPrintable(log));
        QVERIFY(match.capturedStart() < log.indexOf(still_running));
        QCOMPARE(program->state(), QProcess::Running);
        end(*program);
    }
};

QTEST_GUILESS_MAIN(TestAppRun)
#include "tst_app_run.moc"
