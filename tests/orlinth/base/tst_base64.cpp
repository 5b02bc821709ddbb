/*
 * Holds the strict base64 decoder to two yardsticks: a separate check followed by Qt's decoder,
 * and the decoder's own portable kernel. Hand-picked texts and a sweep over short texts go through
 * the decoder as UTF-8 and as UTF-16, and both results must match the first yardstick in verdict
 * and bytes. Image-sized random data must survive encoding and decoding, and must be refused once
 * a character in the middle is spoiled. The vector kernels are then run by name against Qt's
 * result or the portable kernel, and a processor that can't run one skips its row. Random data
 * comes from fixed seeds, so a failure repeats.
 */
#include "orlinth/base/base64.h"

#include <QRandomGenerator>
#include <QTest>

#include <string>

using namespace orlinth;

namespace {

// The rule the driver applied before this decoder took over, kept as the yardstick: a separate strict
// check of the text, then Qt's decoder told to stop at any error.
std::optional<QByteArray> reference_decode(const std::string& text) {
    // Padding is required, so "TQ" is refused here although its bits would decode. The check also
    // means that a text that isn't empty has at least four characters, which keeps the size() - 2
    // below in range.
    if (text.size() % 4 != 0)
        return std::nullopt;
    const auto in_alphabet = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/';
    };
    // At most two trailing pads are set aside, and any other "=" falls to the alphabet check.
    // "T===" gives padding 2, so the loop looks at "T=" and refuses it at the second character.
    size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        if (!in_alphabet(text[i]))
            return std::nullopt;
    }
    // Bits left over before the pads are no error to Qt: "TR==" passes and gives "M", as the table
    // below expects.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

// The same size and seed give the same bytes on every run. The array can start uninitialised
// because the loop writes every byte.
QByteArray random_bytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

} // namespace

class TestBase64 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a slot whose name ends in _data first and then calls its namesake once for each
    // row, so the two names must stay paired.
    void same_verdict_as_before_data();
    void same_verdict_as_before();
    void every_short_text_as_before();
    void an_image_round_trips_and_one_stray_character_spoils_it();
    void every_kernel_decodes_as_the_portable_one_data();
    void every_kernel_decodes_as_the_portable_one();
};

void TestBase64::same_verdict_as_before_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");

    const auto ok = [](const char* name, const QString& text, const QByteArray& bytes) {
        QTest::newRow(name) << text << true << bytes;
    };
    // The empty byte array is a filler: the test doesn't compare bytes for a refused text.
    const auto refused = [](const char* name, const QString& text) {
        QTest::newRow(name) << text << false << QByteArray();
    };
    ok("empty", u""_qs, QByteArray());
    ok("one group", u"TWFu"_qs, QByteArrayLiteral("Man"));
    ok("two groups", u"TWFuTWFu"_qs, QByteArrayLiteral("ManMan"));
    ok("one pad", u"TWE="_qs, QByteArrayLiteral("Ma"));
    ok("two pads", u"TQ=="_qs, QByteArrayLiteral("M"));
    ok("pads after a full group", u"TWFuTQ=="_qs, QByteArrayLiteral("ManM"));
    // The values 62, 63, 62, 63 are the bits 111110 111111 111110 111111, which regroup into FB FF
    // BF.
    ok("plus and slash", u"+/+/"_qs, QByteArray("\xfb\xff\xbf", 3));
    ok("every letter", u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"_qs,
       QByteArray::fromBase64("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"));
    // T is 19 and R is 17, so the bits are 010011 010001: the first eight are "M" and the last
    // four, 0001, are dropped. A decoder that insisted on zero bits there would change the
    // verdict.
    ok("leftover bits after two pads", u"TR=="_qs, QByteArrayLiteral("M"));
    ok("leftover bits after one pad", u"TWF="_qs, QByteArrayLiteral("Ma"));
    refused("one short", u"TWF"_qs);
    refused("one over", u"TWFuT"_qs);
    refused("pad missing", u"TQ"_qs);
    refused("one pad of two", u"TQ="_qs);
    refused("three pads", u"T==="_qs);
    refused("only pads", u"===="_qs);
    refused("pad then letter", u"TQ=A"_qs);
    refused("pad inside the last group", u"T=QA"_qs);
    refused("pads inside the text", u"TQ==TWFu"_qs);
    refused("one pad inside the text", u"TWE=TWFu"_qs);
    refused("pads past the length", u"TWFu===="_qs);
    // This text and the other whitespace rows are four or eight characters long, so they pass the
    // length rule and must be refused for the character itself. A decoder that skipped whitespace
    // would fail here.
    refused("line break at the end", u"TWFuTWF\n"_qs);
    refused("line break inside", u"TWF\nTWFu"_qs);
    refused("carriage return and line feed", u"TWFu\r\nTQ"_qs);
    refused("space inside", u"TWF TWFu"_qs);
    refused("space before", u" TWFuTWF"_qs);
    refused("tab", u"TW\tu"_qs);
    refused("space before the pads", u"TW =TQ=="_qs);
    refused("URL alphabet", u"TW-_"_qs);
    refused("stray star", u"*WFu"_qs);
    refused("dot", u"TW.u"_qs);
    refused("nul", QString(u"TWF\0"_qs.data(), 4));
    // From here on the two forms are refused for different reasons. As UTF-8 "é" takes two bytes,
    // which makes five in all and breaks the length rule; as UTF-16 the text has four units, so
    // the alphabet check has to catch it.
    refused("letter with an accent", u"TWFé"_qs);
    refused("character whose low byte is a letter", u"TWFŁ"_qs); // U+0141: 0x41 is "A"
    refused("fullwidth letter", u"TWFＡ"_qs);
    refused("emoji", u"TW😀"_qs);
}

