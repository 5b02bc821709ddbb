/*
 * Checks the keep-awake request: which flags it sends, what it returns and what it logs. Most
 * cases pass in a fake system call that records its argument and answers from the row, so refusals
 * can be tried on any platform. The last test makes the real call, which can succeed only on
 * Windows.
 */
#include "orlinth/run/power.h"

#include <QRegularExpression>
#include <QTest>

#include <cstdint>
#include <string>

using namespace orlinth;

class TestPower : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sends_the_flags_and_reports_refusals_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("available");
        QTest::addColumn<uint>("previous");
        QTest::addColumn<uint>("flags");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("warning");

        QTest::newRow("on, accepted") << true << true << 0x80000000u << 0x80000001u << true << QString();
        QTest::newRow("off, accepted") << false << true << 0x80000001u << 0x80000000u << true << QString();
        // A previous state of zero is how the system call reports failure, so the same flags as in
        // the accepted row now give false and a warning.
        QTest::newRow("on, refused") << true << true << 0u << 0x80000001u << false
                                     << QStringLiteral("SetThreadExecutionState(0x80000001) failed");
        QTest::newRow("off, refused") << false << true << 0u << 0x80000000u << false
                                      << QStringLiteral("SetThreadExecutionState(0x80000000) failed");
        QTest::newRow("missing") << true << false << 0u << 0x80000001u << false
                                 << QStringLiteral(
                                        "Keep-awake isn't available: kernel32 has no such function");
    }

    void sends_the_flags_and_reports_refusals() {
        QFETCH(bool, on);
        QFETCH(bool, available);
        QFETCH(uint, previous);
        QFETCH(uint, flags);
        QFETCH(bool, accepted);
        QFETCH(QString, warning);

        QList<std::uint32_t> sent;
        // The fake records the flags before it answers, so the "missing" row also expects one
        // recorded call.
        const auto call = [&sent, available, previous](std::uint32_t given) {
            sent.append(given);
            return winapi::ExecutionStateResult{available, previous,
                                                available ? std::string() : "kernel32 has no such function"};
        };
        // Both handlers must be in place before the call. The pattern "." turns any warning with
        // text into a failure, while an expected message that never comes fails the test as well.
        if (warning.isEmpty())
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        else
            QTest::ignoreMessage(QtWarningMsg, qUtf8Printable(warning));
        QCOMPARE(keep_awake(on, call), accepted);
        QCOMPARE(sent, QList<std::uint32_t>{flags});
    }

    void this_system() {
#ifdef Q_OS_WIN
        QVERIFY(keep_awake(true));
        // Withdraws the request made just above, so the test process doesn't go on holding the
        // machine awake.
        QVERIFY(keep_awake(false));
#else
        QTest::ignoreMessage(QtWarningMsg,
                             "Keep-awake isn't available: SetThreadExecutionState exists only on Windows");
        QVERIFY(!keep_awake(true));
#endif
    }
};

QTEST_GUILESS_MAIN(TestPower)
#include "tst_power.moc"
