// The ChatGPT stand-in of the browser tests, run by itself: for trying the whole program, or a script,
// against a ChatGPT that does what it is told.
//
//     build/test/tests/browser/orlinth_stand_in [--port N] [--options a,b,…]
//
// It makes a fresh certificate with openssl, listens on 127.0.0.1 (a free port unless --port is given),
// prints "port N" and the Chromium arguments that send ChatGPT's hosts to it, for example
//
//     chromium --user-data-dir=$(mktemp -d) --load-extension=<repository>/extension
//         --host-resolver-rules="MAP chatgpt.com 127.0.0.1:N, MAP auth.openai.com 127.0.0.1:N, …"
//         --ignore-certificate-errors https://chatgpt.com/images/
//
// and serves until it is stopped. The helper in that Chromium links to the program on 127.0.0.1:47816 as
// it would with the real site.
//
// The scenario is set from outside through control addresses on any of its hosts, for example with
// curl -k 'https://127.0.0.1:N/__standin/options?set=signed_out,sign_in_redirect':
//     /__standin/options?set=a,b   the page options from the next page load on (empty: the plain page;
//                                  "signed_out" among them signs the user out, leaving it out signs in)
//     /__standin/sign-out          the session ends: images are refused and the page shows a log-in button
//     /__standin/sign-in           signed in again (as is the sign-in page's "Continue")
//     /__standin/state             the current options and sign-in state, as JSON
//     /__standin/image?name=N      the exact bytes served for the image N ("answer-1-1.png"), at ChatGPT's
//                                  address (…/estuary/content?id=file_answer-1-1&…) or at /img/N, without
//                                  asking for the session
//     /__standin/wait?ms=N         answered N ms later: the page's own way to wait (see mock_site.h)
//     /__standin/requests          every address requested so far, in order, with its wall-clock time in
//                                  ms since the epoch: [{"url": …, "ms": …}, …]
// The page options (the layout, "layout=2026", and the language, "lang=es"; pop-ups, a verification wall,
// delays …) and the prompt words that choose each answer ([two], [text], [limit], [ab], [gif], [withdrawn]
// …) are listed at the top of mock_images.html.
#include "mock_site.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace orlinth::testing;

namespace {

int signal_pipe[2];

void on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves the ChatGPT stand-in of Orlinth's browser tests."));
    parser.addHelpOption();
    const QCommandLineOption port_option(QStringLiteral("port"),
                                         QStringLiteral("The port (default: a free one)."),
                                         QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption options_option(QStringLiteral("options"),
                                            QStringLiteral("Page options to start with, comma-separated."),
                                            QStringLiteral("a,b"));
    parser.addOptions({port_option, options_option});
    parser.process(app);

    MockSite site;
    if (!site.start(quint16(parser.value(port_option).toUInt()))) {
        std::fprintf(stderr, "%s\n", qPrintable(site.error()));
        return 1;
    }
    site.set_page_options(parser.value(options_option).split(QLatin1Char(','), Qt::SkipEmptyParts));

    // Stopped by Ctrl+C or SIGTERM, it ends through the event loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) != 0)
        return 1;
    QSocketNotifier notifier(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    std::printf("port %u\n", unsigned(site.port()));
    std::printf("chromium --user-data-dir=\"$(mktemp -d)\" --load-extension=%s --host-resolver-rules=\"%s\" "
                "--ignore-certificate-errors %s\n",
                PROJECT_ROOT "/extension", qPrintable(site.host_rules()), qPrintable(MockSite::images_url()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
