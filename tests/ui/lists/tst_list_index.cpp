// The list page's search index: typed into the search box of a real list page, a search over
// the index lists the same rows in the same order as the two-stage scan over the page's
// records, also after records were added, changed or deleted, and when memory runs short.
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <random>

#include "support/db_fixture.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "text/text_util.h"
#include "ui/lists/base_crud_tab.h"

namespace {

struct Item {
    QString name{};
    QString model{};
    QString phone{};
    SearchCache search_cache{};
};
using ItemPtr = std::shared_ptr<Item>;

std::atomic<bool> texts_fail{false};   // search texts run out of memory while set
std::atomic<int> gui_texts{0};         // search and plain texts made on the GUI thread

bool on_gui_thread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

const RecordSearch<Item> ITEM_SEARCH{.SEARCH_FIELDS = {&Item::name, &Item::model, &Item::phone},
                                     .PINYIN_FIELDS = {&Item::name, person_name(&Item::phone)}};

class ItemTab : public BaseCrudTab {
    Q_OBJECT
public:
    static CrudTabSettings settings()
    {
        CrudTabSettings s;
        s.ITEM_LABEL = QStringLiteral("商品");
        s.COLUMNS = {Column{.header = "", .role = ROLE_CHECK, .width = 44},
                     Column{.header = "名称", .getter = by<Item>(&Item::name)},
                     Column{.header = "编码", .getter = by<Item>(&Item::model)}};
        s.RECORDS = RecordAccess::of(ITEM_SEARCH);
        const auto text_of = s.RECORDS.search_text_of;
        s.RECORDS.search_text_of = [text_of](const RowObject& row) {
            if (texts_fail)
                throw std::bad_alloc();
            if (on_gui_thread() && !search_cache_of(row).has_text())
                ++gui_texts;
            return text_of(row);
        };
        const auto plain_of = s.RECORDS.plain_text_of;
        s.RECORDS.plain_text_of = [plain_of](const RowObject& row) {
            if (on_gui_thread())
                ++gui_texts;
            return plain_of(row);
        };
        s.INDEX_BATCH = 700;   // several steps over the tables below
        return s;
    }
    static CrudTabSettings with_worker_from(int records)
    {
        CrudTabSettings s = settings();
        s.WORKER_INDEX_FROM = records;
        return s;
    }
    explicit ItemTab(int worker_from = 1 << 30) : BaseCrudTab(with_worker_from(worker_from))
    {
        build();
        memory_low = [] { return false; };
    }

    void load(const RowList& rows)
    {
        items = rows;
        _set_search_result(items);
        start_search_warmup();
    }
    // Runs the warm-up and the index build to their ends, step by step as their timers would.
    void settle()
    {
        for (QTimer* t : {_warm_timer, _index_timer}) {
            while (t && t->isActive()) {
                t->stop();
                if (t == _warm_timer)
                    _warm_batch();
                else
                    _index_step();
            }
        }
        if (_index_timer && _index_timer->isActive())
            settle();
    }
    // Types `text` into an empty box key by key; the search runs at the end of the pause.
    void type(const QString& text)
    {
        search_input->clear();
        for (const QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClick(search_input, char(c.unicode()));
            } else {
                // Chinese comes from an input method: a key event that carries the text.
                QTest::sendKeyEvent(QTest::Press, search_input, Qt::Key_unknown, QString(c), Qt::NoModifier);
                QTest::sendKeyEvent(QTest::Release, search_input, Qt::Key_unknown, QString(c), Qt::NoModifier);
            }
        }
        QCOMPARE(search_input->text(), text);
        search_timer->stop();
        _do_search();
    }
};

ItemPtr item(const QString& name, const QString& model = {}, const QString& phone = {})
{
    auto p = std::make_shared<Item>();
    p->name = name;
    p->model = model;
    p->phone = phone;
    return p;
}

