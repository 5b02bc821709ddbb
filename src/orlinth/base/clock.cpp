/*
 * Reads the local wall clock and formats times as text without a zone.
 */
#include "orlinth/base/clock.h"

namespace orlinth {

QDateTime system_now() {
    return QDateTime::currentDateTime();
}

QString iso_seconds(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

} // namespace orlinth
