// On Windows a native crash reaches the unhandled-exception filter on the crashed thread, which may be out
// of stack (an overflow), may hold the heap's lock or have wrecked the heap. So that thread only wakes a
// watchdog thread, started at installation with a healthy stack of its own, and waits for it. The watchdog
// writes the minidump first (dbghelp's MiniDumpWriteDump, looked up at installation like the other Windows
// calls, so that a system without dbghelp still gets the log entry), then the entry: the exception, where
// it happened as module + offset (what a developer needs to find the line with the program's debug files,
// since the machine has no symbols) and the crashed thread's stack, walked from its own register state.
// Everything is formatted into buffers set aside at installation and written with plain file calls.
// A stack overflow and a heap that reports its own corruption are taken as soon as they are raised, and
// the C runtime's other ways out (abort, an invalid parameter, a pure virtual call) take the same path.
#include "orlinth/platform/crash_handler.h"

#include "orlinth/platform/winapi.h"

#include <windows.h>

#include <dbghelp.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <string>

namespace orlinth::native {

namespace {

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE process, DWORD process_id, HANDLE file, MINIDUMP_TYPE type,
                                          PMINIDUMP_EXCEPTION_INFORMATION exception,
                                          PMINIDUMP_USER_STREAM_INFORMATION user_streams,
                                          PMINIDUMP_CALLBACK_INFORMATION callback);

constexpr int MAX_FRAMES = 64;
// Room for the system's dispatch of a stack overflow and the handler's few calls on the crashed thread.
constexpr ULONG STACK_KEPT_BACK = 32 * 1024;
constexpr SIZE_T WATCHDOG_STACK = 256 * 1024;
// How long a crashed thread waits for its report before the process ends anyway: the watchdog may be
// stuck on a lock that the crash left held.
constexpr DWORD REPORT_PATIENCE_MS = 30000;
constexpr std::size_t PATH_CHARS = 4096;

constexpr DWORD STATUS_HEAP_CORRUPTION_CODE = 0xC0000374;
constexpr DWORD STATUS_INVALID_CRUNTIME_PARAMETER_CODE = 0xC0000417;
constexpr DWORD STATUS_FATAL_APP_EXIT_CODE = 0x40000015; // what the C runtime itself reports for abort

// A crash that is not an exception is reported with a record made up on the spot; `kind` tells which.
enum class CrashKind { Exception, Abort, InvalidParameter, PureCall };

struct Crash {
    CrashKind kind = CrashKind::Exception;
    EXCEPTION_POINTERS* pointers = nullptr;
    DWORD thread_id = 0;
    const wchar_t* detail = nullptr; // the C runtime function given an invalid parameter, when known
};

// Appends to a fixed buffer, dropping what does not fit: nothing here may allocate.
class Text {
public:
    constexpr Text(char* buffer, std::size_t capacity) : m_text(buffer), m_capacity(capacity) {}

    const char* data() const { return m_text; }
    std::size_t size() const { return m_size; }
    void clear() { m_size = 0; }

    void add(const char* text) {
        while (*text && m_size < m_capacity)
            m_text[m_size++] = *text++;
    }
    void add(const Text& other) {
        for (std::size_t index = 0; index < other.m_size && m_size < m_capacity; ++index)
            m_text[m_size++] = other.m_text[index];
    }
    void add_wide(const wchar_t* text, int length) {
        if (length <= 0 || m_size >= m_capacity)
            return;
        const int written = ::WideCharToMultiByte(CP_UTF8, 0, text, length, m_text + m_size,
                                                  static_cast<int>(m_capacity - m_size), nullptr, nullptr);
        m_size += written > 0 ? static_cast<std::size_t>(written) : 0;
    }
    void add_number(unsigned long long value, int width = 0, unsigned base = 10,
                    const char* digits = "0123456789abcdef") {
        char reversed[32];
        int count = 0;
        do {
            reversed[count++] = digits[value % base];
            value /= base;
        } while (value != 0 && count < 32);
        while (count < width && count < 32)
            reversed[count++] = '0';
        while (count > 0 && m_size < m_capacity)
            m_text[m_size++] = reversed[--count];
    }
    void add_hex(unsigned long long value) {
        add("0x");
        add_number(value, 0, 16);
    }
    // The log's line end on Windows.
    void end_line() { add("\r\n"); }

private:
    char* m_text;
    std::size_t m_capacity;
    std::size_t m_size = 0;
};

// Appends to a fixed wide buffer; false when it did not fit.
bool append(wchar_t* target, std::size_t& size, const wchar_t* text) {
    while (*text) {
        if (size + 1 >= PATH_CHARS)
            return false;
        target[size++] = *text++;
    }
    target[size] = L'\0';
    return true;
}

bool append_number(wchar_t* target, std::size_t& size, unsigned value, int width) {
    wchar_t digits[16] = {};
    int count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0 && count < 15);
    while (count < width && count < 15)
        digits[count++] = L'0';
    wchar_t text[16] = {};
    for (int index = 0; index < count; ++index)
        text[index] = digits[count - 1 - index];
    return append(target, size, text);
}

