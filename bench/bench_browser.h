#pragma once
// Chromium's switches for the benchmarks that drive the helper in a real browser. Users' Chrome holds back a
// tab in the background (its timers once a second, its rendering paused), and so do the tests; a benchmark
// times the program and the helper, and Chrome's holding back would only add its own second to every figure.

#include <QStringList>

namespace orlinth::bench {

inline const QStringList UNTHROTTLED_CHROMIUM = {QStringLiteral("--disable-background-timer-throttling"),
                                                 QStringLiteral("--disable-renderer-backgrounding"),
                                                 QStringLiteral("--disable-backgrounding-occluded-windows")};

} // namespace orlinth::bench
