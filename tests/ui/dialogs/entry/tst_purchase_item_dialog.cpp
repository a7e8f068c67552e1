// The line dialog of purchase orders and of hand-typed bill lines: the name lookup (catalogue over
// history), completion and what a pick fills, the link hint, the confirm button, the returned line
// and the bill amount.
#include <QAbstractItemView>
#include <QCompleter>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/entry/purchase_item_dialog.h"
#include "ui/widgets/fields/quantity_spin_box.h"

namespace {

const QString BILL = PurchaseItemDialog::CONTEXT_BILL;
const QString PURCHASE = PurchaseItemDialog::CONTEXT_PURCHASE;

// The id is assigned after construction, separately from the four descriptive fields. The price is
// handed over as text, so "1.50" has to reach the dialog as 1.5.
Product catalogue(qint64 id, const QString& name, const QString& model, const QString& unit, const QString& price)
{
    Product p({.name = name, .model = model, .unit = unit, .price = price});
    p.id = id;
    return p;
}

// Builds one purchase record under the keys the dialog reads. An invalid QVariant as id stands for
// a record that belongs to no product, which is how the temporary items below are made.
QVariantMap bought(const QString& name, const QVariant& id, const QString& model, const QString& unit,
                   const QVariant& price)
{
    return {{"product_name", name}, {"product_id", id}, {"model", model}, {"unit", unit}, {"price", price}};
}

// Each row serves a case: the first name also occurs in HISTORY, the second has blanks around it
// and carries no model, unit or price, and the third is complete. The blanks check that names are
// trimmed when the lookup is built, and the empty fields check that a pick does not wipe what is
// already entered.
const QList<Product> PRODUCTS = {
    catalogue(7, "不锈钢螺丝 M8", "GB-M8", "个", "1.50"),
    catalogue(8, " 膨胀螺栓 ", "", "", "0.00"),
    catalogue(9, "扳手", "BS-01", "把", "25.00"),
};
// Four of the five records have a usable name. Beside PRODUCTS they add three new names, giving 3
// + 3 = 6. On their own they give 4, because the first record then has no catalogue entry to yield
// to. The tests below count on both totals, so a new row here changes them.
const QList<QVariantMap> HISTORY = {
    bought("不锈钢螺丝 M8", QVariant(), "OLD", "盒", 1.2),        // the catalogue wins
    bought("不锈钢螺丝 m8", QVariant(), "LOWER", "盒", 1.1),      // another name
    bought("调货电缆", QVariant(), "", "米", 3.3),                // a temporary item
    bought("老型号阀门", 42, "FM-42", "只", 8),                   // known with a product id
    bought("  ", QVariant(), "X", "X", 1),                        // no name: skipped
};

// Finds the heading by its dynamic property "type", not by its text, so the caller can compare
// whatever wording the dialog chose. Returns nullptr when no label carries that property.
QLabel* heading_of(QWidget* d)
{
    for (QLabel* l : d->findChildren<QLabel*>())
        if (l->property("type").toString() == "heading")
            return l;
    return nullptr;
}

// Types `typed` into the name field and picks the completion `choice` from the popup.
void pick(PurchaseItemDialog& d, const QString& typed, const QString& choice)
{
    vnk_test::pick_completion(d.name_input, typed, choice);
}

}  // namespace

// Qt Test runs the private slots and calls a slot once per row of its _data companion. The tests
// build their own dialogs from the constant tables above, so no slot depends on what an earlier
// one typed or picked.
class TestPurchaseItemDialog : public QObject {
    Q_OBJECT

    vnk_test::QuietPopups quiet;   // completion lists open in these tests

private slots:

