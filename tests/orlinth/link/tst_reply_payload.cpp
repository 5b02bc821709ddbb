/*
 * Checks the shortcut that lifts the text at result.data out of a raw JSON message, so that the
 * parser gets a much smaller rest. Each row pairs a message with whether the cut is expected. For
 * a cut message the test parses both the rest and the whole, puts the payload back and compares
 * the two. A refused message goes no further, since the whole is then left to the parser.
 */
#include "orlinth/link/helper_calls.h"
#include "orlinth/link/reply_payload.h"

#include <QTest>

using namespace orlinth;

namespace {

// With exceptions switched off, broken text gives a discarded value instead of a throw, so the
// test can compare how the rest and the whole fail.
Json parse(const QString& text) {
    return Json::parse(text.toStdString(), nullptr, false);
}

} // namespace

class TestReplyPayload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void the_cut_means_what_the_whole_means_data();
    void the_cut_means_what_the_whole_means();
};

void TestReplyPayload::the_cut_means_what_the_whole_means_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("cut"); // whether the payload is taken out, or the whole is left to the parser

    const auto row = [](const char* name, const QString& message, bool cut) {
        QTest::newRow(name) << message << cut;
    };
    row("the helper's shape", uR"({"id":7,"ok":true,"result":{"data":"QUJD","size":3}})"_qs, true);
    row("spaced out", u"{ \"id\" : 7 ,\n\t\"result\" : { \"data\" : \"QUJD\" } , \"ok\" : true }\r\n"_qs,
        true);
    row("data first, id last", uR"({"result":{"data":"QUJD"},"ok":true,"id":7})"_qs, true);
    row("empty data", uR"({"id":7,"ok":true,"result":{"data":""}})"_qs, true);
    // Printable ASCII apart from the quote and the backslash, so the payload need not be valid
    // base64 to be cut.
    row("every plain character", uR"({"id":1,"result":{"data":" !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~"}})"_qs,
        true);
    // Brackets inside strings must not change the depth, and an escaped quote must not end a
    // string, or the scan would lose its place before the payload.
    row("brackets and quotes in strings before it",
        uR"({"a":"}{][\"\\","result":{"b":[1,{"c":"]\"}"}],"data":"QUJD"},"z":[]})"_qs, true);
    row("the same names inside a string",
        uR"({"note":"\"result\":{\"data\":\"AAAA\"}","result":{"data":"QUJD"}})"_qs, true);
    row("other members nested deep", uR"({"x":[[[{"result":{"data":"AAAA"}}]]],"result":{"data":"QUJD"}})"_qs,
        true);
    row("an event around it", uR"({"event":"tab_closed","result":{"data":"QUJD"}})"_qs, true);
    // The broken "nul" stays in the rest, so the cut hides nothing: the rest and the whole both
    // fail to parse.
    row("broken after the payload", uR"({"id":1,"result":{"data":"QUJD","n":nul}})"_qs, true);
    row("broken before the payload", uR"({"id":tru,"result":{"data":"QUJD"}})"_qs, true);
    row("a lone surrogate elsewhere", u"{\"id\":1,\"n\":\"\xd800\",\"result\":{\"data\":\"QUJD\"}}"_qs, true);

    // The parser would decode this to QU/JD, while a cut takes the characters as written, so any
    // backslash rules the cut out.
    row("escape in the payload", uR"({"id":1,"result":{"data":"QU\/JD"}})"_qs, false);
    row("unicode escape in the payload", uR"({"id":1,"result":{"data":"QU\u0041D"}})"_qs, false);
    row("letter with an accent in the payload", uR"({"id":1,"result":{"data":"QUé"}})"_qs, false);
    // JSON forbids raw control characters in strings. Cutting this payload would leave a rest that
    // parses although the whole does not.
    row("raw line break in the payload", u"{\"id\":1,\"result\":{\"data\":\"QU\nJD\"}}"_qs, false);
    row("raw tab in the payload", u"{\"id\":1,\"result\":{\"data\":\"QU\tJD\"}}"_qs, false);
    row("delete character in the payload", u"{\"id\":1,\"result\":{\"data\":\"QU\x7fJD\"}}"_qs, false);
    row("escaped member name", uR"({"id":1,"result":{"d\u0061ta":"QUJD"}})"_qs, false);
    // Once decoded, the second name is also "data", so the parser sees a duplicate that a plain
    // comparison of names would miss.
    row("escaped name beside it", uR"({"id":1,"result":{"data":"QUJD","d\u0061ta":""}})"_qs, false);
    row("escaped result name beside it", uR"({"result":{"data":"QUJD"},"res\u0075lt":{"data":""}})"_qs,
        false);
    row("data twice", uR"({"id":1,"result":{"data":"QUJD","data":"RUZH"}})"_qs, false);
    row("result twice", uR"({"id":1,"result":{"data":"QUJD"},"result":{"data":"RUZH"}})"_qs, false);
    row("data not text", uR"({"id":1,"result":{"data":12}})"_qs, false);
    row("result not an object", uR"({"id":1,"result":["data","QUJD"]})"_qs, false);
    row("data outside the result", uR"({"id":1,"data":"QUJD","result":{}})"_qs, false);
    row("data deeper in the result", uR"({"id":1,"result":{"x":{"data":"QUJD"}}})"_qs, false);
    row("cut short in the payload", uR"({"id":1,"result":{"data":"QUJD)"_qs, false);
    // The payload is complete here, but the closing braces are missing, so the message is refused.
    row("cut short after it", uR"({"id":1,"result":{"data":"QUJD")"_qs, false);
    row("not an object", uR"([{"result":{"data":"QUJD"}}])"_qs, false);
    row("not JSON", u"data"_qs, false);
    row("empty", u""_qs, false);

    // Long payloads, read many characters at a time, with one stray character at places in and out of step.
    const QString base64 = u"QUJD"_qs.repeated(300) + u"+/9="_qs;
    const auto wrapped = [](const QString& data) -> QString {
        return u"{\"id\":3,\"ok\":true,\"result\":{\"data\":\""_qs + data + u"\"}}"_qs;
    };
    row("long payload", wrapped(base64), true);
    // U+0141 and U+8041 end in the byte of a plain "A", so a scan that dropped the high byte would
    // let them through.
    for (const char16_t stray :
         {u'\\', u'\n', u'\x1f', u'\x7f', u'\xe9', u'\xff', u'\x100', u'\x141', u'\x8041', u'\xffff'}) {
        // The payload has 300 * 4 + 4 = 1204 characters. The places fall at the edges of groups of
        // 8 and 16, in the middle, and on the last character, 1203, which lies beyond the last
        // full group of 16.
        for (const qsizetype at : {0, 7, 15, 16, 31, 1000, 1203}) {
            QString data = base64;
            data[at] = QChar(stray);
            QTest::addRow("long payload, U+%04x at %lld", unsigned(stray), qlonglong(at))
                << wrapped(data) << false;
        }
    }
}

// Whenever the payload is cut out, the parsed rest with the payload put back is exactly the parsed whole,
// and the rest fails to parse exactly when the whole does.
void TestReplyPayload::the_cut_means_what_the_whole_means() {
    QFETCH(QString, message);
    QFETCH(bool, cut);

    const auto taken = cut_reply_payload(message);
    QCOMPARE(taken.has_value(), cut);
    if (!taken)
        return;
    Json rest = parse(taken->rest);
    const Json whole = parse(message);
    QCOMPARE(rest.is_discarded(), whole.is_discarded());
    if (whole.is_discarded())
        return;
    // The rest keeps an empty string where the payload was, so the member still exists and can be
    // filled again.
    QVERIFY(rest["result"]["data"] == "");
    rest["result"]["data"] = taken->data;
    QCOMPARE(QString::fromStdString(rest.dump()), QString::fromStdString(whole.dump()));
}

QTEST_APPLESS_MAIN(TestReplyPayload)
#include "tst_reply_payload.moc"
