#pragma once
// A flag that one thread sets and another waits on: the run's cancel flag (Stop) and the runner's wake flag.

#include <condition_variable>
#include <mutex>

namespace orlinth {

class Event {
public:
    void set();
    void clear();
    bool is_set() const;
    // Waits at most `timeout_s` seconds; returns early, with true, once the flag is set.
    bool wait(double timeout_s);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

} // namespace orlinth
