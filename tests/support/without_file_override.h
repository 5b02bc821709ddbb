#pragma once
// Without the permission checks that root skips, a folder whose mode forbids listing cannot be listed. The
// checks come back when the object goes. Linux keeps them per thread: they are off for the calling thread,
// and for the threads it starts meanwhile, which keep them off for their whole life.

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace orlinth::testing {

class WithoutFileOverride {
public:
    WithoutFileOverride() {
#ifdef Q_OS_LINUX
        if (geteuid() != 0)
            return;
        m_active = syscall(SYS_capget, &m_header, m_saved) == 0;
        if (!m_active)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        m_active = syscall(SYS_capset, &m_header, reduced) == 0;
#endif
    }
    ~WithoutFileOverride() {
#ifdef Q_OS_LINUX
        if (m_active)
            syscall(SYS_capset, &m_header, m_saved);
#endif
    }
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

private:
#ifdef Q_OS_LINUX
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
#endif
    bool m_active = false;
};

} // namespace orlinth::testing
