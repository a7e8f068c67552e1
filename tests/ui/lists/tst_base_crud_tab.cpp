// The record list page skeleton, driven through a small page over made-up records: its bars
// and counts, the table set-up and hint, hover and double-click, icons, the region filter, the
// two-stage search with its thread (versions, interruption, closing mid-search, memory
// failures) and the warm-up of the search texts.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>

#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/scripted_prompt.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "text/regions.h"
#include "text/text_util.h"
#include "ui/lists/base_crud_tab.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"
#include "ui/widgets/look/toast.h"

namespace {

// A made-up record. The field order matters: fixture(), regional() and numbered() fill it by
// position, and values left out stay empty strings. The search cache sits inside the record
// itself, so its texts go with the object, and a freshly made record starts cold.
struct Card {
    QString name{};
    QString model{};
    QString phone{};
    QString province{};
    QString city{};
    QString address{};
    SearchCache search_cache{};
};

using CardPtr = std::shared_ptr<Card>;

// Faults the search functions can be told to show, from any thread.
struct Faults {
    // Makes the first search stage fail: the plain text's wrapper throws std::bad_alloc on
    // whichever thread asks.
    std::atomic<bool> oom_plain{false};
    std::atomic<bool> oom_text{false};
    // An ordinary exception rather than a lack of memory. The page answers the two differently:
    // std::bad_alloc empties the list and shows a message, a runtime_error keeps the rows and goes
    // to the log.
    std::atomic<bool> fail_text{false};
    std::atomic<bool> hold{false};   // search threads wait in their first text until released
    std::atomic<int> gui_text_ms{0};   // each text read on the window's thread takes this long
    // Counted before the wait for `hold`, so a value above zero tells a test that a search thread
    // is inside its first text even while it is still held there.
    std::atomic<int> texts_built_off_gui{0};
    // Runs before and after each test. The counter goes back to zero too, so that a count above
    // zero speaks of the running test's own threads.
    void reset()
    {
        // Assigning to a std::atomic returns the plain value, so the chain stores false in each of
        // the four flags without reading any of them back.
        oom_plain = oom_text = fail_text = hold = false;
        texts_built_off_gui = 0;
        gui_text_ms = 0;
    }
};
// One object for the whole program: the wrappers made in CardTab::settings() read it on the
// window's thread and on search threads while a test changes it, which is why its members are
// atomic.
Faults faults;

// What a test may vary on a CardTab. Tests name just the members they need, and those names must
// follow the order of declaration. A `thumb` of -1 means no picture column. `cold_seconds` is the
// assumed cost of building one record's search text, so 1.0 pushes even a letter search over six
// records onto a thread.
struct Options {
    QString label = QStringLiteral("客户");
    bool region = false;
    bool check_column = true;
    int thumb = -1;
    double cold_seconds = 0.00006;
    QString region_table = QStringLiteral("customers");
    // The texts and index of a list this long are made on a worker; the cards here keep the
    // search of steps and threads on every list they use.
    int worker_index_from = 1 << 30;
};

// The page under test. Its hooks do no real work: they note what reached them in `calls` and
// `hovered`, so a test can compare the exact sequence. Records come from load(), or are set in
// `items` directly when the warm-up must stay out of the way.
class CardTab : public BaseCrudTab {
    Q_OBJECT
public:
    // The plain part of a search text joins the six fields in this order with blanks between them;
    // the pinyin part then adds, for name and model, the full reading and the initials.
    // search_texts_are_built_once_per_record spells out the result, so a change of order here
    // changes the expected strings there.
    static inline const RecordSearch<Card> SEARCH{
        .SEARCH_FIELDS = {&Card::name, &Card::model, &Card::phone, &Card::province, &Card::city, &Card::address},
        .PINYIN_FIELDS = {&Card::name, &Card::model}};

    // Static because it runs before the object exists: its result is the argument of the base
    // class constructor.
    static CrudTabSettings settings(const Options& o)
    {
        CrudTabSettings s;
        s.ITEM_LABEL = o.label;
        s.EMPTY_HINT = QStringLiteral("还没有客户，点「添加客户」开始");
        s.NO_MATCH_HINT = QStringLiteral("没有找到匹配的客户");
        s.SEARCH_PLACEHOLDER = QStringLiteral("搜索名称、联系人、电话、拼音…");
        // The check column, when wanted, comes first and moves the others by one: the name is
        // column 1 with it and column 0 without it. With it the table has seven columns, 0 to 6,
        // and so a `thumb` of 7 lies one past the end.
        if (o.check_column)
            s.COLUMNS << Column{.header = QString(), .role = ROLE_CHECK, .width = 44};
        s.COLUMNS << Column{.header = "名称", .getter = by<Card>(&Card::name), .width = 220}
                  << Column{.header = "型号", .getter = by<Card>(&Card::model), .width = 110}
                  << Column{.header = "电话", .getter = by<Card>(&Card::phone), .width = 120}
                  << Column{.header = "省份", .getter = by<Card>(&Card::province), .width = 90}
                  << Column{.header = "城市", .getter = by<Card>(&Card::city), .width = 90}
                  << Column{.header = "地址", .getter = by<Card>(&Card::address), .resize = QHeaderView::Stretch};
        s.THUMB_COLUMN = o.thumb;
        s.REGION_FILTER = o.region;
        s.REGION_TABLE = o.region ? o.region_table : QString();
        s.COLD_ITEM_SECONDS = o.cold_seconds;
        s.WORKER_INDEX_FROM = o.worker_index_from;
        RecordAccess a = RecordAccess::of(SEARCH);
        // The capture copies the original function before the assignment replaces it. Calling
        // a.plain_text_of from inside the lambda instead would make the wrapper call itself.
        a.plain_text_of = [plain = a.plain_text_of](const RowObject& r) {
            if (faults.oom_plain)
                throw std::bad_alloc();
            return plain(r);
        };
        // The order of the steps counts: the thread is noted, then held, and only then do the
        // faults strike. `hold` is looked at off the window's thread only, since the window's
        // thread is the one that releases it and would otherwise wait for itself.
        a.search_text_of = [text = a.search_text_of](const RowObject& r) {
            if (QThread::currentThread() != qApp->thread()) {
                ++faults.texts_built_off_gui;
                while (faults.hold)
                    QThread::msleep(1);
            } else if (faults.gui_text_ms > 0) {
                QThread::msleep(faults.gui_text_ms);   // a record that is slow to search
            }
            if (faults.oom_text)
                throw std::bad_alloc();
            if (faults.fail_text)
                throw std::runtime_error("broken record");
            return text(r);
        };
        s.RECORDS = a;
        return s;
    }

    // build() is called here and not left to the base constructor: while the base is being
    // constructed, virtual calls do not reach CardTab, so the toolbar, batch and column hooks
    // below would be missed.
    explicit CardTab(const Options& o = Options()) : BaseCrudTab(settings(o))
    {
        build();
        resize(1100, 640);
    }

    // Loads records as the real pages do: new objects, the current search, the warm-up.
    void load(const QList<Card>& cards)
    {
        items = make_rows(cards);
        // Takes the list before the region choice narrows it. When the chosen province no longer
        // occurs in the new records, the page falls back to all provinces, as
        // region_choices_survive_while_their_values_occur checks.
        _set_search_result(items);
        start_search_warmup();
    }
    // `row` counts the rows as shown, after search and sorting, and not the positions in `items`.
    // The pointer is borrowed from the record and lasts as long as the record does.
    Card* card(int row) const { return model->item_at(row).as<Card>(); }
    // Names in the order of the rows, so a comparison with it checks the order as well as the
    // hits.
    QStringList shown() const
    {
        QStringList out;
        for (const RowObject& r : model->items())
            out << r.as<Card>()->name;
        return out;
    }
    // Goes through all of `items`, shown or not, and only asks whether a text is there. Reading
    // the text itself could build it and spoil the count.
    int cached() const
    {
        int n = 0;
        for (const RowObject& r : items)
            n += search_cache_of(r).has_text();
        return n;
    }
    // Runs the request for `text` now, as the end of the typing pause does.
    void search(const QString& text)
    {
        // A changed text starts the typing pause, and the timer is stopped below so that the same
        // search does not run a second time later. The timer may still be null: it is made with
        // the first change of text, and setting an empty box to "" is no change. After the call
        // the result may still be on its way, with `_search_thread` set.
        search_input->setText(text);
        if (search_timer)
            search_timer->stop();
        _do_search();
    }

    // The hooks that ran, in order. Both delete buttons leave the same "delete", and a double
    // click leaves its row and column.
    QStringList calls;
    // The record and the column of each hover. When the pointer leaves the table the page reports
    // an empty object and -1, kept here as {nullptr, -1}.
    QList<std::pair<Card*, int>> hovered;
    // Handed to the page through extra_icon_entries(), by button text. An entry replaces the icon
    // the page would choose, and std::nullopt tells it to leave that button's icon alone.
    QHash<QString, std::optional<IconEntry>> extra_specs;
    QPushButton* own_button = nullptr;
    QPushButton* plain_button = nullptr;

