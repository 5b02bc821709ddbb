#pragma once
// The crash hook: whatever no layer caught ends up in the log as one CRITICAL "Unexpected error" entry on
// "orlinth.app", with the error's type, its text and a stack, since the program normally runs without a
// console and the log is then the only record. An error that leaves a slot, a timer or a dialog's answer
// is caught where the application object delivers the event, so that handler ends there and the program
// goes on; std::terminate and native crashes (an access violation) are logged on their way out.

#include <QApplication>
#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <string>

namespace orlinth {

Q_DECLARE_LOGGING_CATEGORY(lc_app)

// Installs the hook for std::terminate and for native crashes, which write beside the log (logs_dir()):
// the entry into its log file, and on Windows a minidump. Call it right after setup_logging.
void install_crash_logging();

// Writes the CRITICAL entry for `error`: its type and text, what was happening (`context`, may be empty),
// and `stack`, one frame a line. When the process has a standard error stream the entry goes there too.
void log_unexpected_error(const std::exception_ptr& error, const QString& context, const std::string& stack);

// The program's application object. Every event of every thread is delivered through notify(), so an
// exception that leaves a slot, a timer or a dialog's answer is caught here: it is logged, the event counts
// as not handled, and the event loop goes on.
class Application : public QApplication {
    Q_OBJECT

public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace orlinth
