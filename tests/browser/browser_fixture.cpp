#include "browser_fixture.h"

#include "orlinth/base/errors.h"
#include "orlinth/chatgpt/page_selectors.h"
#include "orlinth/link/helper_files.h"
#include "orlinth/link/link_key.h"
#include "support/test_files.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace orlinth::testing {

namespace {

constexpr int BROWSER_START_MS = 30000;
// Limits one wait, not a whole call: evaluate() on a Chromium may spend it once on connecting and
// again on the answer.
constexpr int DEVTOOLS_MS = 10000;
// Chromium as Debian and most systems install it.
QString find_chromium() {
    // The first name found on PATH wins, so Chromium is preferred to Chrome where both are
    // installed.
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

} // namespace

// ---- Chromium -------------------------------------------------------------------------------------

Chromium::~Chromium() {
    stop();
    // The browser's helper processes may still write into the profile for a moment after the main process
    // has gone; keep trying so no profile is left behind in the temporary folder.
    [[maybe_unused]] const bool removed = QTest::qWaitFor([this]() { return m_profile.remove(); }, 3000);
}

// On false, *error says why, so error must not be null. On true, m_devtools_port is set and the
// DevTools calls can be used.
bool Chromium::start(const QString& extension_dir, const QString& host_rules, const QString& trusted_spki,
                     QString* error, const QStringList& extra_flags) {
    const QString program = find_chromium();
    if (program.isEmpty()) {
        *error = QStringLiteral("Chromium isn't installed (scripts/install-deps.sh test installs it)");
        return false;
    }
    if (!m_profile.isValid()) {
        *error = QStringLiteral("No temporary folder for the browser profile");
        return false;
    }
    // A folder inside the temporary one, so that chromium.log lies beside the browser's own files
    // and is removed with them.
    const QString profile = m_profile.filePath(QStringLiteral("profile"));
    m_process.setProgram(program);
    // Port 0 lets Chromium pick a free debugging port, which is read back below.
    m_process.setArguments({
        QStringLiteral("--headless=new"),
        QStringLiteral("--no-sandbox"),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--disable-quic"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-dev-shm-usage"),
        QStringLiteral("--user-data-dir=") + profile,
        QStringLiteral("--load-extension=") + extension_dir,
        QStringLiteral("--host-resolver-rules=") + host_rules,
        QStringLiteral("--ignore-certificate-errors"),
        QStringLiteral("--ignore-certificate-errors-spki-list=") + trusted_spki,
        QStringLiteral("--test-type"),
        QStringLiteral("--remote-debugging-port=0"),
    });
    // The blank page comes last, as the address to open. It also gives stop_service_workers() a
    // page to connect to before a test opens one.
    m_process.setArguments(m_process.arguments() + extra_flags + QStringList{QStringLiteral("about:blank")});
#ifdef Q_OS_LINUX
    // Should the test itself crash, its browser goes with it instead of lingering on the machine.
    m_process.setChildProcessModifier([]() { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    m_process.setStandardOutputFile(m_profile.filePath(QStringLiteral("chromium.log")));
    // Append, because opening the same file a second time with truncation would wipe what standard
    // output had put there.
    m_process.setStandardErrorFile(m_profile.filePath(QStringLiteral("chromium.log")), QIODevice::Append);
    m_process.start();
    if (!m_process.waitForStarted(BROWSER_START_MS)) {
        *error = QStringLiteral("Chromium didn't start: ") + m_process.errorString();
        return false;
    }
    // Chromium writes the port it picked, then the browser target's path, into this file.
    const QString port_file = profile + QStringLiteral("/DevToolsActivePort");
    // Also ends when the browser exits, so a crash at startup doesn't cost the full wait. The
    // result isn't needed: a missing file gives port 0 below.
    [[maybe_unused]] const bool written =
        QTest::qWaitFor([&]() { return !read_file(port_file).isEmpty() || !running(); }, BROWSER_START_MS);
    // The first line alone is the port: "41233\n/devtools/browser/..." gives 41233. An empty file
    // gives an empty first part, which toUInt() turns into 0.
    m_devtools_port = quint16(read_file(port_file).split('\n').value(0).trimmed().toUInt());
    if (m_devtools_port == 0) {
        *error = QStringLiteral("Chromium's DevTools endpoint didn't come up; its log: ") +
                 QString::fromUtf8(read_file(m_profile.filePath(QStringLiteral("chromium.log"))).right(2000));
        // The process may be alive without an endpoint; it must not outlive a failed start.
        stop();
        return false;
    }
    return true;
}

// Can be called again at no cost: after BrowserFixture's destructor has stopped the browser, the
// call in ~Chromium returns at once. A browser that ignores SIGTERM for ten seconds is killed.
void Chromium::stop() {
    if (!running())
        return;
    m_process.terminate(); // SIGTERM to this browser's own process id
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// Gives the body, or an empty array on an error or a timeout; callers parse that as JSON and end
// up with no targets or an empty id.
QByteArray Chromium::http_get(const QString& path, bool put) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_devtools_port).arg(path)));
    // Declared after the manager, so it is destroyed first. The manager is the reply's parent and
    // would otherwise delete it before the unique_ptr did.
    std::unique_ptr<QNetworkReply> reply(put ? manager.put(request, QByteArray()) : manager.get(request));
    [[maybe_unused]] const bool finished =
        QTest::qWaitFor([&reply]() { return reply->isFinished(); }, DEVTOOLS_MS);
    return reply->isFinished() && reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
}

