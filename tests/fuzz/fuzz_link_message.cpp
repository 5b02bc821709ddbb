// The link's handling of one text message from the socket: any text is read as an event, a reply, or
// nothing, and what a reply holds can be turned into text without walking it unboundedly.
#include "fuzz_check.h"

#include "orlinth/base/json_reader.h"
#include "orlinth/base/json_text.h"
#include "orlinth/link/helper_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlinth;
    using detail::HelperMessage;
    const HelperMessage message = detail::_read_message(fuzz::text_of(data, size));
    switch (message.kind) {
    case HelperMessage::Kind::Reply: {
        FUZZ_CHECK(message.id.has_value());
        FUZZ_CHECK(message.reply.is_object());
        // What a call makes of the reply: its result or its error, as the driver and the log read them.
        for (const char* member : {"ok", "error", "result"})
            if (const auto found = message.reply.find(member); found != message.reply.end())
                wire_json(*found);
        break;
    }
    case HelperMessage::Kind::Unreadable:
    case HelperMessage::Kind::Event:
    case HelperMessage::Kind::Ignored:
        break;
    }
    return 0;
}
