// The shared pieces of the document pages drawn in each theme as a user sees them, kept under
// build/ui-gallery: the product pick table in its panel, the line dialogs, the payment
// registration in both faces, the seal preview and the seal upload. Checks what a user would find
// broken: style sheet errors, texts cut off, buttons narrower than their text, overlapping widgets.
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include "base/money.h"
#include "support/test_env.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/company/seal_preview_dialog.h"
#include "ui/dialogs/company/seal_upload_dialog.h"
#include "ui/dialogs/entry/bill_settle_dialog.h"
#include "ui/dialogs/entry/item_edit_dialog.h"
#include "ui/dialogs/entry/purchase_item_dialog.h"
#include "ui/lists/product_pick_table.h"
#include "ui/pages/products/product_dialog.h"
#include "ui/pages/summary/expense_dialog.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"
#include "ui/widgets/fields/quantity_spin_box.h"

namespace {

// A contract page's product panel as the pages lay it out.
std::unique_ptr<QWidget> product_panel(pick_table::PickTable& pick)
{
    auto box = std::make_unique<QGroupBox>(QStringLiteral("商品库"));
    box->setMinimumWidth(pick_table::NARROW_PANEL_MIN_WIDTH);
    auto* layout = new QVBoxLayout(box.get());
    layout->setContentsMargins(pick_table::PANEL_MARGINS, pick_table::PANEL_MARGINS, pick_table::PANEL_MARGINS,
                               pick_table::PANEL_MARGINS);
    layout->setSpacing(pick_table::PANEL_SPACING);
    auto* search = new QLineEdit;
    search->setPlaceholderText(QStringLiteral("搜索商品名称 / 编码"));
    search->setMinimumHeight(pick_table::SEARCH_HEIGHT);
    layout->addWidget(search);
    pick = pick_table::build_pick_table();
    layout->addWidget(pick.view);
    QList<std::shared_ptr<Product>> products;
    const QStringList names = {"不锈钢内六角螺丝 M8×80", "镀锌膨胀螺栓 M10×100 加长款", "PPR 热熔管 25mm 4 分",
                               "铜球阀 DN20", "LED 平板灯 600×600 48W 暖白", "电工胶布 黑色 18mm×20m"};
    for (int i = 0; i < 30; ++i) {
        Product p({.name = names[i % names.size()], .model = QStringLiteral("GB-%1-%2").arg(304 + i).arg(i * 7, 4, 10, QChar('0')),
                   .unit = i % 3 ? "个" : "米", .price = 12.5 + i * 3.37});
        p.cost_price = i % 4 ? fmt(8.2 + i) : QStringLiteral("0.00");
        products << std::make_shared<Product>(p);
    }
    pick_table::fit_code_column(pick.view, rows_of(products));
    pick.model->set_items(rows_of(products));
    pick.view->selectRow(2);
    return box;
}

QString make_pdf()
{
    const QString path = vnk_test::make_temp_dir("pdf") + "/合同.pdf";
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter p(&writer);
    p.setFont(QFont(QStringLiteral("WenQuanYi Micro Hei"), 12));
    for (int i = 0; i < 2; ++i) {
        if (i)
            writer.newPage();
        p.drawText(QRectF(60, 60, 475, 40), Qt::AlignCenter, QStringLiteral("购 销 合 同"));
        for (int row = 0; row < 12; ++row)
            p.drawRect(QRectF(60, 140 + row * 24, 475, 24));
        p.drawText(QPointF(330, 690), QStringLiteral("乙方（盖章）：杭州某某五金有限公司"));
    }
    return path;
}

QString make_photo()
{
    QImage img(800, 600, QImage::Format_RGB32);
    img.fill(QColor(244, 241, 234));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("#C8201A"), 14));
    p.drawEllipse(QRectF(250, 150, 300, 300));
    p.end();
    const QString path = vnk_test::make_temp_dir("pic") + "/公章照片.jpg";
    img.save(path);
    return path;
}

Bill bill(double total, double received)
{
    Bill b;
    b.number = "KD20261114-007";
    b.customer_name = "城东五金建材店";
    b.total_amount = total;
    b.received = received;
    b.pay_method = "赊账";
    return b;
}

// Shows `w`, draws it into the gallery and checks what a user would see as broken.
void look_at(QWidget* w, const QString& name)
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
    QVERIFY(vnk_test::save_gallery(w, name));
    const QStringList cut = vnk_test::cut_off_texts(w);
    QVERIFY2(cut.isEmpty(), qPrintable(name + ": " + cut.join(" | ")));
    // Wrapped texts get the height they need.
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->isVisible() && l->wordWrap() && !l->text().isEmpty())
            QVERIFY2(l->height() >= l->heightForWidth(l->width()), qPrintable(name + ": " + l->text()));
    QList<QWidget*> controls;
    for (QWidget* c : w->findChildren<QWidget*>())
        if (c->isVisible() && (qobject_cast<QPushButton*>(c) || qobject_cast<QAbstractSpinBox*>(c) ||
                               qobject_cast<QLineEdit*>(c) || qobject_cast<QLabel*>(c)) &&
            !qobject_cast<QLineEdit*>(c->parentWidget()) && !qobject_cast<QAbstractSpinBox*>(c->parentWidget()) &&
            !qobject_cast<QComboBox*>(c->parentWidget()))
            controls << c;
    // No two controls of one window overlap.
    for (int i = 0; i < controls.size(); ++i)
        for (int j = i + 1; j < controls.size(); ++j) {
            const QRect a(controls[i]->mapTo(w, QPoint()), controls[i]->size());
            const QRect b(controls[j]->mapTo(w, QPoint()), controls[j]->size());
            if (controls[i]->isAncestorOf(controls[j]) || controls[j]->isAncestorOf(controls[i]))
                continue;
            auto what = [](QWidget* c) {
                const auto* l = qobject_cast<QLabel*>(c);
                return QString::fromLatin1(c->metaObject()->className()) + (l ? " " + l->text() : QString());
            };
            QVERIFY2(!a.intersects(b), qPrintable(QStringLiteral("%1: %2 / %3 (window %4x%5, layout needs %6)")
                                                      .arg(name, what(controls[i]), what(controls[j]))
                                                      .arg(w->width())
                                                      .arg(w->height())
                                                      .arg(w->layout() ? w->layout()->totalHeightForWidth(w->width()) : -1)));
        }
}

}  // namespace