    using BaseCrudTab::add_item;

protected:
    // Only notes the call and leaves `items` as they are; the region recognition tests therefore
    // read the outcome from the database and not from the table.
    void reload_items() override { calls << "reload"; }
    void add_item() override { calls << "add"; }
    void edit_item() override { calls << "edit"; }
    void delete_item() override { calls << "delete"; }
    void import_items() override { calls << "import"; }
    void export_items() override { calls << "export"; }
    void configure_columns(CrudTableView* view) override
    {
        apply_column_sizes(view, config().COLUMNS);
    }
    void extend_toolbar(QHBoxLayout* toolbar) override
    {
        // Made without an icon: it gets one only when a test names its text in `extra_specs`.
        own_button = new QPushButton(QStringLiteral("刷新图片"));
        toolbar->addWidget(own_button);
    }
    void extend_batch_operations(QHBoxLayout* batch) override
    {
        plain_button = new QPushButton(QStringLiteral("批量改价"));
        // An icon in a colour of its own on a button whose text stands in no icon table.
        // refresh_icons() must leave it as it is.
        plain_button->setIcon(make_icon(QStringLiteral("pencil"), 18, QStringLiteral("#123456")));
        batch->addWidget(plain_button);
    }
    void on_cell_hovered(const RowObject& obj, int column) override { hovered << std::pair{obj.as<Card>(), column}; }
    void on_table_double_clicked(int row, int column) override
    {
        calls << QStringLiteral("double %1,%2").arg(row).arg(column);
    }
    QHash<QString, std::optional<IconEntry>> extra_icon_entries() const override { return extra_specs; }
};

// A page that fills no hook.
class BareTab : public BaseCrudTab {
public:
    // Built with default settings unless told otherwise, so the page speaks of 记录 instead of 客户.
    // The lines below make the hooks callable from a test, which then meets their base versions
    // directly.
    explicit BareTab(CrudTabSettings s = CrudTabSettings()) : BaseCrudTab(std::move(s)) { build(); }
    using BaseCrudTab::add_item;
    using BaseCrudTab::delete_item;
    using BaseCrudTab::edit_item;
    using BaseCrudTab::export_items;
    using BaseCrudTab::extra_icon_entries;
    using BaseCrudTab::import_items;
    using BaseCrudTab::reload_items;
    using BaseCrudTab::thumb_for;
};

// A page whose build step has not run.
class Unbuilt : public BaseCrudTab {
public:
    Unbuilt() : BaseCrudTab(CrudTabSettings()) {}
};

// Made-up customers and goods.
QList<Card> fixture()
{
    // Tests rely on these positions and on the digits that nearly collide. A search for "5" must
    // find 文三路5号 but not 15号, 25mm or 0571, and "6688" must find 023-6688 but not 0571-88886666.
    // Changing a number or the order here changes expected results further down.
    return {
        {"客户00001号公司", "MDL00123", "13800001111", "浙江省", "杭州市", "杭州市西湖区文三路5号"},
        {"重庆宏发五金有限公司", "HF-304", "023-6688", "重庆市", "重庆市", "重庆市渝中区解放路15号"},
        {"压力表", "YL-1.6", "", "", "", ""},
        {"1寸304外径25mm(0.3超厚）20米", "GG-20", "", "", "", ""},
        {"4分20米水管", "SG-4F", "", "", "", ""},
        {"长城建材商行", "", "0571-88886666", "浙江省", "宁波市", "宁波市江北区"},
    };
}

// `n` customers named 客户00000号公司, 客户00001号公司, ...
QList<Card> numbered(int n)
{
    // Numbers are padded to five digits, so 7 gives 客户00007号公司 and MDL00007. "kh", "kehu" and
    // "mdl" therefore match every record, while a full number such as 00042 picks out one.
    QList<Card> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out.append(Card{QStringLiteral("客户%1号公司").arg(i, 5, 10, QLatin1Char('0')),
                        QStringLiteral("MDL%1").arg(i, 5, 10, QLatin1Char('0'))});
    return out;
}

// The odd rows are on purpose. 丙 carries a wide blank before its province and a plain one after
// it, and must count as 浙江省. 戊 has a city but no province, and 己 has neither, so two records are
// unclassified.
QList<Card> regional()
{
    return {
        {"甲", "", "", "浙江省", "杭州市", ""},
        {"乙", "", "", "浙江省", "宁波市", ""},
        {"丙", "", "", QStringLiteral("\u3000浙江省 "), "杭州市", ""},
        {"丁", "", "", "江苏省", "苏州市", ""},
        {"戊", "", "", "", "杭州市", ""},
        {"己", "", "", "", "", ""},
    };
}

QStringList combo_texts(const QComboBox* c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// Reads the newest toast and takes the last of its labels that has any text, passing over empty
// ones. Without a toast the result is an empty string, so a comparison with an expected message
// fails instead of crashing.
QString last_toast_text()
{
    const QList<Toast*> live = Toast::live();
    if (live.isEmpty())
        return QString();
    QString text;
    for (QLabel* l : live.last()->findChildren<QLabel*>())
        if (!l->text().isEmpty())
            text = l->text();
    return text;
}

// The first button with exactly this text, or nullptr when the page has none.
QPushButton* button(QWidget* page, const QString& text)
{
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

}  // namespace

// Qt Test runs each private slot as a test, once for each row of its _data slot if it has one.
// Each test makes its own pages; what they share is `faults`, the toasts and the database in
// `data_folder`, which is why the database tests begin by emptying the customers table.
class TestBaseCrudTab : public QObject {
    Q_OBJECT
    QString data_folder;

    // Shows `page` with the fixture's records, once its index is made.
    static void show_indexed(CardTab& page)
    {
        // A failed check in here returns from this helper only, not from the test that called it.
        // Callers must look at QTest::currentTestFailed() before they go on.
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.load(fixture());
        // The index is not ready when load() returns, so the event loop is run until it is.
        QTRY_VERIFY(page._index.ready());
    }

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        data_folder = vnk_test::make_data_folder();   // the pages' shared database lives here
        qApp->setStyleSheet(get_global_qss("light", 10));
    }
    void init() { faults.reset(); }
    // The pages and prompts of a test are locals and already gone by now. Toasts can outlive their
    // page, and one left over would be read by last_toast_text() in the next test.
    void cleanup()
    {
        faults.reset();
        vnk_test::drop_toasts();
    }

    // ---- the skeleton ----

    void a_new_page_shows_its_bars()
    {
        CardTab page;
        QCOMPARE(page.total_label->text(), QString("总客户数：0"));
        QCOMPARE(page.filtered_label->text(), QString("筛选结果：0"));
        QCOMPARE(page.selected_label->text(), QString("已选择：0"));
        QVERIFY(button(&page, "添加客户"));
        QCOMPARE(page.search_input->placeholderText(), QString("搜索名称、联系人、电话、拼音…"));
        QCOMPARE(page.search_input->toolTip(), QString("可以只输名称里的几段，不用连成一句：\n"
                                                       "「1寸20米」和「1寸 20米」效果一样\n"
                                                       "字母还能搜拼音首字母（yl → 压力表）"));
        QVERIFY(!page.batch_delete_button->isEnabled());
        QVERIFY(!page.edit_button->isEnabled());
        QVERIFY(!page.delete_button->isEnabled());
        QVERIFY(page.select_all_button->isCheckable());
        QCOMPARE(page.select_all_button->text(), QString("全选"));
        QVERIFY(!page.province_combo);
        // Both timers are made on first need: search_timer with the first change of text,
        // _warm_timer with the first warm-up that has records. Code that stops them must allow for
        // null.
        QVERIFY(!page.search_timer);
        QVERIFY(!page._warm_timer);
        QCOMPARE(page.table->verticalHeader()->defaultSectionSize(), 38);
        QVERIFY(!page.table->verticalHeader()->isVisible());
        QCOMPARE(page.table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(page.table->isSortingEnabled());
        QCOMPARE(page.model->sort_column(), -1);   // no column sorted before a header click
        QVERIFY(page.own_button);

        BareTab bare;
        QVERIFY(button(&bare, "添加记录"));
        QCOMPARE(bare.total_label->text(), QString("总记录数：0"));
    }

    void toolbar_and_batch_buttons_reach_the_hooks()
    {
        CardTab page;
        page.load(fixture());
        button(&page, "添加客户")->click();
        button(&page, "导入")->click();
        button(&page, "导出")->click();
        // click() on a disabled button does nothing. One checked row is just what all three
        // buttons accept: deleting needs at least one, editing exactly one. The two delete buttons
        // lead to the same hook, hence "delete" twice in the list.
        page.model->set_checked(0, true);
        page.edit_button->click();
        page.delete_button->click();
        page.batch_delete_button->click();
        QCOMPARE(page.calls, (QStringList{"add", "import", "export", "edit", "delete", "delete"}));
    }

    void unfilled_record_hooks_fail_without_a_message()
    {
        BareTab page;
        // Called directly, an unfilled hook throws to its caller. The same hook reached by a
        // button click further down must be stopped inside the page, because an exception must not
        // pass through Qt's event handling.
        QVERIFY_THROWS_EXCEPTION(NotImplementedError, page.add_item());
        QVERIFY_THROWS_EXCEPTION(NotImplementedError, page.edit_item());
        QVERIFY_THROWS_EXCEPTION(NotImplementedError, page.delete_item());
        QVERIFY_THROWS_EXCEPTION(NotImplementedError, page.import_items());
        QVERIFY_THROWS_EXCEPTION(NotImplementedError, page.export_items());
        QVERIFY_THROWS_EXCEPTION(NotImplementedError, page.reload_items());
        const auto [pixmap, path] = page.thumb_for(RowObject());
        QVERIFY(pixmap.isNull());
        QVERIFY(path.isEmpty());
        QVERIFY(page.extra_icon_entries().isEmpty());
        // A click on a button without its hook is contained (and logged): the page lives on.
        vnk_test::ExpectedWarnings contained({"unhandled error in BaseCrudTab::add_item"});
        button(&page, "添加记录")->click();
        QCOMPARE(contained.count("not implemented"), 1);
        QVERIFY(page.isEnabled());
        // Before the page is built, the refreshes do nothing.
        Unbuilt unbuilt;
        unbuilt.update_table();
        unbuilt._update_empty_hint();
        QVERIFY(!unbuilt.model);
    }

    // The check delegate goes to column 0 even when no column has the check role, unless the
    // picture column is set to 0, which then takes its place. A picture column beyond the last one
    // puts no delegate anywhere.
    void delegates_go_where_the_columns_say_data()
    {
        QTest::addColumn<bool>("check_column");
        QTest::addColumn<int>("thumb");
        QTest::addColumn<int>("check_at");
        QTest::addColumn<int>("thumb_at");   // -1: none anywhere
        QTest::newRow("defaults") << true << -1 << 0 << -1;
        QTest::newRow("thumb on the name column") << true << 1 << 0 << 1;
        QTest::newRow("thumb one past the end") << true << 7 << 0 << -1;
        QTest::newRow("no check column") << false << -1 << 0 << -1;
        QTest::newRow("thumb on column 0") << false << 0 << -1 << 0;
    }
    void delegates_go_where_the_columns_say()
    {
        QFETCH(bool, check_column);
        QFETCH(int, thumb);
        QFETCH(int, check_at);
        QFETCH(int, thumb_at);
        CardTab page({.check_column = check_column, .thumb = thumb});
        // Looks at every column and not just the expected one, so a delegate set in a second place
        // is found too. An expected position of -1 equals no column and thus means none at all. A
        // column without its own delegate gives nullptr, which the casts pass through.
        for (int c = 0; c < page.model->columnCount(); ++c) {
            QAbstractItemDelegate* d = page.table->itemDelegateForColumn(c);
            QCOMPARE(qobject_cast<CheckDelegate*>(d) != nullptr, c == check_at);
            QCOMPARE(qobject_cast<ThumbDelegate*>(d) != nullptr, c == thumb_at);
        }
    }

    void the_empty_hint_says_why_the_table_is_empty()
    {
        CardTab page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.update_table();
        // isHidden() tells the hint's own state, whether or not its parents are on screen, so it
        // also holds for pages that were not shown.
        QVERIFY(!page._empty_hint->isHidden());
        QCOMPARE(page._empty_hint->text(), QString("还没有客户，点「添加客户」开始"));
        // The hint covers the table's viewport completely. It has to let mouse events through, or
        // it would keep them from the table beneath.
        QCOMPARE(page._empty_hint->geometry(), page.table->viewport()->rect());
        QVERIFY(page._empty_hint->testAttribute(Qt::WA_TransparentForMouseEvents));
        page.load(fixture());
        QVERIFY(page._empty_hint->isHidden());
        page.search("找不到的东西");
        QVERIFY(!page._empty_hint->isHidden());
        QCOMPARE(page._empty_hint->text(), QString("没有找到匹配的客户"));
        page.resize(900, 500);
        QCoreApplication::processEvents();
        QCOMPARE(page._empty_hint->geometry(), page.table->viewport()->rect());
    }

    void hover_and_double_click_reach_the_hooks()
    {
        CardTab page;
        page.load(fixture());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QWidget* vp = page.table->viewport();
        // Column 2 is the model, as the check column comes first. One move onto a cell must give
        // exactly one call.
        QTest::mouseMove(vp, page.table->visualRect(page.model->index(1, 2)).center());
        QCOMPARE(page.hovered.size(), 1);
        QCOMPARE(page.hovered[0].first, page.card(1));
        QCOMPARE(page.hovered[0].second, 2);
        // The leave event is sent by hand, since the simulated pointer stays where it is. The page
        // must answer it with an empty record, so that whatever the hover showed can be taken
        // away.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(page.table, &leave);
        QCOMPARE(page.hovered.last(), (std::pair<Card*, int>{nullptr, -1}));
        const QRect last = page.table->visualRect(page.model->index(page.model->rowCount() - 1, 1));
        auto double_click = [vp](QPoint at) {
            QTest::mouseClick(vp, Qt::LeftButton, {}, at);
            QTest::mouseDClick(vp, Qt::LeftButton, {}, at);
        };
        // Thirty pixels below the last row lies inside the table but on no cell, so the hook must
        // stay silent. The double click on row 2, column 3 then shows that the same gesture does
        // reach it on a cell.
        double_click(QPoint(last.center().x(), last.bottom() + 30));
        QVERIFY(page.calls.isEmpty());
        double_click(page.table->visualRect(page.model->index(2, 3)).center());
        QCOMPARE(page.calls, QStringList{"double 2,3"});
    }

    void icons_are_redrawn_by_button_text()
    {
        CardTab page;
        page.extra_specs.insert("导入", IconEntry{"refresh", 18});
        page.extra_specs.insert("刷新图片", IconEntry{"photo", 18});
        page.extra_specs.insert("编辑", std::nullopt);   // the page keeps this one as it is
        // The cache key tells whether two icons share their data. It stays the same only if
        // refresh_icons() did not set a new icon on this button.
        const qint64 own_before = page.plain_button->icon().cacheKey();
        // Emptied first, so that an icon drawn by mistake would show: with std::nullopt for 编辑 the
        // button must still have none after the refresh.
        page.edit_button->setIcon(QIcon());
        page.refresh_icons();
        QCOMPARE(button(&page, "导入")->icon().cacheKey(), make_icon("refresh", 18).cacheKey());
        QCOMPARE(page.own_button->icon().cacheKey(), make_icon("photo", 18).cacheKey());
        QCOMPARE(button(&page, "添加客户")->icon().cacheKey(), make_icon("plus", 18, theme_color("btn_primary_text")).cacheKey());
        QCOMPARE(page.delete_button->icon().cacheKey(), make_icon("trash", 18, theme_color("danger")).cacheKey());
        QVERIFY(page.edit_button->icon().isNull());
        QCOMPARE(page.plain_button->icon().cacheKey(), own_before);
    }

    // ---- selection and counts ----

    void batch_buttons_follow_the_checked_rows_data()
    {
        // The rules behind the rows: both delete buttons need at least one checked row, the edit
        // button exactly one, and the select-all button turns to 取消全选 only when each row is
        // checked, also when that was done one by one.
        QTest::addColumn<QList<int>>("checked");
        QTest::addColumn<bool>("batch");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<QString>("select_all");
        QTest::newRow("none") << QList<int>{} << false << false << "全选";
        QTest::newRow("one") << QList<int>{2} << true << true << "全选";
        QTest::newRow("two") << QList<int>{0, 4} << true << false << "全选";
        QTest::newRow("all by hand") << QList<int>{0, 1, 2, 3, 4, 5} << true << false << "取消全选";
    }
    void batch_buttons_follow_the_checked_rows()
    {
        QFETCH(QList<int>, checked);
        QFETCH(bool, batch);
        QFETCH(bool, edit);
        QFETCH(QString, select_all);
        CardTab page;
        page.load(fixture());
        for (int r : checked)
            page.model->set_checked(r, true);
        QCOMPARE(page.selected_label->text(), QString("已选择：%1").arg(checked.size()));
        QCOMPARE(page.batch_delete_button->isEnabled(), batch);
        QCOMPARE(page.delete_button->isEnabled(), batch);
        QCOMPARE(page.edit_button->isEnabled(), edit);
        QCOMPARE(page.select_all_button->text(), select_all);
        QCOMPARE(page.select_all_button->isChecked(), select_all == "取消全选");
        QCOMPARE(page.get_selected_rows(), checked);
    }

    void select_all_toggles_every_row()
    {
        CardTab page;
        // A checkable button switches itself on when clicked. With no rows to check the page has
        // to switch it off again, or it would claim that everything is selected.
        page.select_all_button->click();   // empty table: nothing, the button stays off
        QVERIFY(!page.select_all_button->isChecked());
        QCOMPARE(page.select_all_button->text(), QString("全选"));
        page.load(fixture());
        page.model->set_checked(1, true);
        // With only some rows checked a click completes the selection, from 1 to 6, and does not
        // clear it.
        page.select_all_button->click();
        QCOMPARE(page.model->checked_count(), 6);
        QCOMPARE(page.select_all_button->text(), QString("取消全选"));
        QCOMPARE(page.selected_label->text(), QString("已选择：6"));
        // Taking one mark away returns the button to 全选. The next click therefore checks all rows
        // again, and only the one after it clears them.
        page.model->set_checked(3, false);
        QCOMPARE(page.select_all_button->text(), QString("全选"));
        page.select_all_button->click();
        page.select_all_button->click();
        QCOMPARE(page.model->checked_count(), 0);
        QCOMPARE(page.select_all_button->text(), QString("全选"));
        QVERIFY(!page.select_all_button->isChecked());
    }

    void selected_records_follow_a_sort()
    {
        CardTab page;
        page.load(fixture());
        page.model->set_checked(0, true);   // 客户00001号公司
        page.model->set_checked(2, true);   // 压力表
        // Marks belong to the records and not to the row numbers. MDL00123 moves from row 0 to row
        // 3 and YL-1.6 from row 2 to row 5, so the selected rows must read 3 and 5 afterwards.
        page.table->sortByColumn(2, Qt::AscendingOrder);   // by model: "", GG-20, HF-304, MDL00123, SG-4F, YL-1.6
        const auto picked = page.selected_records<Card>();
        QCOMPARE(picked.size(), 2);
        QCOMPARE(picked[0]->name, QString("客户00001号公司"));
        QCOMPARE(picked[1]->name, QString("压力表"));
        QCOMPARE(page.get_selected_rows(), (QList<int>{3, 5}));
    }

    void clearing_and_removing_keep_the_counts_true()
    {
        CardTab page;
        page.load(fixture());
        // The highlighted row and the check marks are two separate things; clear_selection() has
        // to deal with the first even when there are none of the second.
        page.table->selectRow(1);
        page.clear_selection();   // nothing checked: counts stay, the highlighted row goes
        QCOMPARE(page.selected_label->text(), QString("已选择：0"));
        QVERIFY(page.table->selectionModel()->selectedRows().isEmpty());
        page.model->set_checked(1, true);
        page.model->set_checked(2, true);
        // A checked row removed by the page: the count and the buttons follow at once.
        QVERIFY(page.model->remove_item(page.model->item_at(1)));
        // Of rows 1 and 2, both checked, the first was removed. The other moves up and keeps its
        // mark, which leaves one selected record and so turns the edit button on.
        QCOMPARE(page.selected_label->text(), QString("已选择：1"));
        QVERIFY(page.edit_button->isEnabled());
        page.clear_selection();
        QCOMPARE(page.selected_label->text(), QString("已选择：0"));
        QVERIFY(!page.delete_button->isEnabled());
    }

    void a_search_drops_the_marks_and_counts_what_it_shows()
    {
        CardTab page;
        page.load(fixture());
        page.select_all_button->click();
        page.search("20米");
        // The total counts the records of the page and the second label the rows shown. The marks
        // go even from the two records that are still shown.
        QCOMPARE(page.total_label->text(), QString("总客户数：6"));
        QCOMPARE(page.filtered_label->text(), QString("筛选结果：2"));
        QCOMPARE(page.selected_label->text(), QString("已选择：0"));
        QCOMPARE(page.select_all_button->text(), QString("全选"));
    }

    // ---- search ----

    void search_finds_names_codes_and_pinyin_data()
    {
        // Expected names stand in the order of fixture(), since a search keeps the order of the
        // records. Queries are cut into pieces that must all be found: 1寸20米 needs 1寸 as well as
        // 20米, so 4分20米水管 is left out although 20米 alone finds it.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        const QString kh = "客户00001号公司", hf = "重庆宏发五金有限公司", yl = "压力表",
                      inch = "1寸304外径25mm(0.3超厚）20米", pipe = "4分20米水管", cc = "长城建材商行";
        QTest::newRow("empty box") << "" << QStringList{kh, hf, yl, inch, pipe, cc};
        QTest::newRow("punctuation only") << "，。 " << QStringList{kh, hf, yl, inch, pipe, cc};
        QTest::newRow("initials then number") << "kh00001" << QStringList{kh};
        QTest::newRow("full pinyin") << "kehu" << QStringList{kh};
        QTest::newRow("initials") << "yl" << QStringList{yl};
        QTest::newRow("pinyin in word context") << "chongqing hongfa" << QStringList{hf};
        QTest::newRow("heteronym by word") << "changcheng" << QStringList{cc};
        QTest::newRow("code any case") << "mdl00123" << QStringList{kh};
        QTest::newRow("pieces of a name") << "1寸20米" << QStringList{inch};
        QTest::newRow("pieces with blanks") << "1寸 20米" << QStringList{inch};
        QTest::newRow("shared piece") << "20米" << QStringList{inch, pipe};
        // Among the addresses and sizes only 文三路5号 has a 5 by itself. The digit also occurs in
        // 15号, 25mm and 0571, where it is part of a longer number and must not match.
        QTest::newRow("short number stands alone") << "5" << QStringList{kh};
        QTest::newRow("two digits not inside a longer number") << "20" << QStringList{inch, pipe};
        QTest::newRow("chinese and letters") << "水管 sg" << QStringList{pipe};
        QTest::newRow("phone digits") << "6688" << QStringList{hf};
        QTest::newRow("city in the address") << "宁波" << QStringList{cc};
        QTest::newRow("nothing") << "xyzq" << QStringList{};
    }
    void search_finds_names_codes_and_pinyin()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        CardTab page;
        page.load(fixture());
        page.search(query);
        // Six cold records are estimated at 6 × 0.00006 = 0.00036 seconds, so even the letter
        // queries run on the window's thread and the rows can be read at once.
        QVERIFY(!page._search_thread);
        QCOMPARE(page.shown(), found);
        QCOMPARE(page.filtered_label->text(), QString("筛选结果：%1").arg(found.size()));
    }

    void search_texts_are_built_once_per_record()
    {
        CardTab page;
        page.load({{"客户00001号公司", "MDL00123"}, {"", "", "13900000000"}, {"", "", "", "", "", "宁波 "}});
        // The plain part is 10 characters of name, a blank, 8 of model and the 4 blanks of the
        // empty fields: 10 + 1 + 8 + 4 = 23. After one more blank come the readings, for the name
        // in full and as initials and then for the model, which reads the same both ways.
        const SearchTextRef t = page.search_text_of(page.items[0]);
        QCOMPARE(t->text(), QString("客户00001号公司 mdl00123     kehu00001haogongsi kh00001hgs mdl00123 mdl00123"));
        QCOMPARE(t->plain_len(), 23);   // name, model and four empty fields with their blanks
        QCOMPARE(CardTab::SEARCH.plain_text_of(*page.items[0].as<Card>()), QString("客户00001号公司 mdl00123    "));
        // Without a pinyin value the search text is the plain text.
        QCOMPARE(page.search_text_of(page.items[1])->text(), QString("  13900000000   "));
        // Two blanks, eleven digits and three blanks make 16. The blanks of empty fields are kept.
        QCOMPARE(page.search_text_of(page.items[1])->plain_len(), 16);
        // A second call returns the first text, even after the object changed.
        page.items[0].as<Card>()->name = "别的名字";
        // The same pointer, not just an equal text. Changing a record in place leaves its old text
        // in use, so an edit has to put a new record object into the list.
        QCOMPARE(page.search_text_of(page.items[0]).get(), t.get());
        // The plain part ends where the plain text ends, in code points.
        const Card wide{QString::fromUcs4(U"\U00020000\u0130"), "X"};
        // U+20000 takes two UTF-16 units but is one code point, and the full lower-case form of
        // U+0130 is two code points. A length counted in units, or taken from the text before
        // folding, would put the end of the plain part in the wrong place.
        const SearchTextRef w = CardTab::SEARCH.search_text_of(wide);
        QCOMPARE(w->plain_len(), cp_length(CardTab::SEARCH.plain_text_of(wide)));
        QVERIFY(w->text().startsWith(CardTab::SEARCH.plain_text_of(wide)));
    }

    // A pinyin field marked as a person's name reads its first character as a surname; every
    // other field keeps the everyday reading. Full-width forms are folded in both parts.
    void person_name_fields_read_surnames()
    {
        // The pinyin part follows the order of PINYIN_FIELDS and not that of SEARCH_FIELDS, so the
        // model's reading comes first. 曾 is read ceng in 曾经 and zeng as a surname, both in the
        // same text.
        static const RecordSearch<Card> search{.SEARCH_FIELDS = {&Card::name, &Card::model},
                                               .PINYIN_FIELDS = {&Card::model, person_name(&Card::name)}};
        const Card card{"曾伟", QStringLiteral("曾经单县ＡＢ")};
        QCOMPARE(search.search_text_of(card)->text(),
                 QString("曾伟 曾经单县ab cengjingshanxianab cjsxab zengwei zw"));
    }

    void a_query_without_letters_stays_on_the_gui_thread_and_builds_nothing()
    {
        CardTab page({.cold_seconds = 1.0});   // any letter search over cold records would leave
        // Set directly and not through load(), which would start the warm-up: it builds search
        // texts by itself, and cached() could no longer show that the query built none.
        page.items = make_rows(numbered(300));
        page._set_search_result(page.items);
        page.search("客户 00007");
        QVERIFY(!page._search_thread);
        QCOMPARE(page.shown(), QStringList{"客户00007号公司"});
        QCOMPARE(page.cached(), 0);
    }

    void letter_searches_leave_the_gui_thread_when_costly_data()
    {
        // With 0.00006 seconds for each cold record, 1333 records are estimated at 0.07998 seconds
        // and 1334 at 0.08004, so these two rows hold the limit between them. Warm records cost
        // nothing in the estimate, which keeps 5000 of them on the window's thread.
        QTest::addColumn<int>("records");
        QTest::addColumn<bool>("warm");
        QTest::addColumn<bool>("threaded");
        QTest::newRow("1333 cold") << 1333 << false << false;
        QTest::newRow("1334 cold") << 1334 << false << true;
        QTest::newRow("5000 warm") << 5000 << true << false;
    }
    void letter_searches_leave_the_gui_thread_when_costly()
    {
        QFETCH(int, records);
        QFETCH(bool, warm);
        QFETCH(bool, threaded);
        CardTab page;
        page.items = make_rows(numbered(records));
        page._set_search_result(page.items);
        if (warm)
            for (const RowObject& r : page.items)
                page.search_text_of(r);
        page.search("kh");
        QCOMPARE(bool(page._search_thread), threaded);
        if (threaded) {
            QCOMPARE(page.filtered_label->text(), QString("搜索中…"));
            // The query matches each record, so the row count is the same before and after; the
            // label is what tells a running search from a finished one.
            QCOMPARE(page.model->rowCount(), records);   // the rows stay until the result comes
            QTRY_VERIFY(!page._search_thread);
        }
        QCOMPARE(page.model->rowCount(), records);
        QCOMPARE(page.filtered_label->text(), QString("筛选结果：%1").arg(records));
        QCOMPARE(page.running_search_threads(), 0);
    }

    void the_cost_estimate_samples_the_cache()
    {
        CardTab page;
        const RowList rows = make_rows(numbered(3000));
        // A step of 30 over 3000 records takes 100 samples. Each second one falls on a multiple of
        // 60 and is warm, so half of the sample is cold and the estimate becomes 3000 × 0.5 ×
        // 0.00006 = 0.09 seconds.
        for (int i = 0; i < 3000; i += 60)   // every other sampled record (step 30) is warm
            page.search_text_of(rows[i]);
        QCOMPARE(page._estimate_soft_cost(rows), 3000 * 0.5 * 0.00006);
        // An empty list must give 0 without dividing by the size of an empty sample.
        QCOMPARE(page._estimate_soft_cost(RowList()), 0.0);
        for (const RowObject& r : rows)
            page.search_text_of(r);
        QCOMPARE(page._estimate_soft_cost(rows), 0.0);
    }

    void a_stale_result_is_dropped()
    {
        CardTab page({.cold_seconds = 1.0});
        page.items = make_rows(numbered(300));
        page._set_search_result(page.items);
        page.search("kehu");
        QPointer<SearchThread> old = page._search_thread.data();
        QVERIFY(old);
        // The old thread finishes and posts its result, but a newer search runs before the
        // result is delivered.
        QVERIFY(old->wait(30000));
        page.search("客户00042");
        QCoreApplication::processEvents();
        QCOMPARE(page.shown(), QStringList{"客户00042号公司"});
        QCOMPARE(page.filtered_label->text(), QString("筛选结果：1"));
        // The same holds for a result handed in directly under an old number.
        page._on_search_done(page._search_version - 1, page.items, SearchThread::Found);
        QCOMPARE(page.shown(), QStringList{"客户00042号公司"});
    }

    void a_newer_search_stops_the_running_thread()
    {
        CardTab page({.cold_seconds = 1.0});
        page.items = make_rows(numbered(2000));
        page._set_search_result(page.items);
        // Set before the search, so that the thread stops in its first text however fast the
        // machine is.
        faults.hold = true;
        page.search("kehu");
        QPointer<SearchThread> first = page._search_thread.data();
        QVERIFY(first);
        // Waiting for the counter makes sure the thread has really begun. The next line then shows
        // that asking it to stop with no time to wait reports failure instead of blocking the
        // window.
        QTRY_VERIFY(faults.texts_built_off_gui > 0);   // it is inside its work now
        QVERIFY(!page.stop_search_threads(0));   // held: it cannot end yet
        faults.hold = false;
        // With -1 the call waits until the thread has ended. The label must then go back from the
        // searching text to the count of the rows still shown, as no result will come to replace
        // it.
        QVERIFY(page.stop_search_threads(-1));
        QVERIFY(!page._search_thread);
        QCOMPARE(page.filtered_label->text(), QString("筛选结果：2000"));
        QCOMPARE(page.running_search_threads(), 0);

        // Emptying the box shows everything and invalidates a running search.
        faults.hold = true;
        page.search("mdl");
        QVERIFY(page._search_thread);
        // The page lets go of the search at once although its thread is still held.
        // running_search_threads() goes on counting such a thread until it has ended, which is
        // what the wait after the release looks for.
        page.search("");
        QVERIFY(!page._search_thread);
        QCOMPARE(page.model->rowCount(), 2000);
        faults.hold = false;
        QTRY_COMPARE(page.running_search_threads(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(page.model->rowCount(), 2000);
    }

    void replacing_searches_and_closing_mid_search_leaves_no_thread()
    {
        // Held by pointer so that the page can be destroyed in the middle of the test, while the
        // list of threads is still there to be looked at.
        auto page = std::make_unique<CardTab>();
        page->items = make_rows(numbered(20000));
        page->_set_search_result(page->items);
        const QStringList queries{"k", "ke", "keh", "kehu", "kh", "mdl", "md", "hgs", "gongsi", "kh0"};
        QList<QPointer<SearchThread>> made;
        // The event loop does not run between these searches, so threads that were replaced may
        // still be working when the page closes. 20000 cold records are estimated at 1.2 seconds,
        // enough to send the first letter searches to a thread.
        for (int round = 0; round < 3; ++round) {
            for (const QString& q : queries) {
                page->search(q);
                if (page->_search_thread)
                    made << page->_search_thread.data();
            }
        }
        QVERIFY(!made.isEmpty());
        page->search("kehu gongsi");
        // Close the page while threads may still run: it interrupts and joins every one (a
        // running QThread destroyed would abort the program here).
        page.reset();
        for (const auto& t : made)
            QVERIFY(t.isNull());
    }

    void a_threaded_result_keeps_the_region_filter()
    {
        CardTab page({.region = true, .cold_seconds = 1.0});
        QList<Card> cards = numbered(200);
        // Half of the 200 records go to each province. All of them match "kehu", so 100 rows
        // remain only if the province is applied to the thread's result as well.
        for (int i = 0; i < cards.size(); ++i)
            cards[i].province = i % 2 ? "江苏省" : "浙江省";
        page.load(cards);
        page.province_combo->setCurrentIndex(page.province_combo->findData("江苏省"));
        QCOMPARE(page.model->rowCount(), 100);
        page.search("kehu");
        QVERIFY(page._search_thread);
        QTRY_VERIFY(!page._search_thread);
        QCOMPARE(page.model->rowCount(), 100);
        for (const RowObject& r : page.filtered_items)
            QCOMPARE(r.as<Card>()->province, QString("江苏省"));
    }

    void running_out_of_memory_empties_the_list_and_says_so_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("first stage") << "plain";
        QTest::newRow("second stage inline") << "inline";
        QTest::newRow("second stage on the thread") << "thread";
    }
    void running_out_of_memory_empties_the_list_and_says_so()
    {
        QFETCH(QString, stage);
        ScriptedPrompt prompt;
        // The estimate chooses the path: six cold records cost 6 seconds at 1.0 each and go to a
        // thread, but 0.00036 seconds at the usual value and stay on the window's thread.
        CardTab page({.cold_seconds = stage == "thread" ? 1.0 : 0.00006});
        page.load(fixture());
        // The warm-up would otherwise meet the fault before the search does, or fill the cache so
        // that the search has no text left to build.
        page._warm_timer->stop();
        (stage == "plain" ? faults.oom_plain : faults.oom_text) = true;
        page.search(stage == "plain" ? "客户" : "kehu");
        // Holds at once for the two stages on the window's thread; for the third it runs the event
        // loop until the thread's result has arrived.
        QTRY_VERIFY(!page._search_thread);
        QCOMPARE(page.model->rowCount(), 0);
        QCOMPARE(page.filtered_label->text(), QString("筛选结果：0"));
        QCOMPARE(page._empty_hint->text(), QString("没有找到匹配的客户"));
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked()[0].kind, QString("message"));
        QCOMPARE(prompt.asked()[0].title, QString("内存不足"));
        QCOMPARE(prompt.asked()[0].icon, Prompt::Icon::Warning);
        QCOMPARE(prompt.asked()[0].text, QString("电脑可用内存不足，这次搜索没能完成。\n"
                                                 "请关闭其他程序（浏览器、微信等）后重试；\n"
                                                 "如果经常出现，建议先做一次数据备份。"));
        // Running out of memory must not leave the page broken: the emptied list is only what was
        // shown, and the next search goes through all records again.
        faults.reset();
        page.search("kehu");
        QTRY_VERIFY(!page._search_thread);
        QCOMPARE(page.shown(), QStringList{"客户00001号公司"});
    }

    void a_thread_that_breaks_keeps_the_rows_and_the_count()
    {
        CardTab page({.cold_seconds = 1.0});
        page.load(fixture());
        page._warm_timer->stop();
        faults.fail_text = true;
        // The exception's own text belongs in the log. On the page nothing is lost: the rows from
        // before the search stay, and the label goes from searching back to their number.
        vnk_test::ExpectedWarnings logged({"search failed: broken record"});
        page.search("kehu");
        QVERIFY(page._search_thread);
        QTRY_VERIFY(!page._search_thread);
        QCOMPARE(page.model->rowCount(), 6);
        QCOMPARE(page.filtered_label->text(), QString("筛选结果：6"));
    }

    void typing_waits_for_a_pause()
    {
        CardTab page;
        page.load(fixture());
        page.search_input->setText("y");
        QVERIFY(page.search_timer);
        QVERIFY(page.search_timer->isSingleShot());
        QCOMPARE(page.search_timer->interval(), 300);
        QVERIFY(page.search_timer->isActive());
        page.search_input->setText("yl");
        // No event loop has run since the text was set, so the pause cannot have ended yet. The
        // timer is a single shot of 300 milliseconds, and QTRY_COMPARE below gives it the time to
        // fire.
        QCOMPARE(page.model->rowCount(), 6);   // nothing searched before the pause ends
        QTRY_COMPARE(page.shown(), QStringList{"压力表"});
        QVERIFY(!page.search_timer->isActive());
    }

    // A shown list searches as soon as the key is on screen and keeps the answer for the pause:
    // the rows change only when the typing pauses, to what a search then finds, and a list
    // changed in between (a record added or edited) is searched anew.
    void a_search_made_while_typing_is_the_pause_answer()
    {
        CardTab page;
        show_indexed(page);
        if (QTest::currentTestFailed())
            return;
        // Keys typed, the search made once they show; the pause comes when the test says.
        const auto type = [&](const QString& keys) {
            // Stopping the timer takes the pause out of play: the list then changes only when the
            // test calls _do_search() itself. The early answer still comes, as it waits for the
            // key to be shown and not for the timer.
            QTest::keyClicks(page.search_input, keys);
            page.search_timer->stop();
            QTRY_VERIFY(page._early_answer.has_value());
        };

        type("y");
        QCOMPARE(page.model->rowCount(), 6);   // nothing shown before the pause
        QTest::keyClick(page.search_input, 'l');
        QVERIFY(!page._early_answer);   // the answer for "y" is gone with the key
        page.search_timer->stop();
        QTRY_VERIFY(page._early_answer.has_value());
        // The answer carries the terms it was made for. The pause uses it up, so none is left
        // after _do_search().
        QCOMPARE(page._early_answer->terms, QStringList{"yl"});
        page._do_search();
        QCOMPARE(page.shown(), QStringList{"压力表"});
        QVERIFY(!page._early_answer);

        // A record added after the answer was made: the pause finds it too.
        QTest::keyClick(page.search_input, Qt::Key_Backspace);
        type("l");
        // Added straight to `items`, behind the finished answer's back. The answer knows only 压力表,
        // so both names appear only if the pause notices that the list has changed.
        page.items.append(make_rows(QList<Card>{{"压力罐", "YL-2", "", "", "", ""}}));
        page._do_search();
        QCOMPARE(page.shown(), (QStringList{"压力表", "压力罐"}));

        // An edit replaces its record: the pause reads the new one.
        QTest::keyClick(page.search_input, Qt::Key_Backspace);
        type("l");
        // Row 0 is 压力表. Its place in `items` is given to a record that does not match "yl", so
        // showing the old answer would bring back a record no longer on the page.
        const qsizetype at = page.items.indexOf(page.model->item_at(0));
        page.items.replace(at, make_rows(QList<Card>{{"水表", "SB-1", "", "", "", ""}}).first());
        page._do_search();
        QCOMPARE(page.shown(), QStringList{"压力罐"});

        // Typed through to the pause by the clock: the same answer as a page that searches
        // only at the pause.
        CardTab unshown;
        unshown.load(fixture());
        QTRY_VERIFY(unshown._index.ready());
        for (const QString text : {"y", "hz", "304 20", "zhongqing"}) {
            // New records and an empty box for each text, so that nothing found for the text
            // before can help. The page that was not shown serves as the measure: search() there
            // runs what the pause runs.
            page.items = make_rows(fixture());
            page._set_search_result(page.items);
            page.search_input->clear();
            QTest::keyClicks(page.search_input, text);
            unshown.search(text);
            QTRY_COMPARE(page.shown(), unshown.shown());
        }
    }

    // On the page: a search slower than a key may wait (here a record added since the index was
    // made, whose text is slow to read) leaves the next keys to the pause, until the pause's
    // search of the list is quick again.
    void a_slow_list_page_is_searched_at_the_pause()
    {
        CardTab page;
        show_indexed(page);
        if (QTest::currentTestFailed())
            return;
        // The index was made from the six records before this one. Its text still has to be read
        // on the window's thread, which is where gui_text_ms slows the search down.
        page.items.append(make_rows(QList<Card>{{"压力罐", "YL-2", "", "", "", ""}}));
        const auto key = [&](char c) {
            QTest::keyClick(page.search_input, c);
            page.search_timer->stop();
            page.search_input->repaint();   // the key shown: a search made early is posted
            QCoreApplication::processEvents();
        };
        // Twenty milliseconds above the longest time a key may wait, so that a single slow text is
        // already too much.
        faults.gui_text_ms = int(EarlySearch::LONGEST_NS / 1'000'000) + 20;
        key('y');
        QVERIFY(page._early_answer);   // made, slowly, and still the pause's answer
        QVERIFY(!page._early->quick());
        page._do_search();
        QVERIFY(page.shown().contains("压力罐"));
        key('l');
        QVERIFY(!page._early_answer);   // left for the pause
        page._do_search();
        QCOMPARE(page.shown(), (QStringList{"压力表", "压力罐"}));

        faults.gui_text_ms = 0;
        // The comma runs the pause's search again at each try, and the macro repeats it until one
        // of them has been quick. Only then may keys be searched early again, which the last lines
        // check.
        QTRY_VERIFY((page._do_search(), page._early->quick()));
        QTest::keyClick(page.search_input, Qt::Key_Backspace);
        page.search_timer->stop();
        QTRY_VERIFY(page._early_answer.has_value());
    }

    // A list whose search took longer than the pause's search may hold a key is searched only
    // when the typing pauses, until a search of it is quick again.
    void a_slow_list_is_searched_at_the_pause_only()
    {
        QLineEdit box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        int runs = 0;
        qint64 cost_ms = 0;
        constexpr qint64 LONGEST_MS = 200;   // far beyond a preempted empty search
        // The helper alone, without a page: a text box, a search that only counts its runs and
        // sleeps, and a limit in nanoseconds. The search reads `cost_ms` at each run, so the test
        // can make it slower or faster as it goes.
        EarlySearch early(
            &box,
            [&] {
                ++runs;
                QThread::msleep(cost_ms);
            },
            LONGEST_MS * 1'000'000);
        const auto type = [&](char key) {
            QTest::keyClick(&box, key);
            // The key is reported first and the box painted after it, because the search is made
            // once the key is on screen. The event loop then runs whatever was posted.
            early.key_typed();
            box.repaint();
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        };
        type('a');
        QCOMPARE(runs, 1);
        // 250 milliseconds against a limit of 200. The run for 'b' still takes place, as its cost
        // is known only afterwards; it is the run for 'c' that is left out.
        cost_ms = LONGEST_MS + 50;
        type('b');
        QCOMPARE(runs, 2);
        QVERIFY(!early.quick());
        type('c');
        QCOMPARE(runs, 2);   // left for the pause
        // Stands for the pause's own search. Being measured as quick is what lets the next key be
        // searched early again.
        early.timed([] {});
        QVERIFY(early.quick());
        cost_ms = 0;
        type('d');
        QCOMPARE(runs, 3);
    }

    // ---- warm-up ----

    void warm_up_runs_in_steps()
    {
        CardTab page;
        page.start_search_warmup();   // no records: nothing
        QVERIFY(!page._warm_timer);
        page.load(numbered(1000));
        QVERIFY(page._warm_timer->isActive());
        QCOMPARE(page._warm_timer->interval(), 50);
        int steps = 0;
        // The test takes the timer's part: it stops it and calls the batch itself. A batch that
        // leaves records behind starts the timer again without delay, so an inactive timer ends
        // the loop. 1000 records at 150 a step make six full steps and a seventh of 100.
        while (page._warm_timer->isActive()) {
            page._warm_timer->stop();
            page._warm_batch();
            ++steps;
            QCOMPARE(page._warm_index, std::min(1000, 150 * steps));
            if (page._warm_timer->isActive())
                QCOMPARE(page._warm_timer->interval(), 0);
        }
        QCOMPARE(steps, 7);
        QCOMPARE(page.cached(), 1000);
        // Cached texts make every letter search cheap.
        page.search("kh");
        QVERIFY(!page._search_thread);
    }

    void warm_up_yields_to_typing_and_low_memory()
    {
        CardTab page;
        page.load(numbered(1000));
        page._warm_timer->stop();
        page._warm_batch();
        QCOMPARE(page._warm_index, 150);
        // Text in the box means the user is searching. The batch then does nothing and does not
        // start the timer again; its place at 150 is kept.
        page.search_input->setText("ke");
        page._warm_timer->stop();
        page._warm_batch();
        QCOMPARE(page._warm_index, 150);
        QVERIFY(!page._warm_timer->isActive());
        // Punctuation is text: no resume.
        page.search_input->setText("，");
        QVERIFY(!page._warm_timer->isActive());
        // Blanks count as empty: it goes on where it stopped.
        page.search_input->setText("  ");
        QVERIFY(page._warm_timer->isActive());
        QCOMPARE(page._warm_timer->interval(), 50);
        QCOMPARE(page._warm_index, 150);
        page._warm_timer->stop();
        // Short memory stops a batch before it builds anything. The timer stays off too, so
        // something else has to start the warm-up again.
        page.memory_low = [] { return true; };
        page._warm_batch();
        QCOMPARE(page._warm_index, 150);
        QVERIFY(!page._warm_timer->isActive());
        page.memory_low = [] { return false; };
        // With false the warm-up goes on at record 150 and reaches 300 with the next batch.
        // Without it, as in load(), it begins again at the first record.
        page.start_search_warmup(false);
        page._warm_timer->stop();
        page._warm_batch();
        QCOMPARE(page._warm_index, 300);
        // A reload starts again from the first record.
        page.load(numbered(400));
        QCOMPARE(page._warm_index, 0);
        QVERIFY(page._warm_timer->isActive());
    }

    void warm_up_stops_for_good_when_memory_runs_out()
    {
        CardTab page;
        page.load(numbered(500));
        page._warm_timer->stop();
        faults.oom_text = true;
        page._warm_batch();
        // Unlike the low memory check before a batch, a failed allocation ends the warm-up for the
        // life of the page: neither the end of the fault nor a reload starts it again.
        QVERIFY(page._warm_disabled);
        QCOMPARE(page._warm_index, 0);
        faults.reset();
        page.search_input->setText("");
        page.load(numbered(500));
        QVERIFY(!page._warm_timer->isActive());
        QCOMPARE(page.cached(), 0);
        // Searches do without the warm-up. 500 cold records are estimated at 0.03 seconds, so the
        // texts are built on the window's thread as part of the search.
        page.search("kh00499");
        QCOMPARE(page.shown(), QStringList{"客户00499号公司"});
    }

    // ---- region filter ----

    void region_options_come_from_the_records()
    {
        CardTab page({.region = true});
        QCOMPARE(combo_texts(page.province_combo), QStringList{"全部省份"});
        QCOMPARE(combo_texts(page.city_combo), QStringList{"全部城市"});
        page.load(regional());
        // The blanks around the province of 丙 add no second 浙江省. Names are in the order of their
        // characters' codes and not of their pinyin: 宁 U+5B81 comes before 杭 U+676D and 苏 U+82CF.
        // The entry for records without a province comes last.
        QCOMPARE(combo_texts(page.province_combo), (QStringList{"全部省份", "江苏省", "浙江省", UNCLASSIFIED}));
        QCOMPARE(combo_texts(page.city_combo), (QStringList{"全部城市", "宁波市", "杭州市", "苏州市"}));
        QCOMPARE(page.region_backfill_button->text(), QString("地区识别"));
        QCOMPARE(page.region_backfill_button->toolTip(),
                 QString("按地址给还没填省市的档案自动补上\n只填空缺的，已填的不会被改动"));
    }

    void region_choices_filter_the_search_result_data()
    {
        QTest::addColumn<QString>("province");
        QTest::addColumn<QString>("city");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("cities");
        QTest::addColumn<QString>("hint");
        // Counts the search hits without a province, here 戊 and 己, and appears once a province or
        // a city is chosen. The choices themselves come from all records and not from the hits, so
        // the cities stay even when the query leaves no row.
        const QString hint2 = "另有 2 个客户没填省份，补录后才会出现在这里";
        QTest::newRow("everything") << "" << "" << "" << QStringList{"甲", "乙", "丙", "丁", "戊", "己"}
                                    << QStringList{"全部城市", "宁波市", "杭州市", "苏州市"} << "";
        QTest::newRow("province, trimmed names match") << "浙江省" << "" << "" << QStringList{"甲", "乙", "丙"}
                                                       << QStringList{"全部城市", "宁波市", "杭州市"} << hint2;
        QTest::newRow("province and city") << "浙江省" << "杭州市" << "" << QStringList{"甲", "丙"}
                                           << QStringList{"全部城市", "宁波市", "杭州市"} << hint2;
        QTest::newRow("city only, whatever the province") << "" << "杭州市" << "" << QStringList{"甲", "丙", "戊"}
                                                          << QStringList{"全部城市", "宁波市", "杭州市", "苏州市"}
                                                          << hint2;
        QTest::newRow("unclassified") << UNCLASSIFIED << "" << "" << QStringList{"戊", "己"}
                                      << QStringList{"全部城市", "杭州市"} << hint2;
        QTest::newRow("hint counts search hits only") << "浙江省" << "" << "戊" << QStringList{}
                                                      << QStringList{"全部城市", "宁波市", "杭州市"}
                                                      << "另有 1 个客户没填省份，补录后才会出现在这里";
        QTest::newRow("no hint without such hits") << "江苏省" << "" << "丁" << QStringList{"丁"}
                                                   << QStringList{"全部城市", "苏州市"} << "";
    }
    void region_choices_filter_the_search_result()
    {
        QFETCH(QString, province);
        QFETCH(QString, city);
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, cities);
        QFETCH(QString, hint);
        CardTab page({.region = true});
        page.load(regional());
        page.search(query);
        // The province goes first, since changing it makes the list of cities anew. A value that
        // is not found gives -1, which max() turns into the first entry, the one for all.
        page.province_combo->setCurrentIndex(std::max(0, page.province_combo->findData(province)));
        page.city_combo->setCurrentIndex(std::max(0, page.city_combo->findData(city)));
        QCOMPARE(page.shown(), shown);
        QCOMPARE(combo_texts(page.city_combo), cities);
        QCOMPARE(page.region_hint->text(), hint);
        QCOMPARE(page.filtered_label->text(), QString("筛选结果：%1").arg(shown.size()));
    }

