#pragma once
// The program's three Windows calls, each looked up at run time so that a missing library or function
// falls back quietly. No Qt here: this file and its Windows implementation also build stand-alone with a
// cross-compiler for the check that runs them under wine.

#include <cstdint>
#include <optional>
#include <string>

namespace orlinth::winapi {

// The user's Pictures folder as the shell knows it (it follows a moved folder), or none.
std::optional<std::wstring> known_pictures_folder();

// Sets the process's application user model ID; false when the function is missing or the call failed.
bool set_app_user_model_id(const std::wstring& app_id);

struct ExecutionStateResult {
    bool available = false;     // the function could be found and called
    std::uint32_t previous = 0; // what it returned: 0 means the system refused the flags
    std::string error;          // why it was not available
};

// SetThreadExecutionState(flags) on the calling thread.
ExecutionStateResult set_thread_execution_state(std::uint32_t flags);

// The address of `function` in `library`, or null; the lookup every call above goes through.
void* find_function(const wchar_t* library, const char* function);

} // namespace orlinth::winapi