// A failed request gives an empty array, just like a browser without targets.
QJsonArray Chromium::targets() {
    return QJsonDocument::fromJson(http_get(QStringLiteral("/json/list"))).array();
}

// Gives the id of the first match in DevTools' order; an empty prefix matches every page.
QString Chromium::page_target(const QString& url_prefix) {
    for (const QJsonValue target : targets()) {
        const QJsonObject object = target.toObject();
        if (object.value(QStringLiteral("type")).toString() == QStringLiteral("page") &&
            object.value(QStringLiteral("url")).toString().startsWith(url_prefix))
            return object.value(QStringLiteral("id")).toString();
    }
    return {};
}

QString Chromium::service_worker_url() {
    for (const QJsonValue target : targets()) {
        const QJsonObject object = target.toObject();
        // The scheme check passes over workers that a site registered for itself.
        if (object.value(QStringLiteral("type")).toString() == QStringLiteral("service_worker") &&
            object.value(QStringLiteral("url")).toString().startsWith(QStringLiteral("chrome-extension://")))
            return object.value(QStringLiteral("url")).toString();
    }
    return {};
}

// The same search as service_worker_url(), but for the id that a DevTools session is opened with.
// Empty while no extension worker is listed.
QString Chromium::service_worker_target() {
    for (const QJsonValue target : targets()) {
        const QJsonObject object = target.toObject();
        if (object.value(QStringLiteral("type")).toString() == QStringLiteral("service_worker") &&
            object.value(QStringLiteral("url")).toString().startsWith(QStringLiteral("chrome-extension://")))
            return object.value(QStringLiteral("id")).toString();
    }
    return {};
}

QString Chromium::open_page(const QString& url) {
    // The whole address is the query, so its own separators must be encoded: "a/b?c=1&d=2" is sent
    // as "a%2Fb%3Fc%3D1%26d%3D2". Current Chromium accepts /json/new only as a PUT.
    const QByteArray answer =
        http_get(QStringLiteral("/json/new?") + QString::fromUtf8(QUrl::toPercentEncoding(url)), true);
    return QJsonDocument::fromJson(answer).object().value(QStringLiteral("id")).toString();
}

bool Chromium::close_target(const QString& id) {
    // True means that Chromium has begun to close the target; it may still be listed for a moment.
    return !id.isEmpty() && http_get(QStringLiteral("/json/close/") + id).contains("closing");
}

// Opens a session for this one call. Undefined can mean no connection, no answer in time, or an
// expression that threw or has no value.
QJsonValue Chromium::evaluate(const QString& id, const QString& expression) {
    DevToolsSession session;
    return session.open(m_devtools_port, id) ? session.evaluate(expression)
                                             : QJsonValue(QJsonValue::Undefined);
}

bool Chromium::stop_service_workers() {
    DevToolsSession page;
    if (!page.open(m_devtools_port, page_target(QString())))
        return false;
    // Must precede the stop: worker events are sent only to a session that has enabled this
    // domain.
    page.command(QStringLiteral("ServiceWorker.enable"));
    page.command(QStringLiteral("ServiceWorker.stopAllWorkers"));
    // DevTools reports the stop as it happens; the list of targets only shows it until the alarm may have
    // started the worker again.
    const auto stopped = [&page]() {
        // The session keeps its events, so each poll looks through all of them again and a stop
        // reported between two polls isn't missed.
        for (const QJsonObject& event : page.events(QStringLiteral("ServiceWorker.workerVersionUpdated")))
            for (const QJsonValue version :
                 event[QStringLiteral("params")][QStringLiteral("versions")].toArray())
                if (version[QStringLiteral("runningStatus")].toString() == QStringLiteral("stopped") &&
                    version[QStringLiteral("scriptURL")].toString().startsWith(
                        QStringLiteral("chrome-extension://")))
                    return true;
        return false;
    };
    // Either sign is enough. The events are looked at first, which saves the HTTP request once the
    // stop has been reported.
    return QTest::qWaitFor([&]() { return stopped() || service_worker_target().isEmpty(); }, DEVTOOLS_MS);
}

// ---- DevToolsSession ------------------------------------------------------------------------------

bool DevToolsSession::open(quint16 devtools_port, const QString& target_id) {
    // Connected before the socket opens, so no message is lost. Call open() once per session: a
    // second call would connect a second handler and store each event twice.
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket, [this](const QString& text) {
        // A message with an id answers a command; one without is an event. A command that DevTools
        // refuses has an "error" and no "result", so it is stored as an empty object.
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.contains(QStringLiteral("id")))
            m_results.insert(message.value(QStringLiteral("id")).toInt(),
                             message.value(QStringLiteral("result")).toObject());
        else
            m_events.append(message);
    });
    m_socket.open(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/devtools/page/%2").arg(devtools_port).arg(target_id)));
    // Only a connection ends the wait early; a refused one takes the full time before false.
    return QTest::qWaitFor([this]() { return m_socket.state() == QAbstractSocket::ConnectedState; },
                           DEVTOOLS_MS);
}

