// Linked only into the test build of the program (orlinth_throwing): once the event loop runs, a timer's
// slot throws, as a faulty handler of the window would, and a later one logs that the program went on.
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <stdexcept>

namespace {

Q_LOGGING_CATEGORY(lc_test, "orlinth.test")

void schedule_throw() {
    QTimer::singleShot(50, QCoreApplication::instance(),
                       []() { throw std::runtime_error("thrown by a slot of the test build"); });
    QTimer::singleShot(300, QCoreApplication::instance(), []() {
        qCInfo(lc_test).noquote() << QStringLiteral("Still running after the error");
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(schedule_throw)
