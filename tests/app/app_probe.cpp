// A small program for the start-up tests, doing one thing a test cannot do to itself:
//   app_probe hold <lock file>   takes the single-instance lock, says "held", and keeps it until stdin closes
//   app_probe terminate          sets up the log in logs_dir() and the crash hook, then lets an exception go
//                                uncaught
//   app_probe segv               the same, then writes through a null pointer
//   app_probe overflow           the same, then overflows the stack of the program's worker thread
#include "app.h"
#include "crash_logging.h"

#include "orlinth/run/driver.h"
#include "orlinth/run/worker.h"
#include "orlinth/shell/logs.h"
#include "orlinth/shell/paths.h"
#include "support/crashes.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <stdexcept>

using orlinth::testing::recurse;
using orlinth::testing::write_through;

int main(int argc, char* argv[]) {
    if (argc < 2)
        return 2;
    if (std::strcmp(argv[1], "hold") == 0 && argc == 3) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        QCoreApplication app(argc, argv); // QLockFile records the application's name
        const auto lock = orlinth::single_instance_lock(path);
        std::puts(lock ? "held" : "not held");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
        return 0;
    }
    orlinth::setup_logging(orlinth::logs_dir());
    orlinth::install_crash_logging();
    if (std::strcmp(argv[1], "terminate") == 0)
        throw std::runtime_error("nobody catches this");
    if (std::strcmp(argv[1], "segv") == 0) {
        int* volatile nowhere = nullptr;
        write_through(nowhere);
    }
    if (std::strcmp(argv[1], "overflow") == 0) {
        // The worker makes its driver on its own thread, at the first command that needs one.
        const auto limit = static_cast<unsigned>(argc) + 0xFFFFFFF0u;
        orlinth::Worker worker([limit]() -> std::unique_ptr<orlinth::Driver> {
            recurse(nullptr, 0, limit);
            return nullptr;
        });
        worker.start();
        worker.check();
        worker.wait();
    }
    return 2;
}
