// The contract page's customer and company choosers: which records a typed text lists, the limit,
// the box rebuilt without signals and keeping the typed text, the company shown after a reload, and
// the stored splitter sizes.
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/pages/contract/contract_filters.h"
#include "ui/pages/customers/customer_tab.h"

using namespace contract_filters;

namespace {

// The customer page's own search text.
SearchTextRef text_of(const Customer& c) { return CustomerTab::SEARCH.search_text_of(c); }

// The parameters run name, phone, address, contact, while the initializer follows the order of the
// struct's members, as C++ requires. ensure_region() runs before the record is handed out, so no
// test has to call it.
std::shared_ptr<Customer> customer(const QString& name, const QString& phone = {}, const QString& address = {},
                                   const QString& contact = {})
{
    auto c = std::make_shared<Customer>(Customer{.name = name, .contact = contact, .phone = phone, .address = address});
    c->ensure_region();
    return c;
}

// The default flag comes before the contact, so a test that needs only a contact still has to pass
// false.
std::shared_ptr<Company> company(const QString& name, bool is_default = false, const QString& contact = {})
{
    return std::make_shared<Company>(Company{.name = name, .contact = contact, .is_default = is_default});
}

// Keeps the list's order, so comparing the result checks the order of the matches as well as their
// set.
QStringList names(const QList<std::shared_ptr<Customer>>& list)
{
    QStringList out;
    for (const auto& c : list)
        out << c->name;
    return out;
}

// Reads the entries only; the text in the edit line is a separate thing that the tests compare on
// its own.
QStringList listed(const QComboBox& box)
{
    QStringList out;
    for (int i = 0; i < box.count(); ++i)
        out << box.itemText(i);
    return out;
}

// The expected rows and CUSTOMERS[1] in customer_box depend on this order. 客户 is in the first two
// names and 北京 in the second and third, so only the second has both. Check every row below when
// adding a record.
const QList<std::shared_ptr<Customer>> CUSTOMERS = {
    customer("客户00001号公司", "0571-88880001", "浙江省杭州市西湖路1号", "张三"),
    customer("北京客户五金店", "13800138000", "北京市朝阳区建国路8号"),
    customer("北京甲公司", "010-66660000", "北京市海淀区"),
    customer("Acme Trading", "021-1234", "上海市"),
};

}  // namespace

