// The product page over the program's own database in a temporary data folder, driven through
// its buttons, its form and its import dialog: the catalogue with search and thumbnails, adding
// and editing (duplicate codes refused, the code locked), deleting with the pictures, an import
// per scheme with merge and reordering, the exports, the stock entry points, and how the page
// looks in each theme.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QPaintEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTableView>
#include <QToolTip>
#include <QTimer>
#include <QtTest>

#include <optional>

#include "database/store/sqlite_manager.h"
#include "products/image_utils.h"
#include "products/product_import.h"
#include "services/shop/product_image_service.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/picture_server.h"
#include "support/scripted_prompt.h"
#include "support/sql_trace.h"
#include "support/stock_invariant.h"
#include "support/trade_fixture.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "text/text_util.h"
#include "ui/dialogs/entry/amount_dialog.h"
#include "ui/lists/table_model.h"
#include "ui/pages/products/product_dialog.h"
#include "ui/pages/products/product_import_dialog.h"
#include "ui/pages/products/product_tab.h"
#include "ui/pages/products/stock_moves_dialog.h"
#include "ui/pages/products/stock_take_dialog.h"
#include "ui/pages/products/stock_take_model.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"
#include "ui/widgets/fields/quantity_spin_box.h"
#include "ui/widgets/look/toast.h"
#include "xlsx/xlsx.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

SQLiteManager& store() { return get_shared_manager(); }

const QStringList WORDS = {s("不锈钢花洒"), s("铜角阀"), s("PPR水管"), s("生料带"), s("地漏"), s("软管")};

QList<Product> shop_products(int n)
{
    QList<Product> out;
    for (int i = 0; i < n; ++i) {
        Product p;
        p.name = WORDS[i % WORDS.size()] + QStringLiteral(" %1号").arg(i);
        p.model = QStringLiteral("SKU%1").arg(i, 5, 10, QLatin1Char('0'));
        p.unit = s("个");
        p.price = QStringLiteral("%1.50").arg(i % 90 + 1);
        p.stock = i % 7 + 0.5;
        out.append(p);
    }
    return out;
}

void reset_products(QList<Product> products)
{
    store().with_conn([](Connection& c) {
        c.execute(QStringLiteral("DELETE FROM stock_moves"));
        c.execute(QStringLiteral("DELETE FROM products"));
    });
    store().save_products(products);
}

QPushButton* button(QWidget* page, const QString& text)
{
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    qFatal("no button %s", qPrintable(text));
    return nullptr;
}

void search(ProductTab& page, const QString& text)
{
    vnk_test::probe(page).search_input->selectAll();
    if (text.isEmpty())
        QTest::keyClick(vnk_test::probe(page).search_input, Qt::Key_Backspace);
    else
        vnk_test::type_text(vnk_test::probe(page).search_input, text);
    QTRY_VERIFY_WITH_TIMEOUT((!vnk_test::probe(page).search_timer || !vnk_test::probe(page).search_timer->isActive()) && !vnk_test::probe(page)._search_thread, 15000);
}

QStringList shown_names(const ProductTab& page)
{
    QStringList out;
    for (const RowObject& r : vnk_test::probe(page).model->items())
        out << r.as<Product>()->name;
    return out;
}

QStringList store_lines()
{
    QStringList out;
    for (const Product& p : store().load_products())
        out << QStringList{p.name, p.model, p.unit, p.price, QString::number(p.stock)}.join('|');
    return out;
}

QStringList page_lines(const ProductTab& page)
{
    QStringList out;
    for (const auto& p : page.get_products())
        out << QStringList{p->name, p->model, p->unit, p->price, QString::number(p->stock)}.join('|');
    return out;
}

QStringList toasts()
{
    QStringList out;
    for (Toast* t : Toast::live())
        for (QLabel* l : t->findChildren<QLabel*>())
            if (!l->text().isEmpty())
                out << l->text();
    return out;
}

void tick(ProductTab& page, int row) { vnk_test::probe(page).model->set_checked(row, true); }

QString write_picture(int side)
{
    const QString path = QDir(vnk_test::make_temp_dir()).filePath(QStringLiteral("pic.png"));
    QImage img(side, side, QImage::Format_RGB32);
    img.fill(QColor(200, 80, 40));
    img.save(path, "PNG");
    return path;
}

struct SignalLog {
    QStringList seen;
    explicit SignalLog(ProductTab& page)
    {
        QObject::connect(&page, &ProductTab::product_updated, &page, [this] { seen << "product_updated"; });
        QObject::connect(&page, &BaseCrudTab::single_change_made, &page, [this] { seen << "single_change_made"; });
    }
};

// A sheet in the simple layout: a header row, then one row per entry (an empty text leaves
// the cell empty).
QString write_sheet(const QStringList& header, const QList<QStringList>& rows)
{
    const QString path = QDir(vnk_test::make_temp_dir()).filePath(QStringLiteral("sheet.xlsx"));
    XlsxWorkbook book;
    XlsxSheet& ws = book.sheet(0);
    for (int c = 0; c < header.size(); ++c)
        ws.set_value(1, c + 1, XlsxValue::text(header[c]));
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c)
            if (!rows[r][c].isEmpty())
                ws.set_value(r + 2, c + 1, XlsxValue::text(rows[r][c]));
    book.save(path);
    return path;
}

// The import of `path` through the page's dialog, pictures downloaded or not, the catalogue
// put in the sheet's order or not.
void import_through_page(ProductTab& page, ScriptedPrompt& prompt, const QString& path, bool pictures, bool reorder)
{
    vnk_test::on_dialog<ProductImportDialog>([=](ProductImportDialog* d) {
        vnk_test::probe(d).picture_check->setChecked(pictures);
        vnk_test::probe(d).reorder_check->setChecked(reorder);
        QTest::mouseClick(vnk_test::probe(d).ok_button, Qt::LeftButton);
    });
    prompt.answer(path);
    page.import_products();
}

// A copy of the program's database, as one moment of it, in a data folder of its own.
QString copy_of_store()
{
    const QString folder = vnk_test::make_temp_dir(QStringLiteral("copy"));
    QDir(folder).mkpath(QStringLiteral("data"));
    const QString file = QDir(folder).filePath(QStringLiteral("data/vnk.db"));
    store().with_conn([&](Connection& c) { c.execute(QStringLiteral("VACUUM INTO ?"), {file}); });
    return folder;
}

// Every field of each product a save writes or a read gives, in catalogue order.
QStringList catalogue_rows(const SQLiteManager& db)
{
    QStringList out;
    for (const Product& p : db.load_products())
        out << QStringList{QString::number(p.id.value_or(-1)), p.name, p.model, p.unit, p.price, p.image,
                           QString::number(p.weight), p.cost_price, QString::number(p.stock), p.image_url,
                           QString::number(p.image_fail), QString::number(p.sort_order), p.image_src}
                   .join('|');
    return out;
}

QList<QVariantMap> ledger(const QString& db_file)
{
    return vnk_test::query_rows(db_file, QStringLiteral(
        "SELECT id, product_id, product_name, move_date, kind, quantity, balance_after, ref_type, ref_id, ref_number, "
        "remark FROM stock_moves ORDER BY id"));
}

}  // namespace

