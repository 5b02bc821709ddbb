// Runs the Windows layer's calls for real (under wine on a Linux machine) and checks each answer.
// "--without-shell" is for a run in which shell32 cannot be loaded: the shell's calls must then give
// their fallbacks quietly while the kernel's call still works.
#include "winapi.h"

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
}

void without_the_shell() {
    check(::LoadLibraryW(L"shell32.dll") == nullptr, "shell32 really cannot be loaded in this run");
    check(!known_pictures_folder(), "no Pictures folder from a missing shell");
    check(!set_app_user_model_id(L"Orlinth.Orlinth"), "no application user model ID from a missing shell");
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

    check(find_function(L"kernel32.dll", "NoSuchFunctionInKernel32") == nullptr,
          "a function that does not exist is not found");
    check(find_function(L"no-such-library.dll", "SetThreadExecutionState") == nullptr,
          "a library that does not exist is not found");

    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