// Set aside at installation: from inside a crashed process, loading a library, starting a thread or
// taking memory from the heap is best avoided.
wchar_t g_log_path[PATH_CHARS] = {};
wchar_t g_dump_dir[PATH_CHARS] = {};
wchar_t g_dump_path[PATH_CHARS] = {};
char g_logger[64] = {};
char g_entry_buffer[32 * 1024];
Text g_entry(g_entry_buffer, sizeof(g_entry_buffer));
MiniDumpWriteDumpFn g_write_dump = nullptr;
DWORD g_main_thread = 0;

HANDLE g_wake = nullptr; // set by the crashed thread
HANDLE g_done = nullptr; // set by the watchdog when both the dump and the entry are written
DWORD g_watchdog_thread = 0;
Crash g_crash;
std::atomic<DWORD> g_reporting_thread{0}; // the thread whose crash is being reported; 0 while none

// The names that prepare_thread was given; a thread that was not prepared shows as "thread-{id}", as in
// the log. Ids that the system reuses take the new thread's name when it is prepared.
struct ThreadName {
    std::atomic<DWORD> id{0};
    char name[32] = {};
};
ThreadName g_thread_names[32];
std::atomic<int> g_thread_names_used{0};
thread_local bool t_prepared = false;

void copy_name(char* target, std::size_t size, const char* name) {
    std::size_t count = 0;
    for (; name && name[count] && count + 1 < size; ++count)
        target[count] = name[count];
    target[count] = '\0';
}

void remember_thread_name(DWORD id, const char* name) {
    const int used = g_thread_names_used.load();
    for (int index = 0; index < used && index < static_cast<int>(std::size(g_thread_names)); ++index) {
        if (g_thread_names[index].id.load() == id) {
            copy_name(g_thread_names[index].name, sizeof(g_thread_names[index].name), name);
            return;
        }
    }
    const int index = g_thread_names_used.fetch_add(1);
    if (index >= static_cast<int>(std::size(g_thread_names)))
        return;
    copy_name(g_thread_names[index].name, sizeof(g_thread_names[index].name), name);
    g_thread_names[index].id.store(id);
}

void add_thread_name(Text& text, DWORD id) {
    if (id == g_main_thread) {
        text.add("main");
        return;
    }
    const int used = g_thread_names_used.load();
    for (int index = 0; index < used && index < static_cast<int>(std::size(g_thread_names)); ++index) {
        if (g_thread_names[index].id.load() == id && g_thread_names[index].name[0]) {
            text.add(g_thread_names[index].name);
            return;
        }
    }
    text.add("thread-");
    text.add_number(id);
}

// "orlinth.exe+0x1a2b3c", or the bare address outside every module.
void add_place(Text& text, DWORD64 address) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(address), &module)) {
        text.add("0x");
        text.add_number(address, 16, 16);
        return;
    }
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
    DWORD name = 0;
    for (DWORD index = 0; index < length; ++index) {
        if (path[index] == L'\\' || path[index] == L'/')
            name = index + 1;
    }
    text.add_wide(path + name, static_cast<int>(length - name));
    text.add("+");
    text.add_hex(address - reinterpret_cast<DWORD64>(module));
}

const char* code_name(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_IN_PAGE_ERROR:
        return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_STACK_OVERFLOW:
        return "EXCEPTION_STACK_OVERFLOW";
    case EXCEPTION_BREAKPOINT:
        return "EXCEPTION_BREAKPOINT";
    case STATUS_HEAP_CORRUPTION_CODE:
        return "STATUS_HEAP_CORRUPTION";
    case 0xE06D7363:
        return "C++ exception";
    default:
        return "Exception";
    }
}

bool read_memory(DWORD64 address, DWORD64& value) {
    SIZE_T read = 0;
    return ::ReadProcessMemory(::GetCurrentProcess(), reinterpret_cast<LPCVOID>(address), &value,
                               sizeof(value), &read) &&
           read == sizeof(value);
}

