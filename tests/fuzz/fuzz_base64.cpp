// Strict Base64: every vector decoder this processor runs gives the portable decoder's verdict and bytes,
// and so does the decoder of UTF-16 text, on the input as text and on a valid encoding of it with one
// character changed (so that long texts reach the vector code's blocks, with a stray anywhere in them).
#include "fuzz_check.h"

#include "orlinth/base/base64.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

namespace {

void check(std::string_view text) {
    using namespace orlinth;
    using detail::Base64Kernel;
    const auto reference = detail::decode_strict_base64(text, Base64Kernel::Portable);
    for (const Base64Kernel kernel : {Base64Kernel::Ssse3, Base64Kernel::Avx2})
        if (detail::base64_kernel_runs(kernel))
            FUZZ_CHECK(detail::decode_strict_base64(text, kernel) == reference);
    FUZZ_CHECK(decode_strict_base64(text) == reference);
    const QString wide = QString::fromLatin1(text.data(), qsizetype(text.size()));
    FUZZ_CHECK(decode_strict_base64(QStringView(wide)) == reference);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(std::string_view(reinterpret_cast<const char*>(data), size));
    if (size >= 3) {
        // The first byte is the character put in, the next two say where.
        std::string text =
            QByteArray(reinterpret_cast<const char*>(data) + 3, qsizetype(size - 3)).toBase64().toStdString();
        if (!text.empty())
            text[(std::size_t(data[1]) << 8 | data[2]) % text.size()] = char(data[0]);
        check(text);
    }
    return 0;
}
