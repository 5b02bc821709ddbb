/*
 * Checks that English limit messages are recognised and that the time to resume is read out of
 * them. is_limit_message and parse_resume_time run on the same text but are judged separately, so
 * a message can be a limit without a time or give a time without being a limit. Expected times are
 * counted from a fixed NOW, not from the system clock. Relative waits keep the seconds of NOW,
 * while clock times start on the minute. A clock time up to an hour past means NOW itself; an
 * older one moves to the next day.
 */
#include "orlinth/chatgpt/limits.h"

#include <QTest>

using namespace orlinth;

namespace {

// The odd nine seconds tell the two kinds of result apart: a relative wait ends in :09, a clock
// time in :00. Changing this value shifts nearly all the expected times below.
const QDateTime NOW(QDate(2025, 3, 1), QTime(14, 5, 9));

// Local time in March 2025, like NOW, so that results compare without a change of time zone.
QDateTime at(int day, int hour, int minute, int second = 0) {
    return QDateTime(QDate(2025, 3, day), QTime(hour, minute, second));
}

} // namespace

// Qt Test runs each _data slot first and then calls the slot of the same name once per row, so the
// two names must stay in step.
class TestLimits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reads_limit_messages_data();
    void reads_limit_messages();
    void relative_time_keeps_fractions_of_now();
    void digits_of_other_scripts_count_by_value_data();
    void digits_of_other_scripts_count_by_value();
    void next_occurrence_grace_data();
    void next_occurrence_grace();
};

