#pragma once
// Asks Windows to keep the computer awake while a batch runs, and lets it sleep again afterwards.
// The request belongs to the calling thread; the batch runner makes every call on the worker thread.

#include "orlinth/platform/winapi.h"

#include <cstdint>
#include <functional>

namespace orlinth {

// The Windows execution-state flags of these names.
inline constexpr std::uint32_t ES_CONTINUOUS = 0x80000000u;
inline constexpr std::uint32_t ES_SYSTEM_REQUIRED = 0x00000001u;

using ExecutionStateCall = std::function<winapi::ExecutionStateResult(std::uint32_t flags)>;

// On: the system must not sleep (the display may still turn off). Off: withdraws the request.
// True when Windows accepted the request; otherwise a warning is logged and the caller goes on without it.
bool keep_awake(bool on);

// The same through another execution-state call, so the flags and warnings can be checked anywhere.
bool keep_awake(bool on, const ExecutionStateCall& call);

} // namespace orlinth
