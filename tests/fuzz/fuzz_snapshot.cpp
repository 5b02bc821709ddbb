// Building a snapshot from a look: any reply the helper could send becomes a snapshot that every rule can
// read, and the snapshot survives its own JSON form unchanged.
#include "fuzz_check.h"

#include "orlinth/base/json_reader.h"
#include "orlinth/chatgpt/page_selectors.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlinth;
    Json look;
    try {
        look = read_json(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const JsonError&) {
        return 0;
    }
    const PageSnapshot snap = snapshot_from(look);
    page_state(snap);
    for (int idle = 0; idle <= IDLE_POLLS_FOR_REPLY; ++idle)
        classify(snap, idle);
    limit_text(snap);
    error_text(snap);
    popup_control(snap);
    snap.signature().describe();
    const Json again = snap.to_json();
    FUZZ_CHECK(snapshot_from(again).to_json() == again);
    return 0;
}
