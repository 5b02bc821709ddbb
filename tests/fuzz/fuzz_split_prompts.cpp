// Splitting pasted text into prompts: whatever is pasted, every prompt is one clean line.
#include "fuzz_check.h"

#include "orlinth/base/unicode.h"
#include "orlinth/batch/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlinth;
    const QStringList prompts = split_prompts(fuzz::text_of(data, size));
    for (const QString& prompt : prompts) {
        FUZZ_CHECK(!prompt.isEmpty());
        FUZZ_CHECK(prompt.front() != u' ' && prompt.back() != u' ');
        FUZZ_CHECK(!prompt.contains(u"  "));
        for (const QChar c : prompt)
            FUZZ_CHECK(c == u' ' || !is_white_space(c.unicode())); // no line break, no other white space
    }
    return 0;
}
