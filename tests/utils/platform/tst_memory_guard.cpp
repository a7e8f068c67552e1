/*
 * Checks how the available memory is read from meminfo text and when it counts as low. The parser
 * is fed text directly, while the threshold tests put a fake reader behind available_mb() and
 * is_low(). An amount that cannot be had is an empty optional and never counts as low. The last
 * test uses the real reader, so it relies on cleanup() having removed the fake.
 */
#include <QtTest>
#include <stdexcept>

#include "support/test_env.h"
#include "utils/platform/memory_guard.h"

class TestMemoryGuard : public QObject {
    Q_OBJECT
private slots:
    // An empty function brings the real reader back, also after a failed row.
    void cleanup() { set_memory_reader_for_tests({}); }

    void meminfo_parsing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("mb");   // -1: none
        // 1048576 kB / 1024 = 1024 MB, taken from MemAvailable and not from the lines before it.
        QTest::newRow("1 GiB") << QByteArray("MemTotal: 8000000 kB\nMemFree: 1 kB\nMemAvailable:    1048576 kB\n")
                               << qint64(1024);
        // 2047 / 1024 is just under 2 and is cut to 1.
        QTest::newRow("fraction dropped") << QByteArray("MemAvailable: 2047 kB\n") << qint64(1);
        QTest::newRow("no line") << QByteArray("MemTotal: 8000000 kB\nMemFree: 100 kB\n") << qint64(-1);
        QTest::newRow("garbage value") << QByteArray("MemAvailable: lots kB\n") << qint64(-1);
        QTest::newRow("first line wins") << QByteArray("MemAvailable: 2048 kB\nMemAvailable: 4096 kB\n") << qint64(2);
    }
    void meminfo_parsing()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, mb);
        const auto got = parse_meminfo_available_mb(text);
        QCOMPARE(got.value_or(-1), mb);
    }

    void is_low_data()
    {
        QTest::addColumn<qint64>("available");   // -1: cannot be read
        QTest::addColumn<qint64>("threshold");   // 0: default
        QTest::addColumn<bool>("low");
        QTest::newRow("unknown") << qint64(-1) << qint64(0) << false;
        // The default threshold is 400 MB and exclusive: 399 is low, 400 is not.
        QTest::newRow("399") << qint64(399) << qint64(0) << true;
        QTest::newRow("400") << qint64(400) << qint64(0) << false;
        QTest::newRow("600 under 1000") << qint64(600) << qint64(1000) << true;
    }
    void is_low()
    {
        QFETCH(qint64, available);
        QFETCH(qint64, threshold);
        QFETCH(bool, low);
        set_memory_reader_for_tests([available]() -> std::optional<qint64> {
            if (available < 0)
                return std::nullopt;
            return available;
        });
        // The :: is required, since the slot of the same name hides the free function inside this
        // class.
        QCOMPARE(threshold == 0 ? ::is_low() : ::is_low(threshold), low);
    }

    void failing_reader_counts_as_unknown()
    {
        // The reader's exception must not reach the caller; it turns into an empty optional.
        set_memory_reader_for_tests([]() -> std::optional<qint64> { throw std::runtime_error("no /proc"); });
        QVERIFY(!available_mb().has_value());
        QVERIFY(!::is_low());
    }

    void real_system_answers()
    {
        // This machine has /proc/meminfo with MemAvailable.
        const auto mb = available_mb();
        QVERIFY(mb.has_value());
        QVERIFY(*mb > 0);
    }
};

VNK_TEST_MAIN(TestMemoryGuard)
#include "tst_memory_guard.moc"
