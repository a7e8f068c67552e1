#include <QtTest>

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <atomic>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

#include "base/deflate_pieces.h"
#include "support/test_env.h"

namespace {

// Inflates raw deflate data with zlib, as a zip reader does; `ended` tells whether the data held
// the stream's final block.
std::string inflate_all(const std::string& data, bool* ended)
{
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[1 << 16];
    int rc = Z_OK;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    *ended = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return out;
}

std::string sheet_like(size_t bytes, quint32 seed)
{
    QRandomGenerator random(seed);
    std::string s;
    for (int r = 1; s.size() < bytes; ++r) {
        s += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>"
             + std::to_string(random.bounded(100000)) + "</v></c><c r=\"B" + std::to_string(r) + "\"><v>"
             + std::to_string(random.generateDouble()) + "</v></c></row>";
    }
    s.resize(bytes);
    return s;
}

std::string noise(size_t bytes, quint32 seed)
{
    QRandomGenerator random(seed);
    std::string s(bytes, '\0');
    for (char& c : s)
        c = static_cast<char>(random.bounded(256));
    return s;
}

}  // namespace

class TestDeflatePieces : public QObject {
    Q_OBJECT

private slots:
    // Pieces written one after another read as one stream holding every text in order, however
    // the texts end (each of the eight bit positions a block can end on comes up among the sizes
    // and kinds below), with a CRC that is the whole text's.
    void pieces_join_into_one_stream_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<int>("level");
        const int usual = deflate_pieces::LEVEL;
        QTest::newRow("one piece") << "sheet" << QList<int>{5000} << usual;
        QTest::newRow("sheet text in megabyte pieces") << "sheet" << QList<int>{1 << 20, 1 << 20, 300000} << usual;
        QTest::newRow("small pieces of every length") << "sheet" << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13} << usual;
        QTest::newRow("empty pieces between") << "sheet" << QList<int>{0, 4000, 0, 0, 3000, 0} << usual;
        QTest::newRow("empty last piece") << "sheet" << QList<int>{4000, 0} << usual;
        QTest::newRow("nothing at all") << "sheet" << QList<int>{0} << usual;
        QTest::newRow("incompressible (stored blocks)") << "noise" << QList<int>{70000, 1, 200000, 3} << usual;
        for (int n = 1; n <= 24; ++n)
            QTest::addRow("noise then %d bytes of text", n) << "mixed" << QList<int>{n * 37, n * 11, n} << usual;
        // The fastest level (streamed sheets, the shared strings) and the slowest (the longest
        // codes a block can have) end their blocks in ways of their own.
        for (int level : {1, 12}) {
            QTest::addRow("sheet text in megabyte pieces, level %d", level) << "sheet" << QList<int>{1 << 20, 700000, 5000} << level;
            QTest::addRow("noise and text, level %d", level) << "mixed" << QList<int>{90000, 300000, 70000, 17} << level;
            QTest::addRow("small pieces, level %d", level) << "sheet" << QList<int>{1, 5, 9, 30, 200} << level;
        }
    }
    void pieces_join_into_one_stream()
    {
        QFETCH(QString, kind);
        QFETCH(QList<int>, sizes);
        QFETCH(int, level);
        std::string whole, joined;
        uint32_t crc = 0;
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            const auto size = static_cast<size_t>(sizes[i]);
            const auto seed = static_cast<quint32>(i + 1);
            const std::string text = kind == u"noise"   ? noise(size, seed)
                                     : kind == u"mixed" ? (i % 2 ? sheet_like(size, seed) : noise(size, seed))
                                                        : sheet_like(size, seed);
            const bool last = i + 1 == sizes.size();
            const deflate_pieces::Piece piece = deflate_pieces::compress(text, last, level);
            QCOMPARE(piece.raw, text.size());
            QCOMPARE(piece.crc, deflate_pieces::crc32(0, text));
            if (!last) {
                // On its own a piece that is not the last one leaves the stream open.
                bool ended = true;
                QCOMPARE(inflate_all(piece.bytes, &ended), text);
                QVERIFY(!ended);
            }
            crc = i == 0 ? piece.crc : deflate_pieces::crc32_combine(crc, piece.crc, piece.raw);
            whole += text;
            joined += piece.bytes;
        }
        bool ended = false;
        QVERIFY(inflate_all(joined, &ended) == whole);
        QVERIFY(ended);
        QCOMPARE(crc, static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(whole.data()), static_cast<uInt>(whole.size()))));
    }

    // Many pieces on several workers come out in order and make the same stream as on one (two:
    // the calling thread and one helper).
    void workers_hand_pieces_on_in_order_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("two") << 2;
        QTest::newRow("four") << 4;
    }
    void workers_hand_pieces_on_in_order()
    {
        QFETCH(int, threads);
        constexpr size_t COUNT = 40;
        const auto make = [](size_t i, std::string& text) { text = sheet_like(20000 + i * 997, static_cast<quint32>(i)); };
        std::string serial, parallel;
        deflate_pieces::compress_in_order(COUNT, make, [&](deflate_pieces::Piece&& p) { serial += p.bytes; }, deflate_pieces::LEVEL, 1);
        std::vector<size_t> order;
        const auto caller = std::this_thread::get_id();
        bool taken_here = true;
        deflate_pieces::compress_in_order(
            COUNT, [&](size_t i, std::string& text) -> deflate_pieces::Shape {
                make(i, text);
                return {.last = i + 1 == COUNT};
            },
            [&](size_t i, deflate_pieces::Piece&& p) {
                parallel += p.bytes;
                order.push_back(i);
                taken_here = taken_here && std::this_thread::get_id() == caller;
            },
            threads);
        std::vector<size_t> expected(COUNT);
        std::iota(expected.begin(), expected.end(), size_t{0});
        QCOMPARE(order, expected);
        QVERIFY(taken_here);
        QVERIFY(parallel == serial);
        std::string whole;
        for (size_t i = 0; i < COUNT; ++i) {
            std::string text;
            make(i, text);
            whole += text;
        }
        bool ended = false;
        QVERIFY(inflate_all(parallel, &ended) == whole);
        QVERIFY(ended);
    }

    // Pieces of several streams in one run, with pieces left out between them: each stream
    // reads whole, and a left-out piece is handed on empty at its place.
    void several_streams_in_one_run()
    {
        // Stream 0: pieces 0-2, a piece left out (3), stream 1: pieces 4-5 at another level.
        const auto text_of = [](size_t i) { return sheet_like(30000 + i * 1000, static_cast<quint32>(i)); };
        std::string streams[2], expected[2];
        std::vector<size_t> order;
        deflate_pieces::compress_in_order(
            6,
            [&](size_t i, std::string& text) -> deflate_pieces::Shape {
                if (i == 3)
                    return {.skip = true};
                text = text_of(i);
                return {.last = i == 2 || i == 5, .level = i < 3 ? 6 : 1};
            },
            [&](size_t i, deflate_pieces::Piece&& p) {
                order.push_back(i);
                if (i == 3)
                    QVERIFY(p.bytes.empty() && p.raw == 0);
                else
                    streams[i < 3 ? 0 : 1] += p.bytes;
            },
            3);
        QCOMPARE(order, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
        for (size_t i : {0, 1, 2})
            expected[0] += text_of(i);
        for (size_t i : {4, 5})
            expected[1] += text_of(i);
        for (int k = 0; k < 2; ++k) {
            bool ended = false;
            QVERIFY(inflate_all(streams[k], &ended) == expected[k]);
            QVERIFY(ended);
        }
    }

    // A failure while a piece is made stops the work and reaches the caller; nothing is handed
    // on after it. The calling thread makes pieces too: a failure there stops the helpers, and
    // a helper's failure stops the calling thread.
    void a_failing_piece_stops_the_work_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<QString>("where");
        QTest::newRow("on one thread") << 1 << "piece 5";
        QTest::newRow("on four workers") << 4 << "piece 5";
        QTest::newRow("on the calling thread") << 2 << "caller";
        QTest::newRow("on a helper") << 2 << "helper";
        QTest::newRow("in the hand-on") << 2 << "take";
    }
    void a_failing_piece_stops_the_work()
    {
        QFETCH(int, threads);
        QFETCH(QString, where);
        const auto caller = std::this_thread::get_id();
        std::atomic<size_t> made{0};
        std::atomic<bool> named_came{false};
        size_t taken = 0;
        bool raised = false;
        try {
            deflate_pieces::compress_in_order(100, [&](size_t i, std::string& text) {
                const bool here = std::this_thread::get_id() == caller;
                // The other side waits until the side named has come to make a piece, so that it
                // surely does.
                const bool named = (where == "caller" && here) || (where == "helper" && !here);
                if (named)
                    named_came = true;
                else if (where == "caller" || where == "helper")
                    for (QDeadlineTimer limit(10000); !named_came && !limit.hasExpired();)
                        std::this_thread::yield();
                if ((where == "piece 5" && i == 5) || (where == "caller" && here && i >= 3) || (where == "helper" && !here && i >= 3))
                    throw std::runtime_error("failed");
                ++made;
                text = sheet_like(1000, static_cast<quint32>(i));
            }, [&](deflate_pieces::Piece&&) {
                if (where == "take" && taken == 7)
                    throw std::runtime_error("failed");
                ++taken;
            }, deflate_pieces::LEVEL, threads);
        } catch (const std::runtime_error& e) {
            raised = QByteArray(e.what()) == "failed";
        }
        QVERIFY(raised);
        QVERIFY(taken < 100);
        QVERIFY(made < 100);
        if (where == "piece 5")
            QVERIFY(taken <= 5);
    }
};

VNK_TEST_MAIN(TestDeflatePieces)
#include "tst_deflate_pieces.moc"