// Shop-like records: Chinese names with polyphones and specifications, codes in either case and
// width, numbers that only some queries may find (5 against 15), contacts read as surnames.
RowList make_items(int n, unsigned seed)
{
    static const QStringList names = {"长城", "宏发", "不锈钢", "铜球阀", "水管", "银行", "五金行", "ＰＶＣ", "PPR",
                                      "DN25", "M8×30", "4分", "1寸", "20米", "0.3厚", "压力表", "弯头", "15", "5"};
    static const QStringList codes = {"MDL-", "hf", "ＸＹ", "00123", "7", "12", "305.5", ""};
    static const QStringList people = {"曾伟", "单田", "李", "", ""};
    std::mt19937 rng(seed);
    const auto pick = [&](const QStringList& l) { return l[int(rng() % unsigned(l.size()))]; };
    RowList out;
    for (int i = 0; i < n; ++i)
        out << RowObject(item(pick(names) + pick(names) + (rng() % 3 ? pick(names) : QString()),
                              pick(codes) + pick(codes), pick(people)));
    return out;
}

// What the scan without an index lists for `text`, as the page searches.
RowList scanned(const RowList& items, const QString& text)
{
    const QStringList terms = split_terms(strip_ws(text));
    if (terms.isEmpty())
        return items;
    return search_objects(
        items, terms, [](const RowObject& r) { return ITEM_SEARCH.search_text_of(*r.as<Item>()); },
        [](const RowObject& r) { return ITEM_SEARCH.plain_text_of(*r.as<Item>()); });
}

const QStringList QUERIES = {"bxg",      "不锈钢 m8", "changcheng", "cc",  "hf 00123", "ＨＦ", "xy",    "5",
                             "15",       "1寸20米",   "0.3",        "dn 25", "wujinhang", "zw",  "zengwei", "shantian",
                             "单",       "305.5",     "×",          "mdl-7", "y",         "行", "yinhang", "ppr 4fen"};

}  // namespace

