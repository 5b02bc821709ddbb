/*
 * Words the failures of helper calls: each constructor here passes one sentence to LinkError, and
 * HelperError alone takes its text from the thrower.
 */
#include "orlinth/link/helper_calls.h"

namespace orlinth {

NotLinked::NotLinked() : LinkError(QStringLiteral("The Chrome helper isn't linked")) {}

LinkLost::LinkLost() : LinkError(QStringLiteral("The link to the Chrome helper was lost")) {}

// Format 'g' drops trailing zeros: 2.0 reads as "2 s", 0.5 as "0.5 s".
CallTimeout::CallTimeout(const QString& cmd, double timeout_s)
    : LinkError(QStringLiteral("The Chrome helper didn't answer %1 within %2 s")
                    .arg(cmd, QString::number(timeout_s, 'g', 15))) {}

CallCancelled::CallCancelled(const QString& cmd)
    : LinkError(QStringLiteral("Stopped waiting for the Chrome helper's answer to %1: Orlinth is closing")
                    .arg(cmd)) {}

HelperError::HelperError(const QString& text, QString code) : LinkError(text), m_code(std::move(code)) {}

} // namespace orlinth