class TestDocumentDialogsGallery : public QObject {
    Q_OBJECT

    QString pdf;
    QString seal;
    QString photo;

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        font_manager::init_fonts();
        pdf = make_pdf();
        seal = vnk_test::write_seal_picture();
        photo = make_photo();
    }

    void each_theme_data() { vnk_test::theme_rows(); }
    void each_theme()
    {
        QFETCH(QString, theme);
        ThemeManager themes(qApp, 10);
        themes.apply_theme(theme);
        clear_icon_cache();
        vnk_test::WarningCatcher warnings;

        pick_table::PickTable pick;
        auto panel = product_panel(pick);
        panel->resize(pick_table::PANEL_WIDTH, 560);
        look_at(panel.get(), "pick-table-" + theme);
        // The name column takes what the others leave, nothing cut at the right.
        int total = 0;
        for (int c = 0; c < 5; ++c)
            total += pick.view->columnWidth(c);
        QCOMPARE(total, pick.view->viewport()->width() - 2);

        ItemEditDialog item("不锈钢内六角螺丝 M8×80 加长款（304 材质，整盒 100 只装）", "GB-304-0056", "盒", 12.5, 2.5, nullptr,
                            {"盒", "包"});
        look_at(&item, "item-edit-" + theme);
        // A line above what can be typed keeps its price (the hint says so); a typed one above
        // the limit is named and "保存" waits. The window makes room for the hints.
        ItemEditDialog beyond("大型设备", "DX-01", "台", "12000000.00", 1, nullptr, {});
        beyond.show();
        QVERIFY(QTest::qWaitForWindowExposed(&beyond));
        vnk_test::probe(beyond).quantity_spin->setValue(150000);
        look_at(&beyond, "item-edit-limits-" + theme);

        // The product form over a product whose stored figures are beyond what can be typed, one
        // typed over as well: the hints under the boxes, "保存" waiting.
        Product big;
        big.name = "大型设备 DX-01";
        big.model = "DX-01";
        big.price = "12000000.00";
        big.stock = -120000000.25;
        ProductDialog form(&big, {"台"});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        vnk_test::probe(form).cost_spin->setValue(10600000);
        look_at(&form, "product-form-limits-" + theme);

        ExpenseDialog expense(QStringLiteral("2026-11-30"));
        expense.show();
        QVERIFY(QTest::qWaitForWindowExposed(&expense));
        vnk_test::probe(expense).amount_spin->setValue(12345678);
        look_at(&expense, "expense-limits-" + theme);

        PurchaseItemDialog manual(QList<Product>(), {}, std::nullopt, nullptr, PurchaseItemDialog::CONTEXT_BILL);
        manual.name_input->setText("铜球阀 DN20");
        manual.model_input->setText("QF-20");
        manual.unit_input->setText("只");
        manual.price_spin->setValue(1234.5);
        manual.quantity_spin->setValue(12);
        look_at(&manual, "manual-line-" + theme);

        // A new line: the hint appears only once a name is typed, and the window makes room.
        PurchaseItemDialog typed(QList<Product>(), {}, std::nullopt, nullptr, PurchaseItemDialog::CONTEXT_BILL);
        typed.show();
        QVERIFY(QTest::qWaitForWindowExposed(&typed));
        typed.name_input->setText("现场临时调来的一批不锈钢合页和门吸");
        look_at(&typed, "manual-line-typed-" + theme);

        PurchaseItemDialog purchase(QList<Product>(), {}, PurchaseItem({.name = "PPR 热熔管 25mm", .unit = "米", .quantity = 120.5}));
        look_at(&purchase, "purchase-line-" + theme);

        BillSettleDialog open(bill(12345.6, 2000));
        look_at(&open, "settle-open-" + theme);
        BillSettleDialog settled(bill(880, 880));
        look_at(&settled, "settle-settled-" + theme);

        SealUploadDialog upload;
        upload.load_image(photo);
        look_at(&upload, "seal-upload-" + theme);
        SealUploadDialog empty_upload;
        look_at(&empty_upload, "seal-upload-empty-" + theme);

        SealPreviewDialog preview(pdf, seal, seal_layout::SealPlacement{});
        look_at(&preview, "seal-preview-" + theme);
        // A quotation's seal with its caption, kept off the signature line above the seal.
        seal_layout::SealPlacement quote;
        quote.text = QStringLiteral("报价方签章处");
        quote.center = QPointF(0.7, 0.9);
        SealPreviewDialog quote_preview(pdf, seal, quote);
        look_at(&quote_preview, "seal-preview-quote-" + theme);

        QStringList problems = warnings.messages();
        problems.removeIf([](const QString& m) { return m.contains("propagateSizeHints"); });
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }
};

VNK_WIDGET_TEST_MAIN(TestDocumentDialogsGallery)
#include "tst_document_dialogs_gallery.moc"