class TestListIndex : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        vnk_test::make_data_folder();   // the page opens the shared database there
    }
    void init() { texts_fail = false; }

    // Each keystroke of each query, over the index, lists what the scan lists.
    void typed_queries_list_what_the_scan_lists()
    {
        ItemTab page;
        page.load(make_items(2500, 5));
        page.settle();
        QVERIFY(vnk_test::probe(page)._index.ready());
        // The index holds the texts now: the records keep none of their own.
        QVERIFY(!search_cache_of(vnk_test::probe(page).items[0]).has_text());
        int nonempty = 0;
        for (const QString& q : QUERIES) {
            for (qsizetype k = 1; k <= q.size(); ++k) {
                page.type(q.left(k));
                QVERIFY(!vnk_test::probe(page)._search_thread);
                const RowList want = scanned(vnk_test::probe(page).items, q.left(k));
                if (vnk_test::probe(page).filtered_items != want)
                    QFAIL(qPrintable(QStringLiteral("\"%1\": %2 rows, the scan %3")
                                         .arg(q.left(k)).arg(vnk_test::probe(page).filtered_items.size()).arg(want.size())));
                QCOMPARE(vnk_test::probe(page).model->rowCount(), int(want.size()));
                nonempty += !want.isEmpty();
            }
        }
        QVERIFY(nonempty > 40);
        // Emptying the box lists every record again.
        page.type(QString());
        QCOMPARE(vnk_test::probe(page).filtered_items, vnk_test::probe(page).items);
    }

    // A long list's texts and index are made on a worker right after the load: a query typed at
    // once runs on the search thread (the rows shown stay, the count says "搜索中…"), no search or
    // plain text is made on the GUI thread, and what it lists is what the scan lists; so does a
    // reload.
    void long_list_index_made_on_a_worker()
    {
        ItemTab page(2000);
        for (const QString& first : {QStringLiteral("bxg"), QStringLiteral("不锈钢")}) {
            page.load(make_items(6000, 11 + int(first.size())));
            QVERIFY(vnk_test::probe(page)._index_build);
            gui_texts = 0;
            page.type(first);
            if (vnk_test::probe(page)._index_build) {
                QVERIFY(vnk_test::probe(page)._search_waits_for_index && vnk_test::probe(page)._search_thread);
                QCOMPARE(vnk_test::probe(page).filtered_label->text(), QStringLiteral("搜索中…"));
                QCOMPARE(vnk_test::probe(page).filtered_items.size(), vnk_test::probe(page).items.size());   // the rows shown stay
            }
            QTRY_VERIFY(!vnk_test::probe(page)._index_build);
            QVERIFY(vnk_test::probe(page)._index.ready());
            QCOMPARE(gui_texts.load(), 0);
            QCOMPARE(vnk_test::probe(page).filtered_items.to_list(), scanned(vnk_test::probe(page).items, first));
            for (const QString& q : QUERIES) {
                page.type(q);
                QCOMPARE(vnk_test::probe(page).filtered_items.to_list(), scanned(vnk_test::probe(page).items, q));
            }
            QCOMPARE(gui_texts.load(), 0);
        }
        // Records added after the index was made are searched with it.
        vnk_test::probe(page).items.append(RowObject(item(QStringLiteral("不锈钢新货"), QStringLiteral("NEW-1"))));
        page.type(QStringLiteral("bxg"));
        QVERIFY(!vnk_test::probe(page)._index_build);
        QCOMPARE(vnk_test::probe(page).filtered_items.to_list(), scanned(vnk_test::probe(page).items, QStringLiteral("bxg")));
    }

    // The worker's build (texts made by a helper ahead of the adding, in chunks) gives the index
    // the steps give; a cancel stops it, and a text that cannot be made fails it.
    void a_whole_build_is_the_stepped_index()
    {
        const RowList rows = make_items(3000, 23);
        const ListIndex::TextOf text_of = [](const RowObject& r) { return ITEM_SEARCH.search_text_of(*r.as<Item>()); };
        std::atomic_bool cancel{false};
        ListIndex whole;
        whole.start(rows);
        QVERIFY(whole.build(text_of, cancel));
        QVERIFY(whole.ready());
        ListIndex stepped;
        stepped.start(rows);
        while (!stepped.step(text_of, 500)) {
        }
        for (const QString& q : QUERIES) {
            const auto [hard, soft] = split_hard_soft(split_terms(q));
            const std::optional<RowList> a = whole.search(rows, hard, soft, text_of);
            const std::optional<RowList> b = stepped.search(rows, hard, soft, text_of);
            QVERIFY(a && b);
            QCOMPARE(*a, *b);
            QCOMPARE(*a, scanned(rows, q));
        }
        ListIndex cancelled;
        cancelled.start(make_items(3000, 24));
        cancel = true;
        QVERIFY(!cancelled.build(text_of, cancel));
        QVERIFY(!cancelled.ready());
        cancel = false;
        ListIndex failing;
        failing.start(make_items(3000, 25));
        texts_fail = true;
        const auto failing_text = [](const RowObject& r) -> SearchTextRef {
            if (texts_fail)
                throw std::bad_alloc();
            return ITEM_SEARCH.search_text_of(*r.as<Item>());
        };
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, failing.build(failing_text, cancel));
        QVERIFY(!failing.ready());
    }

    // The page changes its records the way the record pages do; every search after that lists
    // what the scan over the changed records lists, on the index or, after a change too large
    // for it, without it until a new index is built.
    void edits_keep_the_results_right_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("still_indexed");
        QTest::newRow("replace one record") << "replace" << true;
        QTest::newRow("add at the end") << "append" << true;
        QTest::newRow("add at the top") << "prepend" << true;
        QTest::newRow("delete one") << "delete" << true;
        QTest::newRow("delete a run of 200") << "delete-run" << true;
        QTest::newRow("delete scattered rows") << "delete-scattered" << true;
        QTest::newRow("replace a few everywhere") << "replace-many" << true;
        QTest::newRow("add more than the index takes on") << "append-many" << false;
        QTest::newRow("shuffle (new order, same records)") << "shuffle" << true;
    }
    void edits_keep_the_results_right()
    {
        QFETCH(QString, edit);
        QFETCH(bool, still_indexed);
        ItemTab page;
        page.load(make_items(3000, 9));
        page.settle();
        QVERIFY(vnk_test::probe(page)._index.ready());
        page.type("bxg");   // the index has seen the list as loaded
        const RowList fresh = make_items(ListIndex::MAX_NEW_ROWS + 10, 17);
        if (edit == "replace") {
            vnk_test::probe(page).items.replace(1234, RowObject(item("宏发不锈钢弯头", "HF-777")));
        } else if (edit == "append") {
            vnk_test::probe(page).items.append(RowObject(item("长城铜球阀", "ZZ-1")));
        } else if (edit == "prepend") {
            vnk_test::probe(page).items.prepend(RowObject(item("新不锈钢", "bxg-9")));
        } else if (edit == "delete") {
            vnk_test::probe(page).items.removeAt(17);
        } else if (edit == "delete-run") {
            vnk_test::probe(page).items.remove(100, 200);
        } else if (edit == "delete-scattered") {
            for (qsizetype i = vnk_test::probe(page).items.size() - 7; i > 0; i -= 97)
                vnk_test::probe(page).items.removeAt(i);
        } else if (edit == "replace-many") {
            for (qsizetype i = 3; i < vnk_test::probe(page).items.size(); i += 301)
                vnk_test::probe(page).items.replace(i, fresh[i]);
        } else if (edit == "append-many") {
            vnk_test::probe(page).items.append(fresh);
        } else if (edit == "shuffle") {
            std::mt19937 rng(3);
            std::shuffle(vnk_test::probe(page).items.begin(), vnk_test::probe(page).items.end(), rng);
        }
        QCOMPARE(vnk_test::probe(page)._index.covers(vnk_test::probe(page).items), still_indexed);
        for (const QString& q : QUERIES) {
            page.type(q);
            // Without the index a letter search over many cold records runs on the thread.
            QTRY_VERIFY(!vnk_test::probe(page)._search_thread);
            QCOMPARE(vnk_test::probe(page).filtered_items, scanned(vnk_test::probe(page).items, q));
        }
        // A change too large for the index starts a new one, which then answers.
        page.settle();
        QVERIFY(vnk_test::probe(page)._index.ready() && vnk_test::probe(page)._index.covers(vnk_test::probe(page).items));
        for (const QString& q : QUERIES) {
            page.type(q);
            QCOMPARE(vnk_test::probe(page).filtered_items, scanned(vnk_test::probe(page).items, q));
        }
    }

    // An answer of the index reaches the table as positions in the page's list, not as a copied
    // list; whatever the page and the user then do with the rows comes out as with a list.
    void index_answers_behave_as_lists_data()
    {
        QTest::addColumn<QString>("action");
        for (const char* a : {"nothing", "sort", "new answer under a sort", "tick all", "replace a shown record",
                              "remove shown records", "add a row", "remove a row"})
            QTest::newRow(a) << QString::fromLatin1(a);
    }
    void index_answers_behave_as_lists()
    {
        QFETCH(QString, action);
        ItemTab page;
        page.load(make_items(3000, 5));
        page.settle();
        page.type("bxg");
        QVERIFY(vnk_test::probe(page).filtered_items.is_selection());
        QVERIFY(vnk_test::probe(page).filtered_items.size() > 100);
        ItemTab plain;   // the same rows handed over as a list of their own
        vnk_test::probe(plain).items = vnk_test::probe(page).items;
        vnk_test::probe(plain)._set_search_result(vnk_test::probe(page).filtered_items.to_list());
        QVERIFY(!vnk_test::probe(plain).filtered_items.is_selection());
        const auto both = [&](const std::function<void(ItemTab&)>& f) {
            f(page);
            f(plain);
        };
        const RowObject other(item("新不锈钢", "bxg-1"));
        const RowObject shown_7 = vnk_test::probe(page).filtered_items.at(7);
        if (action == "sort") {
            both([](ItemTab& t) { vnk_test::probe(t).table->sortByColumn(1, Qt::DescendingOrder); });
        } else if (action == "new answer under a sort") {
            both([](ItemTab& t) { vnk_test::probe(t).table->sortByColumn(2, Qt::AscendingOrder); });
            page.type("bxg m8");
            QVERIFY(vnk_test::probe(page).filtered_items.is_selection());
            vnk_test::probe(plain)._set_search_result(scanned(vnk_test::probe(plain).items, "bxg m8"));
        } else if (action == "tick all") {
            both([](ItemTab& t) { vnk_test::probe(t).on_select_all_clicked(); });
            QCOMPARE(vnk_test::probe(page).model->checked_count(), int(vnk_test::probe(page).filtered_items.size()));
        } else if (action == "replace a shown record") {
            both([&](ItemTab& t) {
                vnk_test::probe(t).filtered_items.replace(vnk_test::probe(t).filtered_items.indexOf(shown_7), other);
                vnk_test::probe(t).update_table();
            });
        } else if (action == "remove shown records") {
            both([&](ItemTab& t) {
                const auto gone = [&](const RowObject& r) { return r == shown_7 || r.as<Item>()->model.isEmpty(); };
                vnk_test::probe(t).filtered_items.removeIf(gone);
                vnk_test::probe(t)._search_result.removeIf(gone);
                vnk_test::probe(t).update_table();
            });
        } else if (action == "add a row") {
            both([&](ItemTab& t) { QCOMPARE(vnk_test::probe(t).model->prepend_item(other), 0); });
        } else if (action == "remove a row") {
            both([&](ItemTab& t) { QVERIFY(vnk_test::probe(t).model->remove_item(shown_7)); });
            QCOMPARE(vnk_test::probe(page).model->row_of(shown_7), -1);
        }
        QCOMPARE(vnk_test::probe(page).model->items().to_list(), vnk_test::probe(plain).model->items().to_list());
        QCOMPARE(vnk_test::probe(page).filtered_items.to_list(), vnk_test::probe(plain).filtered_items.to_list());
        QCOMPARE(vnk_test::probe(page).get_selected_objects(), vnk_test::probe(plain).get_selected_objects());
        QCOMPARE(vnk_test::probe(page).filtered_label->text(), vnk_test::probe(plain).filtered_label->text());
        QCOMPARE(vnk_test::probe(page).model->rowCount(), vnk_test::probe(plain).model->rowCount());
        for (int row = 0; row < vnk_test::probe(page).model->rowCount(); row += 13)
            QCOMPARE(vnk_test::probe(page).model->index(row, 1).data(), vnk_test::probe(plain).model->index(row, 1).data());
        // Reading the rows in order walks the same records.
        RowList walked;
        for (const RowObject& r : vnk_test::probe(page).model->items())
            walked.append(r);
        QCOMPARE(walked, vnk_test::probe(plain).model->items().to_list());
    }

    // A term of a kind the index does not keep is searched without it; a reload drops the
    // index until the new records are warm.
    void other_terms_and_reloads_search_without_the_index()
    {
        ItemTab page;
        RowList rows = make_items(400, 2);
        rows << RowObject(item(QStringLiteral("İstanbul阀门")));
        page.load(rows);
        page.settle();
        QVERIFY(vnk_test::probe(page)._index.ready());
        page.type(QStringLiteral("İ"));
        QCOMPARE(vnk_test::probe(page).filtered_items, scanned(vnk_test::probe(page).items, QStringLiteral("İ")));
        QCOMPARE(vnk_test::probe(page).filtered_items.size(), 1);
        page.load(make_items(300, 4));
        QVERIFY(!vnk_test::probe(page)._index.ready());
        page.type("bxg");
        QCOMPARE(vnk_test::probe(page).filtered_items, scanned(vnk_test::probe(page).items, "bxg"));
    }

    // The index keeps its answer buffers from search to search. Whatever order the searches
    // come in (a shorter answer after a longer one, back to an earlier query, an empty box in
    // between), each lists exactly what the scan lists, and an answer someone still holds keeps
    // its rows while later searches refill the buffers.
    void reused_buffers_never_show_old_rows_data()
    {
        QTest::addColumn<QStringList>("queries");
        QTest::newRow("narrowing, then wide again") << QStringList{"b", "bx", "bxg", "bxg m8", "y", "x"};
        QTest::newRow("few after many after few") << QStringList{"mdl-7", "行", "305.5", "5", "zengwei", "c"};
        QTest::newRow("nothing, then something") << QStringList{"qqqq", "bxg", "qqqq", "长城", "zzzz9"};
        QTest::newRow("back and forth") << QStringList{"bxg", "cc", "bxg", "cc", "bxg", "cc"};
        QTest::newRow("empty box between") << QStringList{"hf", "", "hf 00123", "", "ppr"};
        QTest::newRow("backspacing") << QStringList{"wujinhang", "wujinhan", "wujin", "wu", "w", ""};
    }
    void reused_buffers_never_show_old_rows()
    {
        QFETCH(QStringList, queries);
        ItemTab page;
        page.load(make_items(3000, 21));
        page.settle();
        QVERIFY(vnk_test::probe(page)._index.ready());
        // Every answer is held on to, as a dialog or an export would hold its rows.
        QList<std::pair<RowSelection, RowList>> held;
        for (const QString& q : queries) {
            page.type(q);
            const RowList want = scanned(vnk_test::probe(page).items, q);
            if (vnk_test::probe(page).filtered_items != want)
                QFAIL(qPrintable(QStringLiteral("\"%1\": %2 rows, the scan %3")
                                     .arg(q).arg(vnk_test::probe(page).filtered_items.size()).arg(want.size())));
            QCOMPARE(vnk_test::probe(page).model->rowCount(), int(want.size()));
            if (want.size() > 0)
                QCOMPARE(vnk_test::probe(page).model->item_at(int(want.size()) - 1), want.last());
            QCOMPARE(vnk_test::probe(page).model->item_at(int(want.size())), RowObject());
            held.append({vnk_test::probe(page).filtered_items, want});
        }
        for (const auto& [rows, want] : std::as_const(held))
            QCOMPARE(rows.to_list(), want);
        // A pause gives the spare buffers back; the searches after it are as right.
        vnk_test::probe(page)._release_idle_memory();
        for (const QString& q : queries) {
            page.type(q);
            QCOMPARE(vnk_test::probe(page).filtered_items, scanned(vnk_test::probe(page).items, q));
        }
    }

    // The index made on the window's thread lets go of its records' own texts as it ends, and
    // the heap's pages they leave go back only once the typing pauses (giving them back walked
    // the heap for tens of milliseconds, in the middle of the typing).
    void pages_given_back_once_the_typing_pauses()
    {
        ItemTab page;
        page.load(make_items(2000, 3));
        QVERIFY(!vnk_test::probe(page)._release_timer || !vnk_test::probe(page)._release_timer->isActive());
        page.settle();
        QVERIFY(vnk_test::probe(page)._index.ready());
        QTimer* pause = vnk_test::probe(page)._release_timer;
        QVERIFY(pause && pause->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!pause->isActive(), 10000);
        page.type("bxg");
        QCOMPARE(vnk_test::probe(page).filtered_items, scanned(vnk_test::probe(page).items, QStringLiteral("bxg")));
    }

    // The warm-up and the index build read the page's list where it is: neither makes a copy
    // of it (for a million records a copy is tens of megabytes held as long as the index).
    void the_list_is_read_in_place()
    {
        ItemTab page;
        page.load(make_items(2000, 3));
        const RowList shown = vnk_test::probe(page).model->items().to_list();
        QVERIFY(vnk_test::probe(page).items.isSharedWith(shown));
        page.settle();
        QVERIFY(vnk_test::probe(page)._index.ready());
        QVERIFY(vnk_test::probe(page).items.isSharedWith(shown));
        page.type("bxg");
        QVERIFY(vnk_test::probe(page).filtered_items.is_selection());
        QVERIFY(vnk_test::probe(page).items.isSharedWith(shown));
    }

    // Short of memory the build waits; out of memory it stops for good and searches go on
    // without it.
    void memory_brakes_the_index_build()
    {
        ItemTab page;
        page.load(make_items(2000, 8));
        while (vnk_test::probe(page)._warm_timer->isActive()) {
            vnk_test::probe(page)._warm_timer->stop();
            vnk_test::probe(page)._warm_batch();
        }
        QVERIFY(vnk_test::probe(page)._index_timer->isActive());
        vnk_test::probe(page).memory_low = [] { return true; };
        vnk_test::probe(page)._index_timer->stop();
        vnk_test::probe(page)._index_step();
        QVERIFY(vnk_test::probe(page)._index.building());
        QVERIFY(!vnk_test::probe(page)._index_timer->isActive());
        vnk_test::probe(page).memory_low = [] { return false; };
        vnk_test::probe(page).start_search_warmup(false);   // the box emptied: the build goes on
        QVERIFY(vnk_test::probe(page)._index_timer->isActive());
        texts_fail = true;
        vnk_test::probe(page)._index_timer->stop();
        vnk_test::probe(page)._index_step();
        texts_fail = false;
        QVERIFY(vnk_test::probe(page)._index_disabled);
        QVERIFY(!vnk_test::probe(page)._index.building() && !vnk_test::probe(page)._index.ready());
        vnk_test::probe(page).start_search_warmup(false);
        QVERIFY(!vnk_test::probe(page)._index_timer->isActive());
        page.type("cc 1寸");
        QCOMPARE(vnk_test::probe(page).filtered_items, scanned(vnk_test::probe(page).items, "cc 1寸"));
    }
};

VNK_WIDGET_TEST_MAIN(TestListIndex)
#include "tst_list_index.moc"