void TestBase64::same_verdict_as_before() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);

    const std::string utf8 = text.toStdString();
    const auto before = reference_decode(utf8);
    // The yardstick is checked against the table first, so a wrong row shows up as such and not as
    // a fault of the decoder.
    QCOMPARE(before.has_value(), valid);
    const auto from_utf8 = decode_strict_base64(std::string_view(utf8));
    const auto from_utf16 = decode_strict_base64(QStringView(text));
    QCOMPARE(from_utf8.has_value(), valid);
    QCOMPARE(from_utf16.has_value(), valid);
    // A refused text leaves the optionals empty, so they may be dereferenced only for a valid one.
    if (valid) {
        QCOMPARE(*before, bytes);
        QCOMPARE(*from_utf8, bytes);
        QCOMPARE(*from_utf16, bytes);
    }
}

// Every text of up to eight characters over a few letters, the pad and a few strays: the same verdict
// and the same bytes as before.
void TestBase64::every_short_text_as_before() {
    const std::string alphabet = "AQ/=\n -";
    const std::size_t n = alphabet.size();
    int compared = 0;
    // The lengths are 0, 1, 2, 3, 4 and 8. With seven characters to choose from, length 8 alone
    // gives 7^8 = 5,764,801 texts.
    for (std::size_t length = 0; length <= 8; length += length < 4 ? 1 : 4) {
        std::size_t count = 1;
        for (std::size_t i = 0; i < length; ++i)
            count *= n;
        std::string text(length, 'A');
        for (std::size_t code = 0; code < count; ++code) {
            // The code is read as a number in base 7 whose digits pick the characters, lowest
            // digit first. For length 2, code 9 gives digits 2 and 1, which is "/Q".
            std::size_t rest = code;
            for (std::size_t i = 0; i < length; ++i, rest /= n)
                text[i] = alphabet[rest % n];
            const auto before = reference_decode(text);
            const auto from_utf8 = decode_strict_base64(std::string_view(text));
            const QString wide = QString::fromStdString(text);
            const auto from_utf16 = decode_strict_base64(QStringView(wide));
            // Comparing the optionals covers both questions at once: they are equal when both are
            // empty or when both hold the same bytes.
            if (before != from_utf8 || before != from_utf16)
                QFAIL(qPrintable(u"different verdict or bytes for \"%1\""_qs.arg(wide)));
            ++compared;
        }
    }
    // The total is 5,767,602, so this fails if a change to the loops or the alphabet quietly drops
    // the longest texts.
    QVERIFY(compared > 5000000);
}