// The stack from a thread's register state, one frame a line. For a crash, the state the exception left:
// the filter's own stack would show only the system's exception dispatch above the crash.
void add_stack(Text& text, const CONTEXT& start) {
#if defined(_M_X64) || defined(__x86_64__)
    CONTEXT context = start;
    for (int index = 0; index < MAX_FRAMES; ++index) {
        text.add("  ");
        add_place(text, context.Rip);
        text.end_line();
        DWORD64 image_base = 0;
        PRUNTIME_FUNCTION function = ::RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
        if (function) {
            PVOID handler_data = nullptr;
            DWORD64 establisher_frame = 0;
            ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data,
                               &establisher_frame, nullptr);
        } else {
            // A leaf function (or a jump to nowhere): the return address is on top of the stack.
            DWORD64 return_address = 0;
            if (!read_memory(context.Rsp, return_address))
                break;
            context.Rip = return_address;
            context.Rsp += 8;
        }
        if (context.Rip == 0)
            break;
    }
#else
    (void)start;
    text.add("  (the stack is walked on x64 only)");
    text.end_line();
#endif
}

// "C:\Users\…\logs\crash-20260927-140500.dmp" into g_dump_path.
bool make_dump_path() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    std::size_t size = 0;
    return append(g_dump_path, size, g_dump_dir) && append(g_dump_path, size, L"\\crash-") &&
           append_number(g_dump_path, size, now.wYear, 4) &&
           append_number(g_dump_path, size, now.wMonth, 2) && append_number(g_dump_path, size, now.wDay, 2) &&
           append(g_dump_path, size, L"-") && append_number(g_dump_path, size, now.wHour, 2) &&
           append_number(g_dump_path, size, now.wMinute, 2) &&
           append_number(g_dump_path, size, now.wSecond, 2) && append(g_dump_path, size, L".dmp");
}

// Writes the minidump and says in `text` where it is, or why there is none.
void write_dump(Text& text) {
    if (!g_write_dump) {
        text.add("No minidump: dbghelp.dll has no MiniDumpWriteDump");
        return;
    }
    if (!g_dump_dir[0] || !make_dump_path()) {
        text.add("No minidump: no folder for it");
        return;
    }
    const HANDLE file =
        ::CreateFileW(g_dump_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        text.add("No minidump: couldn't create ");
        text.add_wide(g_dump_path, static_cast<int>(::lstrlenW(g_dump_path)));
        text.add(" (error ");
        text.add_number(::GetLastError());
        text.add(")");
        return;
    }
    MINIDUMP_EXCEPTION_INFORMATION exception{g_crash.thread_id, g_crash.pointers, FALSE};
    const BOOL written = g_write_dump(::GetCurrentProcess(), ::GetCurrentProcessId(), file, MiniDumpNormal,
                                      &exception, nullptr, nullptr);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (!written) {
        ::DeleteFileW(g_dump_path);
        text.add("No minidump: MiniDumpWriteDump failed (error ");
        text.add_number(error);
        text.add(")");
        return;
    }
    text.add("Minidump: ");
    text.add_wide(g_dump_path, static_cast<int>(::lstrlenW(g_dump_path)));
}

// "2026-09-27 14:05:00,123 CRITICAL [main] orlinth.app: ", as the log writes its entries.
void add_entry_start(Text& text) {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    text.add_number(now.wYear, 4);
    text.add("-");
    text.add_number(now.wMonth, 2);
    text.add("-");
    text.add_number(now.wDay, 2);
    text.add(" ");
    text.add_number(now.wHour, 2);
    text.add(":");
    text.add_number(now.wMinute, 2);
    text.add(":");
    text.add_number(now.wSecond, 2);
    text.add(",");
    text.add_number(now.wMilliseconds, 3);
    text.add(" CRITICAL [");
    add_thread_name(text, g_crash.thread_id);
    text.add("] ");
    text.add(g_logger);
    text.add(": ");
}

