// The product library's search: over catalogues of made-up products and typed queries (every
// prefix, Chinese, numbers short and long, letters, pinyin, full-width forms, punctuation), the
// index lists exactly the rows and order of the plain scan by the search rules, with the code
// pieces of the contract page on top; built on a worker thread and read on this one.
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <memory>
#include <random>

#include "records/product.h"
#include "support_ui/widget_test_main.h"
#include "text/search.h"
#include "text/text_util.h"
#include "ui/lists/base_crud_tab.h"
#include "ui/lists/library_search.h"

namespace {

const RecordSearch<Product> PLAIN{.SEARCH_FIELDS = {&Product::name, &Product::model, &Product::unit},
                                  .PINYIN_FIELDS = {}};
const RecordSearch<Product> WITH_PINYIN{.SEARCH_FIELDS = {&Product::name, &Product::model},
                                        .PINYIN_FIELDS = {&Product::name}};

RowList catalogue(int n, unsigned seed)
{
    const QStringList names = {"不锈钢合页", "铜球阀", "螺丝M8×80", "ＬＥＤ灯泡", "水管 DN25", "法兰盘", "角阀",
                               "PPR管件", "304不锈钢螺母", "镀锌弯头"};
    const QStringList units = {"个", "米", "套", "箱", "公斤"};
    std::mt19937 rng(seed);
    RowList rows;
    for (int i = 0; i < n; ++i) {
        auto p = std::make_shared<Product>();
        p->name = names[int(rng() % names.size())] + QString::number(rng() % 120);
        p->model = QStringLiteral("%1-%2").arg(QStringList{"MD", "jl", "DN", "ＧＢ"}[int(rng() % 4)]).arg(rng() % 1000, 3, 10, QLatin1Char('0'));
        p->unit = units[int(rng() % units.size())];
        rows.append(RowObject(p));
    }
    return rows;
}

QStringList queries()
{
    QStringList out;
    for (const QString& q : {QStringLiteral("不锈钢 8"), QStringLiteral("m8"), QStringLiteral("dn25"), QStringLiteral("led"),
                             QStringLiteral("ＬＥＤ"), QStringLiteral("MD-0"), QStringLiteral("jl-00"), QStringLiteral("tqf"),
                             QStringLiteral("tongqiu"), QStringLiteral("304 螺母"), QStringLiteral("1"), QStringLiteral("12"),
                             QStringLiteral("-"), QStringLiteral("  "), QStringLiteral("米"), QStringLiteral("×80")})
        for (qsizetype k = 1; k <= q.size(); ++k)
            out << q.left(k);
    return out;
}

// The plain scan: every row whose search text passes the rules; with code pieces, also every row
// whose folded code holds the whole folded query.
QStringList scanned(const RowList& rows, const RecordSearch<Product>& search, bool pieces, const QString& query)
{
    const QStringList terms = split_terms(query);
    const auto text_of = RecordAccess::of(search).search_text_of;
    const auto plain_of = RecordAccess::of(search).plain_text_of;
    const RowList found = terms.isEmpty() ? rows : search_objects(rows, terms, text_of, plain_of);
    const QString piece = search_fold(strip_ws(query));
    QStringList out;
    for (const RowObject& r : rows) {
        const Product* p = r.as<Product>();
        if (found.contains(r) || (pieces && !terms.isEmpty() && search_fold(p->model).contains(piece)))
            out << p->name + QLatin1Char('|') + p->model;
    }
    return out;
}

QStringList listed(const RowSelection& rows)
{
    QStringList out;
    for (const RowObject& r : rows)
        out << r.as<Product>()->name + QLatin1Char('|') + r.as<Product>()->model;
    return out;
}

}  // namespace

class TestLibrarySearch : public QObject {
    Q_OBJECT

private slots:
    void same_rows_as_the_scan_data()
    {
        QTest::addColumn<bool>("pinyin");
        QTest::addColumn<bool>("pieces");
        QTest::newRow("bill library: name, code, unit") << false << false;
        QTest::newRow("contract library: pinyin and code pieces") << true << true;
    }
    void same_rows_as_the_scan()
    {
        QFETCH(bool, pinyin);
        QFETCH(bool, pieces);
        const RecordSearch<Product>& search = pinyin ? WITH_PINYIN : PLAIN;
        const RowList rows = catalogue(3000, 7);
        // Built on a worker, as the pages build it with the catalogue's read.
        std::shared_ptr<LibrarySearch> library =
            QtConcurrent::run([&] {
                return LibrarySearch::build(rows, RecordAccess::of(search).search_text_of,
                                            pieces ? LibrarySearch::CodePieces::Found : LibrarySearch::CodePieces::Ignored);
            }).result();
        QCOMPARE(library->rows().size(), rows.size());
        for (const QString& q : queries())
            QCOMPARE(listed(library->find(q)), scanned(rows, search, pieces, q));
    }

    // A query with no term lists the whole library, as it stands.
    void no_term_lists_everything()
    {
        const RowList rows = catalogue(40, 3);
        auto library = LibrarySearch::build(rows, RecordAccess::of(PLAIN).search_text_of, LibrarySearch::CodePieces::Found);
        for (const QString& q : {QString(), QStringLiteral("  "), QStringLiteral("-"), QStringLiteral("，。")})
            QCOMPARE(library->find(q).size(), rows.size());
        QCOMPARE(LibrarySearch::build({}, RecordAccess::of(PLAIN).search_text_of)->find(QStringLiteral("阀")).size(), 0);
    }
};

VNK_WIDGET_TEST_MAIN(TestLibrarySearch)
#include "tst_library_search.moc"
