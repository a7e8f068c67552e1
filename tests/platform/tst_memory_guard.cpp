/*
 * Exercises the memory helpers on a live process: reading the available memory out of meminfo
 * text, deciding whether memory is low, and handing out and giving back blocks. The block tests
 * fill memory with a pattern, call the release or free function, then ask the kernel through
 * mincore which pages remain, so they check the effect on the process and not a return value. The
 * memory reader is process-wide state that several tests replace, so cleanup has to run between
 * them. Sizes are worked out from the page size at run time, not from a fixed 4096.
 */
#include <QtTest>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/memory_guard.h"
#include "support/test_env.h"

namespace {

// A whole number of pages, so BLOCK / page below is exact: 256 pages when a page is 4096 bytes.
constexpr size_t BLOCK = 1024 * 1024;

// How many pages of [block, block + bytes) are in memory now.
size_t resident_pages(const void* block, size_t bytes)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // One status byte per page, rounded up so that a partly covered last page has its own entry:
    // 4097 bytes in 4096-byte pages need 2.
    std::vector<unsigned char> in((bytes + page - 1) / page);
    // The address must be page-aligned or mincore fails. The failure value is larger than any real
    // page count, so the caller's comparison fails visibly.
    if (mincore(const_cast<void*>(block), bytes, in.data()) != 0)
        return size_t(-1);
    // Only the lowest bit of each status byte means resident; the other bits are reserved and have
    // to be masked off.
    return size_t(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

}  // namespace

class TestMemoryGuard : public QObject {
    Q_OBJECT
private slots:
    // Runs after each data row, so a fake reader can't leak into real_system_answers, which needs
    // the real one.
    void cleanup() { set_memory_reader_for_tests({}); }

    void meminfo_parsing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("mb");   // -1: none
        QTest::newRow("1 GiB") << QByteArray("MemTotal: 8000000 kB\nMemFree: 1 kB\nMemAvailable:    1048576 kB\n")
                               << qint64(1024);
        // 2047 / 1024 is just under 2, and whole-number division drops it to 1.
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
        // A missing value is folded onto -1, the mark the mb column uses for none.
        QCOMPARE(got.value_or(-1), mb);
    }

    void is_low_data()
    {
        QTest::addColumn<qint64>("available");   // -1: cannot be read
        QTest::addColumn<qint64>("threshold");   // 0: default
        QTest::addColumn<bool>("low");
        QTest::newRow("unknown") << qint64(-1) << qint64(0) << false;
        // Together with the next row this pins the default limit: 399 is below it and counts as
        // low, 400 is not.
        QTest::newRow("399") << qint64(399) << qint64(0) << true;
        QTest::newRow("400") << qint64(400) << qint64(0) << false;
        // 600 is above the default limit, so this row passes only if the threshold argument is
        // really used.
        QTest::newRow("600 under 1000") << qint64(600) << qint64(1000) << true;
    }
    void is_low()
    {
        QFETCH(qint64, available);
        QFETCH(qint64, threshold);
        QFETCH(bool, low);
        // The value is captured by copy because the reader stays installed until cleanup, after
        // this function's locals are gone.
        set_memory_reader_for_tests([available]() -> std::optional<qint64> {
            if (available < 0)
                return std::nullopt;
            return available;
        });
        // The leading :: is needed: inside the class the plain name would find this test slot and
        // not the function under test.
        QCOMPARE(threshold == 0 ? ::is_low() : ::is_low(threshold), low);
    }