void add_description(Text& text) {
    const EXCEPTION_RECORD& record = *g_crash.pointers->ExceptionRecord;
    switch (g_crash.kind) {
    case CrashKind::Abort:
        text.add("SIGABRT: abort was called");
        return;
    case CrashKind::InvalidParameter:
        text.add("An invalid parameter was passed to a C runtime function");
        if (g_crash.detail && g_crash.detail[0]) {
            text.add(": ");
            text.add_wide(g_crash.detail, static_cast<int>(::lstrlenW(g_crash.detail)));
        }
        return;
    case CrashKind::PureCall:
        text.add("A pure virtual function was called");
        return;
    case CrashKind::Exception:
        break;
    }
    text.add(code_name(record.ExceptionCode));
    text.add(" (0x");
    text.add_number(record.ExceptionCode, 8, 16, "0123456789ABCDEF");
    text.add(") at ");
    add_place(text, reinterpret_cast<DWORD64>(record.ExceptionAddress));
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        const ULONG_PTR kind = record.ExceptionInformation[0];
        text.add(kind == 0 ? ": reading" : kind == 8 ? ": executing" : ": writing");
        text.add(" address ");
        text.add_hex(record.ExceptionInformation[1]);
    }
}

void write_all(HANDLE file, const Text& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        if (!::WriteFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                         nullptr) ||
            written == 0)
            return;
        done += written;
    }
}

// The minidump first: should the entry or the log file fail in a process this broken, the dump, which holds
// more, is already on disk.
void write_report() {
    Text& entry = g_entry;
    entry.clear();
    char dump_buffer[1024];
    Text dump(dump_buffer, sizeof(dump_buffer));
    write_dump(dump);

    add_entry_start(entry);
    entry.add("Unexpected error");
    entry.end_line();
    add_description(entry);
    entry.end_line();
    entry.add("Stack:");
    entry.end_line();
    add_stack(entry, *g_crash.pointers->ContextRecord);
    entry.add(dump);
    entry.end_line();

    if (g_log_path[0]) {
        // Shared both ways: the log itself still holds the file open for writing.
        const HANDLE file = ::CreateFileW(g_log_path, FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            write_all(file, entry);
            ::FlushFileBuffers(file);
            ::CloseHandle(file);
        }
    }
    if (has_error_stream())
        write_all(::GetStdHandle(STD_ERROR_HANDLE), entry);
}

DWORD WINAPI watchdog_main(void*) {
    for (;;) {
        if (::WaitForSingleObject(g_wake, INFINITE) != WAIT_OBJECT_0)
            return 1;
        write_report();
        ::SetEvent(g_done);
    }
}

// On the crashed thread, with as little stack as it takes. False when this crash is not reported here: it
// happened while reporting another, or another thread's report is already under way (that one ends the
// process, and this thread waits for it).
bool report_crash(EXCEPTION_POINTERS* pointers, CrashKind kind, const wchar_t* detail) {
    const DWORD self = ::GetCurrentThreadId();
    if (self == g_watchdog_thread)
        return false;
    DWORD reporting = 0;
    if (!g_reporting_thread.compare_exchange_strong(reporting, self)) {
        if (reporting != self && g_done)
            ::WaitForSingleObject(g_done, REPORT_PATIENCE_MS);
        return false;
    }
    g_crash = {kind, pointers, self, detail};
    if (g_wake && ::SetEvent(g_wake)) {
        ::WaitForSingleObject(g_done, REPORT_PATIENCE_MS);
    } else {
        write_report(); // no watchdog: here, as far as this thread's stack allows
        if (g_done)
            ::SetEvent(g_done);
    }
    return true;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    if (!report_crash(info, CrashKind::Exception, nullptr))
        return EXCEPTION_CONTINUE_SEARCH; // left to the system
    // With a console the system's own handling follows and reports it there; without one (the program's
    // normal case) the process ends here, without the system's crash dialog.
    return has_error_stream() ? EXCEPTION_CONTINUE_SEARCH : EXCEPTION_EXECUTE_HANDLER;
}

// Two exceptions are reported as soon as they are raised rather than when nothing has handled them: a
// corrupted heap, which the system never passes to the unhandled-exception filter, and a stack overflow,
// whose dispatch through the thread's handlers to that filter needs more stack than the thread has left.
// Neither leaves a process that could go on, so it ends here, console or not (the entry was printed there).
LONG WINAPI on_exception_raised(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (code != STATUS_HEAP_CORRUPTION_CODE && code != EXCEPTION_STACK_OVERFLOW)
        return EXCEPTION_CONTINUE_SEARCH;
    if (report_crash(info, CrashKind::Exception, nullptr))
        ::TerminateProcess(::GetCurrentProcess(), code);
    return EXCEPTION_CONTINUE_SEARCH;
}

