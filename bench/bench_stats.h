#pragma once
// The figures every benchmark prints: the median and percentiles of its samples, and the wall time of one
// piece of work. An empty set of samples gives 0, so that a run that measured nothing still prints.

#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <iterator>

namespace orlinth::bench {

// The sample at fraction `p` (0 to 1) of the sorted samples, by nearest rank.
template <typename Samples> double percentile(Samples samples, double p) {
    const auto count = std::size(samples);
    if (count == 0)
        return 0;
    std::sort(std::begin(samples), std::end(samples));
    return samples[std::min(count - 1, static_cast<decltype(count)>(p * double(count)))];
}

// The middle sample, or the mean of the two middle ones.
template <typename Samples> double median(Samples samples) {
    const auto count = std::size(samples);
    if (count == 0)
        return 0;
    std::sort(std::begin(samples), std::end(samples));
    return count % 2 ? samples[count / 2] : (samples[count / 2 - 1] + samples[count / 2]) / 2;
}

inline double time_ms(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace orlinth::bench