void TestLimits::reads_limit_messages_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("is_limit");
    QTest::addColumn<QDateTime>("resume"); // invalid: none

    // An invalid QDateTime stands for "no time found"; the test turns an empty result into the
    // same value.
    const QDateTime none;
    QTest::newRow("hours and minutes")
        << u"You've hit your image limit. Try again in 2 hours and 53 minutes."_qs << true
        << at(1, 16, 58, 9);
    QTest::newRow("for mins") << u"You have reached the daily cap. Please wait for 45 mins."_qs << true
                              << at(1, 14, 50, 9);
    QTest::newRow("an hour") << u"Too many requests. Try again in an hour."_qs << true << at(1, 15, 5, 9);
    QTest::newRow("commas and and") << u"Rate limit: try again in 1 hr, 5 mins and 3 secs"_qs << true
                                    << at(1, 15, 10, 12);
    QTest::newRow("12-hour with minutes")
        << u"You've hit the limit. Come back after 3:45 PM."_qs << true << at(1, 15, 45);
    // 13:00 lies 1 h 5 min 9 s before NOW, beyond the hour of grace, so tomorrow is meant.
    QTest::newRow("p.m. passed over an hour ago")
        << u"You've hit the limit. Come back at 1 p.m."_qs << true << at(2, 13, 0);
    // 13:30 was only 35 min 9 s ago, so the wait is over and the result is NOW, not 13:30.
    QTest::newRow("24-hour within grace") << u"You've hit the limit. Come back until 13:30"_qs << true << NOW;
    QTest::newRow("24-hour just past grace")
        << u"You've hit the limit. Come back at 13:05"_qs << true << at(2, 13, 5);
    QTest::newRow("12 am is midnight")
        << u"You've hit the limit. Come back at 12 am"_qs << true << at(2, 0, 0);
    // 13 is no hour of a 12-hour clock, so the text is read as 24-hour 13:00, which has passed and
    // moves to tomorrow.
    QTest::newRow("12-hour out of range")
        << u"You've hit the limit. Come back at 13:00 PM"_qs << true << at(2, 13, 0);
    // The clock time stands first and would give 14:30, yet the three hours from NOW decide.
    QTest::newRow("relative wins") << u"You've hit the limit. Try again at 2:30 pm or in 3 hours"_qs << true
                                   << at(1, 17, 5, 9);
    QTest::newRow("h is no unit word") << u"You've hit the limit. Try again in 2h"_qs << true << none;
    QTest::newRow("too quickly") << u"You're generating images too quickly"_qs << true << none;
    QTest::newRow("out of image creations") << u"You're out of image creations"_qs << true << none;
    // Between "hit" and "limit" five other words are the most that may stand; the next row has one
    // more and fails.
    QTest::newRow("five words between") << u"hit one two three four five limit"_qs << true << none;
    QTest::newRow("six words between") << u"hit one two three four five six limit"_qs << false << none;
    QTest::newRow("apostrophe ends the words") << u"You've reached your plan's limit"_qs << false << none;
    QTest::newRow("limits is not limit") << u"hit the limits"_qs << false << none;
    QTest::newRow("rate limited") << u"You are rate limited"_qs << false << none;
    // Here the two answers part: "reached" has to come before "limit" to count, but the wait of
    // two hours is still read.
    QTest::newRow("reached after limit")
        << u"Image limit reached. It resets in 2 hours."_qs << false << at(1, 16, 5, 9);
    // The match may begin inside a word: "accurate limit" ends in "rate limit".
    QTest::newRow("accurate limit") << u"an accurate limit"_qs << true << none;
    // Unlike "rate limit", the "in" before a wait must be a word of its own, not the end of
    // "within".
    QTest::newRow("within") << u"within 5 minutes"_qs << false << none;
    QTest::newRow("empty") << QString() << false << none;
    // Zero is a valid wait that ends now, which differs from finding no time.
    QTest::newRow("zero minutes") << u"Rate limit, try again in 0 minutes"_qs << true << NOW;
    QTest::newRow("capitals") << u"YOU'VE HIT THE CAP. TRY AGAIN IN 1 HOUR."_qs << true << at(1, 15, 5, 9);
    // "5 amx" is passed over and the search goes on to the later 16:00.
    QTest::newRow("12-hour followed by a letter")
        << u"Rate limit. Back at 5 amx, or at 16:00"_qs << true << at(1, 16, 0);
    // U+180E has been a format character, not white space, since Unicode 6.3.
    QTest::newRow("mongolian vowel separator is no white space")
        << u"You've hit\u180ethe limit. Try again in\u180e2 hours"_qs << false << none;
    QTest::newRow("other white space counts")
        << u"You've hit\u2007the limit. Try again in\u30002\u00a0hours"_qs << true << at(1, 16, 5, 9);
    // A number too large to hold must give no time, not a wrapped or clipped one.
    QTest::newRow("beyond the calendar")
        << u"Rate limit. Try again in 999999999999999999999 hours"_qs << true << none;

    // The image limits as ChatGPT words them now. Thirty days are counted in seconds, whatever clock change
    // the local time zone makes in March.
    const QString resets = u" You can create more images when the limit resets in "_qs;
    const QDateTime in_30_days = NOW.addSecs(qint64(30) * 86400);
    QTest::newRow("free plan") << u"You've hit the free plan limit for image generation requests."_qs +
                                      resets + u"10 hours and 25 minutes."_qs
                               << true << at(2, 0, 30, 9);
    QTest::newRow("Plus plan") << u"You've hit the Plus plan limit for image generations requests."_qs +
                                      resets + u"3 hours and 36 minutes."_qs
                               << true << at(1, 17, 41, 9);
    // The wording gives an upper bound, so the whole minute is waited: 14:05:09 becomes 14:06:09.
    QTest::newRow("less than a minute")
        << u"You've hit the free plan limit for image generation requests."_qs + resets +
               u"less than a minute."_qs
        << true << at(1, 14, 6, 9);
    QTest::newRow("under a minute") << u"Rate limit. Try again in under a minute"_qs << true
                                    << at(1, 14, 6, 9);
    QTest::newRow("less than some minutes")
        << u"Rate limit. Try again in less than 5 minutes"_qs << true << at(1, 14, 10, 9);
    QTest::newRow("too quickly, then a wait")
        << u"You're generating images too quickly\u2026 Please wait for 3 minutes"_qs << true
        << at(1, 14, 8, 9);
    QTest::newRow("plan limit without a time")
        << u"You've reached your plan limit for image generations."_qs << true << none;
    // 720 hours and 30 days are both 2,592,000 seconds, so this row and the next must reach the
    // same instant.
    QTest::newRow("plan limit in hours")
        << u"You've reached your plan limit for image generations."_qs + resets + u"720 hours."_qs << true
        << in_30_days;
    QTest::newRow("plan limit in days")
        << u"You've reached your plan limit for image generations."_qs + resets + u"30 days."_qs << true
        << in_30_days;
    QTest::newRow("a day and hours") << u"Rate limit. Try again in 1 day and 3 hours"_qs << true
                                     << at(2, 17, 5, 9);
    QTest::newRow("a day") << u"You've hit the limit. Try again in a day."_qs << true << at(2, 14, 5, 9);
    QTest::newRow("d is no unit word") << u"You've hit the limit. Try again in 2d"_qs << true << none;
    // Three million days are over 8,200 years, which from 2025 ends after the year 9999.
    QTest::newRow("days past the year 9999") << u"Rate limit. Try again in 3000000 days"_qs << true << none;
    // This many days come to about 8.64e18 seconds, which just fits a signed 64-bit integer but no
    // longer does in milliseconds; the answer must still be no time.
    QTest::newRow("days beyond the calendar")
        << u"Rate limit. Try again in 99999999999999 days"_qs << true << none;
}

