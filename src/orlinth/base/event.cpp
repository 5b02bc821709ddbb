/*
 * Guards a flag with a mutex and wakes all waiters when it is set; the flag stays set until
 * cleared, so a later wait returns at once.
 */
#include "orlinth/base/event.h"

#include <chrono>

namespace orlinth {

void Event::set() {
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    m_changed.notify_all();
}

void Event::clear() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool Event::is_set() const {
    std::lock_guard lock(m_mutex);
    return m_set;
}

bool Event::wait(double timeout_s) {
    std::unique_lock lock(m_mutex);
    if (timeout_s <= 0)
        return m_set;
    const auto timeout = std::chrono::duration<double>(timeout_s);
    // The predicate sends a spurious wake-up back to waiting.
    return m_changed.wait_for(lock, std::chrono::duration_cast<std::chrono::nanoseconds>(timeout),
                              [this] { return m_set; });
}

} // namespace orlinth