    void region_choices_survive_while_their_values_occur()
    {
        CardTab page({.region = true});
        page.load(regional());
        // Each filtering resets the model once. Making the city list anew when the province
        // changes must not set off a second one, hence exactly two resets for two choices.
        QSignalSpy reset(page.model, &QAbstractItemModel::modelReset);
        page.city_combo->setCurrentIndex(page.city_combo->findData("杭州市"));
        page.province_combo->setCurrentIndex(page.province_combo->findData("浙江省"));
        QCOMPARE(reset.size(), 2);   // one filter per user change
        QCOMPARE(page.city_combo->currentData().toString(), QString("杭州市"));
        // 杭州市 does not occur in 江苏省, so the city falls back to all cities. Keeping it would leave
        // an empty table for no visible reason.
        page.province_combo->setCurrentIndex(page.province_combo->findData("江苏省"));
        QCOMPARE(page.city_combo->currentIndex(), 0);
        QCOMPARE(page.shown(), QStringList{"丁"});
        // After a reload without 江苏省 the next result falls back to all provinces.
        QList<Card> fewer = regional();
        // Row 3 is 丁, the only record of 江苏省, which is the province still chosen when the shorter
        // list is loaded.
        fewer.removeAt(3);
        page.city_combo->setCurrentIndex(0);
        page.load(fewer);
        QCOMPARE(page.province_combo->currentIndex(), 0);
        QCOMPARE(page.model->rowCount(), 5);
        // A search that finds nobody of the chosen province keeps the option.
        page.province_combo->setCurrentIndex(page.province_combo->findData("浙江省"));
        // 己 has no province, so no hit fits the choice. The option still stands, because 浙江省
        // occurs among the records even if not among the hits.
        page.search("己");
        QCOMPARE(page.model->rowCount(), 0);
        QCOMPARE(page.province_combo->currentData().toString(), QString("浙江省"));
    }

