/*
 * Pins down how JSON text is read: read_json returns a whole value or throws JsonError, its
 * overload hands the elements of one named array to callbacks, and find_top_level_integer searches
 * raw text that need not parse. Mended input is judged by comparing its dump with that of plain
 * JSON. The nesting limit MAX_JSON_DEPTH is tested from both sides.
 */
#include "orlinth/base/json_reader.h"

#include <QTest>

#include <string>

using namespace orlinth;
using namespace Qt::StringLiterals;

namespace {

// Gives depth opening brackets and as many closing ones, so nested(2) is "[[]]" and the innermost
// array is empty. The depth must not be negative, since the cast to size_t would turn it into a
// huge length.
std::string nested(int depth) {
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

} // namespace

class TestJsonReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What the reader mends rather than refusing the whole text; the right column is what plain JSON of
    // the same value reads.
    void mends_what_would_cost_the_whole_text_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("same_as");
        QTest::newRow("plain") << QByteArray(R"({"a": [1, "x"]})") << QByteArray(R"({"a": [1, "x"]})");
        QTest::newRow("overflow") << QByteArray("[1e400]") << QByteArray("[1.7976931348623157e308]");
        QTest::newRow("negative overflow")
            << QByteArray("[-12.5E+999]") << QByteArray("[-1.7976931348623157e308]");
        // Four hundred nines overflow a double with no exponent in sight, so looking for an "e" is
        // not enough to spot an overflow.
        QTest::newRow("overflow in digits")
            << "[" + QByteArray(400, '9') + "]" << QByteArray("[1.7976931348623157e308]");
        QTest::newRow("underflow stays the parser's")
            << QByteArray("[1e-400, 0.0000e-999]") << QByteArray("[0.0, 0.0]");
        QTest::newRow("overflow inside a string is text")
            << QByteArray(R"(["1e400"])") << QByteArray(R"(["1e400"])");
        QTest::newRow("lone high surrogate")
            << QByteArray(R"(["cut \ud83d"])") << QByteArray(R"(["cut \ufffd"])");
        QTest::newRow("lone low surrogate") << QByteArray(R"(["\ude00x"])") << QByteArray(R"(["\ufffdx"])");
        QTest::newRow("high before a plain escape")
            << QByteArray(R"(["\ud83d\u0041"])") << QByteArray(R"(["\ufffdA"])");
        QTest::newRow("two highs") << QByteArray(R"(["\ud83d\ud83d\ude00"])")
                                   << QByteArray("[\"\\ufffd\xF0\x9F\x98\x80\"]");
        QTest::newRow("pair kept") << QByteArray(R"(["\ud83d\ude00"])")
                                   << QByteArray("[\"\xF0\x9F\x98\x80\"]");
        // The first backslash escapes the second, which leaves "ud83d" as ordinary letters. Taking
        // the second backslash as the start of an escape would damage sound text.
        QTest::newRow("escaped backslash before u is no escape")
            << QByteArray(R"(["\\ud83d"])") << QByteArray(R"(["\\ud83d"])");
        // A hundred brackets exceed the nesting limit if they are counted without regard to
        // quotes.
        QTest::newRow("brackets inside strings do not nest") << "[\"" + QByteArray(100, '[') + "\"]"
                                                             << "[\"" + QByteArray(100, '[') + "\"]";
        // Not mended, only read apart from the parser's own tree building: the same values, members in
        // the same order, a repeated name where it first stood with its last value.
        const QByteArray shapes =
            R"({"b": 1, "a": [{}, [], {"z": null, "y": [true, false]}], "c": "x", "n": -0.5})";
        QTest::newRow("order and shapes") << shapes << shapes;
        const QByteArray repeated = R"({"a": 1, "b": 2, "a": {"x": 1, "x": 2}})";
        QTest::newRow("a repeated name") << repeated << repeated;
        // Forty members share 25 names, so m0 to m14 come twice: m0 ends as 25 and m14 as 39,
        // while m15 keeps 15. With "last" the result has 26 members, the repeated ones still in
        // their first places.
        QByteArray wide = "{";
        for (int i = 0; i < 40; ++i)
            wide += "\"m" + QByteArray::number(i % 25) + "\": " + QByteArray::number(i) + ", ";
        wide += "\"last\": {}}";
        QTest::newRow("many members, some repeated") << wide << wide;
        QTest::newRow("a bare value") << QByteArray(" \"x\" ") << QByteArray("\"x\"");
    }

    // Dumps are compared so that the order of members counts as well as their values. Both sides
    // are written out from parsed values, so a number's spelling in the input makes no difference.
    void mends_what_would_cost_the_whole_text() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, same_as);
        QCOMPARE(QString::fromStdString(read_json(text.toStdString()).dump()),
                 QString::fromStdString(Json::parse(same_as.toStdString()).dump()));
    }

    void refuses_what_is_not_json_or_nests_too_deep_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{id: 1}");
        QTest::newRow("cut short") << QByteArray(R"({"id": 1, "ok": tr)");
        QTest::newRow("one level too deep") << QByteArray::fromStdString(nested(MAX_JSON_DEPTH + 1));
        // The loop runs from 0 up to and including MAX_JSON_DEPTH, which opens one object more
        // than allowed. The closing braces match that count, leaving depth as the one fault in the
        // text.
        QTest::newRow("objects too deep") << QByteArray::fromStdString([] {
            std::string text;
            for (int i = 0; i <= MAX_JSON_DEPTH; ++i)
                text += R"({"a": )";
            return text + "1" + std::string(MAX_JSON_DEPTH + 1, '}');
        }());
        // Mended only when the whole run is a number: junk after an overflowing number stays junk.
        QTest::newRow("junk after an overflow") << QByteArray("[1e309.]");
        // The run "1e400.5" starts like an overflowing number. Replacing just its "1e400" part
        // would hide that the whole is no JSON number.
        QTest::newRow("an overflow run with two points") << QByteArray(R"({"pause_seconds": 1e400.5})");
        QTest::newRow("a leading zero before an overflow") << QByteArray("[01e400]");
        // The parser would end the text at a NUL and take what came before for the whole.
        QTest::newRow("NUL after a sound text") << QByteArray("{\"items\": []}\0{junk", 19);
        // The length is given because a QByteArray built from a literal alone stops at the first
        // NUL. The 17 bytes take in the NUL and the member after it.
        QTest::newRow("NUL between members") << QByteArray("{\"a\": 1,\0 \"b\": 2}", 17);
        // Has to end in a JsonError: running out of stack on such a text would bring down the
        // whole test program rather than fail one row.
        QTest::newRow("a hundred thousand deep") << QByteArray::fromStdString(nested(100000));
    }

    void refuses_what_is_not_json_or_nests_too_deep() {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(JsonError, read_json(text.toStdString()));
    }

    // A caller's bound on the values of one text: met, it reads; passed, in any shape, it is refused.
    void a_bound_on_values_holds_for_every_shape() {
        // Builds an object of the given number of members, each holding a one-element array:
        // text_of(2) is {"m0": [0], "m1": [0]}.
        const auto text_of = [](int members) {
            std::string wide = "{";
            for (int i = 0; i < members; ++i)
                wide += (i ? ", \"m" : "\"m") + std::to_string(i) + "\": [0]";
            return wide + "}";
        };
        // Counting the object, its arrays and their zeros gives 201 values, yet this text must
        // read under a bound of 100. The bound is therefore not a plain total of all nested
        // values.
        QCOMPARE(read_json(text_of(100), 100).size(), std::size_t(100));
        QVERIFY_THROWS_EXCEPTION(JsonError, read_json(text_of(101), 100));
        // One plain 0 and 150 arrays make 151 elements, which shows that the bound holds for an
        // array's elements as well as for an object's members.
        std::string items = "[0";
        for (int i = 0; i < 150; ++i)
            items += ", [0]";
        QVERIFY_THROWS_EXCEPTION(JsonError, read_json(items + "]", 100));
        QCOMPARE(read_json(items + "]").size(), std::size_t(151)); // unbounded by default
    }

    // The other side of the limit: nested(MAX_JSON_DEPTH + 1) is refused above. The input has no
    // spaces, so its dump must equal it exactly.
    void the_deepest_allowed_nesting_reads() {
        QCOMPARE(read_json(nested(MAX_JSON_DEPTH)).dump(), nested(MAX_JSON_DEPTH));
    }

    void the_error_says_what_was_wrong() {
        try {
            read_json(nested(100000));
            QFAIL("no error");
        } catch (const JsonError& error) {
            // The number is spelled out here, so a change to MAX_JSON_DEPTH has to be followed in
            // this text.
            QCOMPARE(error.text(), u"nested deeper than 64 levels"_s);
        }
        try {
            // A message that quoted the text it stopped at could run to 100,000 digits. The checks
            // below hold it to 200 characters and to not opening with a bracket.
            read_json("[" + std::string(100000, '1') + "x]");
            QFAIL("no error");
        } catch (const JsonError& error) {
            QVERIFY(!error.text().startsWith(u'['));
            QVERIFY(error.text().size() <= 200);
        }
    }

    // A large array read element by element: its elements go to the taker as they are read, every array
    // of the outermost object's member announced as it begins, and the value read keeps the array empty.
    void taken_elements_leave_an_empty_array_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("same_as"); // the value read
        QTest::addColumn<QByteArray>("taken");   // what the taker heard: "begin" or an element, in order
        QTest::newRow("objects") << QByteArray(R"({"v": 1, "items": [{"a": [1]}, {"b": {"c": 2}}], "z": 0})")
                                 << QByteArray(R"({"v": 1, "items": [], "z": 0})")
                                 << QByteArray(R"(["begin", {"a": [1]}, {"b": {"c": 2}}])");
        // The overflowing 1e400 reaches the taker already mended, so elements handed out get the
        // same treatment as values that are returned.
        QTest::newRow("values of any kind")
            << QByteArray(R"({"items": [null, "x", [1, [2]], 1e400]})") << QByteArray(R"({"items": []})")
            << QByteArray(R"(["begin", null, "x", [1, [2]], 1.7976931348623157e308])");
        QTest::newRow("empty") << QByteArray(R"({"items": []})") << QByteArray(R"({"items": []})")
                               << QByteArray(R"(["begin"])");
        // The name counts only as a member of the outermost object. Arrays called "items" further
        // down stay in the value, and the taker hears nothing, not even "begin".
        QTest::newRow("the name deeper down")
            << QByteArray(R"({"x": {"items": [1, 2]}, "y": [{"items": [3]}]})")
            << QByteArray(R"({"x": {"items": [1, 2]}, "y": [{"items": [3]}]})") << QByteArray("[]");
        QTest::newRow("not an array") << QByteArray(R"({"items": {"a": [1]}})")
                                      << QByteArray(R"({"items": {"a": [1]}})") << QByteArray("[]");
        QTest::newRow("an outermost array")
            << QByteArray(R"([{"items": [1]}])") << QByteArray(R"([{"items": [1]}])") << QByteArray("[]");
        // As read_json does: the first place, the last value; each array begins afresh.
        QTest::newRow("the name repeated")
            << QByteArray(R"({"items": ["a", "b"], "n": 1, "items": ["c"]})")
            << QByteArray(R"({"items": [], "n": 1})") << QByteArray(R"(["begin", "a", "b", "begin", "c"])");
    }

    void taken_elements_leave_an_empty_array() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, same_as);
        QFETCH(QByteArray, taken);
        // Both callbacks append to this one array, so the order of announcements and elements can
        // be checked together. It is captured by reference and must outlive the taker.
        Json heard = Json::array();
        const JsonArrayTaker taker{[&heard]() { heard.push_back("begin"); },
                                   [&heard](Json&& element) { heard.push_back(std::move(element)); }};
        const Json value = read_json(text.toStdString(), "items", taker);
        QCOMPARE(QString::fromStdString(value.dump()),
                 QString::fromStdString(read_json(same_as.toStdString()).dump()));
        QCOMPARE(QString::fromStdString(heard.dump()),
                 QString::fromStdString(read_json(taken.toStdString()).dump()));
    }

    void a_taking_read_refuses_what_read_json_refuses() {
        const JsonArrayTaker ignore{[]() {}, [](Json&&) {}};
        QVERIFY_THROWS_EXCEPTION(JsonError, read_json(R"({"items": [1, )", "items", ignore));
        QVERIFY_THROWS_EXCEPTION(JsonError,
                                 read_json(R"({"items": [)" + nested(100) + "]}", "items", ignore));
        // Three elements pass a bound of 2. Elements given away still count, although the array in
        // the returned value would be empty.
        QVERIFY_THROWS_EXCEPTION(JsonError, read_json(R"({"items": [1, 2, 3]})", "items", ignore, 2));
    }

    void finds_the_top_level_integer_of_any_text_data() {
        QTest::addColumn<QByteArray>("text");
        // Since -1 stands for no result, a row cannot tell a real id of -1 from a missing one.
        QTest::addColumn<qint64>("expected"); // -1: none
        QTest::newRow("plain") << QByteArray(R"({"id": 7, "ok": true})") << qint64(7);
        QTest::newRow("not JSON after it")
            << QByteArray(R"({"id": 12, "ok": true, "result": NaN})") << qint64(12);
        QTest::newRow("after other members")
            << QByteArray(R"({"ok": true, "result": {"id": 3}, "id" : 4})") << qint64(4);
        QTest::newRow("only nested") << QByteArray(R"({"result": {"id": 3}})") << qint64(-1);
        QTest::newRow("as a value, not a name") << QByteArray(R"({"x": "id", "y": 2})") << qint64(-1);
        QTest::newRow("not an integer") << QByteArray(R"({"id": 1.5})") << qint64(-1);
        QTest::newRow("a text") << QByteArray(R"({"id": "5"})") << qint64(-1);
        // The quote after the backslash does not end the string. Taking it as the end would swap
        // inside and outside for what follows, and "id" would be missed. The object is also left
        // unclosed.
        QTest::newRow("escaped quote in a string before it")
            << QByteArray("{\"a\": \"x\\\"y\", \"id\": 9") << qint64(9);
        // The id stands before the nesting, so 8 is found in a text that read_json would refuse.
        QTest::newRow("too deep to parse")
            << QByteArray::fromStdString(R"({"id": 8, "x": )" + nested(100000)) << qint64(8);
        QTest::newRow("nothing") << QByteArray() << qint64(-1);
    }

    void finds_the_top_level_integer_of_any_text() {
        QFETCH(QByteArray, text);
        QFETCH(qint64, expected);
        QCOMPARE(find_top_level_integer(text.toStdString(), "id").value_or(-1), expected);
    }
};

QTEST_GUILESS_MAIN(TestJsonReader)
#include "tst_json_reader.moc"
