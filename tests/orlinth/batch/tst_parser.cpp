/*
 * Table-driven tests for split_prompts, which cuts pasted text into a list of one-line prompts.
 * The rows fix how it groups lines: by numbers or labels when at least two are found, else by
 * bullets, else by blocks between empty lines, else line by line. They also fix what is cleaned
 * away, such as markers, emphasis, fences, outer quotes and runs of white space. Two tables feed
 * the same call, one for list shapes and one for quotes, and two direct tests check that the
 * results are tidy and repeatable.
 */
#include "orlinth/batch/parser.h"

#include <QTest>

using namespace orlinth;
using namespace Qt::StringLiterals;

namespace {

// Test inputs are written with one text per line; LF joins them.
QString lines(std::initializer_list<QString> parts) {
    // An empty text in the list makes an empty line, which matters to the grouping. No LF follows
    // the last text.
    return QStringList(parts).join(u'\n');
}

} // namespace

class TestParser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void splits_list_shapes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");

        // Text before the first marker is dropped as an introduction. The closing question goes
        // because an empty line parts it from item 3 and the items before have one paragraph each.
        QTest::newRow("intro, emphasis, curly quotes, closing remark")
            << lines({u"Here are 3 prompts:"_s, u""_s, u"1. **A red fox** in snow"_s, u"2. A blue whale"_s,
                      u""_s, u"3. \u201cA green frog\u201d"_s, u""_s, u"Want more?"_s})
            << QStringList{u"A red fox in snow"_s, u"A blue whale"_s, u"A green frog"_s};
        QTest::newRow("labels on their own lines")
            << lines({u"Prompt 1:"_s, u"A cat on a mat."_s, u""_s, u"Prompt 2:"_s, u"A dog in fog."_s})
            << QStringList{u"A cat on a mat."_s, u"A dog in fog."_s};
        QTest::newRow("labels with empty lines and a closing remark")
            << lines({u"Prompt 1:"_s, u""_s, u"A cat on a mat."_s, u""_s, u"Prompt 2:"_s, u""_s,
                      u"A dog in fog."_s, u""_s, u"Enjoy!"_s})
            << QStringList{u"A cat on a mat."_s, u"A dog in fog."_s};
        // The first item has two paragraphs, so the last one may keep two as well. The third,
        // "thanks", is taken as a closing remark.
        QTest::newRow("two paragraphs per item") << lines({u"1) a"_s, u""_s, u"more a"_s, u""_s, u"2) b"_s,
                                                           u""_s, u"more b"_s, u""_s, u"thanks"_s})
                                                 << QStringList{u"a more a"_s, u"b more b"_s};
        // The item before has one paragraph, so the last keeps only "b" and loses "more b" along
        // with "thanks".
        QTest::newRow("last item no longer than the one before")
            << lines({u"1) a"_s, u"2) b"_s, u""_s, u"more b"_s, u""_s, u"thanks"_s})
            << QStringList{u"a"_s, u"b"_s};
        // Only an empty line can set off a closing remark. Without one, the line is joined to the
        // last item.
        QTest::newRow("closing line without an empty line stays")
            << lines({u"Prompts:"_s, u"1: one"_s, u"2: two"_s, u"3: three"_s, u"Thanks!"_s})
            << QStringList{u"one"_s, u"two"_s, u"three Thanks!"_s};
        // Once numbers divide the text, bullets start no items of their own. Their signs are
        // removed and the words join the item above.
        QTest::newRow("bullets inside numbered items")
            << lines({u"1. A cat"_s, u"- orange"_s, u"- fluffy"_s, u"2. A dog"_s, u"with a hat"_s})
            << QStringList{u"A cat orange fluffy"_s, u"A dog with a hat"_s};
        QTest::newRow("bullets and a closing remark")
            << lines({u"- a cat"_s, u"- a dog"_s, u""_s, u"That's all."_s})
            << QStringList{u"a cat"_s, u"a dog"_s};
        QTest::newRow("mixed bullet characters")
            << lines({u"* a cat"_s, u"\u2022 a dog"_s, u"\u2014 a bird"_s})
            << QStringList{u"a cat"_s, u"a dog"_s, u"a bird"_s};
        // One empty line anywhere switches unmarked text to one prompt per block. The next row has
        // none, so there each line is a prompt.
        QTest::newRow("paragraphs") << lines({u"a cat"_s, u"on a mat"_s, u""_s, u"a dog"_s, u"in a hat"_s})
                                    << QStringList{u"a cat on a mat"_s, u"a dog in a hat"_s};
        QTest::newRow("one per line")
            << lines({u"a cat"_s, u"a dog"_s}) << QStringList{u"a cat"_s, u"a dog"_s};
        QTest::newRow("code fence") << lines({u"```text"_s, u"a cat"_s, u"a dog"_s, u"```"_s})
                                    << QStringList{u"a cat"_s, u"a dog"_s};
        QTest::newRow("horizontal rules")
            << lines({u"---"_s, u"a cat"_s, u"***"_s, u"a dog"_s}) << QStringList{u"a cat"_s, u"a dog"_s};
        // The heading signs come off first, so the number behind them can still be read as a
        // marker.
        QTest::newRow("headings") << lines({u"## 1. A cat"_s, u"## 2. A dog"_s})
                                  << QStringList{u"A cat"_s, u"A dog"_s};
        QTest::newRow("numbers in parentheses")
            << lines({u"(1) a cat"_s, u"(2) a dog"_s}) << QStringList{u"a cat"_s, u"a dog"_s};
        QTest::newRow("hash numbers")
            << lines({u"#1 a cat"_s, u"#2: a dog"_s}) << QStringList{u"a cat"_s, u"a dog"_s};
        QTest::newRow("number and dash")
            << lines({u"1 - a cat"_s, u"2 \u2013 a dog"_s}) << QStringList{u"a cat"_s, u"a dog"_s};
        QTest::newRow("image labels in any case")
            << lines({u"Image 1 - a cat"_s, u"image #2. a dog"_s}) << QStringList{u"a cat"_s, u"a dog"_s};
        QTest::newRow("image labels with em dash")
            << lines({u"Image 2 \u2014 a dog"_s, u"Image 3 \u2014 a cat"_s})
            << QStringList{u"a dog"_s, u"a cat"_s};
        // A number needs punctuation after it or, as in the rows above, a "#" before it.
        QTest::newRow("bare number is no marker")
            << lines({u"1 a cat"_s, u"2 a dog"_s}) << QStringList{u"1 a cat"_s, u"2 a dog"_s};
        QTest::newRow("letters are no marker")
            << lines({u"a) a cat"_s, u"b) a dog"_s}) << QStringList{u"a) a cat"_s, u"b) a dog"_s};
        QTest::newRow("marker needs white space")
            << lines({u"1.a cat"_s, u"2.a dog"_s}) << QStringList{u"1.a cat"_s, u"2.a dog"_s};
        // The white space rule keeps decimals whole: after "1." comes "5", so this is no marker.
        QTest::newRow("decimal numbers") << lines({u"1.5 litre bottle"_s, u"2.5 litre bottle"_s})
                                         << QStringList{u"1.5 litre bottle"_s, u"2.5 litre bottle"_s};
        // A marker number has at most three digits.
        QTest::newRow("four digits") << lines({u"1000. a cat"_s, u"1001. a dog"_s})
                                     << QStringList{u"1000. a cat"_s, u"1001. a dog"_s};
        // A label followed by text on the same line needs punctuation after its number; a label
        // alone on its line does not.
        QTest::newRow("label without punctuation") << lines({u"Prompt 12 a cat"_s, u"Prompt 13 a dog"_s})
                                                   << QStringList{u"Prompt 12 a cat"_s, u"Prompt 13 a dog"_s};
        // One number is not enough to make a numbered list, so the lines are grouped as plain
        // text. The marker is still taken off.
        QTest::newRow("lone number in line grouping")
            << lines({u"1. a cat"_s, u"a dog"_s}) << QStringList{u"a cat"_s, u"a dog"_s};
        QTest::newRow("lone number in block grouping")
            << lines({u"1. a cat"_s, u""_s, u"a dog"_s}) << QStringList{u"a cat"_s, u"a dog"_s};
        // The bullet is removed and the number behind it then counts as text, so no second pass
        // may follow.
        QTest::newRow("only one marker per line")
            << lines({u"- 1. a cat"_s, u"- 2. a dog"_s}) << QStringList{u"1. a cat"_s, u"2. a dog"_s};
        // Two bullets beat one number. "1. three" then only continues the second bullet, without
        // its marker.
        QTest::newRow("bullets win over a single number")
            << lines({u"intro"_s, u"- one"_s, u"- two"_s, u"1. three"_s})
            << QStringList{u"one"_s, u"two three"_s};
        // Both items are empty once the markers are gone, and empty prompts are not returned.
        QTest::newRow("markers only") << lines({u"1."_s, u"2."_s}) << QStringList();
        QTest::newRow("white space runs")
            << u"a \t\u00a0 cat  on\u00a0\u00a0a \u2003mat"_s << QStringList{u"a cat on a mat"_s};
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("only white space") << u" \t\n\r\n  \r \u00a0"_s << QStringList();
        QTest::newRow("CR and CR LF line ends")
            << u"a cat\r\na dog\ra bird"_s << QStringList{u"a cat"_s, u"a dog"_s, u"a bird"_s};
        // "1.", "2)" and "3:" count together as one numbered list although they are written
        // differently. The dash line therefore joins item 1.
        QTest::newRow("tabs count as spaces")
            << u"1.\ta cat\n-\tnot a bullet here\n2)\t\"a\tdog\"\n#\t3: a bird"_s
            << QStringList{u"a cat not a bullet here"_s, u"a dog"_s, u"a bird"_s};
        // CR LF is one line end, but CR CR LF and LF CR are two each. Both leave an empty line, so
        // the text falls into three blocks.
        QTest::newRow("mixed line ends with empty lines")
            << u"a cat\r\non a mat\r\r\na dog\n\rin a hat"_s
            << QStringList{u"a cat on a mat"_s, u"a dog"_s, u"in a hat"_s};
        // U+2028 does not end a line here; it is white space and becomes a plain space.
        QTest::newRow("line separator stays inside its line")
            << u"a cat\u2028on a mat\na dog"_s << QStringList{u"a cat on a mat"_s, u"a dog"_s};
        QTest::newRow("seven hashes are not a heading")
            << u"####### a cat"_s << QStringList{u"####### a cat"_s};
        // Emphasis signs are removed in pairs, so one of three asterisks is left on each side.
        QTest::newRow("three asterisks leave one")
            << u"***bold*** cat and __under__ `code`"_s << QStringList{u"*bold* cat and under code"_s};
        // The space in the tag means that this is no fence line. It stays as a prompt and loses
        // only its backticks.
        QTest::newRow("fence tag must run to the end")
            << lines({u"```c++ x"_s, u"a cat"_s}) << QStringList{u"c++ x"_s, u"a cat"_s};
        QTest::newRow("label on a line of its own counts")
            << lines({u"PROMPT #3"_s, u"a cat"_s, u"prompt 4"_s, u"a dog"_s})
            << QStringList{u"a cat"_s, u"a dog"_s};
        QTest::newRow("other-script digits")
            << lines({u"\u0661. a cat"_s, u"\u0662. a dog"_s}) << QStringList{u"a cat"_s, u"a dog"_s};
        QTest::newRow("mongolian vowel separator is no white space after a marker")
            << lines({u"1.\u180ea cat"_s, u"2.\u180ea dog"_s})
            << QStringList{u"1.\u180ea cat"_s, u"2.\u180ea dog"_s};
    }

    void splits_list_shapes() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(split_prompts(text), expected);
    }

    void unwraps_quotes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("straight double") << u"\"a cat\""_s << QStringList{u"a cat"_s};
        QTest::newRow("curly double") << u"\u201ca cat\u201d"_s << QStringList{u"a cat"_s};
        QTest::newRow("straight single") << u"'a cat'"_s << QStringList{u"a cat"_s};
        QTest::newRow("curly single") << u"\u2018a cat\u2019"_s << QStringList{u"a cat"_s};
        QTest::newRow("white space inside is trimmed") << u"\" a cat \""_s << QStringList{u"a cat"_s};
        // The outer pair goes only when the closing character does not also occur inside, since
        // the first and last quote might then belong to different pairs.
        QTest::newRow("closing quote inside keeps all")
            << u"\"a \"big\" cat\""_s << QStringList{u"\"a \"big\" cat\""_s};
        QTest::newRow("apostrophe inside keeps all") << u"'it's a cat'"_s << QStringList{u"'it's a cat'"_s};
        // The curly apostrophe is the same character as the closing single quote, so it blocks the
        // removal.
        QTest::newRow("curly apostrophe inside keeps all")
            << u"\u2018it\u2019s a cat\u2019"_s << QStringList{u"\u2018it\u2019s a cat\u2019"_s};
        QTest::newRow("empty quotes are dropped") << u"\"\"\n\"  \"\na dog"_s << QStringList{u"a dog"_s};
        // Quotes are unwrapped once, not until none are left.
        QTest::newRow("only the outer pair goes")
            << u"\"\u201ca cat\u201d\""_s << QStringList{u"\u201ca cat\u201d"_s};
        // A single character cannot be both the opening and the closing quote.
        QTest::newRow("one quote character stays") << u"\""_s << QStringList{u"\""_s};
        QTest::newRow("mismatched pair stays") << u"\u201ca cat\""_s << QStringList{u"\u201ca cat\""_s};
        // Quotes are checked after the lines of an item are joined. Neither line has a full pair
        // by itself.
        QTest::newRow("quotes across the lines of one prompt")
            << lines({u"1. \"a cat"_s, u"on a mat\""_s, u"2. 'a dog'"_s})
            << QStringList{u"a cat on a mat"_s, u"a dog"_s};
        // The joined text starts with a quote but ends in "mat", so nothing is unwrapped.
        QTest::newRow("quotes of one line only stay") << lines({u"1. \"a cat\""_s, u"on a mat"_s, u"2. b"_s})
                                                      << QStringList{u"\"a cat\" on a mat"_s, u"b"_s};
    }

    void unwraps_quotes() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(split_prompts(text), expected);
    }

    void every_prompt_is_one_clean_line() {
        const QString text =
            lines({u"Intro\u00a0text"_s, u""_s, u"1.  A\u2029cat \u3000 here "_s,
                   u"   continued\u000b\u000cline"_s, u"2. \u0085dog\u2028"_s, u""_s, u"bye"_s});
        const QStringList prompts = split_prompts(text);
        // The inner parentheses are needed: without them the macro would split its arguments at
        // the comma between the braces.
        QCOMPARE(prompts, (QStringList{u"A cat here continued line"_s, u"dog"_s}));
        for (const QString& prompt : prompts) {
            QVERIFY(!prompt.isEmpty());
            // simplified() trims the ends and turns each run of white space into one space, so a
            // prompt that equals its own simplified form has no line break, tab or double space
            // left.
            QCOMPARE(prompt, prompt.simplified());
        }
    }

    void is_stable() {
        const QString text = lines({u"Here:"_s, u"1. a"_s, u"2. b"_s});
        // The second call must not be affected by the first, so the splitter may not carry
        // anything over between calls.
        QCOMPARE(split_prompts(text), split_prompts(text));
    }
};

// Each test file has its own main, so the two must be built as separate programs.
QTEST_GUILESS_MAIN(TestParser)
#include "tst_parser.moc"
