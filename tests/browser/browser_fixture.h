#pragma once
// The Chrome helper in a real headless Chromium, linked to a real HelperLink, on a local stand-in for
// ChatGPT's Images page. Shared by every test and benchmark that needs the whole chain.
//
// Use, on the test's main thread (the link lives there):
//
//     BrowserFixture fixture;                    // or BrowserFixture({.page_options = {"popup"}})
//     QVERIFY2(fixture.start(), qPrintable(fixture.error()));
//     QTRY_VERIFY_WITH_TIMEOUT(fixture.link().linked(), 10000);
//     fixture.link().call("open_chat");          // calls work from the main thread and from any other
//     fixture.site().set_page_options({"signed_out"});   // takes effect at the next open_chat
//     const Json look = fixture.link().call("look");
//     fixture.browser().close_target(fixture.browser().page_target(fixture.site().images_url()));
//
// What the stand-in page does is chosen by the test: page options through `set_page_options` and answers
// through words in the prompt; tests/browser/mock_images.html lists both. Images are served under
// /img/<name> (the n-th answer's are answer-n-1.png, answer-n-2.png); `image_bytes` gives the exact bytes
// of any name and `set_image` replaces them.
//
// The fixture copies extension/ into a temporary folder, lets the copy read http://127.0.0.1/* too and
// points it at the link's port (the link listens on a free port, never on 47816), starts Chromium with
// its own profile and DevTools port, and stops it by its process id when it goes.

#include "orlinth/helper_link.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QTcpServer;
class QTcpSocket;

namespace orlinth::testing {

// A small HTTP server on 127.0.0.1 that serves the stand-in page at /images and /, its images under
// /img/, and a page of "another site" at /elsewhere (reach it as http://localhost:<port>/elsewhere).
class MockSite : public QObject {
    Q_OBJECT

public:
    explicit MockSite(QObject* parent = nullptr);
    bool start();
    quint16 port() const;
    // http://127.0.0.1:<port><path>
    QString url(const QString& path) const;
    QString images_url() const { return url(QStringLiteral("/images")); }
    QString home_url() const { return url(QStringLiteral("/")); }

    // The page options every page load gets from now on (see mock_images.html).
    void set_page_options(const QStringList& options);
    // The bytes served for /img/<name>: those set, else a small PNG drawn from the name.
    void set_image(const QString& name, const QByteArray& bytes);
    QByteArray image_bytes(const QString& name);
    // Every path requested so far, in order (with its query).
    QStringList requests() const { return m_requests; }

private:
    void serve(QTcpSocket* socket);

    QTcpServer* m_server;
    QByteArray m_page;
    QStringList m_options;
    QHash<QString, QByteArray> m_images;
    QStringList m_requests;
};

// Headless Chromium with one extension loaded, and the parts of its DevTools endpoint the tests need.
class Chromium {
public:
    Chromium() = default;
    ~Chromium();
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    // Starts it and waits for its DevTools endpoint. On failure returns false with `error` set.
    bool start(const QString& extension_dir, QString* error);
    // Ends the browser by its process id: asked politely first, then killed.
    void stop();
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    quint16 devtools_port() const { return m_devtools_port; }

    // DevTools' list of targets (pages, service workers …), or an empty list when it doesn't answer.
    QJsonArray targets();
    // The id of the first page whose address starts with `url_prefix`, or "".
    QString page_target(const QString& url_prefix);
    // The service worker of an extension, when it runs: "chrome-extension://<id>/background.js".
    QString service_worker_url();
    // Closes a target as a user closing the tab would.
    bool close_target(const QString& id);
    // Runs `expression` in a page and returns its value (undefined when it failed).
    QJsonValue evaluate(const QString& id, const QString& expression);

private:
    QByteArray http_get(const QString& path);

    QTemporaryDir m_profile;
    QProcess m_process;
    quint16 m_devtools_port = 0;
};

struct BrowserOptions {
    // The version the helper's copy reports; empty: the installed helper's own, so that it links.
    QString helper_version;
    // The link's keep-alive period: short, so that a helper that stops answering pings shows.
    int ping_ms = 5000;
    QStringList page_options;
};

class BrowserFixture {
public:
    explicit BrowserFixture(BrowserOptions options = {});
    ~BrowserFixture();

    // Starts the site, the link (on a free port), the helper's test copy and Chromium.
    bool start();
    QString error() const { return m_error; }

    HelperLink& link() { return *m_link; }
    MockSite& site() { return m_site; }
    Chromium& browser() { return m_browser; }
    QString extension_copy() const { return m_copy.path(); }
    // The hello arguments the link sends: the real selector table and the site's addresses.
    Json hello() const;

private:
    bool make_extension_copy(quint16 link_port);

    BrowserOptions m_options;
    MockSite m_site;
    std::unique_ptr<HelperLink> m_link;
    QTemporaryDir m_copy;
    Chromium m_browser;
    QString m_error;
};

} // namespace orlinth::testing
