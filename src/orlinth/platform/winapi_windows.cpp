// The Windows calls, each found at run time so that a system without one of them (or a library that
// fails to load) gives the caller's fallback instead of a program that will not start.
#include "orlinth/platform/winapi.h"

#include <windows.h>

#include <iphlpapi.h>
#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace orlinth::winapi {

namespace {

// FOLDERID_Pictures, {33E28130-4E1E-4676-835A-98395C3BC3BB}. Defined here so that no shell header or
// import library is needed.
constexpr GUID FOLDERID_PICTURES = {
    0x33E28130, 0x4E1E, 0x4676, {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}};

using SHGetKnownFolderPathFn = HRESULT(WINAPI*)(const GUID& folder_id, DWORD flags, HANDLE token,
                                                PWSTR* path);
using CoTaskMemFreeFn = void(WINAPI*)(void* memory);
using SetAppUserModelIdFn = HRESULT(WINAPI*)(PCWSTR app_id);
using SetThreadExecutionStateFn = EXECUTION_STATE(WINAPI*)(EXECUTION_STATE flags);

using MoveFileExWFn = BOOL(WINAPI*)(LPCWSTR existing, LPCWSTR target, DWORD flags);

using CoCreateInstanceFn = HRESULT(WINAPI*)(const GUID& class_id, IUnknown* outer, DWORD context,
                                            const GUID& interface_id, void** object);

// CLSID_TaskbarList and IID_ITaskbarList3, defined here for the same reason as the folder's ID above.
constexpr GUID CLSID_TASKBAR_LIST = {
    0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
constexpr GUID IID_TASKBAR_LIST3 = {
    0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};

// COINIT_APARTMENTTHREADED, which only the COM headers define. Item ID lists are passed as opaque pointers,
// so that no shell header is needed either.
constexpr DWORD COM_APARTMENT_THREADED = 0x2;
using CoInitializeExFn = HRESULT(WINAPI*)(void* reserved, DWORD flags);
using CoUninitializeFn = void(WINAPI*)();
using ILCreateFromPathWFn = void*(WINAPI*)(PCWSTR path);
using ILFreeFn = void(WINAPI*)(void* list);
using SHOpenFolderAndSelectItemsFn = HRESULT(WINAPI*)(const void* folder, UINT count,
                                                      const void* const* items, DWORD flags);

// AF_INET and AF_INET6, which only the Winsock headers define; those clash with <windows.h> when it is
// included without WIN32_LEAN_AND_MEAN first.
constexpr ULONG FAMILY_IPV4 = 2;
constexpr ULONG FAMILY_IPV6 = 23;
using GetExtendedTcpTableFn = DWORD(WINAPI*)(void* table, DWORD* size, BOOL sorted, ULONG family,
                                             TCP_TABLE_CLASS table_class, ULONG reserved);
using OpenProcessFn = HANDLE(WINAPI*)(DWORD access, BOOL inherit, DWORD pid);
using OpenProcessTokenFn = BOOL(WINAPI*)(HANDLE process, DWORD access, HANDLE* token);
using GetTokenInformationFn = BOOL(WINAPI*)(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                                            void* information, DWORD length, DWORD* returned);
using EqualSidFn = BOOL(WINAPI*)(PSID first, PSID second);
using ConvertSidToStringSidWFn = BOOL(WINAPI*)(PSID sid, LPWSTR* text);

template <typename Function> Function lookup(const wchar_t* library, const char* function) {
    return reinterpret_cast<Function>(find_function(library, function));
}

// What another process's open handle makes a move fail with; it passes when that handle is closed.
bool held_by_another(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

std::string error_description(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring wide = length > 0 && text ? std::wstring(text, length) : std::wstring();
    if (text)
        ::LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
        wide.pop_back();
    if (wide.empty())
        return "error " + std::to_string(error);
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), result.data(), size,
                              nullptr, nullptr);
    return result;
}

std::string hresult_text(const char* what, HRESULT result) {
    char text[64];
    std::snprintf(text, sizeof text, " failed: 0x%08lX", static_cast<unsigned long>(result));
    return what + std::string(text);
}

TBPFLAG taskbar_flag(TaskbarState state) {
    switch (state) {
    case TaskbarState::Normal:
        return TBPF_NORMAL;
    case TaskbarState::Paused:
        return TBPF_PAUSED;
    case TaskbarState::Error:
        return TBPF_ERROR;
    case TaskbarState::None:
        break;
    }
    return TBPF_NOPROGRESS;
}

// COM for the length of one call: set up when the thread had none, and taken down again only then. A thread
// already set up in the other threading model serves as it is.
class ComForCall {
public:
    ComForCall() {
        const auto initialize = lookup<CoInitializeExFn>(L"ole32.dll", "CoInitializeEx");
        m_uninitialize = lookup<CoUninitializeFn>(L"ole32.dll", "CoUninitialize");
        if (initialize && m_uninitialize)
            m_owned = SUCCEEDED(initialize(nullptr, COINIT_APARTMENTTHREADED));
    }
    ~ComForCall() {
        if (m_owned)
            m_uninitialize();
    }
    ComForCall(const ComForCall&) = delete;
    ComForCall& operator=(const ComForCall&) = delete;

private:
    CoUninitializeFn m_uninitialize = nullptr;
    bool m_owned = false;
};

std::string utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 1 ? size - 1 : 0), '\0');
    if (size > 1)
        ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    return result;
}

