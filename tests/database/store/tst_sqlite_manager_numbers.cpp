// The numbers of the store for every kind of document: the number drawn for a day (one rule for
// bills and purchase orders, each under its own prefix), and which typed numbers it takes for a
// number already given to a bill, a purchase order, a contract or a quotation (one numbering).
// The spellings an input method, a keyboard or a pasted text give one number are that number;
// anything else is another.
#include <QDir>
#include <QtTest>
#include <limits>

#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"

using namespace vnk_test;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

class TestSqliteManagerNumbers : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db;

    // Gives `number` to a document of `kind` as the program does.
    void give(const QString& kind, const QString& number)
    {
        if (kind == "bill") {
            save_bill(*db, "2026-12-20", s("甲"), {line(s("货"), {}, 1, 1)}, number);
        } else if (kind == "purchase") {
            Purchase p = purchase("2026-12-20", {purchase_line(s("货"), 1)}, {}, number);
            db->create_purchase(p);
        } else {
            QVERIFY(db->index_document(QDir(db->base_dir).filePath("output/" + number + ".xlsx"), kind, std::nullopt,
                                       s("甲"), number));
        }
    }
    static DocumentKind kind_of(const QString& kind)
    {
        return kind == "bill" ? DocumentKind::Bill : kind == "purchase" ? DocumentKind::Purchase : DocumentKind::Contract;
    }
    // Whether a new document of `kind` under `number` is refused by its save.
    bool save_refused(const QString& kind, const QString& number)
    {
        try {
            if (kind == "bill") {
                Bill b = bill("2026-12-20", s("乙"), {line(s("货"), {}, 1, 1)}, number);
                db->create_bill(b);
            } else {
                Purchase p = purchase("2026-12-20", {purchase_line(s("货"), 1)}, {}, number);
                db->create_purchase(p);
            }
        } catch (const NumberTaken&) {
            return true;
        }
        return false;
    }

