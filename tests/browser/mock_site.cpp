#include "mock_site.h"

#include "support/test_files.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QUrl>
#include <QUrlQuery>

namespace orlinth::testing {

namespace {

const QByteArray SESSION_COOKIE = "__Secure-standin-session";

const QByteArray NOT_STORED = "no-store";
// As ChatGPT's image host answers: the user's own, and never changing under its address.
const QByteArray STORED_IMAGE = "private, max-age=604800, immutable";

QByteArray http_response(const QByteArray& status, const QByteArray& type, const QByteArray& body,
                         const QByteArray& extra_headers = {}, const QByteArray& cache_control = NOT_STORED) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nCache-Control: " + cache_control +
           "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

QByteArray redirect(const QString& location, const QByteArray& extra_headers = {}) {
    return http_response("302 Found", "text/plain", "moved",
                         "Location: " + location.toUtf8() + "\r\n" + extra_headers);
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

const QByteArray SIGN_IN_PAGE = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Log in (test stand-in)</title></head>
<body><h1>Welcome back</h1>
<form action="https://chatgpt.com/api/auth/callback" method="get">
<input type="email" name="email" placeholder="Email address"><button type="submit">Continue</button>
</form></body></html>
)";

const QByteArray ELSEWHERE_PAGE = "<!DOCTYPE html><title>Elsewhere</title><p>Another site</p>";

} // namespace

MockSite::MockSite(QObject* parent) : QObject(parent), m_server(new QSslServer(this)) {
    m_session = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this]() {
        while (auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection())) {
            connect(socket, &QSslSocket::readyRead, this, [this, socket]() { serve(socket); });
            connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            // A request that came with the end of the handshake is already waiting.
            if (socket->bytesAvailable() > 0)
                serve(socket);
        }
    });
}

MockSite::~MockSite() = default;

bool MockSite::start(quint16 port) {
    m_page = read_file(QStringLiteral(BROWSER_TESTS_DIR "/mock_images.html"));
    if (m_page.isEmpty()) {
        m_error = QStringLiteral("mock_images.html couldn't be read");
        return false;
    }
    if (!m_keys.isValid()) {
        m_error = QStringLiteral("No temporary folder for the stand-in's certificate");
        return false;
    }
    // A fresh certificate each time: no key ever lies in the repository.
    const QString cert_path = m_keys.filePath(QStringLiteral("cert.pem"));
    const QString key_path = m_keys.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("7"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=") + SITE_HOST, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:%1,DNS:%2,DNS:%3,DNS:%4")
                       .arg(SITE_HOST, SIGN_IN_HOST, FAR_HOST, ELSEWHERE_HOST),
                   QStringLiteral("-keyout"), key_path, QStringLiteral("-out"), cert_path});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl couldn't make the stand-in's certificate "
                                 "(scripts/install-deps.sh test installs it): ") +
                  openssl.errorString() + QLatin1Char(' ') +
                  QString::fromUtf8(openssl.readAllStandardError());
        return false;
    }
    const QSslCertificate certificate(read_file(cert_path), QSsl::Pem);
    const QSslKey key(read_file(key_path), QSsl::Ec, QSsl::Pem);
    m_keys.remove(); // held in memory from here on: no key is left on disk, however this process ends
    if (certificate.isNull() || key.isNull()) {
        m_error =
            QStringLiteral("Qt couldn't read the stand-in's certificate (is its OpenSSL backend there?)");
        return false;
    }
    m_spki = QString::fromLatin1(
        QCryptographicHash::hash(certificate.publicKey().toDer(), QCryptographicHash::Sha256).toBase64());
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(config);
    if (!m_server->listen(QHostAddress(QHostAddress::LocalHost), port)) {
        m_error = QStringLiteral("The stand-in couldn't listen: ") + m_server->errorString();
        return false;
    }
    return true;
}

quint16 MockSite::port() const {
    return m_server->serverPort();
}