    // The choices are made from the records, again whenever the page's list changed (a record
    // replaced in place, one taken out, one added) and the next result comes.
    void region_choices_follow_the_records()
    {
        CardTab page({.region = true});
        page.load(regional());
        page.search("甲");
        // Put in place of the old record, so the list has as many records as before: its length
        // alone would not show that the choices are out of date.
        page.items[0] = std::make_shared<Card>(Card{"甲", "", "", "广东省", "广州市", ""});
        page.search("");
        QCOMPARE(combo_texts(page.province_combo), (QStringList{"全部省份", "广东省", "江苏省", "浙江省", UNCLASSIFIED}));
        page.items.removeAt(3);   // 丁, the only one of 江苏省
        page.search("乙");
        QCOMPARE(combo_texts(page.province_combo), (QStringList{"全部省份", "广东省", "浙江省", UNCLASSIFIED}));
        page.items.append(std::make_shared<Card>(Card{"庚", "", "", "江苏省", "南京市", ""}));
        page.search("");
        QCOMPARE(combo_texts(page.province_combo), (QStringList{"全部省份", "广东省", "江苏省", "浙江省", UNCLASSIFIED}));
        page.province_combo->setCurrentIndex(page.province_combo->findData("江苏省"));
        QCOMPARE(combo_texts(page.city_combo), (QStringList{"全部城市", "南京市"}));
        QCOMPARE(page.shown(), QStringList{"庚"});
    }

