#pragma once
// The Chrome helper, exactly as shipped in extension/, in a real headless Chromium, linked to a real
// HelperLink on the program's own port, on a stand-in for ChatGPT at its real address (mock_site.h).
// Shared by every test and benchmark that needs the whole chain. The port is the machine's one
// (47816): hold /tmp/orlinth-47816.lock while anything using this runs.
//
// Use, on the test's main thread (the link lives there):
//
//     BrowserFixture fixture;                    // or BrowserFixture({.page_options = {"popup"}})
//     QVERIFY2(fixture.start(), qPrintable(fixture.error()));
//     QTRY_VERIFY_WITH_TIMEOUT(fixture.link().linked(), 10000);
//     fixture.link().call("open_chat");          // calls work from the main thread and from any other
//     fixture.site().set_page_options({"signed_out"});   // takes effect at the next open_chat
//     const Json look = fixture.link().call("look");
//     fixture.browser().close_target(fixture.browser().page_target(MockSite::images_url()));
//
// What the stand-in page does is chosen by the test: page options through `set_page_options` (its layout,
// "layout=2026", and its language, "lang=es", among them) and answers through words in the prompt;
// tests/browser/mock_images.html lists both. The page is the Images page at https://chatgpt.com/images/.
// Images are served at ChatGPT's estuary addresses, whose id names the image (the n-th answer's are
// answer-n-1.png, answer-n-2.png; `MockSite::image_name` reads the name from an address); `image_bytes`
// gives the exact bytes of any name or address and `set_image` replaces them.
//
// Chromium loads the helper from a copy of extension/ in a temporary folder, as it loads the copy that the
// program makes, with the link key that the program writes there and the link proves. It gets its own
// profile and DevTools port, sends the stand-in's hosts to the stand-in and takes its certificate, and is
// stopped by its process id when the fixture goes. It holds back a tab in the background as Chrome does
// for its users (the page waits on the network, never on its timers).

#include "mock_site.h"
#include "orlinth/link/helper_link.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QWebSocket>

#include <memory>

namespace orlinth::testing {

// One DevTools connection to a target (a page or a service worker), for commands and the events they
// start.
class DevToolsSession {
public:
    DevToolsSession() = default;
    DevToolsSession(const DevToolsSession&) = delete;
    DevToolsSession& operator=(const DevToolsSession&) = delete;

    bool open(quint16 devtools_port, const QString& target_id);
    // Sends a command and waits for its result (an empty object when none came).
    QJsonObject command(const QString& method, const QJsonObject& params = {});
    // Runs `expression` and returns its value, a promise's once it settles (undefined when it failed).
    QJsonValue evaluate(const QString& expression);
    // The events received so far whose method is `method`, oldest first.
    QList<QJsonObject> events(const QString& method) const;

private:
    QWebSocket m_socket;
    int m_next_id = 1;
    QHash<int, QJsonObject> m_results;
    QList<QJsonObject> m_events;
};

// Headless Chromium with one extension loaded, and the parts of its DevTools endpoint the tests need.
class Chromium {
public:
    Chromium() = default;
    ~Chromium();
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    // Starts it with `extension_dir` loaded, the hosts of `host_rules` (--host-resolver-rules) sent where
    // they say, and any certificate taken (the one with the key `trusted_spki` as if it were sound), and
    // `extra_flags`, then waits for its DevTools endpoint. On failure returns false with `error` set.
    bool start(const QString& extension_dir, const QString& host_rules, const QString& trusted_spki,
               QString* error, const QStringList& extra_flags = {});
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
    // The target id of that service worker, or "".
    QString service_worker_target();
    // Opens a new tab at `url`; returns its target id, or "".
    QString open_page(const QString& url);
    // Closes a target as a user closing the tab would.
    bool close_target(const QString& id);
    // Runs `expression` in a page and returns its value (undefined when it failed).
    QJsonValue evaluate(const QString& id, const QString& expression);
    // Stops the service workers, the helper's among them, as Chrome stops an idle one; true once the helper's
    // is gone (an alarm of its own may start it again a moment later).
    bool stop_service_workers();

private:
    QByteArray http_get(const QString& path, bool put = false);

    QTemporaryDir m_profile;
    QProcess m_process;
    quint16 m_devtools_port = 0;
};

struct BrowserOptions {
    // The helper version the link expects; empty: the shipped helper's own, so that it links.
    QString expected_version = {};
    // The link's keep-alive period: short, so that a helper that stops answering pings shows.
    int ping_ms = 5000;
    QStringList page_options = {};
    // Without the link the program's port is left to the test, which listens there itself.
    bool link = true;
    // Without a key the helper's copy has none until the test writes one (key_for_copy).
    bool with_key = true;
    // More of Chromium's command-line switches, after the fixture's own.
    QStringList browser_flags = {};
};

class BrowserFixture {
public:
    explicit BrowserFixture(BrowserOptions options = {});
    ~BrowserFixture();

    // Starts the stand-in, the link (on the program's port) and Chromium with the shipped helper.
    bool start();
    QString error() const { return m_error; }

    HelperLink& link() { return *m_link; }
    // The folder Chromium loaded the helper from, and the key in it (empty while it has none).
    QString helper_dir() const { return m_copy.path(); }
    QByteArray key() const { return m_key; }
    // Writes the key into the helper's copy, as the program does at its start. False on failure.
    bool write_key();
    MockSite& site() { return m_site; }
    Chromium& browser() { return m_browser; }
    // The hello arguments the program sends: the real selector table and ChatGPT's addresses.
    static Json hello();

private:
    BrowserOptions m_options;
    MockSite m_site;
    QTemporaryDir m_copy;
    QByteArray m_key;
    std::unique_ptr<HelperLink> m_link;
    Chromium m_browser;
    QString m_error;
};

} // namespace orlinth::testing
