/*
 * Checks how with_suffix() puts fixed words after a prompt: which separator goes between them, how
 * the suffix is tidied first, and when nothing is added. Each row goes through the overload for
 * one prompt and the one for a list, which must agree.
 */
#include "orlinth/batch/prompt_suffix.h"

#include <QTest>

using namespace orlinth;
using namespace Qt::StringLiterals;

class TestPromptSuffix : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void joins_after_the_prompt_data() {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("expected");

        QTest::newRow("no suffix") << u"a cat"_s << QString() << u"a cat"_s;
        // The no-break space counts as white space too, so this suffix is empty once trimmed.
        QTest::newRow("white space only") << u"a cat"_s << u" \t\u00a0"_s << u"a cat"_s;
        QTest::newRow("a comma and a space")
            << u"a cat"_s << u"watercolour, 16:9"_s << u"a cat, watercolour, 16:9"_s;
        // After a mark that ends a sentence a space is enough; ", " would give "roof.,
        // watercolour".
        QTest::newRow("a sentence's full stop")
            << u"A cat on a roof."_s << u"watercolour"_s << u"A cat on a roof. watercolour"_s;
        QTest::newRow("a question") << u"Why not a cat?"_s << u"ink"_s << u"Why not a cat? ink"_s;
        QTest::newRow("an ellipsis") << u"a cat\u2026"_s << u"ink"_s << u"a cat\u2026 ink"_s;
        QTest::newRow("a trailing comma") << u"a cat,"_s << u"ink"_s << u"a cat, ink"_s;
        QTest::newRow("a closing bracket still takes a comma")
            << u"a cat (tabby)"_s << u"ink"_s << u"a cat (tabby), ink"_s;
        QTest::newRow("the user's own comma is not doubled") << u"a cat"_s << u" , ink"_s << u"a cat, ink"_s;
        // Separators at the start of the suffix are dropped and the usual comma is put in, so
        // ";ink" doesn't bring its semicolon along.
        QTest::newRow("the user's own semicolon is not doubled")
            << u"a cat"_s << u";ink"_s << u"a cat, ink"_s;
        QTest::newRow("a suffix of only separators") << u"a cat"_s << u", ;"_s << u"a cat"_s;
        QTest::newRow("line breaks become one line")
            << u"a cat"_s << u"ink\n\n  16:9 "_s << u"a cat, ink 16:9"_s;
        // The suffix is tidied to "ink 16:9" before it is compared with the prompt's end, so
        // adding it a second time changes nothing.
        QTest::newRow("a prompt filed with the words already keeps them once")
            << u"a cat, ink 16:9"_s << u"ink\n16:9"_s << u"a cat, ink 16:9"_s;
        QTest::newRow("a prompt of the words alone") << u"ink"_s << u"ink"_s << u"ink"_s;
        // "pink" ends in the letters "ink", but a match has to start at a word's beginning.
        QTest::newRow("words that only end a longer word still join")
            << u"a pink"_s << u"ink"_s << u"a pink, ink"_s;
    }

    void joins_after_the_prompt() {
        QFETCH(QString, prompt);
        QFETCH(QString, suffix);
        QFETCH(QString, expected);
        QCOMPARE(with_suffix(prompt, suffix), expected);
        // The extra parentheses keep the macro from splitting its argument at the comma inside the
        // braces.
        QCOMPARE(with_suffix(QStringList{prompt, prompt}, suffix), (QStringList{expected, expected}));
    }
};

QTEST_GUILESS_MAIN(TestPromptSuffix)
#include "tst_prompt_suffix.moc"
