// Runs the Windows layer's calls for real (under wine on a Linux machine) and checks each answer.
// The moves are tried against a file held open the way a virus scanner or a sync client holds one.
// The taskbar's progress bar is set on a real top-level window in each of its states.
// The owner of a real loopback connection made inside this process is found, and judged this user.
// "--without-shell" is for a run in which shell32 and the taskbar's library cannot be loaded: the shell's
// calls must then give their fallbacks quietly while the kernel's call still works.
#include "orlinth/platform/winapi.h"

#include <windows.h>

#include <objbase.h>
#include <winsock2.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace orlinth::winapi;

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok)
        ++failures;
}

std::string utf8(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, result.data(), size, nullptr, nullptr);
    return result;
}

void with_the_shell() {
    const auto pictures = known_pictures_folder();
    std::printf("Pictures folder: %s\n", pictures ? utf8(*pictures).c_str() : "(none)");
    check(pictures && pictures->size() > 3 && (*pictures)[1] == L':' && (*pictures)[2] == L'\\',
          "the shell names the Pictures folder as an absolute path");
    if (pictures) {
        const DWORD attributes = ::GetFileAttributesW(pictures->c_str());
        check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY),
              "the Pictures folder exists");
    }

    check(set_app_user_model_id(L"Orlinth.Orlinth"), "the application user model ID is set");
    // Nothing to select: no window opens, and the caller is told to fall back.
    check(!show_in_folder(L"C:\\no such folder\\001 - a cat.png"), "a missing file is not shown in a folder");
}

std::wstring scratch_folder() {
    wchar_t temp[MAX_PATH];
    const DWORD length = ::GetTempPathW(MAX_PATH, temp);
    std::wstring folder =
        std::wstring(temp, length) + L"orlinth-move-" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\";
}

bool write_text(const std::wstring& path, const std::string& text) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    ::CloseHandle(file);
    return ok;
}

std::string read_text(const std::wstring& path) {
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(unreadable)";
    char buffer[256];
    DWORD read = 0;
    ::ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    ::CloseHandle(file);
    return std::string(buffer, read);
}

// Open for reading with others allowed to read only: no deleting, renaming or replacing meanwhile.
HANDLE hold(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

DWORD WINAPI let_go_after_a_second(void* handle) {
    ::Sleep(1000);
    ::CloseHandle(static_cast<HANDLE>(handle));
    return 0;
}

void moves() {
    const std::wstring folder = scratch_folder();
    const std::wstring target = folder + L"state.json";
    const std::wstring temp = folder + L"state.json.tmp";
    check(write_text(target, "old") && write_text(temp, "new"), "the move's files are written");

    const auto plain = move_file(temp, target, true);
    check(plain.available && plain.done && read_text(target) == "new", "a move replaces the target");

    check(write_text(temp, "newer"), "a second new file is written");
    HANDLE held = hold(target);
    check(held != INVALID_HANDLE_VALUE, "the target is held open without delete sharing");
    const bool refused_at_first = !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
    check(refused_at_first, "the system refuses a move over the held file");
    const HANDLE releaser = ::CreateThread(nullptr, 0, let_go_after_a_second, held, 0, nullptr);
    const ULONGLONG start = ::GetTickCount64();
    const auto waited = move_file(temp, target, true);
    const ULONGLONG took = ::GetTickCount64() - start;
    ::WaitForSingleObject(releaser, INFINITE);
    ::CloseHandle(releaser);
    std::printf("a holder for a second: done %d after %llu ms\n", waited.done, took);
    check(waited.done && read_text(target) == "newer" && took >= 900,
          "a move waits out a holder that lets go within a second");

    check(write_text(temp, "newest"), "a third new file is written");
    held = hold(target);
    const ULONGLONG begin = ::GetTickCount64();
    const auto refused = move_file(temp, target, true);
    const ULONGLONG gave_up = ::GetTickCount64() - begin;
    ::CloseHandle(held);
    std::printf("a holder for longer: done %d after %llu ms, error %u (%s)\n", refused.done, gave_up,
                refused.error, refused.error_text.c_str());
    check(!refused.done && gave_up >= 1900 && gave_up < 4000 && !refused.error_text.empty(),
          "a move gives up after about two seconds when the holder stays, and says why");
    check(read_text(target) == "newer" && read_text(temp) == "newest", "a move given up changes nothing");

    const auto kept = move_file(temp, target, false);
    check(kept.available && !kept.done && kept.target_exists && read_text(target) == "newer",
          "a move that may not replace leaves an existing target alone");
    const std::wstring image = folder + L"001 - a cat.png";
    const auto renamed = move_file(temp, image, false);
    check(renamed.done && read_text(image) == "newest", "a move that may not replace takes a free name");

    ::DeleteFileW(image.c_str());
    ::DeleteFileW(target.c_str());
    ::RemoveDirectoryW(folder.c_str());
}

LRESULT CALLBACK plain_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// A top-level window as the program's own: shown, so it has a taskbar button where there is a taskbar.
HWND make_window() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = plain_window;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"OrlinthTaskbarCheck";
    ::RegisterClassW(&window_class);
    const HWND window =
        ::CreateWindowExW(0, window_class.lpszClassName, L"Orlinth", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                          CW_USEDEFAULT, 400, 300, nullptr, nullptr, window_class.hInstance, nullptr);
    if (window)
        ::ShowWindow(window, SW_SHOWNOACTIVATE);
    return window;
}