class TestProductTab : public QObject {
    Q_OBJECT

private:
    ScriptedPrompt* prompt = nullptr;

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        vnk_test::make_data_folder();
        qApp->setStyleSheet(get_global_qss("light", 10));
        set_snapshot_service([](const std::optional<QString>&, int, bool) -> std::optional<QString> { return std::nullopt; });
    }
    void cleanupTestCase() { set_snapshot_service({}); }
    void init() { prompt = new ScriptedPrompt; }
    void cleanup() { vnk_test::end_page_test(prompt); }

    void catalogue_search_and_thumbnails()
    {
        QList<Product> list = shop_products(3000);
        list[5].image = image_utils::save_product_image(write_picture(300));
        list[6].image_url = QStringLiteral("http://127.0.0.1:9/x.png");
        list[6].image_fail = 1;
        reset_products(list);
        ProductTab page;
        page.load_products();
        QCOMPARE(vnk_test::probe(page).items.size(), 3000);
        QCOMPARE(page_lines(page), store_lines());
        // Initials of 不锈钢花洒, a merchant code, a name part.
        search(page, "bxghs 12");
        QVERIFY(shown_names(page).contains(s("不锈钢花洒 12号")));
        search(page, "SKU00007");
        QCOMPARE(shown_names(page), QStringList{s("铜角阀 7号")});
        search(page, QString());
        QCOMPARE(vnk_test::probe(page).model->rowCount(), 3000);
        // Stock in the quantity text.
        QCOMPARE(vnk_test::probe(page).model->index(3, 7).data().toString(), QStringLiteral("3.5"));
        // A thumbnail is read off the GUI thread; the cell is empty until it arrives.
        page.resize(1200, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.wait_for_thumbnails();
        QCOMPARE(page.pending_thumbnails(), 0);
        auto* delegate = vnk_test::probe(page).table->itemDelegateForColumn(1);
        QVERIFY(delegate);
        const QModelIndex pic = vnk_test::probe(page).model->index(5, 1);
        QImage painted(60, 42, QImage::Format_ARGB32);
        painted.fill(Qt::white);
        {
            QPainter p(&painted);
            QStyleOptionViewItem opt;
            opt.rect = QRect(0, 0, 60, 42);
            delegate->paint(&p, opt, pic);
        }
        QCOMPARE(painted.pixelColor(30, 21), QColor(200, 80, 40));
    }

    // The page searches name, merchant code, unit and price, and the pinyin of name and merchant
    // code; a price of zero searches as nothing.
    void searches_unit_price_and_code_pinyin_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("price") << "88.00" << QStringList{s("角阀")};
        QTest::newRow("price, fewer cents") << "88.0" << QStringList{s("角阀")};
        QTest::newRow("unit") << s("米") << QStringList{s("水管")};
        QTest::newRow("unit and name") << s("箱 阀") << QStringList{s("阀门")};
        QTest::newRow("pinyin of the code") << "tongguan" << QStringList{s("水管")};
        QTest::newRow("zero price") << "0.00" << QStringList{};
        QTest::newRow("name still") << s("螺栓") << QStringList{s("螺栓")};
    }
    void searches_unit_price_and_code_pinyin()
    {
        QFETCH(QString, words);
        QFETCH(QStringList, found);
        const auto product = [](const char* name, const char* model, const char* unit, const char* price) {
            Product p;
            p.name = s(name);
            p.model = s(model);
            p.unit = s(unit);
            p.price = QString::fromLatin1(price);
            return p;
        };
        reset_products({product("角阀", "JF-01", "个", "88.00"), product("水管", "铜管DN15", "米", "12.50"),
                        product("阀门", "FM-02", "箱", "0.00"), product("螺栓", "LS-7", "套", "8.80")});
        ProductTab page;
        page.load_products();
        QCOMPARE(vnk_test::probe(page).items.size(), 4);
        search(page, words);
        QCOMPARE(shown_names(page), found);
    }

    // A thumbnail that arrives paints its own cell again, not the whole table: the pictures of a
    // search's new rows come one by one while the user types.
    void an_arriving_thumbnail_paints_its_cell_only()
    {
        QList<Product> list = shop_products(300);
        list[2].image = image_utils::save_product_image(write_picture(300));
        list[250].image = image_utils::save_product_image(write_picture(300));
        reset_products(list);
        ProductTab page;
        page.resize(1200, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTRY_COMPARE(vnk_test::probe(page).model->rowCount(), 300);
        QTRY_COMPARE(page.pending_thumbnails(), 0);
        const QModelIndex cell = vnk_test::probe(page).model->index(250, 1);
        vnk_test::probe(page).table->scrollTo(cell, QAbstractItemView::PositionAtCenter);
        vnk_test::probe(page).table->viewport()->repaint();   // asks for the picture of row 250
        QCOMPARE(page.pending_thumbnails(), 1);
        struct Painted : QObject {
            QRegion region;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Paint)
                    region += static_cast<QPaintEvent*>(e)->region();
                return false;
            }
        } painted;
        vnk_test::probe(page).table->viewport()->installEventFilter(&painted);
        page.wait_for_thumbnails();
        QTRY_VERIFY(!painted.region.isEmpty());
        for (int i = 0; i < 20; ++i)   // whatever else the arrival asks for
            QCoreApplication::processEvents();
        QCOMPARE(painted.region, QRegion(vnk_test::probe(page).table->visualRect(cell)));
    }

    // Building the page reads nothing (the window builds it at start-up); the first showing
    // reads, later showings do not, and a form asked for by another page reads first.
    void catalogue_read_when_first_needed_data()
    {
        QTest::addColumn<QString>("first_use");
        QTest::newRow("shown") << "show";
        QTest::newRow("form of a product") << "edit";
    }
    void catalogue_read_when_first_needed()
    {
        QFETCH(QString, first_use);
        reset_products(shop_products(30));
        ProductTab page;
        QCOMPARE(vnk_test::probe(page).items.size(), 0);
        QCOMPARE(vnk_test::probe(page).model->rowCount(), 0);
        if (first_use == QLatin1String("show")) {
            page.resize(1000, 600);
            page.show();
            QCOMPARE(vnk_test::probe(page).items.size(), 30);
            // Laid out for the counts read while showing, before anything is painted.
            for (QLabel* label : {vnk_test::probe(page).total_label, vnk_test::probe(page).filtered_label})
                QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            QCOMPARE(page_lines(page), store_lines());
            // Showing again keeps the list as it is (the window reads again on its own refresh).
            reset_products(shop_products(5));
            page.hide();
            page.show();
            QCOMPARE(vnk_test::probe(page).items.size(), 30);
        } else {
            const qint64 id = *store().load_products().at(3).id;
            QString seen;
            vnk_test::on_dialog<ProductDialog>([&](ProductDialog* d) {
                seen = vnk_test::probe(d).name_edit->text();
                d->reject();
            });
            page.edit_product(QString::number(id));
            QCOMPARE(seen, s("生料带 3号"));
            QCOMPARE(vnk_test::probe(page).items.size(), 30);
        }
    }

    void add_edit_and_delete()
    {
        reset_products(shop_products(20));
        ProductTab page;
        page.load_products();
        SignalLog log(page);
        const QString picture = write_picture(200);
        // A new product with a picture, a price and a stock typed into the form.
        prompt->answer(picture);
        vnk_test::on_dialog<ProductDialog>([](ProductDialog* d) {
            vnk_test::type_text(vnk_test::probe(d).name_edit, s("恒温花洒 A8"));
            vnk_test::type_text(vnk_test::probe(d).model_edit, QStringLiteral("HS-A8"));
            vnk_test::retype(vnk_test::probe(d).price_spin, QStringLiteral("128.5"));
            vnk_test::retype(vnk_test::probe(d).cost_spin, QStringLiteral("12,50"));   // a decimal comma, not 1250
            vnk_test::retype(vnk_test::probe(d).stock_spin, QStringLiteral("2.5"));
            QTest::mouseClick(vnk_test::probe(d).picture_button, Qt::LeftButton);
            QTest::mouseClick(vnk_test::probe(d).save_button, Qt::LeftButton);
        });
        QTest::mouseClick(button(&page, s("添加商品")), Qt::LeftButton);
        QCOMPARE(toasts().last(), s("商品添加成功"));
        QCOMPARE(log.seen, (QStringList{"product_updated", "single_change_made"}));
        const auto added = page.get_products().last();
        QCOMPARE(added->price, QStringLiteral("128.50"));
        QCOMPARE(added->cost_price, QStringLiteral("12.50"));
        QCOMPARE(added->stock, 2.5);
        QVERIFY(added->id);
        QVERIFY(QFile::exists(image_utils::get_product_image_path(added->image)));
        QCOMPARE(page_lines(page), store_lines());

        // The same merchant code again is refused; the form stays open with what was typed.
        bool kept = false;
        vnk_test::on_dialog<ProductDialog>([&](ProductDialog* d) {
            vnk_test::type_text(vnk_test::probe(d).name_edit, s("另一个花洒"));
            vnk_test::type_text(vnk_test::probe(d).model_edit, QStringLiteral("HS-A8"));
            QTest::mouseClick(vnk_test::probe(d).save_button, Qt::LeftButton);
            kept = d->isVisible() && vnk_test::probe(d).name_edit->text() == s("另一个花洒");
            d->reject();
        });
        page.add_product();
        QVERIFY(kept);
        QCOMPARE(prompt->asked().last().title, s("无法添加"));
        QVERIFY(prompt->asked().last().text.contains(QStringLiteral("HS-A8")));
        QCOMPARE(vnk_test::probe(page).items.size(), 21);

        // Edit by id as text (the bill page's way): the code is locked until unlocked; taking
        // another product's code is refused with "无法保存".
        const QString id = QString::number(*added->id);
        kept = false;
        vnk_test::on_dialog<ProductDialog>([&](ProductDialog* d) {
            QVERIFY(vnk_test::probe(d).model_edit->isReadOnly());
            QTest::mouseClick(vnk_test::probe(d).lock_button, Qt::LeftButton);
            QVERIFY(!vnk_test::probe(d).model_edit->isReadOnly());
            vnk_test::probe(d).model_edit->setText(QStringLiteral("SKU00003"));
            QTest::mouseClick(vnk_test::probe(d).save_button, Qt::LeftButton);
            kept = d->isVisible() && vnk_test::probe(d).model_edit->text() == QStringLiteral("SKU00003");
            d->reject();
        });
        page.edit_product(id);
        QVERIFY(kept);
        QCOMPARE(prompt->asked().last().title, s("无法保存"));
        log.seen.clear();
        vnk_test::on_dialog<ProductDialog>([](ProductDialog* d) {
            vnk_test::retype(vnk_test::probe(d).price_spin, QStringLiteral("99"));
            QTest::mouseClick(vnk_test::probe(d).clear_picture_button, Qt::LeftButton);
            QTest::mouseClick(vnk_test::probe(d).save_button, Qt::LeftButton);
        });
        const QString old_picture = image_utils::get_product_image_path(added->image);
        page.edit_product(*added);   // a record works as well as its id
        QCOMPARE(toasts().last(), s("商品信息更新成功"));
        QCOMPARE(log.seen, (QStringList{"product_updated", "single_change_made"}));
        const auto edited = page.get_products().last();
        QCOMPARE(edited->price, QStringLiteral("99.00"));
        QCOMPARE(edited->id, added->id);
        QVERIFY(edited->image.isEmpty());
        QVERIFY(!QFile::exists(old_picture));
        QCOMPARE(page_lines(page), store_lines());
        page.edit_product(QString());   // nothing happens

        // Deleting removes the pictures named by the deleted products.
        const auto with_picture = page.get_products().at(2);
        Product copy = *with_picture;
        copy.image = image_utils::save_product_image(write_picture(100));
        store().update_product(copy);
        page.load_products();
        const QString file = image_utils::get_product_image_path(copy.image);
        QVERIFY(QFile::exists(file));
        tick(page, 2);
        prompt->answer(true);
        QTest::mouseClick(vnk_test::probe(page).delete_button, Qt::LeftButton);
        QCOMPARE(toasts().last(), s("成功删除 1 个商品"));
        QVERIFY(!QFile::exists(file));
        QVERIFY(!QFile::exists(image_utils::get_product_thumb_path(copy.image)));
        QCOMPARE(page_lines(page), store_lines());
    }

    // A store that cannot take the product (a full disk, a restore not settled) leaves the form
    // open with what was typed, and the picture picked is not copied into the data folder; once
    // the store takes writes again the same form saves product and picture.
    void failed_save_keeps_the_form_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::newRow("add") << false;
        QTest::newRow("edit") << true;
    }
    void failed_save_keeps_the_form()
    {
        QFETCH(bool, editing);
        reset_products(shop_products(3));
        ProductTab page;
        page.load_products();
        SignalLog log(page);
        const QStringList pictures_before = QDir(image_utils::product_image_dir()).entryList(QDir::Files);
        vnk_test::run_sql(store().db_file,
                          QStringLiteral("CREATE TRIGGER fault BEFORE %1 ON products BEGIN SELECT RAISE(ABORT, '磁盘已满'); END")
                              .arg(editing ? "UPDATE" : "INSERT"));
        prompt->answer(write_picture(150));
        bool kept = false, nothing_copied = false, closed = false;
        vnk_test::on_dialog<ProductDialog>([&](ProductDialog* d) {
            vnk_test::probe(d).name_edit->setText(s("恒温花洒 B2"));
            vnk_test::retype(vnk_test::probe(d).price_spin, QStringLiteral("88.8"));
            QTest::mouseClick(vnk_test::probe(d).picture_button, Qt::LeftButton);
            QTest::mouseClick(vnk_test::probe(d).save_button, Qt::LeftButton);
            kept = d->isVisible() && vnk_test::probe(d).name_edit->text() == s("恒温花洒 B2") && vnk_test::probe(d).price_spin->value() == 88.8
                   && !d->picked_picture().isEmpty();
            nothing_copied = QDir(image_utils::product_image_dir()).entryList(QDir::Files) == pictures_before;
            vnk_test::run_sql(store().db_file, QStringLiteral("DROP TRIGGER fault"));
            QTest::mouseClick(vnk_test::probe(d).save_button, Qt::LeftButton);
            closed = !d->isVisible();
            if (!closed)
                d->reject();
        });
        if (editing)
            page.edit_product(*page.get_products().at(1));
        else
            page.add_product();
        QVERIFY(kept);
        QVERIFY(nothing_copied);
        QCOMPARE(prompt->asked().size(), 2);   // the picture picked, then the one box
        QCOMPARE(prompt->asked().last().title, s("错误"));
        QVERIFY2(prompt->asked().last().text.startsWith(editing ? s("更新商品信息时发生错误：") : s("保存商品时发生错误：")),
                 qPrintable(prompt->asked().last().text));
        QVERIFY(closed);
        QCOMPARE(log.seen, (QStringList{"product_updated", "single_change_made"}));
        const auto saved = editing ? page.get_products().at(1) : page.get_products().last();
        QCOMPARE(saved->name, s("恒温花洒 B2"));
        QVERIFY(QFile::exists(image_utils::get_product_image_path(saved->image)));
        QCOMPARE(store().load_products().size(), editing ? 3 : 4);
        QCOMPARE(page_lines(page), store_lines());
        for (const Product& p : store().load_products())
            if (p.id == saved->id)
                QCOMPARE(p.image, saved->image);
    }

    // The form never changes a stored figure it shows: a price, weight or stock beyond what can be
    // typed is kept when only the name is edited; typed beyond, it is named and "保存" waits.
    void form_keeps_figures_beyond_the_limits()
    {
        QList<Product> list = shop_products(2);
        list[1].price = QStringLiteral("12000000.00");
        list[1].cost_price = QStringLiteral("10500000.50");
        list[1].weight = 150000.5;
        list[1].stock = -120000000.25;
        reset_products(list);
        ProductTab page;
        page.load_products();
        bool refused = false;
        vnk_test::on_dialog<ProductDialog>([&](ProductDialog* d) {
            QCOMPARE(vnk_test::probe(d).price_spin->value(), 12000000.0);
            QCOMPARE(vnk_test::probe(d).stock_spin->text(), QStringLiteral("-120000000.25"));
            vnk_test::retype(vnk_test::probe(d).cost_spin, QStringLiteral("10600000"));
            refused = !vnk_test::probe(d).save_button->isEnabled() && vnk_test::label_with_text(d, s("成本最多可填 ¥9,999,999.99"));
            QTest::keyClick(vnk_test::probe(d).cost_spin, Qt::Key_Return);   // Enter takes nothing either
            refused = refused && d->isVisible();
            vnk_test::retype(vnk_test::probe(d).cost_spin, QStringLiteral("10500000.50"));   // back to the stored figure
            vnk_test::probe(d).name_edit->setText(s("大型设备（改）"));
            QTest::mouseClick(vnk_test::probe(d).save_button, Qt::LeftButton);
        });
        page.edit_product(*page.get_products().at(1));
        QVERIFY(refused);
        QCOMPARE(toasts().last(), s("商品信息更新成功"));
        const Product stored = store().load_products().at(1);
        QCOMPARE(stored.name, s("大型设备（改）"));
        QCOMPARE(stored.price, QStringLiteral("12000000.00"));
        QCOMPARE(stored.cost_price, QStringLiteral("10500000.50"));
        QCOMPARE(stored.weight, 150000.5);
        QCOMPARE(stored.stock, -120000000.25);
        QCOMPARE(vnk_test::query_value(store().db_file, QStringLiteral("SELECT COUNT(*) FROM stock_moves")).toInt(), 0);
    }

    // A product deleted elsewhere while its form was open is not brought back by saving the form.
    void edit_of_a_deleted_product()
    {
        reset_products(shop_products(3));
        ProductTab page;
        page.load_products();
        SignalLog log(page);
        const auto gone = page.get_products().at(1);
        const QStringList pictures_before = QDir(image_utils::product_image_dir()).entryList(QDir::Files);
        prompt->answer(write_picture(120));
        vnk_test::on_dialog<ProductDialog>([&](ProductDialog* d) {
            vnk_test::retype(vnk_test::probe(d).price_spin, QStringLiteral("66"));
            QTest::mouseClick(vnk_test::probe(d).picture_button, Qt::LeftButton);
            // Meanwhile another window of the program deletes it.
            QCOMPARE(store().delete_products({*gone->id}), 1);
            QTest::mouseClick(vnk_test::probe(d).save_button, Qt::LeftButton);
        });
        page.edit_product(*gone);
        const auto& told = prompt->asked().last();
        QCOMPARE(told.title, s("无法保存"));
        QCOMPARE(told.icon, Prompt::Icon::Warning);
        QCOMPARE(told.text, s("商品「%1」已经不存在了（可能在别的页面或程序里删除了），这次修改没有保存。\n"
                              "如果还需要这个商品，请用「添加商品」重新添加。")
                                .arg(gone->name));
        QCOMPARE(store().load_products().size(), 2);
        for (const Product& p : store().load_products())
            QVERIFY(p.name != gone->name);
        // The catalogue is read again on a worker.
        QTRY_COMPARE(page_lines(page), store_lines());
        QCOMPARE(log.seen, QStringList{"product_updated"});
        // The picture picked for it was not left behind.
        QCOMPARE(QDir(image_utils::product_image_dir()).entryList(QDir::Files), pictures_before);
    }

    void stock_entry_points()
    {
        reset_products(shop_products(3));
        ProductTab page;
        page.load_products();
        // The stock take over the whole catalogue; closing it unsaved leaves the list as it was.
        int take_rows = -1;
        vnk_test::on_dialog<StockTakeDialog>([&](StockTakeDialog* d) {
            (void)QTest::qWaitFor([d] { return !d->loading(); });   // it reads the products on a worker
            take_rows = vnk_test::probe(d).table->model()->rowCount();
            d->reject();
        });
        QTest::mouseClick(page.stock_take_button, Qt::LeftButton);
        QCOMPARE(take_rows, 3);
        // Nothing ticked: the ledger of the product whose row was clicked.
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTest::mouseClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {},
                          vnk_test::probe(page).table->visualRect(vnk_test::probe(page).model->index(2, 2)).center());
        QCOMPARE(vnk_test::probe(page).model->checked_count(), 0);
        QString highlighted;
        vnk_test::on_dialog<StockMovesDialog>([&](StockMovesDialog* d) {
            highlighted = d->product().name;
            d->reject();
        });
        QTest::mouseClick(page.stock_moves_button, Qt::LeftButton);
        QCOMPARE(highlighted, vnk_test::probe(page).model->items().at(2).as<Product>()->name);
        // The ledger of the ticked product, read afresh from the store.
        tick(page, 1);
        QString shown;
        vnk_test::on_dialog<StockMovesDialog>([&](StockMovesDialog* d) {
            shown = d->product().name;
            d->reject();
        });
        QTest::mouseClick(page.stock_moves_button, Qt::LeftButton);
        QCOMPARE(shown, vnk_test::probe(page).model->items().at(1).as<Product>()->name);
        QVERIFY(prompt->asked().isEmpty());
    }

    // While another program keeps the database to itself, the ledger and the product form open
    // at once in their loading state: the window's thread starts no statement (each would wait
    // the store's busy time) and its event loop keeps serving timers; once the database is free
    // their data lands.
    void dialogs_open_while_the_database_is_held_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("ledger") << "ledger";
        QTest::newRow("edit form") << "edit";
        QTest::newRow("new product form") << "add";
    }
    void dialogs_open_while_the_database_is_held()
    {
        QFETCH(QString, how);
        QList<Product> products = shop_products(3);
        products[1].unit = s("托盘");   // a stored unit the presets lack
        reset_products(products);
        ProductTab page;
        page.load_products();
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        vnk_test::ExpectedWarnings logged({QStringLiteral("database is locked")});
        vnk_test::StatementLog log;
        std::optional<vnk_test::HeldDatabase> held(std::in_place, store().db_file);
        log.clear();   // the other program's own statements

        QStringList on_window_thread;
        bool loading_shown = false;
        bool timer_served = false;
        bool landed = false;
        const auto units_of = [](ProductDialog* d) {
            QStringList out;
            for (int i = 0; i < vnk_test::probe(d).unit_combo->count(); ++i)
                out << vnk_test::probe(d).unit_combo->itemText(i);
            return out;
        };
        vnk_test::on_dialog<QDialog>([&](QDialog* d) {
            on_window_thread = log.gui_thread_statements();
            bool fired = false;
            QTimer::singleShot(0, d, [&fired] { fired = true; });
            timer_served = QTest::qWaitFor([&] { return fired; }, 1000);
            if (auto* ledger = qobject_cast<StockMovesDialog*>(d)) {
                loading_shown = ledger->loading() && vnk_test::probe(ledger).hint->text() == s("正在读取库存流水…")
                                && !vnk_test::probe(ledger).adjust_button->isEnabled();
                held.reset();
                landed = QTest::qWaitFor([&] { return !ledger->loading(); }, 30000)
                         && !vnk_test::probe(ledger).hint->text().contains(s("正在")) && !vnk_test::probe(ledger).hint->text().contains(s("没能读出来"))
                         && vnk_test::probe(ledger).adjust_button->isEnabled();
            } else if (auto* form = qobject_cast<ProductDialog*>(d)) {
                loading_shown = !units_of(form).contains(s("托盘"));
                vnk_test::probe(form).unit_combo->setCurrentText(s("盒子"));   // typed while the units are read
                held.reset();
                landed = QTest::qWaitFor([&] { return units_of(form).contains(s("托盘")); }, 30000)
                         && vnk_test::probe(form).unit_combo->currentText() == s("盒子");
            }
            d->reject();
        });
        if (how == "ledger") {
            tick(page, 1);
            QTest::mouseClick(page.stock_moves_button, Qt::LeftButton);
        } else if (how == "edit") {
            page.edit_product(*page.get_products().at(1));
        } else {
            page.add_product();
        }
        QVERIFY2(on_window_thread.isEmpty(), qPrintable(on_window_thread.join("\n")));
        QVERIFY(timer_served);
        QVERIFY(loading_shown);
        QVERIFY(landed);
        QVERIFY(prompt->asked().isEmpty());
    }

    // A form that needs the catalogue the page has not read yet waits for it a moment, then
    // behind a box the user can cancel; cancelled, no form opens and the window never waited on
    // the store; with the database free again the form opens on the catalogue.
    void new_product_waits_for_the_catalogue_behind_a_box()
    {
        reset_products(shop_products(3));
        ProductTab page;
        vnk_test::ExpectedWarnings logged({QStringLiteral("database is locked")});
        vnk_test::StatementLog log;
        std::optional<vnk_test::HeldDatabase> held(std::in_place, store().db_file);
        log.clear();
        prompt->cancel_waits = true;
        bool opened = false;
        vnk_test::on_dialog<ProductDialog>([&](ProductDialog* d) {
            opened = true;
            d->reject();
        });
        page.add_product();
        QCOMPARE(prompt->waits, 1);
        QVERIFY(!opened);
        QVERIFY2(log.gui_thread_statements().isEmpty(), qPrintable(log.gui_thread_statements().join("\n")));
        held.reset();
        prompt->cancel_waits = false;
        int listed = -1;
        vnk_test::on_dialog<ProductDialog>([&](ProductDialog* d) {
            listed = int(page.get_products().size());
            d->reject();
        });
        page.add_product();
        QCOMPARE(listed, 3);
        QVERIFY(prompt->asked().isEmpty());
    }

    // The stock dialogs read what they show and nothing more: the ledger of one product reads
    // that product, and after an adjustment or a saved count the list shows the new stock of
    // the products changed without reading the catalogue again.
    void stock_dialogs_read_only_their_products()
    {
        reset_products(shop_products(40));
        ProductTab page;
        page.load_products();
        const Product third = *page.get_products().at(2);
        vnk_test::StatementLog log;

        tick(page, 2);
        vnk_test::on_dialog<StockMovesDialog>([&](StockMovesDialog* d) {
            QVERIFY(QTest::qWaitFor([d] { return !d->loading(); }));
            vnk_test::on_dialog<AmountDialog>([](AmountDialog* box) {
                vnk_test::retype(box->amount_spin, QStringLiteral("77"));
                QTest::mouseClick(box->ok_button, Qt::LeftButton);
            });
            prompt->answer(true);
            QTest::mouseClick(vnk_test::probe(d).adjust_button, Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([d] { return !d->loading(); }));
            d->accept();
        });
        QTest::mouseClick(page.stock_moves_button, Qt::LeftButton);
        QCOMPARE(vnk_test::stock_of(store(), *third.id), 77.0);
        QCOMPARE(page.get_products().at(2)->stock, 77.0);
        QCOMPARE(vnk_test::probe(page).model->items().at(2).as<Product>()->stock, 77.0);

        vnk_test::on_dialog<StockTakeDialog>([&](StockTakeDialog* d) {
            QVERIFY(QTest::qWaitFor([d] { return !d->loading(); }));
            vnk_test::probe(d).model->setData(vnk_test::probe(d).model->index(vnk_test::probe(d).model->view_row(5), stock_take::EDITABLE_COLUMN), QStringLiteral("3"),
                              Qt::EditRole);
            prompt->answer(true);
            QTest::mouseClick(vnk_test::probe(d).save_button, Qt::LeftButton);
        });
        QTest::mouseClick(page.stock_take_button, Qt::LeftButton);
        QCOMPARE(page.get_products().at(5)->stock, 3.0);
        // The catalogue as the product list reads it was never read again.
        QVERIFY(log.matching({QStringLiteral("SELECT COUNT(*) FROM products")}).isEmpty());
        QCOMPARE(page_lines(page), store_lines());
    }

    // A 旺店通 export: codes update, new rows add, a new code with a taken name is skipped, and
    // the catalogue takes the sheet's order when asked.
    void import_by_scheme()
    {
        reset_products(shop_products(4));
        ProductTab page;
        page.load_products();
        const QString path = QDir(vnk_test::make_temp_dir()).filePath(QStringLiteral("wdt.xlsx"));
        XlsxWorkbook book;
        XlsxSheet& ws = book.sheet(0);
        const QStringList header = {s("商家编码"), s("货品名称"), s("规格名称"), s("批发价"), s("单位")};
        for (int c = 0; c < header.size(); ++c)
            ws.set_value(1, c + 1, XlsxValue::text(header[c]));
        const QList<QStringList> rows = {{"00777", s("新品"), s("新品 蓝"), "15", s("套")},
                                         {"SKU00002", "", s("改名的生料带"), "7.5", ""},
                                         {"X-9", "", s("铜角阀 1号"), "3", s("个")}};
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < rows[r].size(); ++c)
                if (!rows[r][c].isEmpty())
                    ws.set_value(r + 2, c + 1, XlsxValue::text(rows[r][c]));
        book.save(path);

        SignalLog log(page);
        vnk_test::on_dialog<ProductImportDialog>([](ProductImportDialog* d) {
            QCOMPARE(vnk_test::probe(d).template_list->item(0)->text(), s("自动识别（推荐）"));
            QCOMPARE(vnk_test::probe(d).template_list->count(), 4);
            vnk_test::probe(d).picture_check->setChecked(false);
            // A click on the box itself (the widget is wider than its text).
            QTest::mouseClick(vnk_test::probe(d).reorder_check, Qt::LeftButton, {}, QPoint(8, vnk_test::probe(d).reorder_check->height() / 2));
            QVERIFY(vnk_test::probe(d).reorder_check->isChecked());
            QTest::mouseClick(vnk_test::probe(d).ok_button, Qt::LeftButton);
        });
        prompt->answer(path);
        QTest::mouseClick(button(&page, s("导入")), Qt::LeftButton);
        QCOMPARE(log.seen, QStringList{"product_updated"});
        const auto& asked = prompt->asked().last();
        QCOMPARE(asked.title, s("成功"));
        QVERIFY2(asked.text.contains(s("按「旺店通标准模板」导入完成：新增 1 个商品，更新 1 个商品")), qPrintable(asked.text));
        QVERIFY(asked.text.contains(s("跳过 1 行")));
        const QStringList names = shown_names(page);
        QCOMPARE(names.mid(0, 2), (QStringList{s("新品 蓝"), s("改名的生料带")}));
        QCOMPARE(page.get_products().at(0)->model, QStringLiteral("00777"));
        QCOMPARE(page.get_products().at(1)->price, QStringLiteral("7.50"));
        QCOMPARE(page.get_products().at(1)->unit, s("个"));   // no unit given: kept
        QCOMPARE(vnk_test::probe(page).items.size(), 5);
        QCOMPARE(page_lines(page), store_lines());
    }

    // The import stores only new and changed products, on a worker; the database ends exactly as
    // the full rewrite of the catalogue left it (the old road, run here on a copy of the same
    // store with the same sheet): ids, order, every field, the units registered and the stock
    // moves. The catalogue holds what other programs leave (a unit never registered, a code with
    // blanks around it, empty and shared positions, a failed picture).
    void import_matches_full_rewrite_data()
    {
        QTest::addColumn<bool>("reorder");
        QTest::newRow("catalogue order kept") << false;
        QTest::newRow("catalogue in the sheet's order") << true;
    }
    void import_matches_full_rewrite()
    {
        QFETCH(bool, reorder);
        QList<Product> list = shop_products(40);
        list[11].image_url = QStringLiteral("http://127.0.0.1:9/old.png");
        list[11].image_fail = 1;
        list[12].unit = s("箱");
        reset_products(list);
        store().with_conn([](Connection& c) {
            c.execute(QStringLiteral("INSERT INTO products (name, model, unit, price, stock, sort_order) "
                                     "VALUES ('外来一', ' C-7 ', '打', '2.00', 4, 6), ('外来二', 'C-8', '打', '1.00', 1, NULL)"));
            c.execute(QStringLiteral("UPDATE products SET sort_order = 3 WHERE model IN ('SKU00020', 'SKU00021')"));
        });
        store().record_image_failure(*list[11].id, s("服务器返回 404（图片不存在）"), false);
        const QString path = write_sheet(
            {s("规格名称"), s("商家编码"), s("单位"), s("批发价(元)"), s("库存"), s("图片链接")},
            {{s("生料带 3号"), "SKU00003", s("个"), "9.90", "3.5", ""},                          // price
             {s("软管 5号"), "SKU00005", s("个"), "6.50", "12", ""},                             // stock: a move
             {s("地漏 10号"), "SKU00010", s("捆"), "11.50", "3.5", ""},                          // a new unit
             {s("PPR水管 8号"), "SKU00008", s("个"), "9.50", "1.5", ""},                         // as stored
             {s("外来一"), "C-7", s("打"), "2.50", "4", ""},                                    // blanks around the code
             {s("软管 11号"), "SKU00011", s("个"), "12.50", "4.5", "http://127.0.0.1:9/new.png"},     // a new link
             {s("新品一"), "NEW-1", s("盒"), "30", "5", ""},
             {s("新品二"), "", s("套"), "31", "0", ""},
             {s("不锈钢花洒 0号"), "", s("个"), "1", "1", ""},                                   // a taken name: skipped
             {s("铜角阀 1号"), "SKU00001", s("个"), "2.50", "1.5", ""}});                        // as stored
        vnk_test::run_sql(store().db_file, QStringLiteral("UPDATE products SET updated_at = '2000-01-01 00:00:00'"));
        const QString old_road = copy_of_store();

        ProductTab page;
        page.load_products();
        import_through_page(page, *prompt, path, false, reorder);
        QVERIFY2(prompt->asked().last().text.contains(s("新增 2 个商品，更新 7 个商品")), qPrintable(prompt->asked().last().text));
        QCOMPARE(prompt->asked().at(prompt->asked().size() - 2).kind, QStringLiteral("progress"));

        {
            // The full rewrite, as the page did it before: the whole catalogue merged and saved.
            SQLiteManager other(old_road);
            QList<std::shared_ptr<Product>> catalogue;
            for (const Product& p : other.load_products())
                catalogue.append(std::make_shared<Product>(p));
            const product_import::ReadOutcome read = product_import::read_products(path);
            const product_import::MergeOutcome merged = product_import::merge_imported(catalogue, read.products);
            const QList<std::shared_ptr<Product>> all = catalogue + merged.added;
            QList<Product> flat;
            for (const auto& p : all)
                flat.append(*p);
            other.save_products(flat);
            for (qsizetype i = 0; i < all.size(); ++i)
                all[i]->id = flat.at(i).id;
            if (reorder) {
                QVariantList ordered;
                for (const auto& p : merged.ordered)
                    ordered.append(*p->id);
                other.reorder_products(ordered);
            }
            QCOMPARE(catalogue_rows(store()), catalogue_rows(other));
            QCOMPARE(store().load_product_units(), other.load_product_units());
            QVERIFY(store().load_product_units().contains(s("打")));
            QCOMPARE(ledger(store().db_file), ledger(other.db_file));
            QCOMPARE(store().image_failures().keys(), other.image_failures().keys());
        }
        QCOMPARE(ledger(store().db_file).size(), 1);
        QVERIFY(store().image_failures().isEmpty());   // the new link is tried afresh
        QCOMPARE(page_lines(page), store_lines());
        // Only the five products the sheet changed were written again (and the two new ones).
        QCOMPARE(vnk_test::query_value(store().db_file,
                                       QStringLiteral("SELECT COUNT(*) FROM products WHERE updated_at = '2000-01-01 00:00:00'"))
                     .toInt(),
                 42 - 5);
    }

    // A sheet that changes one field of one product and nothing else: the product counts as
    // updated and the store holds the new value, whichever field it is.
    void import_stores_a_single_changed_field_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("field");
        QTest::newRow("name") << QString() << s("改名的花洒") << "name";
        QTest::newRow("unit") << s("单位") << s("箱") << "unit";
        QTest::newRow("price") << s("批发价(元)") << "8.80" << "price";
        QTest::newRow("cost only") << s("成本(元)") << "3.30" << "cost_price";
        QTest::newRow("stock") << s("库存") << "9.25" << "stock";
        QTest::newRow("weight") << s("重量(kg)") << "1.75" << "weight";
        QTest::newRow("picture link") << s("图片链接") << "http://127.0.0.1:9/x.png" << "image_url";
    }
    void import_stores_a_single_changed_field()
    {
        QFETCH(QString, header);
        QFETCH(QString, value);
        QFETCH(QString, field);
        QList<Product> list = shop_products(3);
        for (Product& p : list)
            p.cost_price = QStringLiteral("1.20");
        reset_products(list);
        ProductTab page;
        page.load_products();
        // The price column every sheet needs, with the price as stored (unless it is the change).
        const QString path = header.isEmpty()
                                 ? write_sheet({s("规格名称"), s("商家编码"), s("批发价(元)")}, {{value, list[1].model, list[1].price}})
                             : field == QLatin1String("price")
                                 ? write_sheet({s("规格名称"), s("商家编码"), header}, {{list[1].name, list[1].model, value}})
                                 : write_sheet({s("规格名称"), s("商家编码"), s("批发价(元)"), header},
                                               {{list[1].name, list[1].model, list[1].price, value}});
        import_through_page(page, *prompt, path, false, false);
        QVERIFY2(prompt->asked().last().text.contains(s("更新 1 个商品")), qPrintable(prompt->asked().last().text));
        const QVariant stored = vnk_test::query_value(store().db_file, QStringLiteral("SELECT %1 FROM products WHERE model = ?").arg(field),
                                                      {list[1].model});
        const bool number = field == QLatin1String("stock") || field == QLatin1String("weight");
        QVERIFY2(number ? stored.toDouble() == value.toDouble() : stored.toString() == value,
                 qPrintable(QStringLiteral("%1 stored as %2, the sheet says %3").arg(field, stored.toString(), value)));
        QCOMPARE(page_lines(page), store_lines());
    }

    // While the import works the window's events go on (a timer set when the dialog closes runs
    // before the result is told), and a failure is told in Chinese with the details in the log.
    void import_keeps_the_window_answering()
    {
        reset_products(shop_products(30));
        ProductTab page;
        page.load_products();
        const QString path = write_sheet({s("规格名称"), s("商家编码"), s("批发价(元)")}, {{s("新品"), "N-1", "5"}});
        QStringList seen_when_timer_ran;
        vnk_test::on_dialog<ProductImportDialog>([&](ProductImportDialog* d) {
            vnk_test::probe(d).picture_check->setChecked(false);
            QTimer::singleShot(0, &page, [&] {
                for (const auto& a : prompt->asked())
                    seen_when_timer_ran << a.kind + ':' + a.title;
            });
            QTest::mouseClick(vnk_test::probe(d).ok_button, Qt::LeftButton);
        });
        prompt->answer(path);
        page.import_products();
        QVERIFY(!seen_when_timer_ran.isEmpty());
        QVERIFY2(!seen_when_timer_ran.contains(QStringLiteral("message:") + s("成功")), qPrintable(seen_when_timer_ran.join(',')));
        QCOMPARE(prompt->asked().last().title, s("成功"));
        QCOMPARE(vnk_test::probe(page).items.size(), 31);

        // The store refuses the write: the page says so in Chinese and shows what is stored.
        store().with_conn([](Connection& c) {
            c.execute(QStringLiteral("CREATE TRIGGER no_new_products BEFORE INSERT ON products "
                                     "BEGIN SELECT RAISE(ABORT, 'no new products here'); END"));
        });
        vnk_test::ExpectedWarnings expected({QStringLiteral("import not stored")});
        import_through_page(page, *prompt, write_sheet({s("规格名称"), s("商家编码"), s("批发价(元)")}, {{s("再来"), "N-2", "5"}}),
                            false, false);
        store().with_conn([](Connection& c) { c.execute(QStringLiteral("DROP TRIGGER no_new_products")); });
        QCOMPARE(prompt->asked().last().text, s("导入商品数据时发生错误：数据库读写失败（详见日志）"));
        QCOMPARE(prompt->asked().last().icon, Prompt::Icon::Critical);
        QVERIFY(expected.messages().join('\n').contains(QStringLiteral("no new products here")));
        QCOMPARE(page_lines(page), store_lines());
    }

    // A row the catalogue read cannot take as it is (an order stored as "x0") is read in the
    // database's own order and named in the log; a read that really fails is told in Chinese,
    // the empty table says so, and the next showing reads again.
    void catalogue_read_failures()
    {
        reset_products(shop_products(30));
        vnk_test::run_sql(store().db_file, QStringLiteral("UPDATE products SET sort_order = 'x0' WHERE model = 'SKU00004'"));
        {
            vnk_test::ExpectedWarnings expected({s("整数栏")});
            ProductTab page;
            page.load_products();
            QCOMPARE(vnk_test::probe(page).items.size(), 30);
            QCOMPARE(page.get_products().last()->model, QStringLiteral("SKU00004"));
            QVERIFY(prompt->asked().isEmpty());
            QCOMPARE(expected.messages().size(), 1);
        }

        vnk_test::run_sql(store().db_file, QStringLiteral("ALTER TABLE products RENAME TO products_away"));
        vnk_test::ExpectedWarnings expected({QStringLiteral("reading the products failed"), s("整数栏")});
        ProductTab page;
        page.resize(1000, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked().last().text, s("加载商品数据时发生错误：数据库读写失败（详见日志）"));
        QCOMPARE(prompt->asked().last().icon, Prompt::Icon::Critical);
        QVERIFY(expected.messages().join('\n').contains(QStringLiteral("no such table")));
        QVERIFY(vnk_test::probe(page)._empty_hint->isVisible());
        QCOMPARE(vnk_test::probe(page)._empty_hint->text(), s("商品数据没有读出来：数据库读写失败（详见日志）\n离开这一页再回来时会重新读取"));
        // The same failure again is not told twice.
        page.hide();
        page.show();
        QCOMPARE(prompt->asked().size(), 1);
        vnk_test::run_sql(store().db_file, QStringLiteral("ALTER TABLE products_away RENAME TO products"));
        page.hide();
        page.show();
        QCOMPARE(vnk_test::probe(page).items.size(), 30);
        QVERIFY(!vnk_test::probe(page)._empty_hint->isVisible());
        QCOMPARE(prompt->asked().size(), 1);
    }

    // Links of an imported sheet are downloaded in the background; the list follows each result.
    void import_downloads_pictures()
    {
        reset_products(shop_products(2));
        ProductTab page;
        page.load_products();
        PictureServer server(write_picture(90));
        QVERIFY(server.ok());
        const QString path = QDir(vnk_test::make_temp_dir()).filePath(QStringLiteral("links.xlsx"));
        XlsxWorkbook book;
        XlsxSheet& ws = book.sheet(0);
        const QStringList header = {s("规格名称"), s("商家编码"), s("批发价(元)"), s("图片链接")};
        for (int c = 0; c < header.size(); ++c)
            ws.set_value(1, c + 1, XlsxValue::text(header[c]));
        const QList<QStringList> rows = {{s("带图花洒"), "P1", "10", server.url("/pic.png")},
                                         {s("坏链接"), "P2", "11", server.url("/missing")}};
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < rows[r].size(); ++c)
                ws.set_value(r + 2, c + 1, XlsxValue::text(rows[r][c]));
        book.save(path);
        QSignalSpy drained(&ProductImageService::service(store()), &ProductImageService::drained);
        vnk_test::on_dialog<ProductImportDialog>([](ProductImportDialog* d) {
            QVERIFY(vnk_test::probe(d).picture_check->isChecked());
            QTest::mouseClick(vnk_test::probe(d).ok_button, Qt::LeftButton);
        });
        prompt->answer(path);
        vnk_test::LogCapture log;   // the failed download is logged
        page.import_products();
        QVERIFY(prompt->asked().last().text.contains(s("2 张图片在后台下载")));
        QVERIFY(drained.wait(30000));
        const auto by_name = [&](const QString& name) {
            for (const auto& p : page.get_products())
                if (p->name == name)
                    return p;
            return std::shared_ptr<Product>();
        };
        const auto good = by_name(s("带图花洒"));
        const auto bad = by_name(s("坏链接"));
        QVERIFY(good && bad);
        QVERIFY(!good->image.isEmpty());
        QCOMPARE(good->image_src, server.url("/pic.png"));
        QCOMPARE(bad->image_fail, 1);
        QVERIFY(QFile::exists(image_utils::get_product_thumb_path(good->image)));
        // The store says the same.
        QCOMPARE(store().load_product_image_state(*good->id).value("image").toString(), good->image);
        // Once the last picture is done, a note counts the failures by reason.
        const QString note = s("2 张图片有 1 张没下载下来：\n服务器返回 404（图片不存在）：1 张\n");
        QTRY_VERIFY2(toasts().join('\n').contains(note), qPrintable(toasts().join('\n')));

        // Hovering the failed picture tells why, and how to try again.
        page.resize(1200, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        int bad_row = -1;
        for (int r = 0; r < vnk_test::probe(page).model->rowCount(); ++r)
            if (vnk_test::probe(page).model->item_at(r).as<Product>()->id == bad->id)
                bad_row = r;
        const QRect cell = vnk_test::probe(page).table->visualRect(vnk_test::probe(page).model->index(bad_row, 1));
        QTest::mouseMove(vnk_test::probe(page).table->viewport(), cell.center() + QPoint(1, 1));
        QTest::mouseMove(vnk_test::probe(page).table->viewport(), cell.center());
        QTRY_VERIFY2(QToolTip::text().contains(s("图片没下载下来：服务器返回 404（图片不存在）\n勾选这个商品后点「刷新图片」可以再试")),
                     qPrintable(QToolTip::text()));
        QVERIFY(QToolTip::text().contains(server.url("/missing")));

        // "刷新图片" tries the ticked product's link again; with nothing to fetch it says so.
        for (Toast* t : Toast::live())
            delete t;
        tick(page, bad_row);
        QTest::mouseClick(page.refresh_pictures_button, Qt::LeftButton);
        QCOMPARE(bad->image_fail, 0);
        QVERIFY(toasts().contains(s("正在后台下载 1 张图片，下载好会自动显示")));
        QVERIFY(drained.wait(30000));
        QCOMPARE(store().image_failures().keys(), QList<qint64>{*bad->id});
        QTRY_VERIFY(toasts().join('\n').contains(s("1 张图片有 1 张没下载下来：\n服务器返回 404（图片不存在）：1 张")));
        page.clear_selection();
        for (int r = 0; r < vnk_test::probe(page).model->rowCount(); ++r)
            if (vnk_test::probe(page).model->item_at(r).as<Product>()->id == good->id)
                tick(page, r);
        QTest::mouseClick(page.refresh_pictures_button, Qt::LeftButton);
        QVERIFY(toasts().contains(s("没有要下载的图片")));
    }

    void import_refused_data()
    {
        QTest::addColumn<QStringList>("header");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing price")
            << QStringList{s("规格名称"), s("单位")}
            << s("缺少必要的列：批发价\n（读的是第 1 行的表头。表头要在表格最上面几行；表头上方如有标题行或说明行，请删掉后再导入）\n"
                 "请用「下载模板」获取对应模板，或者确认导入模板选对了");
        QTest::newRow("no products") << QStringList{s("规格名称"), s("批发价(元)")}
                                     << s("按「Varnook简洁模板」读这张表，没有找到可以导入的商品");
    }
    void import_refused()
    {
        QFETCH(QStringList, header);
        QFETCH(QString, message);
        reset_products(shop_products(2));
        ProductTab page;
        page.load_products();
        const QString path = QDir(vnk_test::make_temp_dir()).filePath(QStringLiteral("x.xlsx"));
        XlsxWorkbook book;
        for (int c = 0; c < header.size(); ++c)
            book.sheet(0).set_value(1, c + 1, XlsxValue::text(header[c]));
        book.save(path);
        vnk_test::on_dialog<ProductImportDialog>([](ProductImportDialog* d) { QTest::mouseClick(vnk_test::probe(d).ok_button, Qt::LeftButton); });
        prompt->answer(path);
        page.import_products();
        QCOMPARE(prompt->asked().last().text, message);
        QCOMPARE(prompt->asked().last().icon, Prompt::Icon::Warning);
        QCOMPARE(page_lines(page), store_lines());
    }

    void template_download()
    {
        ProductTab page;
        page.load_products();
        const QString target = QDir(vnk_test::make_temp_dir()).filePath(QStringLiteral("blank"));
        prompt->answer(target);
        vnk_test::on_dialog<ProductImportDialog>([](ProductImportDialog* d) {
            vnk_test::probe(d).template_list->setCurrentRow(3);
            QVERIFY(vnk_test::probe(d).description_label->text().contains(s("107 列")));
            QTest::mouseClick(vnk_test::probe(d).template_button, Qt::LeftButton);
            QCOMPARE(vnk_test::probe(d).status_label->text(), s("已下载：blank.xlsx"));
            d->reject();
        });
        page.import_products();
        QVERIFY(QFile::exists(target + QStringLiteral(".xlsx")));
    }

    void export_shown_products()
    {
        QList<Product> list = shop_products(12);
        list[0].image = image_utils::save_product_image(write_picture(64));
        reset_products(list);
        ProductTab page;
        page.load_products();
        search(page, s("花洒"));
        const int shown = vnk_test::probe(page).model->rowCount();
        QVERIFY(shown > 0 && shown < 12);
        const QString path = QDir(vnk_test::make_temp_dir()).filePath(QStringLiteral("out"));
        prompt->answer(s("简洁格式（带商品图片）"));
        prompt->answer(path);
        QTest::mouseClick(button(&page, s("导出")), Qt::LeftButton);
        QCOMPARE(toasts().last(), s("商品数据导出成功"));
        XlsxWorkbook book = XlsxWorkbook::load(path + QStringLiteral(".xlsx"));
        QCOMPARE(book.sheet(0).max_row(), shown + 1);
        QCOMPARE(book.sheet(0).pictures().size(), size_t(1));

        // An ERP layout warns first about pictures only on this computer; "no" stops.
        prompt->answer(s("聚水潭商品模板"));
        prompt->answer(false);
        QTest::mouseClick(button(&page, s("导出")), Qt::LeftButton);
        QCOMPARE(prompt->asked().last().kind, QStringLiteral("confirm"));
        QVERIFY(prompt->asked().last().text.contains(s("有 1 个商品的图片只在这台电脑上")));
    }

    // A download that finishes while an export copies the shown products (their picture fields
    // are the one part of a listed record written in place) reaches the page's record once the
    // copy is done, and the export goes on.
    void a_picture_finished_during_an_export_reaches_the_page()
    {
        reset_products(shop_products(5));
        ProductTab page;
        page.load_products();
        const std::shared_ptr<Product> first = page.get_products().first();
        QVERIFY(first && first->id);
        const QString picture = image_utils::save_product_image(write_picture(64));
        ProductImageService& service = ProductImageService::service(store());
        bool finished = false;
        QTimer::singleShot(0, &page, [&] {
            emit service.image_ready(*first->id, picture);
            finished = true;
        });
        const QString path = QDir(vnk_test::make_temp_dir()).filePath(QStringLiteral("out"));
        prompt->answer(s("简洁格式（带商品图片）"));
        prompt->answer(path);
        QTest::mouseClick(button(&page, s("导出")), Qt::LeftButton);
        QCOMPARE(toasts().last(), s("商品数据导出成功"));
        QVERIFY(finished);
        QCOMPARE(first->image, picture);
        QCOMPARE(XlsxWorkbook::load(path + QStringLiteral(".xlsx")).sheet(0).max_row(), 6);
    }

    // The export with pictures through the page: it says before it starts which pictures stay
    // out (and "no" writes nothing), it can be cancelled part way (no file), and a failure is
    // told as one, never as a success.
    void export_with_pictures_asks_cancels_and_fails_plainly()
    {
        QList<Product> list = shop_products(300);
        const QString picture = image_utils::save_product_image(write_picture(64));
        for (Product& p : list)
            p.image = picture;
        list[3].image = QStringLiteral("gone.png");   // its file is not there
        reset_products(list);
        ProductTab page;
        page.load_products();
        const QString dir = vnk_test::make_temp_dir();
        const QString path = QDir(dir).filePath(QStringLiteral("pictures.xlsx"));
        vnk_test::ExpectedWarnings expected({s("商品图片缺失，导出时留空：gone.png"), QStringLiteral("saving failed")});

        prompt->answer(s("简洁格式（带商品图片）"));
        prompt->answer(path);
        prompt->answer(false);
        QTest::mouseClick(button(&page, s("导出")), Qt::LeftButton);
        QCOMPARE(prompt->asked().last().kind, QStringLiteral("confirm"));
        QCOMPARE(prompt->asked().last().text, s("有 1 个商品的图片文件找不到了，这些商品的图片格会留空。\n\n仍然导出吗？"));
        QVERIFY(!QFileInfo::exists(path));

        // Cancelled while it writes: no file, and the page says so.
        prompt->answer(s("简洁格式（带商品图片）"));
        prompt->answer(path);
        prompt->answer(true);
        prompt->cancel_progress_at = [](int value) { return value >= 120; };
        QTest::mouseClick(button(&page, s("导出")), Qt::LeftButton);
        prompt->cancel_progress_at = nullptr;
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(toasts().last(), s("已取消导出"));

        // A folder where the file should go: the error is told, no success.
        QVERIFY(QDir(dir).mkdir(QStringLiteral("taken.xlsx")));
        prompt->answer(s("简洁格式（带商品图片）"));
        prompt->answer(QDir(dir).filePath(QStringLiteral("taken.xlsx")));
        prompt->answer(true);
        const int toasts_before = int(toasts().size());
        QTest::mouseClick(button(&page, s("导出")), Qt::LeftButton);
        QCOMPARE(prompt->asked().last().title, s("错误"));
        QVERIFY2(prompt->asked().last().text.startsWith(s("导出商品数据时发生错误：")), qPrintable(prompt->asked().last().text));
        QCOMPARE(int(toasts().size()), toasts_before);

        // Written whole: every picture there is, read back.
        prompt->answer(s("简洁格式（带商品图片）"));
        prompt->answer(path);
        prompt->answer(true);
        QTest::mouseClick(button(&page, s("导出")), Qt::LeftButton);
        QCOMPARE(toasts().last(), s("商品数据导出成功"));
        XlsxWorkbook book = XlsxWorkbook::load(path);
        QCOMPARE(book.sheet(0).max_row(), 301);
        QCOMPARE(int(book.sheet(0).pictures().size()), 299);
        QCOMPARE(prompt->unexpected, 0);
        QVERIFY(expected.count(QStringLiteral("saving failed")) >= 1);
    }

    // The default export (simple layout with pictures) imported into a catalogue and picture
    // store without them brings every picture back to its own product; a product that has a
    // picture keeps it, one without takes the sheet's.
    void export_with_pictures_re_imports_them()
    {
        QList<Product> list = shop_products(30);
        for (int i = 0; i < list.size(); i += 2)
            list[i].image = image_utils::save_product_image(write_picture(60 + i));
        reset_products(list);
        ProductTab page;
        page.load_products();
        const QString path = QDir(vnk_test::make_temp_dir()).filePath(QStringLiteral("pictures.xlsx"));
        prompt->answer(s("简洁格式（带商品图片）"));
        prompt->answer(path);
        QTest::mouseClick(button(&page, s("导出")), Qt::LeftButton);
        QCOMPARE(toasts().last(), s("商品数据导出成功"));

        // As in a new data folder: no product, no picture.
        reset_products({});
        for (const QString& f : QDir(image_utils::product_image_dir()).entryList(QDir::Files))
            QVERIFY(QFile::remove(QDir(image_utils::product_image_dir()).filePath(f)));
        page.load_products();
        import_through_page(page, *prompt, path, false, false);
        QString result = prompt->asked().last().text;
        QVERIFY2(result.contains(s("新增 30 个商品")), qPrintable(result));
        QVERIFY2(result.contains(s("15 个商品的图片从表格里取回")), qPrintable(result));
        const auto side_of = [](const Product& p) {
            return QImage(image_utils::get_product_image_path(p.image)).width();
        };
        QList<Product> stored = store().load_products();
        QCOMPARE(stored.size(), 30);
        for (int i = 0; i < stored.size(); ++i) {
            QCOMPARE(stored[i].name, list[i].name);
            if (i % 2) {
                QCOMPARE(stored[i].image, QString());
                continue;
            }
            // Each picture in its own product: the sizes differ from row to row.
            QCOMPARE(side_of(stored[i]), 60 + i);
            QVERIFY(QFileInfo::exists(image_utils::get_product_thumb_path(stored[i].image)));
        }
        QCOMPARE(store_lines(), page_lines(page));

        // Again over the same catalogue: the pictures they have stay; one without takes its row's.
        const QString kept = stored[2].image;
        stored[0].image.clear();
        store().update_product(stored[0]);
        page.load_products();
        const int files = int(QDir(image_utils::product_image_dir()).entryList(QDir::Files).size());
        import_through_page(page, *prompt, path, false, false);
        result = prompt->asked().last().text;
        QVERIFY2(result.contains(s("1 个商品的图片从表格里取回")), qPrintable(result));
        stored = store().load_products();
        QCOMPARE(stored[2].image, kept);
        QCOMPARE(side_of(stored[0]), 60);
        QCOMPARE(int(QDir(image_utils::product_image_dir()).entryList(QDir::Files).size()), files + 2);
    }

    // The 聚水潭 layout holds whole stock only: the export says how many stocks it cut, and
    // importing that file again books no adjustment for a cut fraction; a real change still does.
    // Every export the page writes, imported again, gives the same stocks (short and fractional
    // ones too) and books nothing; a layout that cannot carry a fraction says how many it cut, and
    // the import counts the same products kept.
    void exports_re_import_to_the_same_stocks_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("cut");   // products whose stock the layout writes without its fraction
        QTest::newRow("simple") << s("简洁格式（带商品图片）") << 0;
        QTest::newRow("wangdian") << s("旺店通标准模板") << 0;
        QTest::newRow("jushuitan") << s("聚水潭商品模板") << 4;
    }
    void exports_re_import_to_the_same_stocks()
    {
        QFETCH(QString, layout);
        QFETCH(int, cut);
        QList<Product> list = shop_products(6);
        const QList<double> stocks = {-2.5, -0.125, 0, 3.125, 7, -3.001};
        for (int i = 0; i < list.size(); ++i)
            list[i].stock = stocks[i];
        reset_products(list);
        ProductTab page;
        page.load_products();
        const QString path = QDir(vnk_test::make_temp_dir()).filePath(QStringLiteral("round.xlsx"));
        prompt->answer(layout);
        prompt->answer(path);
        QTest::mouseClick(button(&page, s("导出")), Qt::LeftButton);
        if (cut > 0)
            QVERIFY2(prompt->asked().last().text.contains(s("有 %1 个商品的库存带小数").arg(cut)),
                     qPrintable(prompt->asked().last().text));
        else
            QCOMPARE(toasts().last(), s("商品数据导出成功"));
        const QHash<qint64, double> opening = [] {
            QHash<qint64, double> out;
            for (const Product& p : store().load_products())
                out.insert(*p.id, p.stock);
            return out;
        }();
        const qsizetype asked_before = prompt->asked().size();
        import_through_page(page, *prompt, path, false, false);
        const QString result = prompt->asked().last().text;
        QVERIFY2(result.contains(s("新增 0 个商品")), qPrintable(result));
        // No row refused: the file chosen, then the result alone.
        for (qsizetype i = asked_before; i < prompt->asked().size(); ++i)
            QVERIFY2(prompt->asked()[i].title != s("导入警告"), qPrintable(prompt->asked()[i].text));
        if (cut > 0)
            QVERIFY2(result.contains(s("%1 个商品的库存带小数，这张表里只有去掉小数后的整数").arg(cut)), qPrintable(result));
        for (const Product& p : store().load_products())
            QCOMPARE(p.stock, opening.value(*p.id));
        QCOMPARE(vnk_test::query_value(store().db_file, QStringLiteral("SELECT COUNT(*) FROM stock_moves")).toInt(), 0);
        QCOMPARE(store_lines(), page_lines(page));
    }

    // A sheet's stock with a fourth decimal is rounded to three, and the closing note counts and
    // names the cells.
    void import_rounds_a_fourth_decimal_and_says_so()
    {
        reset_products({});
        ProductTab page;
        page.load_products();
        const QString path = QDir(vnk_test::make_temp_dir()).filePath(QStringLiteral("four.xlsx"));
        {
            XlsxWorkbook book;
            XlsxSheet& ws = book.sheet(0);
            const QStringList headers = {s("规格名称"), s("商家编码"), s("批发价(元)"), s("库存")};
            for (int c = 0; c < headers.size(); ++c)
                ws.set_value(1, c + 1, XlsxValue::text(headers[c]));
            const QList<double> stocks = {10.0006, 2.5, -1.2344, 3.0001, 4.0002, 5.0003, 6.0004, 7.125};
            for (int i = 0; i < stocks.size(); ++i) {
                ws.set_value(i + 2, 1, XlsxValue::text(QStringLiteral("阀门%1").arg(i)));
                ws.set_value(i + 2, 2, XlsxValue::text(QStringLiteral("F%1").arg(i)));
                ws.set_value(i + 2, 3, XlsxValue::number(1));
                ws.set_value(i + 2, 4, XlsxValue::number(stocks[i]));
            }
            book.save(path);
        }
        import_through_page(page, *prompt, path, false, false);
        const QString result = prompt->asked().last().text;
        QVERIFY2(result.contains(s("6 个库存数超过三位小数，已按三位小数导入：D2、D4、D5、D6、D7 等")), qPrintable(result));
        QList<double> stored;
        for (const Product& p : store().load_products())
            stored << p.stock;
        QCOMPARE(stored, (QList<double>{10.001, 2.5, -1.234, 3, 4, 5, 6, 7.125}));
    }

    void erp_round_trip_keeps_fractional_stock()
    {
        QList<Product> list = shop_products(4);   // stocks 0.5, 1.5, 2.5, 3.5
        list[1].stock = 7;
        reset_products(list);
        ProductTab page;
        page.load_products();
        const QString path = QDir(vnk_test::make_temp_dir()).filePath(QStringLiteral("jst.xlsx"));
        prompt->answer(s("聚水潭商品模板"));
        prompt->answer(path);
        QTest::mouseClick(button(&page, s("导出")), Qt::LeftButton);
        const auto& note = prompt->asked().last();
        QCOMPARE(note.title, s("导出商品"));
        QVERIFY2(note.text.startsWith(s("商品数据导出成功。\n有 3 个商品的库存带小数，「聚水潭商品模板」的库存只能是整数")),
                 qPrintable(note.text));
        QVERIFY(note.text.contains(s("这张表再导入本程序时，这些商品的库存保持不变，不会记调整。")));
        {
            XlsxWorkbook book = XlsxWorkbook::load(path);
            const XlsxSheet& ws = book.sheet(book.active_sheet());
            int stock_col = 0;
            for (int c = 1; c <= ws.max_col() && !stock_col; ++c)
                if (ws.value(1, c).to_string() == s("虚拟库存数"))
                    stock_col = c;
            QVERIFY(stock_col > 0);
            QCOMPARE(ws.value(2, stock_col).to_number(), 0.0);   // 0.5 cut
            QCOMPARE(ws.value(3, stock_col).to_number(), 7.0);
        }
        const QHash<qint64, double> opening = [] {
            QHash<qint64, double> out;
            for (const Product& p : store().load_products())
                out.insert(*p.id, p.stock);
            return out;
        }();
        const auto import_file = [&](const QString& file) {
            vnk_test::on_dialog<ProductImportDialog>([](ProductImportDialog* d) {
                vnk_test::probe(d).picture_check->setChecked(false);
                QTest::mouseClick(vnk_test::probe(d).ok_button, Qt::LeftButton);
            });
            prompt->answer(file);
            page.import_products();
            return prompt->asked().last().text;
        };
        QString result = import_file(path);
        QVERIFY2(result.contains(s("按「聚水潭商品模板」导入完成：新增 0 个商品，更新 4 个商品")), qPrintable(result));
        QVERIFY2(result.contains(s("3 个商品的库存带小数，这张表里只有去掉小数后的整数：库存保持原样，没有记调整")),
                 qPrintable(result));
        QCOMPARE(vnk_test::query_value(store().db_file, QStringLiteral("SELECT COUNT(*) FROM stock_moves")).toInt(), 0);
        QCOMPARE(store_lines(), page_lines(page));
        for (const Product& p : store().load_products())
            QCOMPARE(p.stock, opening.value(*p.id));

        // The ERP counted 9 of the third product (2.5 here): that is a real change, booked once.
        const QString counted = QDir(vnk_test::make_temp_dir()).filePath(QStringLiteral("jst-counted.xlsx"));
        {
            XlsxWorkbook book = XlsxWorkbook::load(path);
            XlsxSheet& ws = book.sheet(book.active_sheet());
            for (int c = 1; c <= ws.max_col(); ++c)
                if (ws.value(1, c).to_string() == s("虚拟库存数"))
                    ws.set_value(4, c, XlsxValue::number(9));
            book.save(counted);
        }
        result = import_file(counted);
        QVERIFY2(result.contains(s("2 个商品的库存带小数")), qPrintable(result));
        const auto moves = store().list_stock_moves();
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().value("quantity").toDouble(), 6.5);
        QCOMPARE(moves.first().value("balance_after").toDouble(), 9.0);
        VNK_VERIFY_STOCK_INVARIANT(store().db_file, opening);
    }

    void render_each_theme_data() { vnk_test::theme_rows(); }
    void render_each_theme()
    {
        QFETCH(QString, theme);
        ThemeManager themes(qApp, 10);
        themes.apply_theme(theme);
        clear_icon_cache();
        vnk_test::WarningCatcher warnings;
        QList<Product> list = shop_products(300);
        const QString pic = image_utils::save_product_image(write_picture(300));
        for (int i = 0; i < list.size(); i += 3)
            list[i].image = pic;
        list[1].image_url = QStringLiteral("http://127.0.0.1:9/x.png");
        list[1].image_fail = 1;
        reset_products(list);
        ProductTab page;
        page.load_products();
        page.apply_theme(theme);
        vnk_test::probe(page).model->set_checked(2, true);
        page.resize(1366, 768);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.wait_for_thumbnails();
        QVERIFY(vnk_test::save_gallery(&page, "products-" + theme));
        QCOMPARE(vnk_test::cut_off_texts(&page), QStringList());

        ProductDialog form(page.get_products().at(0).get(), {}, &page);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(vnk_test::save_gallery(&form, "product-form-" + theme));
        QCOMPARE(vnk_test::cut_off_texts(&form), QStringList());
        ProductImportDialog import(&page);
        import.show();
        QVERIFY(QTest::qWaitForWindowExposed(&import));
        QVERIFY(vnk_test::save_gallery(&import, "product-import-" + theme));
        QCOMPARE(vnk_test::cut_off_texts(&import), QStringList());
        QStringList problems = warnings.messages();
        problems.removeIf([](const QString& m) { return m.contains("propagateSizeHints"); });
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        themes.apply_theme("light");
        clear_icon_cache();
    }
};

VNK_WIDGET_TEST_MAIN(TestProductTab)
#include "tst_product_tab.moc"