// The calls that tell who holds a connection, found together: any one missing leaves the question open.
struct PeerCalls {
    GetExtendedTcpTableFn get_tcp_table =
        lookup<GetExtendedTcpTableFn>(L"iphlpapi.dll", "GetExtendedTcpTable");
    OpenProcessFn open_process = lookup<OpenProcessFn>(L"kernel32.dll", "OpenProcess");
    OpenProcessTokenFn open_token = lookup<OpenProcessTokenFn>(L"advapi32.dll", "OpenProcessToken");
    GetTokenInformationFn token_information =
        lookup<GetTokenInformationFn>(L"advapi32.dll", "GetTokenInformation");
    EqualSidFn equal_sid = lookup<EqualSidFn>(L"advapi32.dll", "EqualSid");
    ConvertSidToStringSidWFn sid_text =
        lookup<ConvertSidToStringSidWFn>(L"advapi32.dll", "ConvertSidToStringSidW");

    const char* missing() const {
        if (!get_tcp_table)
            return "GetExtendedTcpTable is missing from iphlpapi.dll";
        if (!open_process)
            return "OpenProcess is missing from kernel32.dll";
        if (!open_token || !token_information || !equal_sid)
            return "the token calls are missing from advapi32.dll";
        return nullptr;
    }
};

// The system's table of one family's TCP connections with their owners. It can grow between the call that
// sizes it and the one that fills it, so a too small buffer is sized again a few times. DWORDs keep the
// rows aligned.
bool tcp_table(const PeerCalls& calls, ULONG family, std::vector<DWORD>& table, DWORD& error) {
    DWORD size = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        error = calls.get_tcp_table(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                    TCP_TABLE_OWNER_PID_ALL, 0);
        if (error != ERROR_INSUFFICIENT_BUFFER)
            return error == NO_ERROR;
        // Room for a few more rows than asked, for those that come meanwhile.
        table.assign(size / sizeof(DWORD) + 64, 0);
        size = static_cast<DWORD>(table.size() * sizeof(DWORD));
    }
    return false;
}

// A table's address field holds the bytes in network order, its port field the port's two bytes first.
std::uint32_t host_address(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

std::uint16_t host_port(DWORD field) {
    unsigned char bytes[sizeof field];
    std::memcpy(bytes, &field, sizeof field);
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::uint32_t host_address(DWORD field) {
    unsigned char bytes[sizeof field];
    std::memcpy(bytes, &field, sizeof field);
    return host_address(bytes);
}

// An IPv6 row's address as IPv4 when it is the mapped form ::ffff:a.b.c.d, else a value no IPv4 end has.
std::optional<std::uint32_t> mapped_address(const UCHAR* bytes) {
    static constexpr unsigned char MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, MAPPED, sizeof MAPPED) != 0)
        return std::nullopt;
    return host_address(bytes + sizeof MAPPED);
}