std::uintptr_t handle_of(HWND window) {
    return reinterpret_cast<std::uintptr_t>(window);
}

// COM's own set-up, found the way the layer finds it, so the check needs no import library either.
HRESULT com_initialize(DWORD model) {
    using Fn = HRESULT(WINAPI*)(void*, DWORD);
    const auto initialize = reinterpret_cast<Fn>(find_function(L"ole32.dll", "CoInitializeEx"));
    return initialize ? initialize(nullptr, model) : E_NOTIMPL;
}

void com_uninitialize() {
    using Fn = void(WINAPI*)();
    if (const auto uninitialize = reinterpret_cast<Fn>(find_function(L"ole32.dll", "CoUninitialize")))
        uninitialize();
}

void taskbar_progress() {
    const HWND window = make_window();
    check(window != nullptr, "a top-level window is made and shown");
    const struct {
        TaskbarState state;
        std::uint64_t done, total;
        const char* what;
    } steps[] = {
        {TaskbarState::Normal, 0, 200, "the bar shows a run beginning"},
        {TaskbarState::Normal, 37, 200, "the bar moves on"},
        {TaskbarState::Paused, 37, 200, "the bar shows the run held"},
        {TaskbarState::Error, 37, 200, "the bar shows a call for the user"},
        {TaskbarState::Normal, 250, 200, "a value past the total is taken as full"},
        {TaskbarState::Normal, 0, 0, "a run of nothing shows the state alone"},
        {TaskbarState::None, 0, 0, "the bar is taken away"},
    };
    for (const auto& step : steps) {
        const TaskbarResult result =
            set_taskbar_progress(handle_of(window), step.state, step.done, step.total);
        if (!result.done)
            std::printf("  %s\n", result.error.c_str());
        check(result.available && result.done, step.what);
    }
    // COM was the call's own: the thread is left as it was found, so the program's own set-up (Qt's) is
    // neither doubled nor torn down.
    const HRESULT again = com_initialize(COINIT_APARTMENTTHREADED);
    check(again == S_OK, "COM is left as the thread had it, not set up");
    if (SUCCEEDED(again))
        com_uninitialize();
    check(com_initialize(COINIT_MULTITHREADED) == S_OK, "COM is set up the other way first");
    const TaskbarResult other_model = set_taskbar_progress(handle_of(window), TaskbarState::Normal, 1, 2);
    if (!other_model.done)
        std::printf("  %s\n", other_model.error.c_str());
    check(other_model.available && other_model.done, "a thread set up the other way serves as it is");
    com_uninitialize();
    if (window)
        ::DestroyWindow(window);
}

constexpr std::uint32_t LOOPBACK = 0x7F000001;

