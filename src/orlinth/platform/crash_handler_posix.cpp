// Elsewhere than Windows a native crash arrives as a signal. Its handler may only use calls that are safe
// in a signal handler, so it formats the log entry itself into a fixed buffer (in the log's own layout)
// and appends it with write(2); the stack comes from backtrace_symbols_fd, which writes without
// allocating. Then the signal's default action runs, so the process still ends as it would have. The
// handler runs on an alternate stack, which each thread must be given itself, so that a stack overflow
// can be reported too.
#include "orlinth/platform/crash_handler.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace orlinth::native {

namespace {

constexpr std::array<int, 5> CRASH_SIGNALS{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int MAX_FRAMES = 64;
constexpr std::size_t ALT_STACK_BYTES = 64 * 1024;
// How long a crashing thread waits for another thread's report to end the process.
constexpr int OTHER_REPORT_PATIENCE_S = 10;

// Everything the handler needs, prepared at installation: it must not allocate.
char g_log_file[4096] = {};
char g_logger[64] = {};
long g_utc_offset_s = 0; // the local time's offset when installed; a summer-time change later is ignored
// The thread whose crash is being reported, 0 while none: one report per process.
std::atomic<pid_t> g_reporting_thread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free,
              "the handler's guard must be safe in a signal handler");
// The main thread's alternate stack; the others get theirs from prepare_thread.
alignas(16) char g_alt_stack[ALT_STACK_BYTES];

// A thread's alternate stack, given up when the thread ends, before its memory is freed.
class AltStack {
public:
    AltStack() : m_memory(new char[ALT_STACK_BYTES]) {
        stack_t alternate{};
        alternate.ss_sp = m_memory.get();
        alternate.ss_size = ALT_STACK_BYTES;
        ::sigaltstack(&alternate, nullptr);
    }
    ~AltStack() {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
    AltStack(const AltStack&) = delete;
    AltStack& operator=(const AltStack&) = delete;

private:
    std::unique_ptr<char[]> m_memory;
};

bool has_alt_stack() {
    stack_t current{};
    return ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

// Appends text to a fixed buffer, dropping what does not fit.
class Line {
public:
    void add(const char* text) {
        while (*text && m_size < sizeof(m_text))
            m_text[m_size++] = *text++;
    }
    void add_number(unsigned long value, int width = 0, unsigned base = 10) {
        char digits[32];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0 && count < 32);
        while (count < width && count < 32)
            digits[count++] = '0';
        while (count > 0 && m_size < sizeof(m_text))
            m_text[m_size++] = digits[--count];
    }
    void write_to(int fd) const {
        std::size_t done = 0;
        while (done < m_size) {
            const ssize_t written = ::write(fd, m_text + done, m_size - done);
            if (written <= 0)
                return;
            done += static_cast<std::size_t>(written);
        }
    }

private:
    char m_text[1024]{};
    std::size_t m_size = 0;
};

// Days since 1970-01-01 to a civil date, by arithmetic alone (localtime_r may take a lock).
void civil_from_days(long days, long& year, unsigned& month, unsigned& day) {
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    year = static_cast<long>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

// "2026-09-27 14:05:00,123 CRITICAL [main] orlinth.app: "
void add_entry_start(Line& line) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long local = static_cast<long>(now.tv_sec) + g_utc_offset_s;
    const long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const long seconds = local - days * 86400;
    long year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    line.add_number(static_cast<unsigned long>(year), 4);
    line.add("-");
    line.add_number(month, 2);
    line.add("-");
    line.add_number(day, 2);
    line.add(" ");
    line.add_number(static_cast<unsigned long>(seconds / 3600), 2);
    line.add(":");
    line.add_number(static_cast<unsigned long>(seconds / 60 % 60), 2);
    line.add(":");
    line.add_number(static_cast<unsigned long>(seconds % 60), 2);
    line.add(",");
    line.add_number(static_cast<unsigned long>(now.tv_nsec / 1000000), 3);
    line.add(" CRITICAL [");
    if (::syscall(SYS_gettid) == ::getpid()) {
        line.add("main");
    } else {
        char name[17] = {}; // the system's name of the thread; Qt gives it the thread's object name
        ::prctl(PR_GET_NAME, name, 0, 0, 0);
        line.add(name[0] ? name : "thread");
    }
    line.add("] ");
    line.add(g_logger);
    line.add(": ");
}

const char* signal_name(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void write_report(int fd, int signal, const siginfo_t* info, void* const* frames, int count) {
    Line line;
    add_entry_start(line);
    line.add("Unexpected error\n");
    line.add(signal_name(signal));
    line.add(" (signal ");
    line.add_number(static_cast<unsigned long>(signal));
    line.add(")");
    if (info && signal != SIGABRT) {
        line.add(" at address 0x");
        line.add_number(reinterpret_cast<std::uintptr_t>(info->si_addr), 0, 16);
    }
    line.add("\nStack:\n");
    line.write_to(fd);
    ::backtrace_symbols_fd(frames, count, fd);
}

void on_crash_signal(int signal, siginfo_t* info, void*) {
    const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
    pid_t reporting = 0;
    if (g_reporting_thread.compare_exchange_strong(reporting, self)) {
        void* frames[MAX_FRAMES];
        const int count = ::backtrace(frames, MAX_FRAMES);
        if (g_log_file[0]) {
            const int fd = ::open(g_log_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                write_report(fd, signal, info, frames, count);
                ::close(fd);
            }
        }
        if (has_error_stream())
            write_report(STDERR_FILENO, signal, info, frames, count);
    } else if (reporting != self) {
        // Another thread's crash is being written, and its default action ends the whole process: this one
        // waits rather than end it in the middle of that entry. A crash inside the handler goes straight on.
        timespec pause{OTHER_REPORT_PATIENCE_S, 0};
        while (::nanosleep(&pause, &pause) == -1 && errno == EINTR) {
        }
    }
    // The default action ends the process as the signal would have (with a core dump where enabled).
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

std::string demangled(const char* name) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> plain(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

void copy_text(char* target, std::size_t size, const std::string& text) {
    const std::size_t count = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(target, text.data(), count);
    target[count] = '\0';
}

} // namespace

void install_crash_handler(const CrashSetup& setup) {
    copy_text(g_log_file, sizeof(g_log_file), setup.log_file);
    copy_text(g_logger, sizeof(g_logger), setup.logger);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local))
        g_utc_offset_s = local.tm_gmtoff;

    // The first backtrace loads the unwinder, which must not happen inside the handler.
    void* warm_up[1];
    ::backtrace(warm_up, 1);

    if (!has_alt_stack()) {
        stack_t alternate{};
        alternate.ss_sp = g_alt_stack;
        alternate.ss_size = sizeof(g_alt_stack);
        ::sigaltstack(&alternate, nullptr);
    }

    struct sigaction action {};
    action.sa_sigaction = on_crash_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : CRASH_SIGNALS)
        ::sigaction(signal, &action, nullptr);
}

void prepare_thread(const char*) {
    // The name is the system's own, which Qt sets from the thread's object name.
    if (has_alt_stack())
        return;
    thread_local AltStack alt_stack;
}

std::string stack_text(int skip) {
    void* frames[MAX_FRAMES];
    const int count = ::backtrace(frames, MAX_FRAMES);
    std::string text;
    for (int index = 1 + (skip > 0 ? skip : 0); index < count; ++index) {
        Dl_info where{};
        text += "  ";
        if (::dladdr(frames[index], &where) && where.dli_fname) {
            const char* module = std::strrchr(where.dli_fname, '/');
            text += module ? module + 1 : where.dli_fname;
            char offset[32];
            std::snprintf(offset, sizeof(offset), "+0x%zx",
                          static_cast<std::size_t>(static_cast<const char*>(frames[index]) -
                                                   static_cast<const char*>(where.dli_fbase)));
            text += offset;
            if (where.dli_sname)
                text += " " + demangled(where.dli_sname);
        } else {
            char address[32];
            std::snprintf(address, sizeof(address), "%p", frames[index]);
            text += address;
        }
        text += '\n';
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

bool has_error_stream() {
    return ::fcntl(STDERR_FILENO, F_GETFD) != -1;
}

} // namespace orlinth::native
