#include "browser_fixture.h"

#include "orlinth/helper_files.h"
#include "orlinth/page_selectors.h"
#include "support/test_files.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <QWebSocket>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace orlinth::testing {

namespace {

constexpr int BROWSER_START_MS = 30000;
constexpr int DEVTOOLS_MS = 10000;
const QString WIRE_TEMPLATE = QStringLiteral("ws://127.0.0.1:47816");

QByteArray http_response(const QByteArray& status, const QByteArray& type, const QByteArray& body,
                         const QByteArray& extra_headers = {}) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

// The value of one request header (its name in lower case), or "".
QByteArray header_value(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// Chromium as Debian and most systems install it.
QString find_chromium() {
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

} // namespace

// ---- MockSite -------------------------------------------------------------------------------------

MockSite::MockSite(QObject* parent) : QObject(parent), m_server(new QTcpServer(this)) {
    connect(m_server, &QTcpServer::newConnection, this, [this]() {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool MockSite::start() {
    m_page = read_file(QStringLiteral(BROWSER_TESTS_DIR "/mock_images.html"));
    return !m_page.isEmpty() && m_server->listen(QHostAddress(QHostAddress::LocalHost), 0);
}

quint16 MockSite::port() const {
    return m_server->serverPort();
}

QString MockSite::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void MockSite::set_page_options(const QStringList& options) {
    m_options = options;
}

void MockSite::set_image(const QString& name, const QByteArray& bytes) {
    m_images.insert(name, bytes);
}

QByteArray MockSite::image_bytes(const QString& name) {
    if (const auto found = m_images.constFind(name); found != m_images.constEnd())
        return *found;
    // A small picture that differs from name to name, so that a mix-up of images shows.
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256);
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(quint8(hash[0]), quint8(hash[1]), quint8(hash[2])));
    QPainter painter(&image);
    painter.fillRect(8, 8, 16 + quint8(hash[3]) % 32, 16,
                     QColor(quint8(hash[4]), quint8(hash[5]), quint8(hash[6])));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    m_images.insert(name, png);
    return png;
}

void MockSite::serve(QTcpSocket* socket) {
    // Requests are small GETs; wait for the whole head, then answer once and close.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);
    const QList<QByteArray> request_line = head.left(head.indexOf("\r\n")).split(' ');
    const QString target = request_line.size() >= 2 ? QString::fromUtf8(request_line.at(1)) : QString();
    m_requests.append(target);
    const QString path = QUrl(target).path();

    QByteArray response;
    if (path == QStringLiteral("/images") || path == QStringLiteral("/")) {
        QJsonArray options;
        for (const QString& option : std::as_const(m_options))
            options.append(option);
        QByteArray page = m_page;
        page.replace("/*OPTIONS*/[]", QJsonDocument(options).toJson(QJsonDocument::Compact));
        response = http_response("200 OK", "text/html; charset=utf-8", page);
    } else if (path.startsWith(QStringLiteral("/img/"))) {
        // "?cors": an image on another host that only the stand-in page's origin may read.
        QByteArray cors;
        const QByteArray origin = header_value(head, "origin");
        if (QUrl(target).query() == QStringLiteral("cors") && origin == url(QString()).toUtf8())
            cors =
                "Access-Control-Allow-Origin: " + origin + "\r\nAccess-Control-Allow-Credentials: true\r\n";
        response = http_response("200 OK", "image/png", image_bytes(path.mid(5)), cors);
    } else if (path == QStringLiteral("/elsewhere")) {
        response = http_response("200 OK", "text/html; charset=utf-8",
                                 "<!DOCTYPE html><title>Elsewhere</title><p>Another site</p>");
    } else {
        response = http_response("404 Not Found", "text/plain", "not here");
    }
    socket->write(response);
    socket->disconnectFromHost();
}

// ---- Chromium -------------------------------------------------------------------------------------

Chromium::~Chromium() {
    stop();
    // The browser's helper processes may still write into the profile for a moment after the main process
    // has gone; keep trying so no profile is left behind in the temporary folder.
    [[maybe_unused]] const bool removed = QTest::qWaitFor([this]() { return m_profile.remove(); }, 3000);
}

bool Chromium::start(const QString& extension_dir, QString* error) {
    const QString program = find_chromium();
    if (program.isEmpty()) {
        *error = QStringLiteral("Chromium isn't installed (scripts/install-deps.sh test installs it)");
        return false;
    }
    if (!m_profile.isValid()) {
        *error = QStringLiteral("No temporary folder for the browser profile");
        return false;
    }
    const QString profile = m_profile.filePath(QStringLiteral("profile"));
    m_process.setProgram(program);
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
        QStringLiteral("--remote-debugging-port=0"),
        QStringLiteral("about:blank"),
    });
#ifdef Q_OS_LINUX
    // Should the test itself crash, its browser goes with it instead of lingering on the machine.
    m_process.setChildProcessModifier([]() { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    m_process.setStandardOutputFile(m_profile.filePath(QStringLiteral("chromium.log")));
    m_process.setStandardErrorFile(m_profile.filePath(QStringLiteral("chromium.log")), QIODevice::Append);
    m_process.start();
    if (!m_process.waitForStarted(BROWSER_START_MS)) {
        *error = QStringLiteral("Chromium didn't start: ") + m_process.errorString();
        return false;
    }
    // Chromium writes the port it picked, then the browser target's path, into this file.
    const QString port_file = profile + QStringLiteral("/DevToolsActivePort");
    [[maybe_unused]] const bool written =
        QTest::qWaitFor([&]() { return !read_file(port_file).isEmpty() || !running(); }, BROWSER_START_MS);
    m_devtools_port = quint16(read_file(port_file).split('\n').value(0).trimmed().toUInt());
    if (m_devtools_port == 0) {
        *error = QStringLiteral("Chromium's DevTools endpoint didn't come up; its log: ") +
                 QString::fromUtf8(read_file(m_profile.filePath(QStringLiteral("chromium.log"))).right(2000));
        stop();
        return false;
    }
    return true;
}

void Chromium::stop() {
    if (!running())
        return;
    m_process.terminate(); // SIGTERM to this browser's own process id
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray Chromium::http_get(const QString& path) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_devtools_port).arg(path)));
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    [[maybe_unused]] const bool finished =
        QTest::qWaitFor([&reply]() { return reply->isFinished(); }, DEVTOOLS_MS);
    return reply->isFinished() && reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
}

