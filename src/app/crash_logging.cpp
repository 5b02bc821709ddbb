/*
 * Turns errors that nothing caught into log entries, by two routes. Exceptions that escape an
 * event handler are caught in the application object's notify(), logged, and the event loop
 * carries on; those that reach std::terminate are logged once by on_terminate(), after which the
 * process aborts. Both routes go through log_unexpected_error(), which names the error with
 * describe(). Native crashes are left to the platform handler, which install_crash_logging() gives
 * the log's path, the dump folder and the logger's name.
 */
#include "crash_logging.h"

#include "orlinth/platform/crash_handler.h"
#include "orlinth/shell/logs.h"
#include "orlinth/shell/paths.h"

#include <QDir>
#include <QEvent>
#include <QMetaEnum>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

namespace orlinth {

Q_LOGGING_CATEGORY(lc_app, "orlinth.app")

namespace {

std::terminate_handler g_previous_terminate = nullptr;

QString type_name(const std::type_info& type) {
#if defined(__GNUC__)
    // The demangler returns a malloc'd buffer, or null on failure, when the raw name is used
    // instead; free() accepts both. For example, "St13runtime_error" becomes "std::runtime_error".
    int status = 0;
    char* plain = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && plain ? plain : type.name());
    std::free(plain);
    return name;
#else
    return QString::fromUtf8(type.name()); // already readable ("class std::runtime_error")
#endif
}

// "std::runtime_error: the text"
QString describe(const std::exception_ptr& error) {
    if (!error)
        return QStringLiteral("std::terminate was called without an exception");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return type_name(typeid(caught)) + u": " + QString::fromUtf8(caught.what());
    } catch (...) {
#if defined(__GNUC__)
        // Names a thrown value that has no what(): `throw 42` gives "int: (not a std::exception,
        // so no text)".
        if (const std::type_info* type = abi::__cxa_current_exception_type())
            return type_name(*type) + QStringLiteral(": (not a std::exception, so no text)");
#endif
        return QStringLiteral("an exception of unknown type");
    }
}

QString event_name(QEvent::Type type) {
    const char* key = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    // valueToKey() gives null for a value without an enumerator, such as a custom event type: 1001
    // is then shown as "1001".
    return key ? QString::fromLatin1(key) : QString::number(type);
}

[[noreturn]] void on_terminate() {
    static std::atomic<bool> reported{false};
    // Only the first call logs. Should the logging itself end in std::terminate, or a second
    // thread get here, that call skips the report instead of repeating it.
    if (!reported.exchange(true))
        log_unexpected_error(std::current_exception(),
                             QStringLiteral("Nothing caught it, so the program ends"), native::stack_text());
    // The abort below is this same error, already logged: the native handler need not report it again.
    std::signal(SIGABRT, SIG_DFL);
    if (g_previous_terminate && native::has_error_stream())
        g_previous_terminate(); // prints it to the console, then aborts
    // Reached when no previous handler was called, or when it returned: a terminate handler must
    // not return.
    std::abort();
}

} // namespace

void install_crash_logging() {
    native::CrashSetup setup;
    setup.log_file = QDir::toNativeSeparators(QDir(logs_dir()).filePath(LOG_NAME)).toStdString();
    setup.dump_dir = QDir::toNativeSeparators(logs_dir()).toStdString();
    setup.logger = lc_app().categoryName();
    native::install_crash_handler(setup);
    const std::terminate_handler previous = std::set_terminate(on_terminate);
    // After a repeated install the previous handler is on_terminate itself; keeping it would make
    // on_terminate call itself without end.
    if (previous != on_terminate)
        g_previous_terminate = previous;
}

void log_unexpected_error(const std::exception_ptr& error, const QString& context, const std::string& stack) {
    QString message = QStringLiteral("Unexpected error\n") + describe(error);
    if (!context.isEmpty())
        message += u'\n' + context;
    if (!stack.empty())
        message += QStringLiteral("\nStack:\n") + QString::fromStdString(stack);
    log_critical(lc_app(), message);
    if (native::has_error_stream()) {
        // The message goes through "%s" because an error's text may contain percent signs.
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::fflush(stderr);
    }
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    // Taken before delivery: the handler may delete the receiver before it throws.
    const char* receiver_class = receiver ? receiver->metaObject()->className() : "nothing";
    const QEvent::Type type = event ? event->type() : QEvent::None;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // The stack of the delivery: the thrower's own frames are gone once the exception has left them.
        log_unexpected_error(std::current_exception(),
                             u"While handling " + event_name(type) + u" for " +
                                 QString::fromLatin1(receiver_class),
                             native::stack_text());
        return false;
    }
}

} // namespace orlinth
