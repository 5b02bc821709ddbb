// Reading limit messages: any text gives an answer, and a resume time never lies in the past.
#include "fuzz_check.h"

#include "orlinth/chatgpt/limits.h"

#include <QDateTime>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlinth;
    // UTC, so that no change of clocks makes "tomorrow at this time" less than a day away.
    static const QDateTime now(QDate(2025, 3, 1), QTime(14, 5, 9), Qt::UTC);
    const QString text = fuzz::text_of(data, size);
    is_limit_message(text);
    if (const auto resume = parse_resume_time(text, now)) {
        FUZZ_CHECK(resume->isValid());
        FUZZ_CHECK(*resume >= now);
        FUZZ_CHECK(resume->date().year() <= 9999);
    }
    return 0;
}