QJsonArray Chromium::targets() {
    return QJsonDocument::fromJson(http_get(QStringLiteral("/json/list"))).array();
}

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
        if (object.value(QStringLiteral("type")).toString() == QStringLiteral("service_worker") &&
            object.value(QStringLiteral("url")).toString().startsWith(QStringLiteral("chrome-extension://")))
            return object.value(QStringLiteral("url")).toString();
    }
    return {};
}

bool Chromium::close_target(const QString& id) {
    return !id.isEmpty() && http_get(QStringLiteral("/json/close/") + id).contains("closing");
}

QJsonValue Chromium::evaluate(const QString& id, const QString& expression) {
    QWebSocket socket;
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/devtools/page/%2").arg(m_devtools_port).arg(id)));
    if (!QTest::qWaitFor([&socket]() { return socket.state() == QAbstractSocket::ConnectedState; },
                         DEVTOOLS_MS))
        return QJsonValue(QJsonValue::Undefined);
    QJsonValue value(QJsonValue::Undefined);
    bool answered = false;
    QObject::connect(
        &socket, &QWebSocket::textMessageReceived, &socket, [&value, &answered](const QString& text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.value(QStringLiteral("id")).toInt() != 1)
                return;
            answered = true;
            value = message[QStringLiteral("result")][QStringLiteral("result")][QStringLiteral("value")];
        });
    const QJsonObject request{
        {QStringLiteral("id"), 1},
        {QStringLiteral("method"), QStringLiteral("Runtime.evaluate")},
        {QStringLiteral("params"),
         QJsonObject{{QStringLiteral("expression"), expression}, {QStringLiteral("returnByValue"), true}}}};
    socket.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    [[maybe_unused]] const bool in_time = QTest::qWaitFor([&answered]() { return answered; }, DEVTOOLS_MS);
    socket.close();
    return value;
}

// ---- BrowserFixture -------------------------------------------------------------------------------

BrowserFixture::BrowserFixture(BrowserOptions options) : m_options(std::move(options)) {}

BrowserFixture::~BrowserFixture() {
    m_browser.stop();
    if (m_link)
        m_link->close();
}

Json BrowserFixture::hello() const {
    return Json{{"sel", sel_json()},
                {"images_url", m_site.images_url().toStdString()},
                {"home_url", m_site.home_url().toStdString()}};
}

bool BrowserFixture::start() {
    if (!m_site.start()) {
        m_error = QStringLiteral("The stand-in site couldn't start");
        return false;
    }
    m_site.set_page_options(m_options.page_options);
    const auto installed = helper_version(QStringLiteral(PROJECT_ROOT "/extension"));
    if (!installed) {
        m_error = QStringLiteral("extension/manifest.json has no version");
        return false;
    }
    m_link = std::make_unique<HelperLink>(hello(), 0, HELPER_ID, *installed, nullptr, m_options.ping_ms);
    if (!m_link->listen()) {
        m_error = QStringLiteral("The link couldn't listen");
        return false;
    }
    if (!make_extension_copy(m_link->port()))
        return false;
    return m_browser.start(m_copy.path(), &m_error);
}

bool BrowserFixture::make_extension_copy(quint16 link_port) {
    const QString source = QStringLiteral(PROJECT_ROOT "/extension");
    const QDir from(source);
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = m_copy.filePath(from.relativeFilePath(path));
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(path, target)) {
            m_error = QStringLiteral("Couldn't copy ") + path;
            return false;
        }
    }

    // The test copy may also read the stand-in site, and links to this test's own port.
    Json manifest = Json::parse(read_file(m_copy.filePath(QStringLiteral("manifest.json"))).toStdString());
    manifest["host_permissions"].push_back("http://127.0.0.1/*");
    if (!m_options.helper_version.isEmpty())
        manifest["version"] = m_options.helper_version.toStdString();
    QString script = QString::fromUtf8(read_file(m_copy.filePath(QStringLiteral("background.js"))));
    if (!script.contains(WIRE_TEMPLATE)) {
        m_error = QStringLiteral("background.js no longer holds ") + WIRE_TEMPLATE;
        return false;
    }
    script.replace(WIRE_TEMPLATE, QStringLiteral("ws://127.0.0.1:%1").arg(link_port));
    if (!write_file(m_copy.filePath(QStringLiteral("manifest.json")),
                    QByteArray::fromStdString(manifest.dump(2))) ||
        !write_file(m_copy.filePath(QStringLiteral("background.js")), script.toUtf8())) {
        m_error = QStringLiteral("Couldn't write the helper's test copy");
        return false;
    }
    return true;
}

} // namespace orlinth::testing