    // ---- region recognition in the database ----

    void region_recognition_fills_only_what_addresses_tell()
    {
        const QString db = vnk_test::db_path_of(data_folder);
        CardTab page({.region = true});
        // Five cases: 甲 and 乙 can be read from their addresses, 丙 has an address without a clue, 丁
        // is already filled and 戊 has no address. Only the first three are asked about. 乙 also has
        // NULL for its province, which must count as empty just as '' does, and its address names
        // only the city.
        vnk_test::run_sql(db, "DELETE FROM customers;"
                              "INSERT INTO customers(name, address, province, city) VALUES"
                              " ('甲', '浙江省杭州市西湖区文三路5号', '', ''),"
                              " ('乙', '宁波市江北区人民路1号', NULL, ''),"
                              " ('丙', '不知道的地方', '', ''),"
                              " ('丁', '江苏省苏州市工业园区', '江苏省', '苏州市'),"
                              " ('戊', '', '', '');");
        // NULL and an empty string both come out as nothing here, so "/" means that neither the
        // province nor the city is filled.
        auto region_of = [&](const QString& name) {
            const auto rows = vnk_test::query_rows(db, "SELECT province, city FROM customers WHERE name = ?", {name});
            return rows.value(0).value("province").toString() + "/" + rows.value(0).value("city").toString();
        };
        ScriptedPrompt prompt;
        // Refused: nothing changes, nothing is reloaded.
        prompt.answer(false);
        page.backfill_regions();
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked()[0].kind, QString("confirm"));
        QCOMPARE(prompt.asked()[0].title, QString("地区识别"));
        QCOMPARE(prompt.asked()[0].icon, Prompt::Icon::Warning);
        QCOMPARE(prompt.asked()[0].text, QString("按地址为 3 个客户识别省份和城市？\n\n"
                                                 "只填空缺的省市，已经填过的不会被改动。地址里没有省市线索的会跳过。"));
        QVERIFY(!page.calls.contains("reload"));
        QCOMPARE(region_of("甲"), QString("/"));
        // Confirmed: the two readable addresses are filled, the page reloads.
        prompt.answer(true);
        page.backfill_regions();
        QCOMPARE(page.calls, QStringList{"reload"});
        // The address that showed no region is counted, not left unsaid.
        QCOMPARE(last_toast_text(), QString("识别完成，更新 2 个客户；另有 1 个客户的地址里看不出省市，请逐个手选"));
        QCOMPARE(region_of("甲"), QString("浙江省/杭州市"));
        QCOMPARE(region_of("乙"), QString("浙江省/宁波市"));
        QCOMPARE(region_of("丙"), QString("/"));
        QCOMPARE(region_of("丁"), QString("江苏省/苏州市"));
        // What is left has no clue in its address.
        prompt.answer(true);
        // Only 丙 is left to ask about. The page reloads after a confirmed run even when no record
        // was changed, and the toast then speaks only of what could not be read.
        page.backfill_regions();
        QCOMPARE(page.calls, (QStringList{"reload", "reload"}));
        QCOMPARE(last_toast_text(), QString("这 1 个客户的地址里看不出省市，请逐个手选"));
        QCOMPARE(prompt.unexpected, 0);
    }

    void region_recognition_with_nothing_to_fill_asks_nothing()
    {
        // 甲 has no address to read and 乙 has nothing missing, so the count is zero. A toast says
        // so, and no question is put.
        vnk_test::run_sql(vnk_test::db_path_of(data_folder),
                          "DELETE FROM customers; INSERT INTO customers(name, address, province, city)"
                          " VALUES ('甲', '', '', ''), ('乙', '杭州市', '浙江省', '杭州市');");
        CardTab page({.region = true});
        ScriptedPrompt prompt;
        page.region_backfill_button->click();
        QVERIFY(prompt.asked().isEmpty());
        QCOMPARE(last_toast_text(), QString("没有需要识别地区的客户"));
        QVERIFY(page.calls.isEmpty());
    }

    void region_recognition_reports_failures()
    {
        const QString db = vnk_test::db_path_of(data_folder);
        vnk_test::run_sql(db, "DELETE FROM customers; INSERT INTO customers(name, address, province, city)"
                              " VALUES ('甲', '浙江省杭州市', '', '');");
        {
            // The table's name is refused while counting, before any question, so the error is the
            // only box shown. The block ends this page and its prompt before the next pair is
            // made.
            CardTab page({.region = true, .region_table = "products"});
            ScriptedPrompt prompt;
            page.backfill_regions();
            QCOMPARE(prompt.asked().size(), 1);
            QCOMPARE(prompt.asked()[0].title, QString("错误"));
            QCOMPARE(prompt.asked()[0].icon, Prompt::Icon::Critical);
            QCOMPARE(prompt.asked()[0].text, QString("统计待识别档案时发生错误：不支持的档案表：products"));
        }
        // The database refuses the update: the error is shown and nothing is reloaded.
        vnk_test::run_sql(db, "CREATE TRIGGER refuse BEFORE UPDATE ON customers"
                              " BEGIN SELECT RAISE(ABORT, 'disk refused'); END;");
        CardTab page({.region = true});
        ScriptedPrompt prompt;
        prompt.answer(true);
        page.backfill_regions();
        // Dropped before the checks: a check that fails leaves the test at once, and the trigger
        // would stay in the database the tests share.
        vnk_test::run_sql(db, "DROP TRIGGER refuse;");
        QCOMPARE(prompt.asked().size(), 2);
        QCOMPARE(prompt.asked()[1].title, QString("错误"));
        QVERIFY2(prompt.asked()[1].text.startsWith("识别地区时发生错误："), qPrintable(prompt.asked()[1].text));
        // The database's own text goes to the log; the box says in Chinese what failed.
        QCOMPARE(prompt.asked()[1].text, QString("识别地区时发生错误：数据库读写失败（详见日志）"));
        QVERIFY(page.calls.isEmpty());
        QCOMPARE(vnk_test::query_value(db, "SELECT province FROM customers WHERE name = '甲'").toString(), QString());
    }

    // ---- how it looks ----

    void render_each_theme_data()
    {
        QTest::addColumn<QString>("theme");
        for (const QString& t : theme_names())
            QTest::newRow(qPrintable(t)) << t;
    }
    void render_each_theme()
    {
        QFETCH(QString, theme);
        ThemeManager themes(qApp, 10);
        // The theme has to be in place and the old icons forgotten before the page is built, or it
        // would show icons in the colours of the theme before. The warnings are caught from here
        // on, so those from building the page count as well.
        themes.apply_theme(theme);
        clear_icon_cache();
        vnk_test::WarningCatcher warnings;
        CardTab page({.region = true});
        QList<Card> cards;
        const QStringList provinces{"浙江省", "江苏省", "广东省", "", "重庆市"};
        const QStringList cities{"杭州市", "苏州市", "广州市", "", "重庆市"};
        // Five regions in turn give 60 records for each, one group without province and city.
        // Choosing 浙江省 below therefore brings up the hint about the 60 unclassified ones, and the
        // picture shows it too.
        for (int i = 0; i < 300; ++i) {
            const int k = i % 5;
            cards.append(Card{QStringLiteral("客户%1号五金建材有限公司").arg(i, 5, 10, QLatin1Char('0')),
                              QStringLiteral("MDL%1").arg(i, 5, 10, QLatin1Char('0')),
                              QStringLiteral("1380000%1").arg(i, 4, 10, QLatin1Char('0')), provinces[k], cities[k],
                              cities[k] + QStringLiteral("人民路%1号").arg(i + 1)});
        }
        page.load(cards);
        page.refresh_icons();
        page.province_combo->setCurrentIndex(page.province_combo->findData("浙江省"));
        page.model->set_checked(1, true);
        page.model->set_checked(3, true);
        page.resize(1180, 680);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QImage image = vnk_test::render(&page);
        QDir().mkpath(QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery"));
        QVERIFY(image.save(QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery/crud-%1.png").arg(theme)));
        QStringList problems = warnings.messages();
        // Only this message is let through; any other warning from building, showing or drawing
        // the page fails the test.
        problems.removeIf([](const QString& m) { return m.contains("propagateSizeHints"); });   // offscreen platform
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        // Nothing a user reads is cut off.
        for (QLabel* l : page.findChildren<QLabel*>())
            if (l->isVisible() && !l->wordWrap() && !l->text().isEmpty())
                QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->text()));
        // A button narrower than its size hint would cut its text. Hidden ones are passed over, as
        // they need not have been given a size.
        for (QPushButton* b : page.findChildren<QPushButton*>())
            if (b->isVisible())
                QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));

        // A page without records: the hint over the table.
        CardTab empty;
        empty.resize(900, 420);
        empty.load({});
        empty.show();
        QVERIFY(QTest::qWaitForWindowExposed(&empty));
        QVERIFY(vnk_test::render(&empty).save(
            QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery/crud-%1-empty.png").arg(theme)));
        // Unlike isHidden(), isVisible() also needs the page itself to be on screen, so it is
        // asked only after the window has been shown.
        QVERIFY(empty._empty_hint->isVisible());
    }
};

// Provides the program's main(). CardTab and this class use Q_OBJECT inside a .cpp file, so the
// code moc makes for them has to be included after their definitions, as the last line does.
VNK_WIDGET_TEST_MAIN(TestBaseCrudTab)
#include "tst_base_crud_tab.moc"
