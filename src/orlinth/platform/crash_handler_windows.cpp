// On Windows a native crash reaches the unhandled-exception filter, still on the crashed thread. The filter
// names the exception and where it happened as module + offset (what a developer needs to find the line
// with the program's debug files, since the machine has no symbols), walks the stack from the crash's own
// register state, and writes a minidump with dbghelp's MiniDumpWriteDump, looked up at run time like the
// other Windows calls so that a system without dbghelp still gets the log entry.
#include "crash_handler.h"

#include "winapi.h"

#include <windows.h>

#include <dbghelp.h>

#include <cstdio>
#include <string>

namespace orlinth::native {

namespace {

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE process, DWORD process_id, HANDLE file, MINIDUMP_TYPE type,
                                          PMINIDUMP_EXCEPTION_INFORMATION exception,
                                          PMINIDUMP_USER_STREAM_INFORMATION user_streams,
                                          PMINIDUMP_CALLBACK_INFORMATION callback);

constexpr int MAX_FRAMES = 64;

// Prepared at installation: loading a library from inside a crashed process is best avoided.
CrashSetup g_setup;
std::wstring g_dump_dir;
MiniDumpWriteDumpFn g_write_dump = nullptr;
volatile LONG g_handling = 0;

std::wstring wide(const std::string& text) {
    if (text.empty())
        return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(size > 0 ? size : 0, L'\0');
    if (size > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string result(size > 0 ? size : 0, '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                              nullptr, nullptr);
    return result;
}

std::string hex(unsigned long long value, const char* format = "0x%llx") {
    char text[32];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// "orlinth.exe+0x1a2b3c", or the bare address outside every module.
std::string module_offset(DWORD64 address) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(address), &module))
        return hex(address, "0x%016llx");
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring name(path, length);
    const auto slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    return utf8(name) + "+" + hex(address - reinterpret_cast<DWORD64>(module));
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

// The crashed thread's stack, walked from the register state the exception left: the filter's own stack
// would show only the system's exception dispatch above the crash.
std::string crash_stack(const CONTEXT& crashed) {
    std::string text;
#if defined(_M_X64) || defined(__x86_64__)
    CONTEXT context = crashed;
    for (int index = 0; index < MAX_FRAMES; ++index) {
        text += "  " + module_offset(context.Rip) + "\n";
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
    (void)crashed;
    text = stack_text(2) + "\n";
#endif
    return text;
}

std::string write_dump(EXCEPTION_POINTERS* info) {
    if (!g_write_dump)
        return "No minidump: dbghelp.dll has no MiniDumpWriteDump";
    if (g_dump_dir.empty())
        return "No minidump: no folder for it";
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    wchar_t name[64];
    std::swprintf(name, 64, L"\\crash-%04u%02u%02u-%02u%02u%02u.dmp", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond);
    const std::wstring path = g_dump_dir + name;
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "No minidump: couldn't create " + utf8(path) + " (error " + std::to_string(::GetLastError()) +
               ")";
    MINIDUMP_EXCEPTION_INFORMATION exception{::GetCurrentThreadId(), info, FALSE};
    const BOOL written = g_write_dump(::GetCurrentProcess(), ::GetCurrentProcessId(), file, MiniDumpNormal,
                                      &exception, nullptr, nullptr);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (!written) {
        ::DeleteFileW(path.c_str());
        return "No minidump: MiniDumpWriteDump failed (error " + std::to_string(error) + ")";
    }
    return "Minidump: " + utf8(path);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    if (::InterlockedExchange(&g_handling, 1) != 0)
        return EXCEPTION_CONTINUE_SEARCH; // a crash while reporting one: leave it to the system
    const EXCEPTION_RECORD& record = *info->ExceptionRecord;
    const auto address = reinterpret_cast<DWORD64>(record.ExceptionAddress);
    std::string message = "Unexpected error\n";
    message += std::string(code_name(record.ExceptionCode)) + " (" + hex(record.ExceptionCode, "0x%08llX") +
               ") at " + module_offset(address);
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        const ULONG_PTR kind = record.ExceptionInformation[0];
        message += kind == 0 ? ": reading" : kind == 8 ? ": executing" : ": writing";
        message += " address " + hex(record.ExceptionInformation[1]);
    }
    message += "\nStack:\n" + crash_stack(*info->ContextRecord);
    message += write_dump(info);
    if (g_setup.report)
        g_setup.report(message.c_str());
    // With a console the system's own handling follows and reports it there; without one (the program's
    // normal case) the process ends here, without the system's crash dialog.
    return has_error_stream() ? EXCEPTION_CONTINUE_SEARCH : EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

void install_crash_handler(const CrashSetup& setup) {
    g_setup = setup;
    g_dump_dir = wide(setup.dump_dir);
    for (auto& character : g_dump_dir) {
        if (character == L'/')
            character = L'\\';
    }
    while (!g_dump_dir.empty() && g_dump_dir.back() == L'\\')
        g_dump_dir.pop_back();
    g_write_dump =
        reinterpret_cast<MiniDumpWriteDumpFn>(winapi::find_function(L"dbghelp.dll", "MiniDumpWriteDump"));
    ::SetUnhandledExceptionFilter(on_unhandled_exception);
}

std::string stack_text(int skip) {
    void* frames[MAX_FRAMES];
    const USHORT count = ::RtlCaptureStackBackTrace(static_cast<DWORD>(1 + (skip > 0 ? skip : 0)), MAX_FRAMES,
                                                    frames, nullptr);
    std::string text;
    for (USHORT index = 0; index < count; ++index)
        text += "  " + module_offset(reinterpret_cast<DWORD64>(frames[index])) + "\n";
    if (!text.empty())
        text.pop_back();
    return text;
}

bool has_error_stream() {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    return error != nullptr && error != INVALID_HANDLE_VALUE;
}

} // namespace orlinth::native