void TestBase64::an_image_round_trips_and_one_stray_character_spoils_it() {
    // The sizes leave 0, 1 and 2 bytes after the last group of three, so the texts end in no pad,
    // two pads and one pad.
    for (const qsizetype size : {qsizetype(8'400'000), qsizetype(8'400'001), qsizetype(8'400'002)}) {
        const QByteArray bytes = random_bytes(size, quint32(size));
        std::string text = bytes.toBase64().toStdString();
        QString wide = QString::fromLatin1(text.data(), qsizetype(text.size()));
        QCOMPARE(decode_strict_base64(std::string_view(text)), bytes);
        QCOMPARE(decode_strict_base64(QStringView(wide)), bytes);

        const std::size_t middle = text.size() / 2;
        text[middle] = '\n';
        // A decoder that narrowed the unit to a byte would take it for a valid letter and accept
        // the text.
        wide[qsizetype(middle)] = QChar(0x142); // "B" in its low byte
        QVERIFY(!decode_strict_base64(std::string_view(text)));
        QVERIFY(!decode_strict_base64(QStringView(wide)));
    }
}

// The portable kernel has no row because it is what the others are compared with.
void TestBase64::every_kernel_decodes_as_the_portable_one_data() {
    using detail::Base64Kernel;
    QTest::addColumn<Base64Kernel>("kernel");
    QTest::newRow("SSSE3") << Base64Kernel::Ssse3;
    QTest::newRow("AVX2") << Base64Kernel::Avx2;
}

// The vector kernels take whole blocks and stop at a block with a stray character: every byte value, at
// every place of a few blocks, in texts whose length leaves every kind of rest, gets the portable
// decoder's verdict and bytes.
void TestBase64::every_kernel_decodes_as_the_portable_one() {
    using detail::Base64Kernel;
    QFETCH(Base64Kernel, kernel);
    // Calling a kernel whose instructions the processor lacks would crash the test program, so
    // this must come before any decoding.
    if (!detail::base64_kernel_runs(kernel))
        QSKIP("this processor doesn't run it");
    QCOMPARE(detail::base64_kernel_runs(detail::fastest_base64_kernel()), true);
    const auto same = [kernel](const std::string& text) {
        return detail::decode_strict_base64(std::string_view(text), kernel) ==
               detail::decode_strict_base64(std::string_view(text), Base64Kernel::Portable);
    };
    // These texts are compared with Qt's result, not the portable kernel's. They are 0 to 268
    // characters long in steps of four, with no, one or two pads, so the rest after the last whole
    // block varies in length and ending.
    for (qsizetype size = 0; size <= 200; ++size) {
        const std::string text = random_bytes(size, quint32(size)).toBase64().toStdString();
        QVERIFY2(detail::decode_strict_base64(std::string_view(text), kernel) ==
                     QByteArray::fromBase64(QByteArray::fromStdString(text)),
                 qPrintable(u"%1 bytes"_qs.arg(size)));
    }
    const std::string valid = random_bytes(72, 9).toBase64().toStdString(); // 96 characters, no padding
    // That makes 256 × 96 = 24,576 texts. Some replacements are valid letters, so acceptance is
    // compared as well as refusal. Values from 128 up are negative where char is signed, which a
    // range check on signed bytes must still refuse.
    for (int value = 0; value < 256; ++value) {
        for (std::size_t at = 0; at < valid.size(); ++at) {
            std::string text = valid;
            text[at] = char(value);
            if (!same(text))
                QFAIL(qPrintable(u"different for byte %1 at %2"_qs.arg(value).arg(at)));
        }
    }
    // At 11,200,000 characters this keeps the kernel in its block loop far longer than the short
    // texts do.
    const std::string image = random_bytes(8'400'000, 11).toBase64().toStdString();
    QCOMPARE(detail::decode_strict_base64(std::string_view(image), kernel),
             detail::decode_strict_base64(std::string_view(image), Base64Kernel::Portable));
}

QTEST_APPLESS_MAIN(TestBase64)
#include "tst_base64.moc"