// The owner of the established connection with those ends, in either family's table.
std::optional<DWORD> connection_owner(const PeerCalls& calls, std::uint32_t peer_address,
                                      std::uint16_t peer_port, std::uint32_t local_address,
                                      std::uint16_t local_port, std::string& error) {
    std::vector<DWORD> table;
    DWORD status = 0;
    if (tcp_table(calls, FAMILY_IPV4, table, status)) {
        const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = rows->table[i];
            if (row.dwState == MIB_TCP_STATE_ESTAB && host_address(row.dwLocalAddr) == peer_address &&
                host_port(row.dwLocalPort) == peer_port && host_address(row.dwRemoteAddr) == local_address &&
                host_port(row.dwRemotePort) == local_port)
                return row.dwOwningPid;
        }
    } else {
        error = "GetExtendedTcpTable(IPv4): " + error_description(status);
        return std::nullopt;
    }
    // A system without IPv6 has no such table: the connection is then simply not found.
    if (tcp_table(calls, FAMILY_IPV6, table, status)) {
        const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
            if (row.dwState == MIB_TCP_STATE_ESTAB && mapped_address(row.ucLocalAddr) == peer_address &&
                host_port(row.dwLocalPort) == peer_port &&
                mapped_address(row.ucRemoteAddr) == local_address &&
                host_port(row.dwRemotePort) == local_port)
                return row.dwOwningPid;
        }
    }
    error = "no established connection with those ends in the system's table";
    return std::nullopt;
}

// The TOKEN_USER of a process's token, in DWORDs so that the SID inside is aligned; empty on failure.
std::vector<DWORD> token_user(const PeerCalls& calls, HANDLE process, std::string& error) {
    HANDLE token = nullptr;
    if (!calls.open_token(process, TOKEN_QUERY, &token)) {
        error = "OpenProcessToken: " + error_description(::GetLastError());
        return {};
    }
    DWORD size = 0;
    calls.token_information(token, TokenUser, nullptr, 0, &size);
    std::vector<DWORD> user(size / sizeof(DWORD) + 1, 0);
    if (size == 0 || !calls.token_information(token, TokenUser, user.data(),
                                              static_cast<DWORD>(user.size() * sizeof(DWORD)), &size)) {
        error = "GetTokenInformation(TokenUser): " + error_description(::GetLastError());
        user.clear();
    }
    ::CloseHandle(token);
    return user;
}

PSID sid_of(std::vector<DWORD>& user) {
    return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

std::string sid_text(const PeerCalls& calls, PSID sid) {
    wchar_t* text = nullptr;
    if (!calls.sid_text || !calls.sid_text(sid, &text) || !text)
        return "(a SID that can't be written out)";
    std::string result = utf8(text);
    ::LocalFree(text);
    return result;
}

} // namespace

void* find_function(const wchar_t* library, const char* function) {
    // Only the system folder is searched: a DLL of the same name beside the program or in the current
    // folder is never loaded. The library stays loaded, since the address is used after this returns.
    HMODULE module = ::GetModuleHandleW(library);
    if (!module)
        module = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module)
        return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(module, function));
}

std::optional<std::wstring> known_pictures_folder() {
    const auto get_folder = lookup<SHGetKnownFolderPathFn>(L"shell32.dll", "SHGetKnownFolderPath");
    const auto free_memory = lookup<CoTaskMemFreeFn>(L"ole32.dll", "CoTaskMemFree");
    if (!get_folder || !free_memory)
        return std::nullopt;

    PWSTR path = nullptr;
    const HRESULT result = get_folder(FOLDERID_PICTURES, 0, nullptr, &path);
    std::optional<std::wstring> answer;
    if (result == S_OK && path && path[0] != L'\0')
        answer = std::wstring(path);
    free_memory(path); // the shell may hand back a buffer even when it fails; freeing null is harmless
    return answer;
}

bool set_app_user_model_id(const std::wstring& app_id) {
    const auto set_id =
        lookup<SetAppUserModelIdFn>(L"shell32.dll", "SetCurrentProcessExplicitAppUserModelID");
    return set_id && SUCCEEDED(set_id(app_id.c_str()));
}

ExecutionStateResult set_thread_execution_state(std::uint32_t flags) {
    const auto set_state = lookup<SetThreadExecutionStateFn>(L"kernel32.dll", "SetThreadExecutionState");
    if (!set_state)
        return {false, 0, "SetThreadExecutionState is missing from kernel32.dll"};
    return {true, static_cast<std::uint32_t>(set_state(static_cast<EXECUTION_STATE>(flags))), {}};
}

bool show_in_folder(const std::wstring& path) {
    const auto co_initialize = lookup<CoInitializeExFn>(L"ole32.dll", "CoInitializeEx");
    const auto co_uninitialize = lookup<CoUninitializeFn>(L"ole32.dll", "CoUninitialize");
    const auto create_list = lookup<ILCreateFromPathWFn>(L"shell32.dll", "ILCreateFromPathW");
    const auto free_list = lookup<ILFreeFn>(L"shell32.dll", "ILFree");
    const auto open_and_select =
        lookup<SHOpenFolderAndSelectItemsFn>(L"shell32.dll", "SHOpenFolderAndSelectItems");
    if (!co_initialize || !co_uninitialize || !create_list || !free_list || !open_and_select)
        return false;

    // The window's thread has COM already (Qt's drag and drop needs it); this only balances a first use.
    const HRESULT com = co_initialize(nullptr, COM_APARTMENT_THREADED);
    bool shown = false;
    if (void* list = create_list(path.c_str())) {
        // A list naming the file itself and no children: the shell opens its folder and selects it.
        shown = SUCCEEDED(open_and_select(list, 0, nullptr, 0));
        free_list(list);
    }
    if (SUCCEEDED(com))
        co_uninitialize();
    return shown;
}