    // A block kept for reuse gives back the pages past what its last filling wrote, and only
    // those: every byte before `used` keeps its value, whole pages past it leave the process.
    void unused_pages_of_a_block_go_back_data()
    {
        QTest::addColumn<size_t>("used");
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        QTest::newRow("nothing used") << size_t(0);
        QTest::newRow("one byte") << size_t(1);
        QTest::newRow("a page less one") << page - 1;
        QTest::newRow("one page") << page;
        QTest::newRow("a page and one byte") << page + 1;
        QTest::newRow("all but one byte") << BLOCK - 1;
        QTest::newRow("all of it") << BLOCK;
    }
    void unused_pages_of_a_block_go_back()
    {
        QFETCH(size_t, used);
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        auto* block = static_cast<unsigned char*>(allocate_pages(BLOCK));
        // The pattern runs from 1 to 251 and never holds 0, so a page that was dropped and reads
        // back as zeros can't pass for an intact one. Writing every byte also brings every page
        // into memory.
        for (size_t i = 0; i < BLOCK; ++i)
            block[i] = static_cast<unsigned char>(i % 251 + 1);
        // Establishes the starting point; without it the count after the release would prove
        // nothing.
        QCOMPARE(resident_pages(block, BLOCK), BLOCK / page);
        release_unused_pages(block, used, BLOCK);
        // The page holding the last used byte must stay: with 4096-byte pages, 4097 used bytes
        // keep 2 pages and 0 used bytes keep none.
        QCOMPARE(resident_pages(block, BLOCK), (used + page - 1) / page);
        for (size_t i = 0; i < used; ++i)
            if (block[i] != static_cast<unsigned char>(i % 251 + 1))
                QFAIL(qPrintable(QStringLiteral("byte %1 lost").arg(i)));
        // The block stays usable as a whole.
        block[BLOCK - 1] = 7;
        QCOMPARE(block[BLOCK - 1], 7);
        free_pages(block, BLOCK);
    }

    // Small blocks come from the heap, where nothing is given back.
    void small_blocks_stay_whole()
    {
        const size_t small = PAGE_BLOCK_BYTES / 2;
        auto* block = static_cast<unsigned char*>(allocate_pages(small));
        std::memset(block, 9, small);
        // Zero used bytes is the strongest request there is; on a block made of pages it would
        // drop all of them.
        release_unused_pages(block, 0, small);
        QVERIFY(std::all_of(block, block + small, [](unsigned char c) { return c == 9; }));
        free_pages(block, small);
        free_pages(nullptr, BLOCK);   // no block: nothing to do
    }

    // A model block holds what was asked, mapped on whole blocks; freeing gives all of it back.
    void model_blocks_data()
    {
        QTest::addColumn<size_t>("bytes");
        QTest::newRow("one byte") << size_t(1);
        QTest::newRow("a block less one") << MODEL_BLOCK_BYTES - 1;
        QTest::newRow("one block") << MODEL_BLOCK_BYTES;
        QTest::newRow("a block and one byte") << MODEL_BLOCK_BYTES + 1;
        QTest::newRow("three and a bit") << 3 * MODEL_BLOCK_BYTES + 4097;
    }
    void model_blocks()
    {
        QFETCH(size_t, bytes);
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        // Rounds up to whole model blocks: one block and one byte spans two, and three and a bit
        // spans four.
        const size_t spanned = (bytes + MODEL_BLOCK_BYTES - 1) / MODEL_BLOCK_BYTES * MODEL_BLOCK_BYTES;
        auto* block = static_cast<unsigned char*>(allocate_model_block(bytes));
        // Page alignment is also what the mincore calls below require of the address.
        QCOMPARE(reinterpret_cast<uintptr_t>(block) % page, uintptr_t(0));
        // A step of 509 is shorter than a page, so each page is touched without writing every
        // byte.
        for (size_t i = 0; i < bytes; i += 509)
            block[i] = static_cast<unsigned char>(i % 253 + 1);
        // Written after the pattern and possibly over one of its bytes, which is why the check
        // loop stops before the last byte. For a one-byte block that loop has nothing to check.
        block[bytes - 1] = 0xA5;
        for (size_t i = 0; i + 1 < bytes; i += 509)
            if (block[i] != static_cast<unsigned char>(i % 253 + 1))
                QFAIL(qPrintable(QStringLiteral("byte %1 lost").arg(i)));
        QCOMPARE(block[bytes - 1], 0xA5);
        // mincore fails with ENOMEM on a range that is not mapped.
        std::vector<unsigned char> in(spanned / page);
        QCOMPARE(mincore(block, spanned, in.data()), 0);
        unsigned char one = 0;
        free_model_block(block, bytes);
        // The address is only handed to the kernel here; reading through the pointer after the
        // free would crash the test.
        QCOMPARE(mincore(block, page, &one), -1);
        free_model_block(nullptr, bytes);   // no block: nothing to do
    }

    void failing_reader_counts_as_unknown()
    {
        set_memory_reader_for_tests([]() -> std::optional<qint64> { throw std::runtime_error("no /proc"); });
        QVERIFY(!available_mb().has_value());
        // An unknown amount must not count as low, the same rule as the -1 row of is_low_data.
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
