/*
 * Answers HTTPS requests on the loopback address as four hosts at once, so that a browser sent
 * here sees an imitation ChatGPT Images page, a sign-in page and two other sites. `start` makes
 * the certificate and listens; after that each connection goes through `serve`, which gathers one
 * request, records it, and then delays it, holds it open or writes what `answer` returns. `answer`
 * picks by host and path and hands images to `image`, the page to `page` and the /__standin/
 * addresses to `control`. Page options, the signed-in state and the session value are shared by
 * all connections, so a change made by a test or a control address shows at the next request.
 */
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
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace orlinth::testing {

namespace {

// Browsers take a cookie with the __Secure- prefix only over https and with the Secure attribute,
// so `session_cookie` has to keep that attribute.
const QByteArray SESSION_COOKIE = "__Secure-standin-session";

// `image_address` builds addresses on this path, and `answer` and `holds_download` recognise them
// by it.
const QString ESTUARY_PATH = QStringLiteral("/backend-api/estuary/content");
// It lies under the control prefix, but `serve` catches it before `answer`, because a delayed
// reply can't be returned as a value.
const QString WAIT_PATH = QStringLiteral("/__standin/wait");
// A page's wait that outlasts this is a mistake in the page, not a scenario.
constexpr int LONGEST_WAIT_MS = 10 * 60 * 1000;
// The pictures drawn from a name, and their low-resolution first looks.
constexpr int PICTURE_WIDTH = 64;
constexpr int PICTURE_HEIGHT = 48;
// Divides both sides: a 64 by 48 picture has a first look of 16 by 12.
constexpr int LOW_RES_SCALE = 4;

const QByteArray NOT_STORED = "no-store";
// As ChatGPT's image host answers: the user's own, and never changing under its address.
const QByteArray STORED_IMAGE = "private, max-age=604800, immutable";

// `extra_headers` must be empty or whole lines that each end in CRLF, since the blank line that
// ends the head follows it directly. The length counts the body's bytes, and Connection: close
// matches `serve`, which answers one request per connection.
QByteArray http_response(const QByteArray& status, const QByteArray& type, const QByteArray& body,
                         const QByteArray& extra_headers = {}, const QByteArray& cache_control = NOT_STORED) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nCache-Control: " + cache_control +
           "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

// `extra_headers` follows the same rule as in `http_response`: complete lines, each with its own
// CRLF. Sign-in uses it to send the cookie along with the move.
QByteArray redirect(const QString& location, const QByteArray& extra_headers = {},
                    const QByteArray& status = "302 Found") {
    return http_response(status, "text/plain", "moved",
                         "Location: " + location.toUtf8() + "\r\n" + extra_headers);
}

// The value of one request header (its name in lower case), or "".
QByteArray header_value(const QByteArray& head, const QByteArray& name) {
    // Splitting at the line feed leaves a carriage return on each line, which the trimming of the
    // value removes.
    for (const QByteArray& line : head.split('\n')) {
        // The first colon parts name from value, so a value may hold colons itself: "Host:
        // chatgpt.com:443" gives "chatgpt.com:443".
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// The form leads to /api/auth/callback on the site's host, where `answer` signs the browser in
// without reading the email address.
const QByteArray SIGN_IN_PAGE = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Log in (test stand-in)</title></head>
<body><h1>Welcome back</h1>
<form action="https://chatgpt.com/api/auth/callback" method="get">
<input type="email" name="email" placeholder="Email address"><button type="submit">Continue</button>
</form></body></html>
)";

const QByteArray ELSEWHERE_PAGE = "<!DOCTYPE html><title>Elsewhere</title><p>Another site</p>";

// A small picture that differs from name to name, so that a mix-up of images shows; `shift` moves its
// inner block, for the frames of a GIF.
QImage picture(const QString& name, int shift = 0) {
    // The hash makes the picture repeatable: one name gives the same colours and block width each
    // time, in any process. Bytes 0 to 2 colour the background, byte 3 sets the width and bytes 4
    // to 6 colour the block.
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256);
    QImage image(PICTURE_WIDTH, PICTURE_HEIGHT, QImage::Format_RGB32);
    image.fill(QColor(quint8(hash[0]), quint8(hash[1]), quint8(hash[2])));
    QPainter painter(&image);
    // The block is 16 to 47 pixels wide. With the shift of 8 that `gif_of` uses it ends at 8 + 8 +
    // 47 = 63 at most, so it stays whole inside the 64 pixels.
    painter.fillRect(8 + shift, 8, 16 + quint8(hash[3]) % 32, 16,
                     QColor(quint8(hash[4]), quint8(hash[5]), quint8(hash[6])));
    // Painting has to end before the image is handed out, as a painter must not be active on an
    // image that is copied or returned.
    painter.end();
    return image;
}

QByteArray png_of(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// GIF stores its 16-bit numbers low byte first: 64 becomes the bytes 40 00 in hex.
void append_le16(QByteArray& out, int value) {
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

// One frame's pixels (indexes into a table of four colours) as GIF's LZW data. Qt writes no GIFs, and
// nothing here needs them small: a clear code before every pixel keeps each code three bits wide and the
// decoder's table empty, which every decoder reads.
QByteArray gif_pixels(const QList<quint8>& indexes) {
    // Two bits cover the four colour indexes 0 to 3, which makes 4 the clear code and 5 the end
    // code, each written in three bits. An index above 3 would be read as one of these.
    constexpr int MIN_CODE_SIZE = 2;
    constexpr int CLEAR = 1 << MIN_CODE_SIZE;
    constexpr int END = CLEAR + 1;
    constexpr int CODE_BITS = MIN_CODE_SIZE + 1;
    QByteArray packed;
    quint32 bits = 0;
    int count = 0;
    // Codes fill each byte from its lowest bit. Clear (4), index 1, clear (4) gives 4 + 8 + 256 =
    // 268 in nine bits: the byte 0x0c goes out and one bit, a 1, waits for the next code.
    const auto put = [&](int code) {
        bits |= quint32(code) << count;
        count += CODE_BITS;
        while (count >= 8) {
            packed.append(char(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    };
    for (const quint8 index : indexes) {
        put(CLEAR);
        put(index);
    }
    put(END);
    // The last bits rarely fill a byte. A whole picture has 3072 pixels of six bits each and a
    // three-bit end code, 18435 bits, so three bits remain here and the data comes to 2305 bytes.
    if (count > 0)
        packed.append(char(bits & 0xff));
    QByteArray out(1, char(MIN_CODE_SIZE));
    // GIF carries the data in blocks of at most 255 bytes, each after its length, and a zero
    // length ends them. The 2305 bytes of a full frame make nine blocks of 255 and one of 10.
    for (qsizetype at = 0; at < packed.size(); at += 255) {
        const QByteArray block = packed.mid(at, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    out.append('\0');
    return out;
}

// An animated GIF of two frames of the name's picture, its block moving, looping for ever.
QByteArray gif_of(const QString& name) {
    // Both frames come from one name, so they share background and block colour and a single
    // colour table serves them.
    const QImage frames[] = {picture(name), picture(name, 8)};
    QList<QRgb> colours;
    for (const QImage& frame : frames)
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                if (!colours.contains(frame.pixel(x, y)) && colours.size() < 4)
                    colours.append(frame.pixel(x, y));
    // The header promises exactly four colours, so a shorter list is filled up with black;
    // otherwise a decoder would read the bytes that follow as colours.
    while (colours.size() < 4)
        colours.append(qRgb(0, 0, 0));
    QByteArray gif = "GIF89a";
    append_le16(gif, PICTURE_WIDTH);
    append_le16(gif, PICTURE_HEIGHT);
    gif.append(QByteArray::fromHex("f10000")); // a global table of four colours follows
    for (const QRgb colour : colours) {
        gif.append(char(qRed(colour)));
        gif.append(char(qGreen(colour)));
        gif.append(char(qBlue(colour)));
    }
    gif.append(QByteArray::fromHex("21ff0b4e45545343415045322e300301000000")); // loop for ever
    for (const QImage& frame : frames) {
        gif.append(QByteArray::fromHex("21f9040028000000")); // 0.4 s a frame
        gif.append(',');
        append_le16(gif, 0);
        append_le16(gif, 0);
        append_le16(gif, PICTURE_WIDTH);
        append_le16(gif, PICTURE_HEIGHT);
        gif.append('\0');
        // Indexes run row by row from the top left, the order in which GIF expects its pixels. A
        // colour missing from the table would fall back to index 0 instead of -1.
        QList<quint8> indexes;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                indexes.append(quint8(std::max<qsizetype>(colours.indexOf(frame.pixel(x, y)), 0)));
        gif.append(gif_pixels(indexes));
    }
    gif.append(';');
    return gif;
}

// Goes by the name's ending alone, the same test by which `image_bytes` decides to draw a GIF.
// Bytes given through `set_image` are not looked at, so their name has to fit their format.
QByteArray image_type(const QString& name) {
    return name.endsWith(QStringLiteral(".gif")) ? "image/gif" : "image/png";
}

} // namespace

// The server is a child of this object and goes with it. The session value is random for each
// site, so a cookie from an earlier run doesn't count here.
MockSite::MockSite(QObject* parent) : QObject(parent), m_server(new QSslServer(this)) {
    m_session = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this]() {
        // Takes all connections that are waiting, as several may be queued by the time the signal
        // is handled.
        while (auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection())) {
            connect(socket, &QSslSocket::readyRead, this, [this, socket]() { serve(socket); });
            // A socket lives until its connection ends. `hold_wait` relies on this deletion to
            // drop its timer.
            connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            // A request that came with the end of the handshake is already waiting.
            if (socket->bytesAvailable() > 0)
                serve(socket);
        }
    });
}

MockSite::~MockSite() = default;

// Returns false with `m_error` set at the first step that fails. Port 0 lets the system choose a
// free port, which `port` then reports, so `host_rules` has to be asked for after this has
// succeeded.
bool MockSite::start(quint16 port) {
    // The page is read once and kept as a template; a change to the file shows only after another
    // start.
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
    // One certificate serves all four hosts, so each must be among its alternative names: Chromium
    // checks those and not the common name. The key is written without a passphrase because
    // `QSslKey` is given none below. A host added to `answer` needs a place here and in
    // `host_rules`.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("7"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=") + SITE_HOST, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:%1,DNS:%2,DNS:%3,DNS:%4")
                       .arg(SITE_HOST, SIGN_IN_HOST, FAR_HOST, ELSEWHERE_HOST),
                   QStringLiteral("-keyout"), key_path, QStringLiteral("-out"), cert_path});
    // The wait also fails when openssl can't be started or takes over 30 seconds; the message then
    // draws on the process's own error text, and otherwise on what openssl printed.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl couldn't make the stand-in's certificate "
                                 "(scripts/install-deps.sh test installs it): ") +
                  openssl.errorString() + QLatin1Char(' ') +
                  QString::fromUtf8(openssl.readAllStandardError());
        return false;
    }
    const QSslCertificate certificate(read_file(cert_path), QSsl::Pem);
    // The algorithm named here must match the key type asked of openssl, or the key comes out null
    // and the check below ends the start.
    const QSslKey key(read_file(key_path), QSsl::Ec, QSsl::Pem);
    m_keys.remove(); // held in memory from here on: no key is left on disk, however this process ends
    if (certificate.isNull() || key.isNull()) {
        m_error =
            QStringLiteral("Qt couldn't read the stand-in's certificate (is its OpenSSL backend there?)");
        return false;
    }
    // The base64 SHA-256 of the public key's DER form is how Chromium names a key whose
    // certificate it should accept.
    m_spki = QString::fromLatin1(
        QCryptographicHash::hash(certificate.publicKey().toDer(), QCryptographicHash::Sha256).toBase64());
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    // The configuration is set before listening, so that the first connection already meets the
    // certificate.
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

// The path must begin with a slash. An empty one gives the bare origin, which `answer` compares
// with the Origin header.
QString MockSite::url(const QString& path, const QString& host) {
    return QStringLiteral("https://") + host + path;
}

// Replaces the whole list and starts the count of failed downloads afresh. "signed_out" is taken
// out of the list and becomes state instead, so a list without it signs the user in, even after an
// earlier sign-out.
void MockSite::set_page_options(const QStringList& options) {
    m_options = options;
    m_failed_downloads = 0;
    set_signed_in(!m_options.removeAll(QStringLiteral("signed_out")));
}

// The session value changes only at the step from signed in to signed out. Signing in twice keeps
// it, so cookies already held stay good.
void MockSite::set_signed_in(bool signed_in) {
    if (m_signed_in && !signed_in) // every cookie handed out so far stops counting
        m_session = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    m_signed_in = signed_in;
}

// The key is the bare name, such as answer-1-1.png, which is what `image_bytes` looks up after it
// has reduced an address.
void MockSite::set_image(const QString& name, const QByteArray& bytes) {
    m_images.insert(name, bytes);
}

// Bytes from `set_image` win over a drawn picture. A "-low.png" name is drawn from its full
// picture: answer-1-1-low.png is answer-1-1.png scaled to 16 by 12, taken from the drawing even if
// the full image was replaced.
QByteArray MockSite::image_bytes(const QString& address_name) {
    const QString name = image_name(address_name);
    if (const auto found = m_images.constFind(name); found != m_images.constEnd())
        return *found;
    const QString low_suffix = QStringLiteral("-low.png");
    QByteArray bytes;
    if (name.endsWith(QStringLiteral(".gif")))
        bytes = gif_of(name);
    else if (name.endsWith(low_suffix))
        bytes = png_of(picture(name.chopped(low_suffix.size()) + QStringLiteral(".png"))
                           .scaled(PICTURE_WIDTH / LOW_RES_SCALE, PICTURE_HEIGHT / LOW_RES_SCALE));
    else
        bytes = png_of(picture(name));
    // Kept, so that a test comparing bytes and the browser fetching them get the same ones without
    // a second drawing.
    m_images.insert(name, bytes);
    return bytes;
}

// Undoes `image_address`: the id file_answer-2-1 gives answer-2-1.png, while file_loop.gif keeps
// its ending because it has a dot. Anything without such an id gives its last path part, so a bare
// name comes back unchanged.
QString MockSite::image_name(const QString& address) {
    const QString id = QUrlQuery(QUrl(address).query()).queryItemValue(QStringLiteral("id"));
    if (id.startsWith(QStringLiteral("file_"))) {
        const QString name = id.mid(5);
        return name.contains(QLatin1Char('.')) ? name : name + QStringLiteral(".png");
    }
    return address.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('/'), -1);
}

QString MockSite::image_address(const QString& name) {
    QString id = name;
    if (id.endsWith(QStringLiteral(".png")))
        id.chop(4);
    // The signature follows from the name, so an image's address is the same each time. `answer`
    // asks only that a signature is there and doesn't compare it.
    const QByteArray sig = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex();
    return url(ESTUARY_PATH +
               QStringLiteral("?id=file_%1&ts=0&p=fs&cid=1&sig=%2&v=0").arg(id, QString::fromLatin1(sig)));
}

// Holds when the user is signed in and the request's cookie carries the current session value; a
// cookie from before a sign-out fails.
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

// Ends in CRLF, as `http_response` needs of its extra headers.
QByteArray MockSite::session_cookie() const {
    return "Set-Cookie: " + SESSION_COOKIE + "=" + m_session + "; Path=/; Secure; HttpOnly; SameSite=Lax\r\n";
}

// Runs whenever bytes arrive. What has come so far is kept on the socket itself, so a head split
// over several reads adds up.
void MockSite::serve(QSslSocket* socket) {
    // Requests are small GETs; wait for the whole head, then answer once and close.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    // Marked before any reply, because delayed and held requests leave the connection open and
    // later bytes must not start a second one.
    socket->setProperty("answered", true);
    const QList<QByteArray> request_line = head.left(head.indexOf("\r\n")).split(' ');
    const QString target = request_line.size() >= 2 ? QString::fromUtf8(request_line.at(1)) : QString();
    // Lower case and without a port, so that "ChatGPT.com:443" matches the host constants.
    QString host = QString::fromUtf8(header_value(head, "host")).toLower();
    host = host.section(QLatin1Char(':'), 0, 0);
    // The two lists grow together and `control` pairs them by index. Requests are recorded before
    // they are handled, so waits, held downloads and control requests count too.
    m_requests.append(url(target, host));
    m_request_times.append(QDateTime::currentMSecsSinceEpoch());
    const QUrl address(target);
    if (address.path() == WAIT_PATH) {
        hold_wait(socket, address.query());
        return;
    }
    if (holds_download(host, target, head)) {
        ++m_held_downloads; // no answer, and the connection stays open until the site ends
        return;
    }
    socket->write(answer(host, target, head));
    // Closes once the written bytes have gone out.
    socket->disconnectFromHost();
}

void MockSite::hold_wait(QSslSocket* socket, const QString& query) {
    // A missing or unreadable number gives 0 and a negative one is raised to 0, so the reply comes
    // at once; 700000 is cut to 600000.
    const int ms =
        std::clamp(QUrlQuery(query).queryItemValue(QStringLiteral("ms")).toInt(), 0, LONGEST_WAIT_MS);
    // Timed by the socket: a page that goes away takes its wait with it.
    QTimer::singleShot(ms, socket, [socket]() {
        socket->write(http_response("200 OK", "text/plain", "waited"));
        socket->disconnectFromHost();
    });
}

// The browser itself sets Sec-Fetch-Dest: "image" for an <img>, another value for a script's
// fetch. Images on the far host are not held.
bool MockSite::holds_download(const QString& host, const QString& target, const QByteArray& head) const {
    // The page's own <img> still loads, so that the answer looks finished; only a fetch of its bytes hangs.
    const QString path = QUrl(target).path();
    return m_options.contains(QStringLiteral("hold_downloads")) && host == SITE_HOST &&
           (path.startsWith(QStringLiteral("/img/")) || path == ESTUARY_PATH) &&
           header_value(head, "sec-fetch-dest") != "image";
}

QByteArray MockSite::answer(const QString& host, const QString& target, const QByteArray& head) {
    const QUrl address(target);
    const QString path = address.path();
    // Tested before the host, so the controls work under each of the four names.
    if (path.startsWith(QStringLiteral("/__standin/")))
        return control(path, address.query());

    if (host == SITE_HOST) {
        const bool page_address = path == QStringLiteral("/images/") || path == QStringLiteral("/images") ||
                                  path == QStringLiteral("/");
        // Comes before the /images redirect, so a signed-out user goes straight to the sign-in
        // page. Without the option the page itself is served and shows the signed-out state.
        if (page_address && !m_signed_in && m_options.contains(QStringLiteral("sign_in_redirect")))
            return redirect(url(QStringLiteral("/log-in?return_to=%2Fimages%2F"), SIGN_IN_HOST));
        if (path == QStringLiteral("/images"))
            return redirect(images_url(), {}, "308 Permanent Redirect");
        if (page_address)
            return page(head);
        if (path == ESTUARY_PATH) {
            const QString name = image_name(target);
            if (!QUrlQuery(address).hasQueryItem(QStringLiteral("sig")) || name.isEmpty())
                return http_response("404 Not Found", "text/plain", "no such file");
            // The two image paths refuse with different codes, 401 here and 403 under /img/, so
            // that a test can meet both.
            return image(name, head, "401 Unauthorized");
        }
        if (path.startsWith(QStringLiteral("/img/")))
            return image(path.mid(5), head, "403 Forbidden");
        if (path == QStringLiteral("/api/auth/callback")) {
            // The redirect carries the cookie, so the request for the page that follows already
            // belongs to the session.
            set_signed_in(true);
            return redirect(images_url(), session_cookie());
        }
    } else if (host == SIGN_IN_HOST) {
        return http_response("200 OK", "text/html; charset=utf-8", SIGN_IN_PAGE);
    } else if (host == FAR_HOST && path.startsWith(QStringLiteral("/img/"))) {
        // Another host that lets only the page's origin read it.
        QByteArray cors;
        // Credentials are allowed only together with a named origin, never with a wildcard, so the
        // origin is repeated. Any other origin gets no such header, and the browser keeps the
        // bytes from its scripts.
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

QByteArray MockSite::image(const QString& name, const QByteArray& head, const QByteArray& refusal) {
    // The session cookie is the user's: an image goes to the signed-in browser alone and, with
    // "page_only_images", only to the page itself (as when the session holds only in the page).
    const bool from_page = header_value(head, "sec-fetch-site") == "same-origin";
    if (!has_session(head) || (m_options.contains(QStringLiteral("page_only_images")) && !from_page)) {
        // Refusals come before the failure count below, so a refused request doesn't use up one of
        // the failures asked for.
        ++m_refused_images;
        return http_response(refusal, "text/plain", "not signed in");
    }
    // The page's own <img> loads; a download of the bytes fails as often as asked.
    if (header_value(head, "sec-fetch-dest") != "image" && m_failed_downloads < failing_downloads()) {
        // The count covers all images together: with "failing_downloads=2" the first two downloads
        // get 502 and the third succeeds, whichever images they ask for.
        ++m_failed_downloads;
        return http_response("502 Bad Gateway", "text/plain", "try again");
    }
    // A held or failing download must reach the site, so nothing of it may be kept in the browser's cache.
    const bool stored = !m_options.contains(QStringLiteral("uncached_images")) &&
                        !m_options.contains(QStringLiteral("hold_downloads")) && failing_downloads() == 0;
    return http_response("200 OK", image_type(name), image_bytes(name), {},
                         stored ? STORED_IMAGE : NOT_STORED);
}

// The first matching option decides. No such option, or a value that isn't a number, means 0 and
// no failures.
int MockSite::failing_downloads() const {
    static const QString prefix = QStringLiteral("failing_downloads=");
    for (const QString& option : m_options) {
        if (option.startsWith(prefix))
            return option.mid(prefix.size()).toInt();
    }
    return 0;
}

QByteArray MockSite::page(const QByteArray& head) {
    QJsonArray options;
    for (const QString& option : std::as_const(m_options))
        options.append(option);
    // A copy, so that the template keeps its markers for the next request.
    QByteArray page = m_page;
    // The marker has to stand in mock_images.html exactly like this; when it doesn't match,
    // nothing is replaced and the page silently keeps its default. The same goes for the one
    // below.
    page.replace("/*OPTIONS*/[]", QJsonDocument(options).toJson(QJsonDocument::Compact));
    page.replace("/*SIGNED_IN*/true", m_signed_in ? "true" : "false");
    // The page's language is the document's, as ChatGPT's server writes it.
    static const QRegularExpression language(QStringLiteral("^lang=([A-Za-z-]{1,16})$"));
    // "lang=pt-BR" turns the tag into lang="pt-BR". The pattern admits only letters and hyphens,
    // so a value can't break out of the attribute.
    for (const QString& option : std::as_const(m_options))
        if (const auto match = language.match(option); match.hasMatch())
            page.replace(R"(<html lang="en">)",
                         QByteArray(R"(<html lang=")" + match.captured(1).toLatin1() + R"(">)"));
    // A signed-in user's browser holds the session; one that lost it gets it back with the page.
    const QByteArray cookie = m_signed_in && !has_session(head) ? session_cookie() : QByteArray();
    return http_response("200 OK", "text/html; charset=utf-8", page, cookie);
}

// Options, sign-in and sign-out fall through to the state at the end, so the caller sees the
// result of its change in the reply.
QByteArray MockSite::control(const QString& path, const QString& query) {
    const QUrlQuery arguments(query);
    if (path == QStringLiteral("/__standin/options")) {
        const QString value = arguments.queryItemValue(QStringLiteral("set"), QUrl::FullyDecoded);
        // The value is decoded first and then split at commas: "popup,lang=es" sets two options,
        // and an empty value clears them all and signs in.
        set_page_options(value.split(QLatin1Char(','), Qt::SkipEmptyParts));
    } else if (path == QStringLiteral("/__standin/sign-in")) {
        set_signed_in(true);
    } else if (path == QStringLiteral("/__standin/sign-out")) {
        set_signed_in(false);
    } else if (path == QStringLiteral("/__standin/image")) {
        const QString name = arguments.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
        // Gives the bytes without asking for a session or touching the refusal and failure counts;
        // the name may also be a whole address.
        return http_response("200 OK", image_type(image_name(name)), image_bytes(name));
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
    // The options never list "signed_out", which shows as `signed_in` instead, and the number of
    // requests includes the one being answered.
    const QJsonObject state{{QStringLiteral("options"), QJsonArray::fromStringList(m_options)},
                            {QStringLiteral("signed_in"), m_signed_in},
                            {QStringLiteral("requests"), int(m_requests.size())},
                            {QStringLiteral("refused_images"), m_refused_images},
                            {QStringLiteral("held_downloads"), m_held_downloads}};
    return http_response("200 OK", "application/json", QJsonDocument(state).toJson(QJsonDocument::Compact));
}

} // namespace orlinth::testing