MoveResult move_file(const std::wstring& from, const std::wstring& to, bool replace,
                     std::uint32_t patience_ms) {
    const auto move = lookup<MoveFileExWFn>(L"kernel32.dll", "MoveFileExW");
    if (!move)
        return {};
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    const ULONGLONG start = ::GetTickCount64();
    DWORD pause = 10;
    for (;;) {
        if (move(from.c_str(), to.c_str(), flags))
            return {true, true, false, 0, {}};
        const DWORD error = ::GetLastError();
        if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
            return {true, false, true, error, error_description(error)};
        const ULONGLONG waited = ::GetTickCount64() - start;
        if (!held_by_another(error) || waited >= patience_ms)
            return {true, false, false, error, error_description(error)};
        ::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, patience_ms - waited)));
        pause = std::min<DWORD>(pause * 2, 200);
    }
}

TaskbarResult set_taskbar_progress(std::uintptr_t window, TaskbarState state, std::uint64_t done,
                                   std::uint64_t total) {
    const auto create = lookup<CoCreateInstanceFn>(L"ole32.dll", "CoCreateInstance");
    if (!create)
        return {false, false, "CoCreateInstance is missing from ole32.dll"};
    const ComForCall com;
    ITaskbarList3* taskbar = nullptr;
    HRESULT result = create(CLSID_TASKBAR_LIST, nullptr, CLSCTX_INPROC_SERVER, IID_TASKBAR_LIST3,
                            reinterpret_cast<void**>(&taskbar));
    if (FAILED(result) || !taskbar)
        return {false, false, hresult_text("CoCreateInstance(TaskbarList)", result)};

    const HWND hwnd = reinterpret_cast<HWND>(window);
    const char* step = "ITaskbarList3::HrInit";
    result = taskbar->HrInit();
    // A value switches a bar that shows nothing to the normal state, so the value goes first and the state
    // after it; the bar's value is clamped by the taskbar, but a total of 0 would mean nothing.
    if (SUCCEEDED(result) && state != TaskbarState::None && total > 0) {
        step = "ITaskbarList3::SetProgressValue";
        result = taskbar->SetProgressValue(hwnd, std::min(done, total), total);
    }
    if (SUCCEEDED(result)) {
        step = "ITaskbarList3::SetProgressState";
        result = taskbar->SetProgressState(hwnd, taskbar_flag(state));
    }
    taskbar->Release();
    if (FAILED(result))
        return {true, false, hresult_text(step, result)};
    return {true, true, {}};
}

PeerUserResult tcp_peer_user(std::uint32_t peer_address, std::uint16_t peer_port, std::uint32_t local_address,
                             std::uint16_t local_port) {
    PeerUserResult result;
    const PeerCalls calls;
    if (const char* missing = calls.missing()) {
        result.error = missing;
        return result;
    }
    const std::optional<DWORD> pid =
        connection_owner(calls, peer_address, peer_port, local_address, local_port, result.error);
    if (!pid)
        return result;
    result.pid = *pid;

    std::vector<DWORD> own = token_user(calls, ::GetCurrentProcess(), result.error);
    if (own.empty())
        return result;
    // Limited information is all a token's owner needs, and all that a process of the same user grants even
    // when it runs sandboxed; another user's process may refuse even that.
    const HANDLE process = calls.open_process(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
    if (!process) {
        result.error = "OpenProcess(" + std::to_string(*pid) + "): " + error_description(::GetLastError());
        return result;
    }
    std::vector<DWORD> peer = token_user(calls, process, result.error);
    ::CloseHandle(process);
    if (peer.empty())
        return result;

    result.available = true;
    result.same_user = calls.equal_sid(sid_of(peer), sid_of(own)) != FALSE;
    result.peer_user = sid_text(calls, sid_of(peer));
    result.own_user = sid_text(calls, sid_of(own));
    result.error.clear();
    return result;
}

} // namespace orlinth::winapi