std::uint16_t port_of(SOCKET socket) {
    sockaddr_in address{};
    int size = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A listener on 127.0.0.1 and a client connected to it, as the helper connects to the program. (wine 8 names
// no owner for the IPv6 table's rows, so the IPv4-mapped form is left to the system's own tests.)
struct Connection {
    SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, accepted = INVALID_SOCKET;
    std::uint16_t listen_port = 0, client_port = 0;

    Connection() {
        listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(LOOPBACK);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0)
            return;
        listen_port = port_of(listener);
        client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        address.sin_port = htons(listen_port);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        accepted = ::accept(listener, nullptr, nullptr);
        // wine keeps a socket in its server until the process first uses it, and names the owner of a
        // connection only from the sockets a process holds; the helper has sent its request by then.
        char byte = 'x';
        if (::send(client, &byte, 1, 0) != 1 || ::recv(accepted, &byte, 1, 0) != 1)
            return;
        client_port = port_of(client);
    }
    ~Connection() {
        for (const SOCKET socket : {accepted, client, listener})
            if (socket != INVALID_SOCKET)
                ::closesocket(socket);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool made() const { return accepted != INVALID_SOCKET && client_port != 0; }
};

void peer_users() {
    WSADATA data;
    check(::WSAStartup(MAKEWORD(2, 2), &data) == 0, "Winsock starts");
    {
        const Connection connection;
        check(connection.made(), "a loopback connection is made inside this process");
        const PeerUserResult peer =
            tcp_peer_user(LOOPBACK, connection.client_port, LOOPBACK, connection.listen_port);
        std::printf("the client's end: process %u runs as %s, this one as %s%s%s\n", peer.pid,
                    peer.peer_user.c_str(), peer.own_user.c_str(), peer.error.empty() ? "" : "; ",
                    peer.error.c_str());
        check(peer.available && peer.pid == ::GetCurrentProcessId(),
              "the connection's owner is found: this process");
        check(peer.same_user && peer.peer_user == peer.own_user && peer.peer_user.rfind("S-1-", 0) == 0,
              "the owner runs as this user, and both SIDs are written out");

        // No connection from the listener's port to port 1: the question stays open, and says why.
        const PeerUserResult nobody = tcp_peer_user(LOOPBACK, connection.listen_port, LOOPBACK, 1);
        std::printf("a connection that isn't there: %s\n", nobody.error.c_str());
        check(!nobody.available && !nobody.same_user && !nobody.error.empty(),
              "a connection that isn't there has no owner, and it says why");
    }
    ::WSACleanup();
}

void without_the_shell() {
    check(::LoadLibraryW(L"shell32.dll") == nullptr, "shell32 really cannot be loaded in this run");
    check(!known_pictures_folder(), "no Pictures folder from a missing shell");
    check(!set_app_user_model_id(L"Orlinth.Orlinth"), "no application user model ID from a missing shell");
    // No window here: wine's desktop, which a window would start, needs the shell that this run lacks. The
    // taskbar's interface is asked for before the window is looked at.
    const TaskbarResult taskbar = set_taskbar_progress(0, TaskbarState::Normal, 1, 2);
    std::printf("taskbar without its library: %s\n", taskbar.error.c_str());
    check(!taskbar.available && !taskbar.done && !taskbar.error.empty(),
          "no taskbar progress from a missing taskbar library, and it says why");
    check(!show_in_folder(L"C:\\windows\\win.ini"), "no file shown in a folder by a missing shell");
}

} // namespace

int main(int argc, char** argv) {
    const bool shell_missing = argc > 1 && std::strcmp(argv[1], "--without-shell") == 0;
    if (shell_missing)
        without_the_shell();
    else
        with_the_shell();

    const auto on = set_thread_execution_state(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    check(on.available && on.previous != 0, "SetThreadExecutionState accepts the keep-awake request");
    const auto off = set_thread_execution_state(ES_CONTINUOUS);
    check(off.available && off.previous == (ES_CONTINUOUS | ES_SYSTEM_REQUIRED),
          "the next call reports the request as the state in force, and clears it");

    if (!shell_missing) {
        moves();
        taskbar_progress();
        peer_users();
    }

    check(find_function(L"kernel32.dll", "NoSuchFunctionInKernel32") == nullptr,
          "a function that does not exist is not found");
    check(find_function(L"no-such-library.dll", "SetThreadExecutionState") == nullptr,
          "a library that does not exist is not found");

    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
