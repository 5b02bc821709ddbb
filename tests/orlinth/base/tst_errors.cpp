/*
 * Checks how errors become text for people and for the log: a short form of one line, a full form
 * with the error's kind in front, and the two cuts by line and by character. Table tests come in
 * pairs: Qt Test runs the slot ending in _data to fill the rows, then calls its partner for each
 * row. Errors travel through the tables as pointers to std::exception, so the functions under test
 * get a base reference and must find the real type themselves. The last test builds errors
 * directly and checks their fields, their texts and the base class they can be caught by.
 */
#include "orlinth/base/errors.h"
#include "orlinth/base/text.h"
#include "orlinth/run/generator.h"
#include "support/enum_printing.h"

#include <QTest>

#include <memory>
#include <stdexcept>

using namespace orlinth;

using ErrorPtr = std::shared_ptr<const std::exception>;
// Table columns and QFETCH pass values through Qt's meta-type system, which has to know this
// pointer type.
Q_DECLARE_METATYPE(ErrorPtr)

namespace {

// The object is built with its exact type E and then held through the base, so nothing is sliced
// off and the real type can still be found. E can't be deduced from the arguments; the caller
// names it.
template <class E, class... Args> ErrorPtr make(Args&&... args) {
    return std::make_shared<const E>(std::forward<Args>(args)...);
}

// Reads up to the terminating null, so a text with a null character inside can't be written this
// way.
QString s(const char16_t* text) {
    return QString::fromUtf16(text);
}

} // namespace

