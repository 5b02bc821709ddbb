#pragma once
// A stand-in for ChatGPT at its real address: one small HTTPS server on 127.0.0.1 that answers for
// chatgpt.com, for the sign-in service, for a host of far images and for an unrelated site, told apart by
// the Host header. A browser reaches it through `host_rules()` (Chromium's --host-resolver-rules) and takes
// its certificate with --ignore-certificate-errors, or better, with its key named in
// --ignore-certificate-errors-spki-list (`certificate_spki()`), under which Chromium treats the site as
// sound and keeps its responses in its cache as it would the real site's; the certificate and its key are
// made with openssl when the site starts, into a temporary folder that goes with it.
//
// The page is the Images page at /images/ (also served at /; /images without the slash is sent on to it).
// What it does is chosen by page options (see mock_images.html: its layout, its language, pop-ups …) and
// by words in the prompt. Whether the user is signed in is the site's own state, carried by a session
// cookie: while signed in, a page load without the cookie gets it (the browser "remembers" the session);
// signing out makes every cookie handed out so far worthless. Images are served only to a request with the
// current cookie.
//
// Images lie where ChatGPT's do, at /backend-api/estuary/content?id=file_<name>&ts=…&p=fs&cid=1&sig=…&v=0,
// where <name> is the image's name less a ".png" ending (id=file_answer-1-1 is answer-1-1.png,
// id=file_answer-2-1.gif is answer-2-1.gif); `image_name` reads the name back from an address. The older
// /img/<name> serves the same bytes (the far host has only that).
//
// The page takes no time of its own: every delay it shows is a request to /__standin/wait?ms=N that the
// site answers N ms later, since a browser runs the timers of a tab in the background late (about once a
// second, later once a minute) but not its network.
//
// The same site runs outside the tests too (orlinth_stand_in, see stand_in_main.cpp), steered through the
// control addresses under /__standin/ on any of its hosts.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QSslServer;
class QSslSocket;

namespace orlinth::testing {

class MockSite : public QObject {
    Q_OBJECT

public:
    // The hosts the site answers for.
    static inline const QString SITE_HOST = QStringLiteral("chatgpt.com");
    static inline const QString SIGN_IN_HOST = QStringLiteral("auth.openai.com");
    // Images that only the page's origin may read (with its cookies); the helper has no permission there.
    static inline const QString FAR_HOST = QStringLiteral("files.oaiusercontent.com");
    // "Another site", where a tab that wanders off goes.
    static inline const QString ELSEWHERE_HOST = QStringLiteral("www.example.com");

    explicit MockSite(QObject* parent = nullptr);
    ~MockSite() override;

    // Makes the certificate and listens on 127.0.0.1 at `port` (0: a free one). On failure returns false
    // with `error` set.
    bool start(quint16 port = 0);
    QString error() const { return m_error; }
    quint16 port() const;
    // The value of Chromium's --host-resolver-rules that sends every host of the site here.
    QString host_rules() const;
    // The certificate's public key as Chromium's --ignore-certificate-errors-spki-list takes it (Base64 of
    // the SHA-256 of its SubjectPublicKeyInfo), or "" before `start`.
    QString certificate_spki() const { return m_spki; }

    // https://chatgpt.com<path>, and the same on another of the site's hosts.
    static QString url(const QString& path, const QString& host = SITE_HOST);
    static QString images_url() { return url(QStringLiteral("/images/")); }
    static QString home_url() { return url(QStringLiteral("/")); }

    // The page options every page load gets from now on (see mock_images.html). "signed_out" among them
    // signs the user out; without it the user is signed in again.
    void set_page_options(const QStringList& options);
    QStringList page_options() const { return m_options; }
    void set_signed_in(bool signed_in);
    bool signed_in() const { return m_signed_in; }

    // The bytes served for the image `name`, at either of its addresses: those set, else a small picture
    // drawn from the name, a GIF for a name ending in ".gif" and a quarter-size PNG for one ending in
    // "-low.png" (a low-resolution first look at the picture of the name without it). `image_bytes` takes
    // the name, with or without a query, or an image's address (whole, or its last part).
    void set_image(const QString& name, const QByteArray& bytes);
    QByteArray image_bytes(const QString& address_name);
    // The name of the image at an estuary address (whole, or its last part), else the address's last part
    // without its query: "answer-1-1.png" for ".../content?id=file_answer-1-1&..." and for
    // "/img/answer-1-1.png?chat=…".
    static QString image_name(const QString& address);
    // An estuary address of the image `name`, as the page gives one (any ts and sig will do).
    static QString image_address(const QString& name);
    // Every address requested so far, in order, in full (https://host/path?query).
    QStringList requests() const { return m_requests; }
    // How many image requests were refused for want of the session cookie.
    int refused_images() const { return m_refused_images; }
    // How many image downloads "hold_downloads" has left hanging.
    int held_downloads() const { return m_held_downloads; }

private:
    void serve(QSslSocket* socket);
    void hold_wait(QSslSocket* socket, const QString& query);
    int failing_downloads() const;
    bool holds_download(const QString& host, const QString& target, const QByteArray& head) const;
    QByteArray answer(const QString& host, const QString& target, const QByteArray& head);
    QByteArray control(const QString& path, const QString& query);
    QByteArray page(const QByteArray& head);
    QByteArray image(const QString& name, const QByteArray& head, const QByteArray& refusal);
    bool has_session(const QByteArray& head) const;
    QByteArray session_cookie() const;

    QSslServer* m_server;
    QTemporaryDir m_keys;
    QString m_spki;
    QString m_error;
    QByteArray m_page;
    QStringList m_options;
    bool m_signed_in = true;
    QByteArray m_session; // the current session's cookie value
    QHash<QString, QByteArray> m_images;
    QStringList m_requests;
    QList<qint64> m_request_times; // wall clock, ms since the epoch, one for each of m_requests
    int m_refused_images = 0;
    int m_held_downloads = 0;
    int m_failed_downloads = 0; // of those "failing_downloads=N" asks for, since the options were set
};

} // namespace orlinth::testing
