// Which typed numbers the store takes for a number already given, for every kind of document: a
// bill, a purchase order, a contract and a quotation (one numbering). The spellings an input
// method, a keyboard or a pasted text give one number are that number; anything else is another.
#include <QDir>
#include <QtTest>

#include "database/sqlite_db.h"
#include "database/sqlite_manager.h"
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
    void init() { db = make_empty_store(); }
    void cleanup() { db.reset(); }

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