QString MockSite::host_rules() const {
    QStringList rules;
    for (const QString& host : {SITE_HOST, SIGN_IN_HOST, FAR_HOST, ELSEWHERE_HOST})
        rules.append(QStringLiteral("MAP %1 127.0.0.1:%2").arg(host).arg(port()));
    return rules.join(QStringLiteral(", "));
}

QString MockSite::url(const QString& path, const QString& host) {
    return QStringLiteral("https://") + host + path;
}

void MockSite::set_page_options(const QStringList& options) {
    m_options = options;
    set_signed_in(!m_options.removeAll(QStringLiteral("signed_out")));
}

void MockSite::set_signed_in(bool signed_in) {
    if (m_signed_in && !signed_in) // every cookie handed out so far stops counting
        m_session = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    m_signed_in = signed_in;
}

void MockSite::set_image(const QString& name, const QByteArray& bytes) {
    m_images.insert(name, bytes);
}

QByteArray MockSite::image_bytes(const QString& address_name) {
    const QString name = address_name.section(QLatin1Char('?'), 0, 0);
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

bool MockSite::has_session(const QByteArray& head) const {
    if (!m_signed_in)
        return false;
    for (const QByteArray& cookie : header_value(head, "cookie").split(';')) {
        const qsizetype equals = cookie.indexOf('=');
        if (equals > 0 && cookie.left(equals).trimmed() == SESSION_COOKIE &&
            cookie.mid(equals + 1).trimmed() == m_session)
            return true;
    }
    return false;
}

QByteArray MockSite::session_cookie() const {
    return "Set-Cookie: " + SESSION_COOKIE + "=" + m_session + "; Path=/; Secure; HttpOnly; SameSite=Lax\r\n";
}

void MockSite::serve(QSslSocket* socket) {
    // Requests are small GETs; wait for the whole head, then answer once and close.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);
    const QList<QByteArray> request_line = head.left(head.indexOf("\r\n")).split(' ');
    const QString target = request_line.size() >= 2 ? QString::fromUtf8(request_line.at(1)) : QString();
    QString host = QString::fromUtf8(header_value(head, "host")).toLower();
    host = host.section(QLatin1Char(':'), 0, 0);
    m_requests.append(url(target, host));
    m_request_times.append(QDateTime::currentMSecsSinceEpoch());
    if (holds_download(host, target, head)) {
        ++m_held_downloads; // no answer, and the connection stays open until the site ends
        return;
    }
    socket->write(answer(host, target, head));
    socket->disconnectFromHost();
}

bool MockSite::holds_download(const QString& host, const QString& target, const QByteArray& head) const {
    // The page's own <img> still loads, so that the answer looks finished; only a fetch of its bytes hangs.
    return m_options.contains(QStringLiteral("hold_downloads")) && host == SITE_HOST &&
           QUrl(target).path().startsWith(QStringLiteral("/img/")) &&
           header_value(head, "sec-fetch-dest") != "image";
}

QByteArray MockSite::answer(const QString& host, const QString& target, const QByteArray& head) {
    const QUrl address(target);
    const QString path = address.path();
    if (path.startsWith(QStringLiteral("/__standin/")))
        return control(path, address.query());

    if (host == SITE_HOST) {
        if (path == QStringLiteral("/images/") || path == QStringLiteral("/images") ||
            path == QStringLiteral("/")) {
            if (!m_signed_in && m_options.contains(QStringLiteral("sign_in_redirect")))
                return redirect(url(QStringLiteral("/log-in?return_to=%2Fimages"), SIGN_IN_HOST));
            return page(head);
        }
        if (path.startsWith(QStringLiteral("/img/"))) {
            // The session cookie is the user's: an image goes to the signed-in browser alone and, with
            // "page_only_images", only to the page itself (as when the session holds only in the page).
            const bool from_page = header_value(head, "sec-fetch-site") == "same-origin";
            if (!has_session(head) ||
                (m_options.contains(QStringLiteral("page_only_images")) && !from_page)) {
                ++m_refused_images;
                return http_response("403 Forbidden", "text/plain", "not signed in");
            }
            // A held download must reach the site, so nothing of it may be kept in the browser's cache.
            const bool stored = !m_options.contains(QStringLiteral("uncached_images")) &&
                                !m_options.contains(QStringLiteral("hold_downloads"));
            return http_response("200 OK", "image/png", image_bytes(path.mid(5)), {},
                                 stored ? STORED_IMAGE : NOT_STORED);
        }
        if (path == QStringLiteral("/api/auth/callback")) {
            set_signed_in(true);
            return redirect(images_url(), session_cookie());
        }
    } else if (host == SIGN_IN_HOST) {
        return http_response("200 OK", "text/html; charset=utf-8", SIGN_IN_PAGE);
    } else if (host == FAR_HOST && path.startsWith(QStringLiteral("/img/"))) {
        // Another host that lets only the page's origin read it.
        QByteArray cors;
        const QByteArray origin = header_value(head, "origin");
        if (origin == url(QString()).toUtf8())
            cors =
                "Access-Control-Allow-Origin: " + origin + "\r\nAccess-Control-Allow-Credentials: true\r\n";
        return http_response("200 OK", "image/png", image_bytes(path.mid(5)), cors);
    } else if (host == ELSEWHERE_HOST) {
        return http_response("200 OK", "text/html; charset=utf-8", ELSEWHERE_PAGE);
    }
    return http_response("404 Not Found", "text/plain", "not here");
}

QByteArray MockSite::page(const QByteArray& head) {
    QJsonArray options;
    for (const QString& option : std::as_const(m_options))
        options.append(option);
    QByteArray page = m_page;
    page.replace("/*OPTIONS*/[]", QJsonDocument(options).toJson(QJsonDocument::Compact));
    page.replace("/*SIGNED_IN*/true", m_signed_in ? "true" : "false");
    // A signed-in user's browser holds the session; one that lost it gets it back with the page.
    const QByteArray cookie = m_signed_in && !has_session(head) ? session_cookie() : QByteArray();
    return http_response("200 OK", "text/html; charset=utf-8", page, cookie);
}

QByteArray MockSite::control(const QString& path, const QString& query) {
    const QUrlQuery arguments(query);
    if (path == QStringLiteral("/__standin/options")) {
        const QString value = arguments.queryItemValue(QStringLiteral("set"), QUrl::FullyDecoded);
        set_page_options(value.split(QLatin1Char(','), Qt::SkipEmptyParts));
    } else if (path == QStringLiteral("/__standin/sign-in")) {
        set_signed_in(true);
    } else if (path == QStringLiteral("/__standin/sign-out")) {
        set_signed_in(false);
    } else if (path == QStringLiteral("/__standin/image")) {
        return http_response(
            "200 OK", "image/png",
            image_bytes(arguments.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded)));
    } else if (path == QStringLiteral("/__standin/requests")) {
        QJsonArray requests;
        for (qsizetype i = 0; i < m_requests.size(); ++i)
            requests.append(QJsonObject{{QStringLiteral("url"), m_requests.at(i)},
                                        {QStringLiteral("ms"), double(m_request_times.at(i))}});
        return http_response("200 OK", "application/json",
                             QJsonDocument(requests).toJson(QJsonDocument::Compact));
    } else if (path != QStringLiteral("/__standin/state")) {
        return http_response("404 Not Found", "text/plain", "no such control");
    }
    const QJsonObject state{{QStringLiteral("options"), QJsonArray::fromStringList(m_options)},
                            {QStringLiteral("signed_in"), m_signed_in},
                            {QStringLiteral("requests"), int(m_requests.size())},
                            {QStringLiteral("refused_images"), m_refused_images},
                            {QStringLiteral("held_downloads"), m_held_downloads}};
    return http_response("200 OK", "application/json", QJsonDocument(state).toJson(QJsonDocument::Compact));
}

} // namespace orlinth::testing