void TestLimits::reads_limit_messages() {
    QFETCH(QString, text);
    QFETCH(bool, is_limit);
    QFETCH(QDateTime, resume);
    QCOMPARE(is_limit_message(text), is_limit);
    const auto result = parse_resume_time(text, NOW);
    QCOMPARE(result.value_or(QDateTime()), resume);
}

// A relative wait is added to the exact moment given, so 14:05:09.250 plus a minute must be
// 14:06:09.250.
void TestLimits::relative_time_keeps_fractions_of_now() {
    const QDateTime now = NOW.addMSecs(250);
    QCOMPARE(parse_resume_time(u"rate limit: in 1 minute"_qs, now).value(), now.addSecs(60));
    // A clock time starts its minute: no seconds, no fractions.
    QCOMPARE(parse_resume_time(u"rate limit until 20:15"_qs, now).value(), at(1, 20, 15));
}

void TestLimits::digits_of_other_scripts_count_by_value_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("resume");
    // Arabic-Indic ٢ and Devanagari ४५; Mathematical bold 𝟑 lies outside the Basic Multilingual Plane.
    QTest::newRow("arabic-indic hours") << u"Rate limit. Try again in \u0662 hours"_qs << at(1, 16, 5, 9);
    QTest::newRow("devanagari minutes")
        << u"Rate limit. Try again in \u096a\u096b minutes"_qs << at(1, 14, 50, 9);
    // The digit takes two UTF-16 units in a QString, so reading one QChar at a time would miss its
    // value of 3.
    QTest::newRow("astral digit clock") << u"Rate limit. Back at \U0001D7D1 pm"_qs << at(1, 15, 0);
    QTest::newRow("fullwidth 24-hour") << u"Rate limit. Back at \uff11\uff18:\uff10\uff10"_qs << at(1, 18, 0);
}

void TestLimits::digits_of_other_scripts_count_by_value() {
    QFETCH(QString, text);
    QFETCH(QDateTime, resume);
    QCOMPARE(parse_resume_time(text, NOW).value_or(QDateTime()), resume);
}

void TestLimits::next_occurrence_grace_data() {
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("later today") << 23 << 59 << at(1, 23, 59);
    QTest::newRow("exactly the grace ago") << 13 << 5 << at(2, 13, 5); // 13:05:00 is 1 h 9 s ago
    // 13:06:00 is 59 min 9 s ago, just inside the hour, whereas the row above is nine seconds
    // outside it.
    QTest::newRow("within the grace") << 13 << 6 << NOW;
    QTest::newRow("this very minute") << 14 << 5 << NOW;
    QTest::newRow("early morning") << 0 << 0 << at(2, 0, 0);
}

// Calls the helper directly with hour and minute, so a failure here points to the grace rule and
// not to the reading of the text.
void TestLimits::next_occurrence_grace() {
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(QDateTime, expected);
    QCOMPARE(detail::_next_occurrence(NOW, hour, minute), expected);
    // Exactly one hour ago still counts as now: the grace is inclusive.
    const QDateTime on_the_hour(QDate(2025, 3, 1), QTime(14, 5));
    QCOMPARE(detail::_next_occurrence(on_the_hour, 13, 5), on_the_hour);
}

// Runs with a QCoreApplication, so no display is needed. The moc file included below is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestLimits)
#include "tst_limits.moc"
