// Systems other than Windows have none of the calls: every one gives its fallback.
#include "orlinth/platform/winapi.h"

namespace orlinth::winapi {

std::optional<std::wstring> known_pictures_folder() {
    return std::nullopt;
}

bool set_app_user_model_id(const std::wstring&) {
    return false;
}

// A caller has to test `available` before `previous`: the 0 here would otherwise read as the
// system refusing the flags.
ExecutionStateResult set_thread_execution_state(std::uint32_t) {
    return {false, 0, "SetThreadExecutionState exists only on Windows"};
}

// The empty result leaves `available` false, which sends the caller to its own way of moving;
// `done` false with error 0 is no failed try.
MoveResult move_file(const std::wstring&, const std::wstring&, bool, std::uint32_t) {
    return {};
}

TaskbarResult set_taskbar_progress(std::uintptr_t, TaskbarState, std::uint64_t, std::uint64_t) {
    return {false, false, "the taskbar's progress bar exists only on Windows"};
}

bool show_in_folder(const std::wstring&) {
    return false;
}

// With `available` false, `same_user` false is no verdict that the peer is another user.
PeerUserResult tcp_peer_user(std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t) {
    return {false, false, 0, {}, {}, "the owners of TCP connections are looked up this way only on Windows"};
}

void* find_function(const wchar_t*, const char*) {
    return nullptr;
}

} // namespace orlinth::winapi