// Qt Test finds a data slot by its name: customer_rule_data() fills the table and customer_rule()
// runs once for each row. Rename the two together.
class TestContractFilters : public QObject {
    Q_OBJECT

private slots:
    void customer_rule_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("typing");
        QTest::addColumn<QStringList>("expected");
        // Four records stay below COMBO_LIMIT, so "everyone" is not cut short here.
        const QStringList all = names(CUSTOMERS);
        QTest::newRow("nothing typed") << "" << false << all;
        // The text mixes ordinary spaces with U+3000, the full-width space of Chinese input; both
        // count as blank.
        QTest::newRow("blanks only") << " \u3000 " << false << all;
        // An exact name lists everyone, not only that customer; a trailing blank changes nothing.
        QTest::newRow("exact name") << "北京甲公司" << false << all;
        QTest::newRow("exact name with a blank") << "北京甲公司 " << false << all;
        // What the user types is searched, a full name as well.
        QTest::newRow("exact name typed") << "北京甲公司" << true << QStringList{"北京甲公司"};
        QTest::newRow("nothing typed while typing") << "" << true << all;
        // Another letter case is no exact name: the name is then found as terms.
        QTest::newRow("name in another case") << "acme trading" << false << QStringList{"Acme Trading"};
        // kehu is the pinyin of 客户 and fits two names. 0001 then leaves one: it lies inside 00001,
        // while 13800138000 has no such run.
        QTest::newRow("pinyin and digits") << "kehu 0001" << false << QStringList{"客户00001号公司"};
        QTest::newRow("initials in capitals") << "KH" << true << QStringList{"客户00001号公司", "北京客户五金店"};
        QTest::newRow("two words, any field") << "客户 北京" << false << QStringList{"北京客户五金店"};
        QTest::newRow("phone and city") << "138 北京" << false << QStringList{"北京客户五金店"};
        QTest::newRow("contact pinyin") << "zhangsan" << false << QStringList{"客户00001号公司"};
        // Every term has to be found in the same record: 北京 alone would list two customers, but 广州
        // is in none, so nothing is left.
        QTest::newRow("a term found nowhere") << "北京 广州" << false << QStringList{};
        QTest::newRow("full-width letters typed") << QStringLiteral("ＡＣＭＥ") << true << QStringList{"Acme Trading"};
    }
    void customer_rule()
    {
        QFETCH(QString, typed);
        QFETCH(bool, typing);
        QFETCH(QStringList, expected);
        QCOMPARE(names(matching_customers(CUSTOMERS, typed, text_of, typing)), expected);
    }

    void customer_box()
    {
        QComboBox box;
        // Has to come first: a QComboBox that is not editable has no line edit, and lineEdit()
        // would return null.
        box.setEditable(true);
        QSignalSpy index_changes(&box, &QComboBox::currentIndexChanged);
        QSignalSpy text_changes(box.lineEdit(), &QLineEdit::textChanged);
        box.lineEdit()->setText("138 北京");
        // Setting the text above was itself a change, so the spy is emptied to count only what the
        // filter causes.
        text_changes.clear();
        filter_customer_combo(&box, CUSTOMERS, text_of);
        QCOMPARE(listed(box), QStringList{"北京客户五金店"});
        QCOMPARE(box.lineEdit()->text(), QStringLiteral("138 北京"));   // the typed text stays
        // A QComboBox makes the first entry added to an empty box current, which would emit this
        // signal and put the entry's text over the typed one. Zero here shows the rebuild kept
        // that from reaching listeners.
        QCOMPARE(index_changes.count(), 0);
        QCOMPARE(text_changes.count(), 0);
        // Each entry carries its record.
        QCOMPARE(box.itemData(0).value<RowObject>().shared<Customer>(), CUSTOMERS[1]);
        // Before the page built its box nothing happens.
        filter_customer_combo(nullptr, CUSTOMERS, text_of);
    }

    void customer_limit()
    {
        // The padded names run from 客户000 to 客户249 and all contain 客户, so only the limit can
        // shorten the result. With a limit of 200 the first 200 in list order stay, ending at
        // 客户199.
        QList<std::shared_ptr<Customer>> many;
        for (int i = 0; i < 250; ++i)
            many << customer(QStringLiteral("客户%1").arg(i, 3, 10, QLatin1Char('0')));
        const auto shown = matching_customers(many, "客户", text_of);
        QCOMPARE(shown.size(), COMBO_LIMIT);
        QCOMPARE(shown.first()->name, QStringLiteral("客户000"));
        QCOMPARE(shown.last()->name, QStringLiteral("客户199"));
        // The limit holds for the unfiltered list too.
        QCOMPARE(matching_customers(many, "", text_of).size(), COMBO_LIMIT);
    }

    void company_rule_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("nothing typed") << "" << QStringList{"Hangzhou Tools LTD", "杭州工具厂", "Ningbo Ltd.", "宁波五金"};
        QTest::newRow("any letter case, name only") << "Ltd" << QStringList{"Hangzhou Tools LTD", "Ningbo Ltd."};
        QTest::newRow("one key, not terms") << "tools ltd" << QStringList{"Hangzhou Tools LTD"};
        // The blanks around the name are ignored for the comparison, yet company_rule() expects
        // them still in the box afterwards.
        QTest::newRow("exact name lists all") << " 宁波五金 " << QStringList{"Hangzhou Tools LTD", "杭州工具厂", "Ningbo Ltd.", "宁波五金"};
        // These are the pinyin initials of 宁波五金. Customers are found that way, companies are not.
        QTest::newRow("no pinyin") << "nbwj" << QStringList{};
    }
    void company_rule()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        // The contact holds "Ltd" too, but only names are searched.
        const QList<std::shared_ptr<Company>> companies = {company("Hangzhou Tools LTD"), company("杭州工具厂", false, "Ltd 王"),
                                                           company("Ningbo Ltd."), company("宁波五金")};
        QComboBox box;
        box.setEditable(true);
        box.lineEdit()->setText(typed);
        filter_company_combo(&box, companies);
        QCOMPARE(listed(box), expected);
        QCOMPARE(box.lineEdit()->text(), typed);
    }

    void company_after_reload_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("reloaded");   // "*" marks a default company
        QTest::addColumn<QString>("after");
        QTest::newRow("still there") << "乙公司" << QStringList{"*甲公司", "乙公司"} << "乙公司";
        QTest::newRow("renamed: the default") << "旧名公司" << QStringList{"甲公司", "*乙公司"} << "乙公司";
        QTest::newRow("two defaults: the first") << "旧名公司" << QStringList{"*甲公司", "*乙公司"} << "甲公司";
        QTest::newRow("no default: old text stays") << "旧名公司" << QStringList{"甲公司", "乙公司"} << "旧名公司";
    }
    void company_after_reload()
    {
        QFETCH(QString, shown);
        QFETCH(QStringList, reloaded);
        QFETCH(QString, after);
        QList<std::shared_ptr<Company>> companies;
        // The mark is cut off before the company is made, so "*乙公司" becomes a default company
        // named 乙公司.
        for (const QString& n : reloaded)
            companies << company(n.startsWith('*') ? n.mid(1) : n, n.startsWith('*'));
        QComboBox box;
        box.setEditable(true);
        box.addItem(shown);
        box.setCurrentIndex(0);
        // Created after the box is filled, so the signals of that setup are not counted.
        QSignalSpy changes(&box, &QComboBox::currentTextChanged);
        update_company_combo(&box, companies);
        QCOMPARE(box.currentText(), after);
        QCOMPARE(changes.count(), 0);
        // The right text alone could be left over in the edit line; this checks that the current
        // index also points at the company's entry. It applies to the "still there" row, the one
        // where the shown name is in the reloaded list.
        if (after == shown && reloaded.contains(shown))
            QCOMPARE(box.itemText(box.currentIndex()), shown);
    }

    void splitter_sizes_are_stored()
    {
        QCOMPARE(split_text({560, 1020}), QStringLiteral("560,1020"));
        save_contract_split({560, 1020});
        QCOMPARE(vnk_test::user_setting(CONTRACT_SPLIT_KEY).toString(), QStringLiteral("560,1020"));
        // A zero width is stored as given. Refusing it is left to the reading side: the contract
        // page's splitter test stores "0,880" and expects computed widths instead.
        save_contract_split({0, 1580});   // every pane as it is, nothing corrected
        QCOMPARE(vnk_test::user_setting(CONTRACT_SPLIT_KEY).toString(), QStringLiteral("0,1580"));
    }
};

// The moc include after this is needed because the Q_OBJECT class is defined in a .cpp file, not
// in a header.
VNK_WIDGET_TEST_MAIN(TestContractFilters)
#include "tst_contract_filters.moc"
