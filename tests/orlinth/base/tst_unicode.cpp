/*
 * Holds the white-space test, the stripping and the rewritten regular expressions to one set of
 * characters, then checks reading decimal digits of various scripts and decoding UTF-8 without
 * losing characters. The first slot walks a range of code points against Qt's own test; the others
 * run from tables of rows.
 */
#include "orlinth/base/unicode.h"

#include <QRegularExpression>
#include <QTest>

#include <limits>
#include <optional>

using namespace orlinth;
using namespace Qt::StringLiterals;

class TestUnicode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every code point of the Basic Multilingual Plane and a little beyond: the test, the stripping and
    // the patterns agree with Qt's space test, which follows Unicode's White_Space property.
    void white_space_is_one_set_everywhere() {
        const QRegularExpression space(white_space_pattern(u"^\\s$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
        // Inside a character class the rewritten \s has to add its characters to the class and
        // leave the neighbouring "#" working.
        const QRegularExpression in_class(white_space_pattern(u"^[#\\s]$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
        const QRegularExpression not_space(white_space_pattern(u"^\\S$"),
                                           QRegularExpression::UseUnicodePropertiesOption);
        // Runs to U+1FFFF. Surrogates are skipped because on their own they are halves of a UTF-16
        // pair, not characters.
        for (char32_t c = 0; c < 0x20000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            // Not fromUcs4, which drops U+FEFF.
            const QString text = c > 0xFFFF ? QString::fromUcs4(&c, 1) : QString(QChar(char16_t(c)));
            const bool expected = QChar::isSpace(c) && c != 0x180E; // U+180E: Qt versions differ
            QCOMPARE(is_white_space(c), expected);
            QCOMPARE(space.match(text).hasMatch(), expected);
            QCOMPARE(in_class.match(text).hasMatch(), expected || c == u'#');
            // \S must give the opposite answer to \s, so equal results are the failure. The
            // message names the code point in hexadecimal.
            if (not_space.match(text).hasMatch() == expected)
                QFAIL(qPrintable(QString::number(uint(c), 16)));
            // A text of one character is empty after stripping exactly when that character is
            // white space.
            QCOMPARE(orlinth::strip_white_space(text).isEmpty(), expected);
        }
    }

    void white_space_pattern_leaves_other_escapes_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        // The regular expression is ^a\\s$, an escaped backslash followed by the letter s. A
        // rewrite that looked for "\s" without pairing up backslashes would change it.
        QTest::newRow("escaped backslash then s") << u"^a\\\\s$"_s << u"a\\s"_s << true;
        QTest::newRow("negated class") << u"^[^\\s]+$"_s << u"ab\u180e"_s << true;
        QTest::newRow("negated class refuses space") << u"^[^\\s]+$"_s << u"a b"_s << false;
        // A "]" straight after the opening "[" is a literal member, so the class goes on and \s is
        // still inside it.
        QTest::newRow("bracket first in a class") << u"^[]\\s]+$"_s << u"] ]"_s << true;
        QTest::newRow("digits untouched") << u"^\\d\\s\\w$"_s << u"1 a"_s << true;
    }

    void white_space_pattern_leaves_other_escapes() {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, matches);
        const QRegularExpression re(white_space_pattern(pattern),
                                    QRegularExpression::UseUnicodePropertiesOption);
        // An invalid expression matches nothing, which would let a row that expects false pass for
        // the wrong reason.
        QVERIFY(re.isValid());
        QCOMPARE(re.match(text).hasMatch(), matches);
    }

    void strip_white_space_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ends") << u" \t\u3000a b\u2029\n"_s << u"a b"_s;
        // U+001C and U+001F are control characters outside Unicode's White_Space property, so they
        // survive at the ends.
        QTest::newRow("separators stay") << u"\u001ca\u001f"_s << u"\u001ca\u001f"_s;
        QTest::newRow("zero-width no-break space stays") << u"\ufeffa"_s << u"\ufeffa"_s;
        QTest::newRow("all white") << u" \u0085\u00a0"_s << QString();
    }

    void strip_white_space() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The qualified name is needed because this slot has the same name and hides the function
        // under test.
        QCOMPARE(orlinth::strip_white_space(text), expected);
    }

    // File numbers and limit times both read digits with this: every script's, up to a ceiling, and no
    // overflow on the way there.
    void digits_value_data() {
        QTest::addColumn<QString>("digits");
        // Row values must have exactly the column's type, hence qint64(999) in the rows below and
        // not a bare 999.
        QTest::addColumn<qint64>("highest");
        QTest::addColumn<std::optional<qint64>>("expected");
        const qint64 biggest = std::numeric_limits<qint64>::max();
        QTest::newRow("ascii") << u"042"_s << qint64(999) << std::optional<qint64>(42);
        QTest::newRow("arabic-indic") << u"\u0661\u0665"_s << qint64(999) << std::optional<qint64>(15);
        // Both digits lie beyond U+FFFF and take two UTF-16 units, so the text has to be read by
        // code point: 1, then 2, gives 12.
        QTest::newRow("mathematical bold, beyond the BMP")
            << u"\U0001D7CF\U0001D7D0"_s << qint64(999) << std::optional<qint64>(12);
        QTest::newRow("at the ceiling") << u"999"_s << qint64(999) << std::optional<qint64>(999);
        QTest::newRow("past the ceiling") << u"1000"_s << qint64(999) << std::optional<qint64>();
        QTest::newRow("leading zeros cost nothing")
            << u"0000000000000000000000001"_s << qint64(999) << std::optional<qint64>(1);
        QTest::newRow("qint64's largest")
            << u"9223372036854775807"_s << biggest << std::optional<qint64>(biggest);
        // The digits before the last make 922337203685477580. Ten times that plus 7 just fits,
        // plus 8 does not, so the ceiling has to be checked before the sum is formed.
        QTest::newRow("one more than qint64 holds")
            << u"9223372036854775808"_s << biggest << std::optional<qint64>();
        QTest::newRow("far more than qint64 holds")
            << u"99999999999999999999999"_s << biggest << std::optional<qint64>();
        QTest::newRow("a letter") << u"12a"_s << qint64(999) << std::optional<qint64>();
        // U+2167 has the numeric value eight but is not a decimal digit.
        QTest::newRow("a roman numeral is no digit") << u"\u2167"_s << qint64(999) << std::optional<qint64>();
        // No digits give 0, not an empty result, so a caller that needs at least one digit has to
        // check for that itself.
        QTest::newRow("empty") << QString() << qint64(999) << std::optional<qint64>(0);
    }

    void digits_value() {
        QFETCH(QString, digits);
        QFETCH(qint64, highest);
        QFETCH(std::optional<qint64>, expected);
        QCOMPARE(orlinth::digits_value(digits, highest), expected);
    }

    void from_utf8_keeps_every_character_data() {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QString>("expected");
        // The literal is split because a hex escape takes in all the hex digits after it, and "a"
        // is one.
        QTest::newRow("leading U+FEFF") << QByteArray("\xEF\xBB\xBF"
                                                      "a")
                                        << u"\ufeffa"_s;
        QTest::newRow("two of them") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF") << u"\ufeff\ufeff"_s;
        QTest::newRow("astral") << QByteArray("\xF0\x9F\x98\x80") << u"\U0001F600"_s;
        // The bad byte becomes one U+FFFD, and the letters on both sides are kept.
        QTest::newRow("bad byte") << QByteArray("a\xFFz") << u"a\ufffdz"_s;
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void from_utf8_keeps_every_character() {
        QFETCH(QByteArray, utf8);
        QFETCH(QString, expected);
        QCOMPARE(from_utf8(std::string_view(utf8.constData(), std::size_t(utf8.size()))), expected);
    }
};

QTEST_GUILESS_MAIN(TestUnicode)
#include "tst_unicode.moc"