// An empty object stands for a timeout, a refusal or a command that returns nothing.
QJsonObject DevToolsSession::command(const QString& method, const QJsonObject& params) {
    const int id = m_next_id++;
    const QJsonObject request{
        {QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    [[maybe_unused]] const bool in_time =
        QTest::qWaitFor([this, id]() { return m_results.contains(id); }, DEVTOOLS_MS);
    // Taken out, as no one asks for it twice. An answer after the timeout stays in m_results but
    // can't be mistaken for another's, since each command has a new id.
    return m_results.take(id);
}

QJsonValue DevToolsSession::evaluate(const QString& expression) {
    // returnByValue asks for the value itself instead of a handle to an object in the page;
    // awaitPromise gives what a promise resolves to.
    const QJsonObject result =
        command(QStringLiteral("Runtime.evaluate"), QJsonObject{{QStringLiteral("expression"), expression},
                                                                {QStringLiteral("returnByValue"), true},
                                                                {QStringLiteral("awaitPromise"), true}});
    // The handler in open() has already removed the outer "result". For "1 + 2" this object is
    // {"result": {"type": "number", "value": 3}}, and 3 is returned.
    return result[QStringLiteral("result")][QStringLiteral("value")];
}

// In order of arrival, from the start of the session; nothing is removed, so a later call gives
// the same events again.
QList<QJsonObject> DevToolsSession::events(const QString& method) const {
    QList<QJsonObject> found;
    for (const QJsonObject& event : m_events)
        if (event.value(QStringLiteral("method")).toString() == method)
            found.append(event);
    return found;
}

// ---- BrowserFixture -------------------------------------------------------------------------------

BrowserFixture::BrowserFixture(BrowserOptions options) : m_options(std::move(options)) {}

// The browser goes first, while its helper still has a link to talk to. m_link is null when no
// link was asked for or start() failed before making it.
BrowserFixture::~BrowserFixture() {
    m_browser.stop();
    if (m_link)
        m_link->close();
}

Json BrowserFixture::hello() {
    return Json{
        {"sel", sel_json()}, {"images_url", IMAGES_URL.toStdString()}, {"home_url", HOME_URL.toStdString()}};
}

// On failure m_key keeps its earlier value. Only IoError is caught; other exceptions reach the
// caller.
bool BrowserFixture::write_key() {
    try {
        m_key = ensure_link_key(helper_dir());
        return true;
    } catch (const IoError&) {
        return false;
    }
}

bool BrowserFixture::start() {
    if (MockSite::images_url() != IMAGES_URL || MockSite::home_url() != HOME_URL) {
        m_error = QStringLiteral("The stand-in isn't at ChatGPT's addresses any more");
        return false;
    }
    if (!m_site.start()) {
        m_error = m_site.error();
        return false;
    }
    m_site.set_page_options(m_options.page_options);
    const QString shipped_dir = QStringLiteral(PROJECT_ROOT "/extension");
    const QString extension = helper_dir();
    try {
        if (!m_copy.isValid())
            throw IoError(QStringLiteral("no temporary folder"));
        // The browser loads this copy and the key is written into it, so the extension folder in
        // the repository stays as it is.
        refresh_helper_copy(shipped_dir, extension);
    } catch (const IoError& copy_error) {
        m_error = QStringLiteral("Couldn't copy the helper: ") + copy_error.text();
        return false;
    }
    // Before the browser starts, so the key is in place when the extension is loaded.
    if (m_options.with_key && !write_key()) {
        m_error = QStringLiteral("Couldn't write the link key");
        return false;
    }
    if (m_options.link) {
        QString expected = m_options.expected_version;
        // A test can name another version to see how the link treats a helper that doesn't match;
        // left empty, the shipped manifest's version is expected.
        if (expected.isEmpty()) {
            const auto shipped = helper_version(shipped_dir);
            if (!shipped) {
                m_error = QStringLiteral("extension/manifest.json has no version");
                return false;
            }
            expected = *shipped;
        }
        // Without with_key the key must come from an earlier write_key().
        if (m_key.isEmpty()) {
            m_error = QStringLiteral("The link needs the key");
            return false;
        }
        m_link = std::make_unique<HelperLink>(hello(), m_key, PORT, HELPER_ID, expected, nullptr,
                                              m_options.ping_ms);
        // Listening before the browser starts lets the helper's first attempt find the port open.
        if (!m_link->listen()) {
            m_error = QStringLiteral("Port %1 is taken; run the browser tests one at a time, under "
                                     "flock /tmp/orlinth-47816.lock")
                          .arg(PORT);
            return false;
        }
    }
    return m_browser.start(extension, m_site.host_rules(), m_site.certificate_spki(), &m_error,
                           m_options.browser_flags);
}

} // namespace orlinth::testing
