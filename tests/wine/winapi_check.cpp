// Runs the Windows layer's calls for real (under wine on a Linux machine) and checks each answer.
// The moves are tried against a file held open the way a virus scanner or a sync client holds one.
// "--without-shell" is for a run in which shell32 cannot be loaded: the shell's calls must then give
// their fallbacks quietly while the kernel's call still works.
#include "orlinth/platform/winapi.h"

#include <windows.h>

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

void without_the_shell() {
    check(::LoadLibraryW(L"shell32.dll") == nullptr, "shell32 really cannot be loaded in this run");
    check(!known_pictures_folder(), "no Pictures folder from a missing shell");
    check(!set_app_user_model_id(L"Orlinth.Orlinth"), "no application user model ID from a missing shell");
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

    if (!shell_missing)
        moves();

    check(find_function(L"kernel32.dll", "NoSuchFunctionInKernel32") == nullptr,
          "a function that does not exist is not found");
    check(find_function(L"no-such-library.dll", "SetThreadExecutionState") == nullptr,
          "a library that does not exist is not found");

    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