private slots:
    void init() { db = begin_trade_test(); }
    void cleanup() { end_trade_test(db); }

    // The next number of a day: the largest sequence of the day's stored numbers plus one, the
    // first free one where that is taken. Each case runs for a bill ("KD") and a purchase order
    // ("CG"); in the stored numbers "@" stands for the prefix, "~" for it in lower case and "^"
    // for it with a lower second letter. The kinds part where a sequence does not count: a
    // purchase order counts such numbers of the day (the next is their count plus one, so that
    // numbers typed by hand without a sequence are not followed by 001 again) and reads digits of
    // any script; a bill reads ASCII digits only and an empty sequence as 0.
    void next_number_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("next");
        const QString largest = QString::number(std::numeric_limits<qint64>::max());
        const QString below_largest = QString::number(std::numeric_limits<qint64>::max() - 1);
        const struct {
            const char* name;
            QStringList stored;
            const char* date;
            QString bill;       // the next bill's number
            QString purchase;   // the next order's, where it is another
        } cases[] = {
            {"first of the day", {}, "2026-10-19", "@20261019-001", {}},
            {"the maximum, not the count", {"@20261019-001", "@20261019-007"}, "2026-10-19", "@20261019-008", {}},
            {"a hand-typed tail is ignored", {"@20261019-007", "@20261019-7a"}, "2026-10-19", "@20261019-008", {}},
            {"past 999 the sequence grows", {"@20261019-998", "@20261019-999"}, "2026-10-19", "@20261019-1000", {}},
            {"numeric maximum, not text", {"@20261019-999", "@20261019-1000"}, "2026-10-19", "@20261019-1001", {}},
            {"other days do not count", {"@20261020-050", "@20261018-900"}, "2026-10-19", "@20261019-001", {}},
            {"date without dashes", {"@20261019-004"}, "20261019", "@20261019-005", {}},
            {"empty date", {}, "", "@-001", {}},
            {"empty date, one stored", {"@-002"}, "", "@-003", {}},
            {"letters of the prefix in any case", {"~20261019-041", "^20261019-012"}, "2026-10-19", "@20261019-042", {}},
            {"a wildcard in the date is plain text", {"@2026x019-009"}, "2026_019", "@2026_019-001", {}},
            {"an empty tail", {"@20261019-"}, "2026-10-19", "@20261019-001", "@20261019-002"},
            {"letters only", {"@20261019-A", "@20261019-B"}, "2026-10-19", "@20261019-001", "@20261019-003"},
            {"zero alone", {"@20261019-000"}, "2026-10-19", "@20261019-001", "@20261019-002"},
            {"full-width digits", {s("@20261019-０１２")}, "2026-10-19", "@20261019-001", "@20261019-013"},
            // A sequence typed by hand at the largest qint64 cannot be followed: it is passed
            // over, never wrapped to a negative number nor issued twice.
            {"the largest sequence is passed over", {"@20261019-" + largest}, "2026-10-19", "@20261019-001",
             "@20261019-002"},
            {"the largest beside ordinary numbers", {"@20261019-005", "@20261019-" + largest}, "2026-10-19",
             "@20261019-006", {}},
            {"one below the largest is followed", {"@20261019-" + below_largest}, "2026-10-19", "@20261019-" + largest, {}},
            {"the two largest taken: the lowest free", {"@20261019-001", "@20261019-" + below_largest, "@20261019-" + largest},
             "2026-10-19", "@20261019-002", {}},
            {"beyond any sequence", {"@20261019-99999999999999999999"}, "2026-10-19", "@20261019-001", "@20261019-002"},
        };
        for (const auto& [kind, prefix] : {std::pair{"bill", "KD"}, std::pair{"purchase", "CG"}}) {
            const QString p = QString::fromLatin1(prefix);
            const auto spelled = [&](QString number) {
                return number.replace('~', p.toLower()).replace('^', p.left(1) + p.mid(1).toLower()).replace('@', p);
            };
            for (const auto& c : cases) {
                QStringList stored;
                for (const QString& n : c.stored)
                    stored << spelled(n);
                const QString next = QLatin1String(kind) == QLatin1String("purchase") && !c.purchase.isEmpty() ? c.purchase : c.bill;
                QTest::addRow("%s: %s", kind, c.name) << QString::fromLatin1(kind) << stored << QString::fromLatin1(c.date)
                                                     << spelled(next);
            }
        }
    }
    void next_number()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, stored);
        QFETCH(QString, date);
        QFETCH(QString, next);
        const bool bill = kind == "bill";
        for (const QString& n : stored)
            put_number(*db, bill ? "bills" : "purchases", n, "2026-10-19");
        QCOMPARE(bill ? db->next_bill_number(date) : db->next_purchase_number(date), next);
        // A document saved without a number is numbered by the same rule inside its write.
        if (bill) {
            Bill b = vnk_test::bill(date, s("甲"), {line(s("货"), {}, 1, 1)});
            db->create_bill(b);
            QCOMPARE(b.number, next);
        } else {
            Purchase p = purchase(date, {purchase_line(s("货"), 1)});
            db->create_purchase(p);
            QCOMPARE(p.number, next);
        }
    }

    void typed_again_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("given");   // the number given first
        QTest::addColumn<QString>("typed");   // then typed for a new document
        QTest::addColumn<bool>("same");
        const struct {
            const char* name;
            const char* given;
            const char* typed;
            bool same;
        } spellings[] = {
            {"full-width letters, hyphen and digits", "KD20261220-001", "ＫＤ２０２６１２２０－００１", true},
            {"given full-width, typed half-width", "ＣＧ－００１", "CG-001", true},
            {"full-width letters only", "CG-001", "ＣＧ-001", true},
            {"full-width hyphen only", "CG-001", "CG－001", true},
            {"composed and decomposed", "KD\u00E91", "KDe\u03011", true},
            {"a trailing combining mark", "CG-003", "CG-003\u0301", true},
            {"case", "SC-20261220-001", "sc-20261220-001", true},
            {"leading zeros", "SC-20261220-001", "SC-20261220-0001", true},
            {"digits of another script", "KD20261220-001", "KD٢٠٢٦١٢٢٠-٠٠١", true},
            {"another sequence", "KD20261220-001", "ＫＤ２０２６１２２０－００２", false},
            {"another letter", "KD\u00E91", "KDe1", false},
        };
        for (const char* kind : {"bill", "purchase", "contract", "quote"})
            for (const auto& row : spellings)
                QTest::addRow("%s: %s", kind, row.name) << QString::fromLatin1(kind) << s(row.given) << s(row.typed)
                                                       << row.same;
    }
    void typed_again()
    {
        QFETCH(QString, kind);
        QFETCH(QString, given);
        QFETCH(QString, typed);
        QFETCH(bool, same);
        give(kind, given);
        QCOMPARE(db->document_number_used(kind_of(kind), typed), same);
        if (kind == "bill" || kind == "purchase")
            QCOMPARE(save_refused(kind, typed), same);
        // Contracts and quotations share one numbering: the other kind sees it too.
        if (kind == "contract" || kind == "quote")
            QCOMPARE(db->document_number_used(DocumentKind::Contract, typed), same);
        // Never given to the other kinds.
        for (const char* other : {"bill", "purchase", "contract"})
            if (kind_of(other) != kind_of(kind))
                QVERIFY(!db->document_number_used(kind_of(other), typed));
    }

    // A number drawn for the day passes over one typed full-width before.
    void drawn_after_a_full_width_number()
    {
        give("bill", s("ＫＤ２０２６１２２０－００１"));
        QCOMPARE(db->next_bill_number("2026-12-20"), QString("KD20261220-002"));
        give("purchase", s("ＣＧ２０２６１２２０－００１"));
        QCOMPARE(db->next_purchase_number("2026-12-20"), QString("CG20261220-002"));
    }

    // A file whose record of numbers was keyed before keys folded width finds them by the new key.
    void numbers_recorded_by_an_older_release()
    {
        give("bill", s("ＫＤ２０２６１２２０－００７"));
        db->with_conn([](Connection& c) {
            c.execute("UPDATE document_numbers SET key = ? WHERE kind = 'bill'", {s("ｋｄ２０２６１２２０－7")});
            c.execute("DELETE FROM migrations WHERE key = 'document_number_keys_folded'");
            c.execute("DELETE FROM bills");
        });
        db = std::make_unique<SQLiteManager>(db->base_dir);
        QVERIFY(db->document_number_used(DocumentKind::Bill, "KD20261220-007"));
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM document_numbers WHERE kind = 'bill'"), 1);
    }
};

VNK_TEST_MAIN(TestSqliteManagerNumbers)
#include "tst_sqlite_manager_numbers.moc"
