#pragma once
// The program's Windows calls, each looked up at run time so that a missing library or function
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

struct MoveResult {
    bool available = false;     // MoveFileExW could be found; when not, the caller does the move its own way
    bool done = false;          // the file now has the new name
    bool target_exists = false; // not done because an entry of the new name exists (only when not replacing)
    std::uint32_t error = 0;    // the system's error code of the last try, when not done
    std::string error_text;     // its description, in UTF-8
};

// How long a move keeps trying while another program holds one of the files.
inline constexpr std::uint32_t MOVE_PATIENCE_MS = 2000;

// MoveFileExW(from, to) written through to the disk before it returns, replacing an existing `to` when
// `replace` is set and otherwise refusing it. A sync client or a virus scanner that has one of the files
// open for a moment makes the system refuse with a sharing, lock or access-denied error; those are tried
// again with a growing pause for about `patience_ms` in all. Both paths on the same drive.
MoveResult move_file(const std::wstring& from, const std::wstring& to, bool replace,
                     std::uint32_t patience_ms = MOVE_PATIENCE_MS);

// What the taskbar button's progress bar shows: nothing, the run going on, the run held, or a call for the
// user. The bar's colour carries the state from across the room: green, yellow, red.
enum class TaskbarState { None, Normal, Paused, Error };

struct TaskbarResult {
    bool available = false; // the taskbar's interface could be made
    bool done = false;      // it took the state and the value
    std::string error;      // why not, when not
};

// Shows `done` of `total` in `state` on the taskbar button of the top-level window `window` (its HWND);
// TaskbarState::None takes the bar away. COM is set up on the calling thread for the call when it isn't
// already.
TaskbarResult set_taskbar_progress(std::uintptr_t window, TaskbarState state, std::uint64_t done,
                                   std::uint64_t total);
// Opens the folder that holds `path` in Explorer with that file selected (SHOpenFolderAndSelectItems). False
// when a call is missing, the path names nothing, or the shell refused; the caller then opens the folder.
bool show_in_folder(const std::wstring& path);

struct PeerUserResult {
    bool available = false; // the connection, its process and both users could be looked up
    bool same_user = false; // when available: the peer's process runs as this process's user
    std::uint32_t pid = 0;  // the process that owns the peer's socket, once found
    std::string peer_user;  // the two users' SIDs (S-1-5-21-…), when read
    std::string own_user;
    std::string error; // why not available, in UTF-8
};

// Whether the process at the other end of a loopback TCP connection that this process holds runs as this
// process's user: the owner of the established connection from `peer_address`:`peer_port` to
// `local_address`:`local_port` (IPv4, host order; IPv4-mapped in the IPv6 table too) from
// GetExtendedTcpTable, and the user SID of its token against this process's (EqualSid).
PeerUserResult tcp_peer_user(std::uint32_t peer_address, std::uint16_t peer_port, std::uint32_t local_address,
                             std::uint16_t local_port);

// The address of `function` in `library`, or null; the lookup every call above goes through.
void* find_function(const wchar_t* library, const char* function);

} // namespace orlinth::winapi