// Holds no data between tests, so a slot or a row can be added or moved without upsetting another.
class TestErrors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows follow the choices short_error makes: some types pass whole, the others give their
    // first line trimmed and cut to the limit, and a text with nothing left gives way to the
    // type's name.
    void short_error_describes_any_error_in_one_line_data() {
        QTest::addColumn<ErrorPtr>("error");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");

        // 250 characters against a limit of 200: if these types were cut like the rest, the result
        // would come back 50 short.
        const QString long_reason = QString(250, u'r');
        const QString long_line = QString(300, u'x');

        // The user's sentence and the driver's detail are kept whole, whatever their length or lines.
        QTest::newRow("attention reason, long") << make<NeedsAttention>(long_reason) << 200 << long_reason;
        // The blanks at both ends must come back too: a text kept whole isn't trimmed either.
        QTest::newRow("attention reason, two lines")
            << make<NeedsAttention>(s(u" Log in again.\nThen resume. ")) << 200
            << s(u" Log in again.\nThen resume. ");
        // The text has 25 characters and a line break against a limit of 20, so a cut at the line
        // or at the limit would show.
        QTest::newRow("driver detail, several lines")
            << make<DriverError>(s(u"open_chat failed\nstack: …")) << 20 << s(u"open_chat failed\nstack: …");
        QTest::newRow("download detail, long") << make<DownloadFailed>(long_reason) << 200 << long_reason;

        // Everything else: the first line, trimmed.
        QTest::newRow("two lines") << make<IoError>(s(u"  Couldn't write a.png  \n  disk full ")) << 200
                                   << s(u"Couldn't write a.png");
        // The two line feeds are white space and go with the trimming, which comes first. Taking
        // the first line before trimming would find it empty and give "NoImage".
        QTest::newRow("leading blank lines")
            << make<NoImage>(s(u"\n\n  I can't make that. \nSorry")) << 200 << s(u"I can't make that.");
        QTest::newRow("limit message")
            << make<LimitReached>(std::nullopt, s(u"You've hit the limit.\r\nLater.")) << 200
            << s(u"You've hit the limit.");
        // Row names beside the breaks they test. A split at LF alone would return both words for
        // the breaks that contain no LF.
        const std::pair<const char*, QString> breaks[] = {
            {"CR LF", s(u"\r\n")}, {"CR", s(u"\r")},     {"VT", s(u"\u000b")}, {"FF", s(u"\u000c")},
            {"FS", s(u"\u001c")},  {"GS", s(u"\u001d")}, {"RS", s(u"\u001e")}, {"NEL", s(u"\u0085")},
            {"LS", s(u"\u2028")},  {"PS", s(u"\u2029")},
        };
        for (const auto& [name, line_break] : breaks)
            QTest::newRow(name) << make<ValueError>(u"first" % line_break % u"second") << 200 << s(u"first");
        // The separators end lines but are no white space, so nothing trims them away.
        QTest::newRow("a separator before the text")
            << make<ValueError>(s(u"\u001cfirst\u001esecond")) << 200 << s(u"ValueError");
        // U+001F, next to the separators above, neither ends a line nor counts as white space: all
        // seven characters come back.
        QTest::newRow("unit separators around the text")
            << make<ValueError>(s(u"\u001ffirst\u001f")) << 200 << s(u"\u001ffirst\u001f");
        QTest::newRow("a leading zero-width no-break space stays")
            << make<ValueError>(s(u"\ufeffboom\nmore")) << 200 << s(u"\ufeffboom");
        QTest::newRow("mongolian vowel separator is no white space")
            << make<ValueError>(s(u"\u180efirst")) << 200 << s(u"\u180efirst");
        QTest::newRow("unit separator is no line break")
            << make<ValueError>(s(u"first\u001fsecond")) << 200 << s(u"first\u001fsecond");
        QTest::newRow("tab is no line break") << make<ValueError>(s(u"a\tb")) << 200 << s(u"a\tb");

        // No text at all: the type's name.
        QTest::newRow("Cancelled") << make<Cancelled>() << 200 << s(u"Cancelled");
        QTest::newRow("GenerationTimeout") << make<GenerationTimeout>() << 200 << s(u"GenerationTimeout");
        // White space alone counts as no text: trimming empties it and the name takes its place.
        QTest::newRow("blank NoImage") << make<NoImage>(s(u" \n\t ")) << 200 << s(u"NoImage");
        // U+2028 and the no-break space are white space as well, so this text also ends up empty.
        QTest::newRow("blank IoError") << make<IoError>(s(u"\u2028 \u00a0")) << 200 << s(u"IoError");
        QTest::newRow("blank LimitReached")
            << make<LimitReached>(std::nullopt, QString()) << 200 << s(u"LimitReached");
        QTest::newRow("blank base") << make<Error>() << 200 << s(u"Error");

        // Errors from the standard library.
        QTest::newRow("foreign, two lines")
            << make<std::runtime_error>("disk full\nat a.png") << 200 << s(u"disk full");
        // The name comes without its std:: prefix.
        QTest::newRow("foreign, empty") << make<std::runtime_error>("") << 200 << s(u"runtime_error");
        // The bytes of what() are read as UTF-8: C3 A9 gives é and E2 80 94 the dash. Read as
        // Latin-1 they would be five wrong characters.
        QTest::newRow("foreign, non-ASCII")
            << make<std::runtime_error>("Caf\xc3\xa9 \xe2\x80\x94 x") << 200 << s(u"Café — x");

        // The cut counts characters.
        QTest::newRow("300 characters") << make<IoError>(long_line) << 200 << long_line.left(200);
        QTest::newRow("limit 50") << make<IoError>(long_line) << 50 << long_line.left(50);
        // The three blanks go before the counting starts; the other way round, 47 characters would
        // be left.
        QTest::newRow("cut after trimming") << make<IoError>(u"   " % long_line) << 50 << long_line.left(50);
        QString emoji;
        for (int i = 0; i < 60; ++i)
            emoji += s(u"\U0001F431");
        // Sixty emoji take 120 UTF-16 units, two apiece. Fifty characters are therefore the first
        // 100 units, and a cut at 50 units would give 25 emoji.
        QTest::newRow("no half characters") << make<IoError>(emoji) << 50 << emoji.left(100);
    }

    void short_error_describes_any_error_in_one_line() {
        QFETCH(ErrorPtr, error);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(short_error(*error, limit), expected);
        // 200 is also the default limit, so these rows check the call without one as well.
        if (limit == 200)
            QCOMPARE(short_error(*error), expected);
    }

    // The error log's form: the kind and the whole text, however many lines; a foreign error has no kind.
    void error_details_give_the_kind_and_the_whole_text_data() {
        QTest::addColumn<ErrorPtr>("error");
        QTest::addColumn<QString>("expected");
        QTest::newRow("own error, two lines") << make<IoError>(s(u"Couldn't write a.png\ndisk full"))
                                              << s(u"IoError: Couldn't write a.png\ndisk full");
        QTest::newRow("outcome") << make<DriverError>(s(u"The prompt didn't go in"))
                                 << s(u"DriverError: The prompt didn't go in");
        // The colon and the blank stay even when nothing follows them.
        QTest::newRow("no text") << make<Cancelled>() << s(u"Cancelled: ");
        QTest::newRow("foreign") << make<std::runtime_error>("disk full\nat a.png")
                                 << s(u"disk full\nat a.png");
    }

    void error_details_give_the_kind_and_the_whole_text() {
        QFETCH(ErrorPtr, error);
        QFETCH(QString, expected);
        QCOMPARE(error_details(*error), expected);
    }

    // The driver cuts ChatGPT's texts with these, so an emoji at the cut must stay whole.
    void first_line_and_first_characters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("line ends at U+2028") << QStringLiteral("one\u2028two") << 10 << QStringLiteral("one");
        QTest::newRow("line ends at NEL") << QStringLiteral("one\u0085two") << 10 << QStringLiteral("one");
        // Three UTF-16 units for a limit of 2: one for the letter, two for the emoji.
        QTest::newRow("surrogate pair counts once")
            << QStringLiteral("a\U0001F600b") << 2 << QStringLiteral("a\U0001F600");
        // A cut after one unit would leave half a pair, which is no character.
        QTest::newRow("cut never splits a pair")
            << QStringLiteral("\U0001F600\U0001F600") << 1 << QStringLiteral("\U0001F600");
        QTest::newRow("limit beyond the text") << QStringLiteral("short") << 50 << QStringLiteral("short");
    }

    void first_line_and_first_characters() {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        // The line is taken first, so the limit counts within that line alone.
        QCOMPARE(first_characters(first_line(text), limit), expected);
    }

    void outcome_fields_and_texts() {
        const NeedsAttention attention(QStringLiteral("A pop-up needs you."));
        // No kind was given above, so this is the constructor's default.
        QCOMPARE(attention.kind, AttentionKind::Unrecognised);
        QCOMPARE(attention.text(), QStringLiteral("A pop-up needs you."));
        QCOMPARE(NeedsAttention(QStringLiteral("Log in."), AttentionKind::LoggedOut).kind,
                 AttentionKind::LoggedOut);
        QCOMPARE(attention_kind_text(AttentionKind::LoggedOut), QStringLiteral("logged_out"));
        QCOMPARE(attention_kind_text(AttentionKind::Verification), QStringLiteral("verification"));
        QCOMPARE(attention_kind_text(AttentionKind::Closed), QStringLiteral("closed"));
        QCOMPARE(attention_kind_text(AttentionKind::Unrecognised), QStringLiteral("unrecognised"));
        QCOMPARE(attention_kind_text(AttentionKind::LongLimit), QStringLiteral("long_limit"));

        const LimitReached no_time(std::nullopt, QStringLiteral("You've hit the limit."));
        QVERIFY(!no_time.resume_at);
        QCOMPARE(no_time.message, QStringLiteral("You've hit the limit."));
        QCOMPARE(no_time.text(), no_time.message);

        // Outcome errors stay catchable as the program's own errors, and their text is what() too.
        try {
            throw DownloadFailed(NOT_AN_IMAGE_NOTE);
        } catch (const GeneratorError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("The download wasn't a PNG, JPEG, WEBP or GIF image"));
        }
    }
};

// Starts without a GUI application, so no display is needed. The moc output is included below the
// class because Q_OBJECT stands in a .cpp file.
QTEST_GUILESS_MAIN(TestErrors)
#include "tst_errors.moc"