    // The window title depends on the context alone, while the heading also depends on whether a
    // line is being edited. Both edit rows therefore expect the same heading under different
    // titles.
    void new_line_opens_empty_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("heading");
        QTest::newRow("purchase") << PURCHASE << false << "采购明细" << "添加采购明细";
        QTest::newRow("bill") << BILL << false << "手动输入商品" << "手动输入商品";
        QTest::newRow("purchase edit") << PURCHASE << true << "采购明细" << "修改明细";
        QTest::newRow("bill edit") << BILL << true << "手动输入商品" << "修改明细";
        QTest::newRow("any other context is a bill") << "statement" << false << "手动输入商品" << "手动输入商品";
    }
    void new_line_opens_empty()
    {
        QFETCH(QString, context);
        QFETCH(bool, editing);
        QFETCH(QString, title);
        QFETCH(QString, heading);
        // An empty optional opens the dialog for a new line, a filled one for editing. Wrapping
        // the PurchaseItem in std::optional gives the conditional a type that std::nullopt can
        // convert to.
        const std::optional<PurchaseItem> item =
            editing ? std::optional(PurchaseItem({.name = "扳手", .quantity = 2})) : std::nullopt;
        PurchaseItemDialog d(PRODUCTS, HISTORY, item, nullptr, context);
        QCOMPARE(d.windowTitle(), title);
        QCOMPARE(heading_of(&d)->text(), heading);
        QVERIFY(d.minimumWidth() >= 440);
        // Tested against PURCHASE and not against BILL, so the "statement" row expects the bill
        // layout too. Outside that layout price_spin and amount_label are null, which is why the
        // later checks on them sit behind this flag.
        const bool bill = context != PURCHASE;
        QCOMPARE(d.price_spin != nullptr, bill);
        QCOMPARE(d.amount_label != nullptr, bill);
        if (editing)
            return;
        // Only new lines get this far. An edited line starts with its name filled in and the
        // confirm button enabled, so the checks from here on would not hold for it.
        QVERIFY(d.name_input->text().isEmpty() && d.model_input->text().isEmpty() && d.unit_input->text().isEmpty());
        QCOMPARE(d.quantity_spin->text(), QStringLiteral("1"));
        QVERIFY(d.link_label->text().isEmpty());
        QVERIFY(!d.save_button->isEnabled());
        if (bill) {
            QCOMPARE(d.price_spin->text(), QStringLiteral("0.00 元"));
            QCOMPARE(d.amount_label->text(), QStringLiteral("¥0.00"));
        }
        // One character enables "确定", erasing it disables it again; blanks never do.
        d.show();
        QTest::keyClicks(d.name_input, "x");
        QVERIFY(d.save_button->isEnabled());
        QTest::keyClick(d.name_input, Qt::Key_Backspace);
        QVERIFY(!d.save_button->isEnabled());
        // The backspace left the field empty, so these blanks are its whole content. U+3000 is the
        // full-width space of Chinese input; it counts as whitespace when trimming, so a name made
        // of it is as empty as one made of ordinary spaces.
        vnk_test::type_text(d.name_input, QStringLiteral(" \u3000 "));
        QVERIFY(!d.save_button->isEnabled());
        QVERIFY(d.link_label->text().isEmpty());
        // Confirming a blank name does nothing: the dialog stays open.
        d.accept();
        // Visibility is the check that shows the dialog stayed open. Rejected is also the result
        // of a dialog that has not finished yet, so the result alone only rules out Accepted.
        QVERIFY(d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    void lookup_and_completion()
    {
        PurchaseItemDialog d(PRODUCTS, HISTORY);
        // Returns a copy of the entry, or a placeholder with the model "(none)" when the name is
        // not found. A missing name then fails the comparison of its model with a readable value
        // instead of dereferencing a null pointer.
        const auto entry = [&d](const char* name) {
            const PurchaseItemDialog::Entry* e = d.entry(QString::fromUtf8(name));
            return e ? *e : PurchaseItemDialog::Entry{.model = QStringLiteral("(none)")};
        };
        // Three catalogue names plus the three history names that are new. The history record
        // "不锈钢螺丝 M8" merges into the catalogue entry and the blank one is dropped.
        QCOMPARE(d.completion_names().size(), 6);
        // The catalogue wins over a history record of the same name.
        QCOMPARE(entry("不锈钢螺丝 M8").product_id, std::optional<qint64>(7));
        QCOMPARE(entry("不锈钢螺丝 M8").model, QStringLiteral("GB-M8"));
        QCOMPARE(entry("不锈钢螺丝 M8").unit, QStringLiteral("个"));
        QCOMPARE(entry("不锈钢螺丝 M8").price(), 1.5);
        // Names are trimmed, otherwise exact: another letter case is another entry.
        QVERIFY(d.entry("膨胀螺栓"));
        // Trimming applies to the stored key, not to the argument of entry(), so a caller must
        // trim before it asks. The dialog does so for its name field: the " 扳手 " row of link_hint
        // still finds product 9.
        QVERIFY(!d.entry(" 膨胀螺栓 "));
        QCOMPARE(entry("不锈钢螺丝 m8").model, QStringLiteral("LOWER"));
        QVERIFY(!entry("调货电缆").product_id);
        QCOMPARE(entry("老型号阀门").product_id, std::optional<qint64>(42));
        QVERIFY(!d.entry("  "));
        // Completion: every name, by code point; case-insensitive, anywhere in the name.
        QStringList sorted{"不锈钢螺丝 M8", "膨胀螺栓", "扳手", "不锈钢螺丝 m8", "调货电缆", "老型号阀门"};
        // Comparing UTF-32 text gives plain code point order, independent of the locale. "M8"
        // comes before "m8" because U+004D is below U+006D. QString's own operator< compares
        // UTF-16 units, which can order characters beyond U+FFFF differently.
        std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
            return a.toStdU32String() < b.toStdU32String();
        });
        QCOMPARE(d.completion_names(), sorted);
        QCompleter* c = d.name_input->completer();
        QCOMPARE(c->caseSensitivity(), Qt::CaseInsensitive);
        QCOMPARE(c->filterMode(), Qt::MatchContains);
        QCOMPARE(c->maxVisibleItems(), 12);
        d.show();
        d.name_input->setFocus();
        // Neither matching name begins with "m8", so finding them takes the match anywhere in the
        // name, and finding both takes the case-insensitive one.
        QTest::keyClicks(d.name_input, "m8");
        QTRY_VERIFY(c->popup()->isVisible());
        QCOMPARE(c->completionCount(), 2);   // both letter cases are offered
    }

    // One lookup made beforehand serves every dialog: each adds its own names bought before,
    // none of which reaches the lookup or another dialog.
    void lookup_made_beforehand()
    {
        // The lookup is shared through a pointer to const, so a dialog has to keep its history
        // names in something of its own.
        const std::shared_ptr<const PurchaseItemLookup> catalogue = PurchaseItemLookup::of_products(PRODUCTS);
        QCOMPARE(catalogue->names(), (QStringList{"不锈钢螺丝 M8", "扳手", "膨胀螺栓"}));   // by code point
        PurchaseItemDialog with_history(catalogue, HISTORY);
        PurchaseItemDialog without(catalogue, {});
        QCOMPARE(with_history.completion_names(), PurchaseItemDialog(PRODUCTS, HISTORY).completion_names());
        QCOMPARE(without.completion_names(), catalogue->names());
        QVERIFY(with_history.entry("调货电缆") && !without.entry("调货电缆"));
        // Counted again after both dialogs exist: still 3, so the history given to the first one
        // was not merged into the shared lookup.
        QCOMPARE(catalogue->names().size(), 3);
        QCOMPARE(without.entry("扳手")->product_id, std::optional<qint64>(9));
        // No catalogue at all: the names bought before alone.
        PurchaseItemDialog bare(std::shared_ptr<const PurchaseItemLookup>(), HISTORY);
        // A null lookup is accepted and behaves like an empty catalogue. With nothing to win over
        // it, the history record supplies "不锈钢螺丝 M8", hence the model "OLD" below instead of
        // "GB-M8".
        QCOMPARE(bare.completion_names().size(), 4);
        QCOMPARE(bare.entry("不锈钢螺丝 M8")->model, QStringLiteral("OLD"));
    }

    void picking_fills_the_line()
    {
        PurchaseItemDialog d(PRODUCTS, HISTORY, std::nullopt, nullptr, BILL);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Set before the pick and different from the starting 1, so a pick that reset the quantity
        // would show. The amount must then use both figures: 3 × 1.50 = 4.50.
        d.quantity_spin->setValue(3);
        pick(d, "螺丝", "不锈钢螺丝 M8");
        QCOMPARE(d.name_input->text(), QStringLiteral("不锈钢螺丝 M8"));
        QCOMPARE(d.model_input->text(), QStringLiteral("GB-M8"));
        QCOMPARE(d.unit_input->text(), QStringLiteral("个"));
        QCOMPARE(d.price_spin->value(), 1.5);
        QCOMPARE(d.quantity_spin->value(), 3.0);   // never touched by a pick
        QCOMPARE(d.amount_label->text(), QStringLiteral("¥4.50"));
        QCOMPARE(d.link_label->text(), QStringLiteral("✓ 已关联商品档案，批发价按档案里的售价带出，可以改"));
        // An entry without code, unit or price leaves what the fields hold.
        pick(d, "膨胀", "膨胀螺栓");
        // These values are still those of the first pick. Product 8 has an empty model and unit
        // and a price of 0.00, and each of them counts as nothing to fill in.
        QCOMPARE(d.model_input->text(), QStringLiteral("GB-M8"));
        QCOMPARE(d.unit_input->text(), QStringLiteral("个"));
        QCOMPARE(d.price_spin->value(), 1.5);
        // Editing the name afterwards keeps the filled fields; the hint follows the text.
        pick(d, "扳", "扳手");
        vnk_test::type_text(d.name_input, "（大号）");
        QCOMPARE(d.model_input->text(), QStringLiteral("BS-01"));
        QCOMPARE(d.price_spin->value(), 25.0);
        QCOMPARE(d.link_label->text(), QStringLiteral("临时商品：档案里没有这一项。单据保存后会问你要不要加入商品档案"));
        vnk_test::retype(d.price_spin, "25,50");   // a decimal comma, never 2550
        QCOMPARE(d.price_spin->value(), 25.5);
        // The link is worked out from the final text of the name. "扳手（大号）" matches no entry, so
        // the product id is gone although the model and price filled in by the pick stay.
        const PurchaseItem line = d.get_item();
        QCOMPARE(line.name, QStringLiteral("扳手（大号）"));
        QVERIFY(!line.product_id);
        QCOMPARE(line.model, QStringLiteral("BS-01"));
    }

    void link_hint_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<std::optional<qint64>>("product_id");
        const QString linked_purchase = "✓ 已关联商品档案，数量会记入该商品库存";
        const QString temp_purchase = "临时商品：档案里没有这一项，只记在采购单里，不影响商品档案";
        const QString linked_bill = "✓ 已关联商品档案，批发价按档案里的售价带出，可以改";
        const QString temp_bill = "临时商品：档案里没有这一项。单据保存后会问你要不要加入商品档案";
        QTest::newRow("catalogue, purchase") << PURCHASE << " 扳手 " << linked_purchase << std::optional<qint64>(9);
        QTest::newRow("catalogue, bill") << BILL << "扳手" << linked_bill << std::optional<qint64>(9);
        // What makes a link is a product id, not a place in the catalogue: 42 appears in no row of
        // PRODUCTS, yet the record bought before carries it.
        QTest::newRow("history with a product id") << PURCHASE << "老型号阀门" << linked_purchase
                                                   << std::optional<qint64>(42);
        QTest::newRow("history without one") << PURCHASE << "调货电缆" << temp_purchase << std::optional<qint64>();
        QTest::newRow("unknown name, bill") << BILL << "新货" << temp_bill << std::optional<qint64>();
        // This name does have an entry, from the history, but one without a product id. It must
        // not be linked to catalogue product 7, whose name differs only in the case of one letter.
        QTest::newRow("catalogue name in another case") << PURCHASE << "不锈钢螺丝 m8" << temp_purchase
                                                        << std::optional<qint64>();
    }
    void link_hint()
    {
        QFETCH(QString, context);
        QFETCH(QString, name);
        QFETCH(QString, hint);
        QFETCH(std::optional<qint64>, product_id);
        PurchaseItemDialog d(PRODUCTS, HISTORY, std::nullopt, nullptr, context);
        // setText makes QLineEdit emit textChanged but not textEdited, so the hint has to follow
        // changes made in code as well as typing.
        d.name_input->setText(name);
        QCOMPARE(d.link_label->text(), hint);
        QCOMPARE(d.get_item().product_id, product_id);
        QCOMPARE(d.get_item().name, name.trimmed());
    }

    void editing_a_line()
    {
        // A purchase line keeps its id and stored texts; its price never comes back.
        const PurchaseItem line({.name = "扳手", .model = "OLD-CODE", .unit = "套", .price = 30, .quantity = 2.5,
                                 .product_id = 1, .id = 77});
        PurchaseItemDialog d(PRODUCTS, HISTORY, line);
        // The catalogue holds "BS-01" and "把" for this name. Opening a stored line must not refill
        // its fields as a pick would, or saving would silently replace what the line held.
        QCOMPARE(d.model_input->text(), QStringLiteral("OLD-CODE"));
        QCOMPARE(d.unit_input->text(), QStringLiteral("套"));
        QCOMPARE(d.quantity_spin->text(), QStringLiteral("2.5"));
        QVERIFY(d.save_button->isEnabled());
        PurchaseItem got = d.get_item();
        QCOMPARE(got.id, std::optional<qint64>(77));
        QCOMPARE(got.product_id, std::optional<qint64>(9));   // derived from the name every time
        // The line went in with a price of 30. Without a price box the returned line has price 0,
        // and its amount is 0 as well.
        QCOMPARE(got.price, 0.0);
        QCOMPARE(got.amount, 0.0);
        QCOMPARE(got.quantity, 2.5);
        // A quantity of 0 shows 1.
        PurchaseItem zero = line;
        zero.quantity = 0;
        QCOMPARE(PurchaseItemDialog(PRODUCTS, HISTORY, zero).quantity_spin->value(), 1.0);
        // An untouched quantity with more decimals than the box shows comes back as it was.
        PurchaseItem fine = line;
        fine.quantity = 1.23456;
        PurchaseItemDialog fd(PRODUCTS, HISTORY, fine);
        QCOMPARE(fd.quantity_spin->text(), QStringLiteral("1.235"));
        // The box can only hold 1.235, so the original has to be kept beside it and returned until
        // the box changes. Otherwise opening and confirming a line would alter its quantity. The
        // setValue below counts as such a change, after which the box decides.
        QCOMPARE(fd.get_item().quantity, 1.23456);
        fd.quantity_spin->setValue(4.5);
        QCOMPARE(fd.get_item().quantity, 4.5);
    }

    void bill_amount_data()
    {
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("quantity");
        QTest::addColumn<QString>("amount");
        // 2.01 × 0.5 is 1.005, which rounds up to 1.01. The nearest binary value lies just below
        // 1.005 and would round to 1.00.
        QTest::newRow("half cent on the decimal text") << 2.01 << 0.5 << "¥1.01";
        QTest::newRow("thousands") << 1234.5 << 1.0 << "¥1,234.50";
        // 10 × 0.125 = 1.25 needs the third decimal of the quantity. Cut to 0.12 it would give
        // 1.20, rounded to 0.13 it would give 1.30.
        QTest::newRow("three decimals of quantity") << 10.0 << 0.125 << "¥1.25";
    }
    void bill_amount()
    {
        QFETCH(double, price);
        QFETCH(double, quantity);
        QFETCH(QString, amount);
        PurchaseItemDialog d(PRODUCTS, {}, std::nullopt, nullptr, BILL);
        d.price_spin->setValue(price);
        d.quantity_spin->setValue(quantity);
        QCOMPARE(d.amount_label->text(), amount);
        // The amount was already checked with the name still empty: it depends on price and
        // quantity only.
        d.name_input->setText("新货");
        const PurchaseItem line = d.get_item();
        QCOMPARE(line.price, price);
        QCOMPARE(line.quantity, quantity);
    }

    void confirm_and_cancel()
    {
        PurchaseItemDialog d(PRODUCTS, HISTORY, std::nullopt, nullptr, BILL);
        // open() shows the dialog and returns at once, where exec() would block in its own event
        // loop and the typing and clicking below would never be reached.
        d.open();
        vnk_test::type_text(d.name_input, "扳手");
        QTest::mouseClick(d.save_button, Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        PurchaseItemDialog c(PRODUCTS, HISTORY);
        c.open();
        QTest::keyClick(&c, Qt::Key_Escape);
        QCOMPARE(c.result(), int(QDialog::Rejected));
    }

    // The bill page hands no purchase history over: its hint promises the archive only.
    void hint_promises_what_the_dialog_knows()
    {
        PurchaseItemDialog bill(PRODUCTS, {}, std::nullopt, nullptr, BILL);
        QVERIFY(vnk_test::label_with_text(&bill, QStringLiteral("输入商品名会联想商品档案；档案里没有的（调货品）直接打完名字即可，会记成临时商品。")));
        PurchaseItemDialog purchase(PRODUCTS, HISTORY);
        QVERIFY(vnk_test::label_with_text(&purchase, QStringLiteral("输入商品名会联想档案与历史采购记录；档案里没有的（调货品）直接打完名字即可，会记成临时商品。")));
    }
};

// The class is declared with Q_OBJECT inside a .cpp file, so its moc output has to be included
// here, after the class definition.
VNK_WIDGET_TEST_MAIN(TestPurchaseItemDialog)
#include "tst_purchase_item_dialog.moc"
