/*
 * Turns on or off into execution-state flags, passes them to the given call and reports refusals
 * as a warning and false.
 */
#include "orlinth/run/power.h"

#include <QLoggingCategory>
#include <QString>

namespace orlinth {

Q_LOGGING_CATEGORY(lc_power, "orlinth.power")

bool keep_awake(bool on) {
    return keep_awake(on, &winapi::set_thread_execution_state);
}

bool keep_awake(bool on, const ExecutionStateCall& call) {
    // ES_CONTINUOUS makes a request last until the next such call; sent alone, it withdraws the
    // earlier one.
    const std::uint32_t flags = on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS;
    const winapi::ExecutionStateResult result = call(flags);
    if (!result.available) {
        qCWarning(lc_power).noquote()
            << QStringLiteral("Keep-awake isn't available: %1").arg(QString::fromStdString(result.error));
        return false;
    }
    // Windows returns the previous state, and 0 means failure.
    if (result.previous == 0) {
        qCWarning(lc_power).noquote()
            << QStringLiteral("SetThreadExecutionState(0x%1) failed").arg(QString::number(flags, 16));
        return false;
    }
    return true;
}

} // namespace orlinth