// For the C runtime's ways out, which are calls rather than exceptions: the report gets the calling
// thread's state as if an exception had been raised here.
void report_here(CrashKind kind, DWORD code, const wchar_t* detail) {
    CONTEXT context{};
    ::RtlCaptureContext(&context);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = code;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
#if defined(_M_X64) || defined(__x86_64__)
    record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
#endif
    EXCEPTION_POINTERS pointers{&record, &context};
    report_crash(&pointers, kind, detail);
}

// The runtime ends the process when this returns (with abort's exit status 3).
void on_abort_signal(int) {
    report_here(CrashKind::Abort, STATUS_FATAL_APP_EXIT_CODE, nullptr);
}

// Returning would let the function go on with its invalid parameter.
void on_invalid_parameter(const wchar_t*, const wchar_t* function, const wchar_t*, unsigned int, uintptr_t) {
    report_here(CrashKind::InvalidParameter, STATUS_INVALID_CRUNTIME_PARAMETER_CODE, function);
    ::TerminateProcess(::GetCurrentProcess(), STATUS_INVALID_CRUNTIME_PARAMETER_CODE);
}

void on_pure_call() {
    report_here(CrashKind::PureCall, STATUS_FATAL_APP_EXIT_CODE, nullptr);
    ::TerminateProcess(::GetCurrentProcess(), STATUS_FATAL_APP_EXIT_CODE);
}

void copy_path(wchar_t* target, const std::string& utf8) {
    target[0] = L'\0';
    if (utf8.empty())
        return;
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), target,
                                           static_cast<int>(PATH_CHARS - 1));
    target[size > 0 ? size : 0] = L'\0';
    for (std::size_t index = 0; target[index]; ++index) {
        if (target[index] == L'/')
            target[index] = L'\\';
    }
}

} // namespace

void install_crash_handler(const CrashSetup& setup) {
    copy_path(g_log_path, setup.log_file);
    copy_path(g_dump_dir, setup.dump_dir);
    for (std::size_t size = ::lstrlenW(g_dump_dir); size > 0 && g_dump_dir[size - 1] == L'\\'; --size)
        g_dump_dir[size - 1] = L'\0';
    copy_name(g_logger, sizeof(g_logger), setup.logger.c_str());
    g_main_thread = ::GetCurrentThreadId();
    prepare_thread("main");
    g_write_dump =
        reinterpret_cast<MiniDumpWriteDumpFn>(winapi::find_function(L"dbghelp.dll", "MiniDumpWriteDump"));

    if (!g_wake) {
        g_wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        g_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Without the watchdog the crashed thread writes the report itself.
        if (g_wake && g_done &&
            !::CreateThread(nullptr, WATCHDOG_STACK, watchdog_main, nullptr,
                            STACK_SIZE_PARAM_IS_A_RESERVATION, &g_watchdog_thread)) {
            ::CloseHandle(g_wake);
            g_wake = nullptr;
        }
        ::AddVectoredExceptionHandler(1, on_exception_raised);
    }
    ::SetUnhandledExceptionFilter(on_unhandled_exception);
    std::signal(SIGABRT, on_abort_signal);
#if defined(_MSC_VER) || defined(_UCRT)
    // The universal runtime's abort would go on after ours to a fast fail, which ends the process with the
    // system's crash report and no handler. (The older msvcrt.dll has no such step, nor this function.)
    _set_abort_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
#endif
    _set_invalid_parameter_handler(on_invalid_parameter);
    _set_purecall_handler(on_pure_call);
}

void prepare_thread(const char* name) {
    if (t_prepared)
        return;
    t_prepared = true;
    ULONG kept_back = STACK_KEPT_BACK;
    ::SetThreadStackGuarantee(&kept_back);
    remember_thread_name(::GetCurrentThreadId(), name);
}

std::string stack_text(int skip) {
    void* frames[MAX_FRAMES];
    const USHORT count = ::RtlCaptureStackBackTrace(static_cast<DWORD>(1 + (skip > 0 ? skip : 0)), MAX_FRAMES,
                                                    frames, nullptr);
    std::string buffer(16 * 1024, '\0');
    Text text(buffer.data(), buffer.size());
    for (USHORT index = 0; index < count; ++index) {
        if (index > 0)
            text.add("\n");
        text.add("  ");
        add_place(text, reinterpret_cast<DWORD64>(frames[index]));
    }
    buffer.resize(text.size());
    return buffer;
}

bool has_error_stream() {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    return error != nullptr && error != INVALID_HANDLE_VALUE;
}

} // namespace orlinth::native
