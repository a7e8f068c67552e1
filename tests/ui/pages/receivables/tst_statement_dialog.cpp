// The statement dialog over receivable rows: who is listed and in which order, the months of a
// customer, what a choice covers, the preview and how the dialog closes.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/pages/receivables/statement_dialog.h"
#include "ui/theme/styles.h"

using receivable_stats::ReceivableRow;
using receivable_stats::Rows;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// A bill: id, customer id (0: none), name, date, unpaid, days.
receivable_stats::RowPtr bill(qint64 id, qint64 customer_id, const QString& name, const QString& date = {},
                              double unpaid = 0, int days = 0)
{
    auto r = std::make_shared<ReceivableRow>();
    r->id = id;
    if (customer_id != 0)
        r->customer_id = customer_id;
    r->customer_name = name;
    r->bill_date = date;
    r->unpaid = unpaid;
    r->days = days;
    return r;
}

QStringList texts(const QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

QList<qint64> ids(const Rows& rows)
{
    QList<qint64> out;
    for (const auto& r : rows)
        out << r->id;
    return out;
}

}  // namespace

class TestStatementDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        qApp->setStyleSheet(get_global_qss("light", 10));
    }

    // Customers by code point (not pinyin), told apart by id; bills without id by their trimmed
    // name; every nameless bill without id under one "散客", apart from a nameless customer with id.
    void customers()
    {
        const Rows rows{bill(1, 1, s("甲")),     bill(2, 2, s("乙")),       bill(3, 3, s("丙")),
                        bill(4, 4, s("乙")),     bill(5, 0, s(" 丁 ")),     bill(6, 0, s("丁")),
                        bill(7, 0, s("甲")),     bill(8, 0, QString()),     bill(9, 0, s("　")),
                        bill(10, 9, QString()), bill(11, 1, s("甲（旧名）"))};
        StatementDialog dialog(rows);
        QCOMPARE(texts(dialog.customer_combo), (QStringList{"丁", "丙", "乙", "乙", "散客", "散客", "甲", "甲"}));
        QCOMPARE(dialog.customer_combo->itemData(2), QVariant(qint64(2)));
        QCOMPARE(dialog.customer_combo->itemData(3), QVariant(qint64(4)));
        QCOMPARE(dialog.customer_combo->itemData(4), QVariant(s("name:散客")));   // first occurrence first
        QCOMPARE(dialog.customer_combo->itemData(5), QVariant(qint64(9)));
        QCOMPARE(dialog.customer_combo->currentIndex(), 0);
        QCOMPARE(ids(dialog.selected_rows()), (QList<qint64>{5, 6}));
        dialog.customer_combo->setCurrentIndex(6);
        QCOMPARE(ids(dialog.selected_rows()), (QList<qint64>{1, 11}));   // one id, whatever the names

        StatementDialog preset(rows, 4);
        QCOMPARE(preset.customer_combo->currentIndex(), 3);
        StatementDialog unknown(rows, 77);
        QCOMPARE(unknown.customer_combo->currentIndex(), 0);
    }

    // The dialog keeps its own copy of the rows: the page may read the bills again or register a
    // payment while it is open, and the statement must hold what the preview showed.
    void rows_are_its_own()
    {
        Rows rows{bill(1, 1, s("甲"), "2025-03-09", 300, 12), bill(2, 1, s("甲"), "2025-03-10", 200, 11)};
        StatementDialog dialog(rows, 1);
        const QString preview = dialog.preview_label->text();
        rows.first()->unpaid = 0;
        rows.first()->customer_name = s("乙");
        rows = Rows{bill(9, 5, s("丙"), "2025-03-01", 1, 1)};
        const Rows chosen = dialog.selected_rows();
        QCOMPARE(ids(chosen), (QList<qint64>{1, 2}));
        QCOMPARE(chosen.first()->unpaid, 300.0);
        QCOMPARE(dialog.customer_name(), s("甲"));
        dialog.period_combo->setCurrentIndex(0);
        QCOMPARE(dialog.preview_label->text(), preview);
    }

    // Months newest first, the choice reset by another customer; a month selects its bills, all
    // open bills include the undated ones first; oldest first, then by id.
    void periods_and_selection()
    {
        const Rows rows{bill(5, 1, s("甲"), "2025-03-09", 300, 12), bill(2, 1, s("甲"), "2025-01-20", 1200.5, 45),
                        bill(3, 1, s("甲"), "2024-12-31", 0.25, 3),  bill(4, 1, s("甲"), "2025-03-09", 1, 1),
                        bill(6, 1, s("甲"), QString(), 7, 0),        bill(7, 2, s("乙"), "2025-02-01", 5, 2)};
        StatementDialog dialog(rows, 1);
        QCOMPARE(dialog.customer_name(), s("甲"));
        QCOMPARE(texts(dialog.period_combo), (QStringList{"全部未付款项", "2025 年 3 月", "2025 年 1 月", "2024 年 12 月"}));
        QCOMPARE(dialog.period_label(), s("全部未付款项"));
        QCOMPARE(ids(dialog.selected_rows()), (QList<qint64>{6, 3, 2, 4, 5}));
        QCOMPARE(dialog.preview_label->text(), s("共 5 笔未结清，合计 ¥1,508.75，最久已欠 45 天。"));

        dialog.period_combo->setCurrentIndex(1);
        QCOMPARE(ids(dialog.selected_rows()), (QList<qint64>{4, 5}));
        QCOMPARE(dialog.period_label(), s("2025 年 3 月未付款项"));
        QCOMPARE(dialog.preview_label->text(), s("共 2 笔未结清，合计 ¥301.00，最久已欠 12 天。"));

        dialog.customer_combo->setCurrentIndex(0);
        QCOMPARE(dialog.customer_name(), s("乙"));
        QCOMPARE(dialog.period_combo->currentIndex(), 0);
        QCOMPARE(texts(dialog.period_combo), (QStringList{"全部未付款项", "2025 年 2 月"}));
        QCOMPARE(dialog.preview_label->text(), s("共 1 笔未结清，合计 ¥5.00，最久已欠 2 天。"));

        const Rows big{bill(1, 1, s("甲"), "2025-03-01", 1234567.8, 1)};
        QCOMPARE(StatementDialog(big).preview_label->text(), s("共 1 笔未结清，合计 ¥1,234,567.80，最久已欠 1 天。"));
    }

    void closing()
    {
        const Rows rows{bill(1, 0, s("路过客户"), "2025-03-09", 10, 1), bill(2, 3, s("乙"), "2025-02-01", 5, 2)};
        {
            StatementDialog dialog(rows);
            QTest::mouseClick(dialog.findChildren<QPushButton*>().first(), Qt::LeftButton);   // 取消
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY(!dialog.action && !dialog.customer_id && dialog.month.isEmpty());
        }
        {
            StatementDialog dialog(rows);
            dialog.customer_combo->setCurrentIndex(dialog.customer_combo->findText(s("路过客户")));
            dialog.period_combo->setCurrentIndex(1);
            QTest::mouseClick(dialog.pdf_button, Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(dialog.action, std::optional<QString>(StatementDialog::ACTION_PDF));
            QVERIFY(!dialog.customer_id);
            QCOMPARE(dialog.month, QStringLiteral("2025-03"));
        }
        {
            StatementDialog dialog(rows);
            dialog.customer_combo->setCurrentIndex(dialog.customer_combo->findText(s("乙")));
            QTest::mouseClick(dialog.copy_button, Qt::LeftButton);
            QCOMPARE(dialog.action, std::optional<QString>(StatementDialog::ACTION_COPY));
            QCOMPARE(dialog.customer_id, std::optional<qint64>(3));
            QCOMPARE(dialog.customer_name(), s("乙"));
        }
    }

    // Nothing to state: no customer, one period, the preview says so and both actions are off.
    void without_rows()
    {
        const Rows none;
        StatementDialog dialog(none);
        QCOMPARE(dialog.customer_combo->count(), 0);
        QCOMPARE(texts(dialog.period_combo), QStringList{"全部未付款项"});
        QCOMPARE(dialog.preview_label->text(), s("这个期间没有未付款项。"));
        QVERIFY(!dialog.pdf_button->isEnabled() && !dialog.copy_button->isEnabled());
        QCOMPARE(dialog.customer_name(), QString());
        QCOMPARE(dialog.period_label(), s("全部未付款项"));
        dialog.pdf_button->click();   // refused all the same
        QVERIFY(!dialog.action);
    }

    void picture()
    {
        const Rows rows{bill(1, 1, s("宁波永立五金"), "2026-11-02", 800, 33), bill(2, 1, s("宁波永立五金"), "2026-10-01", 500, 65)};
        StatementDialog dialog(rows);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(vnk_test::save_gallery(&dialog, QStringLiteral("statement-dialog")));
        QCOMPARE(vnk_test::cut_off_texts(&dialog), QStringList{});
    }
};

VNK_WIDGET_TEST_MAIN(TestStatementDialog)
#include "tst_statement_dialog.moc"
