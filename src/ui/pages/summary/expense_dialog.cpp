#include "ui/pages/summary/expense_dialog.h"
#include "ui/kit/form_guard.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QFocusEvent>
#include <QVBoxLayout>
#include <utility>

#include "base/clock.h"
#include "base/errors.h"
#include "database/store/sqlite_manager.h"
#include "services/bills/bill_service.h"
#include "text/text_util.h"
#include "ui/kit/confirm.h"
#include "ui/widgets/fields/amount_limit.h"
#include "ui/widgets/fields/amount_spin_box.h"

Q_LOGGING_CATEGORY(lcExpenseDialog, "expense_dialog")

namespace {

// An amount box that takes what is typed wherever it was clicked: empty until an amount is
// entered (a pre-filled "0.01" made the typed digits a third decimal, which the box drops), and
// the amount selected whole when a click enters the box again, so that typing replaces it.
// Commas are read as the money boxes read them.
class TypedAmountBox : public AmountSpinBox {
public:
    TypedAmountBox() { lineEdit()->installEventFilter(this); }

    QString textFromValue(double value) const override
    {
        return value == 0 ? QString() : AmountSpinBox::textFromValue(value);
    }

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        AmountSpinBox::focusInEvent(event);
        // The click's press places the cursor after this: the whole amount is selected when it
        // is released. Tab selects it by itself.
        select_on_release_ = event->reason() == Qt::MouseFocusReason;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease) {
            if (std::exchange(select_on_release_, false)) {
                selectAll();
            } else if (!lineEdit()->hasSelectedText()) {
                // A click on the suffix leaves the cursor behind it, where nothing typed is taken.
                const int end = int(lineEdit()->text().size() - suffix().size());
                if (lineEdit()->cursorPosition() > end)
                    lineEdit()->setCursorPosition(end);
            }
        }
        return AmountSpinBox::eventFilter(watched, event);
    }

private:
    bool select_on_release_ = false;
};

}  // namespace

ExpenseDialog::ExpenseDialog(const QString& default_date, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("记一笔开销"));
    setMinimumWidth(400);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* heading = new QLabel(QStringLiteral("记一笔开销"));
    heading->setProperty("type", QStringLiteral("heading"));
    layout->addWidget(heading);
    auto* note = new QLabel(QStringLiteral("房租、工资、水电、运费这类没有单据的开销记在这里，算「今年到底赚了多少」时会扣掉。"));
    note->setProperty("type", QStringLiteral("muted"));
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* form = new QFormLayout;
    form->setSpacing(10);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);

    date_edit = new QDateEdit;
    date_edit->setCalendarPopup(true);
    date_edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    date_edit->setMinimumHeight(32);
    // A default that does not read as a date starts on today rather than on Qt's 2000-01-01.
    const QDate wanted = QDate::fromString(default_date, QStringLiteral("yyyy-MM-dd"));
    date_edit->setDate(wanted.isValid() ? wanted : clock_today());
    form->addRow(QStringLiteral("日期:"), date_edit);

    category_combo = new QComboBox;
    category_combo->addItems(SQLiteManager::EXPENSE_CATEGORIES);
    category_combo->setEditable(false);
    category_combo->setCurrentIndex(0);
    category_combo->setMinimumHeight(32);
    form->addRow(QStringLiteral("类别:"), category_combo);

    amount_spin = new TypedAmountBox;
    // 0 stands for "not entered yet": it shows empty, and the dialog cannot be accepted with it.
    amount_spin->setDecimals(2);
    amount_spin->setSingleStep(100);
    amount_spin->setSuffix(QStringLiteral(" 元"));
    amount_spin->setMinimumHeight(32);
    amount_spin->setValue(0);
    // An amount typed above the most stays as typed; the hint names the most and "记下来" waits.
    _limit = new amount_limit::FigureLimit(amount_spin, 0, MAX_AMOUNT, QStringLiteral("金额"),
                                                amount_limit::FigureLimit::Kind::Money, this);
    form->addRow(QStringLiteral("金额:"), _limit->box_with_hint());

    remark_input = new QLineEdit;
    remark_input->setPlaceholderText(QStringLiteral("例如：10 月厂房租金（可选）"));
    remark_input->setMinimumHeight(32);
    form->addRow(QStringLiteral("备注:"), remark_input);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("记下来"));
    ok->setProperty("type", QStringLiteral("success"));
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setProperty("type", QStringLiteral("secondary"));
    for (QPushButton* b : {ok, cancel}) {
        b->setMinimumSize(100, 36);
        buttons->addWidget(b);
    }
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    form_guard::watch(this, ok, cancel);
    layout->addLayout(buttons);
    const auto sync_ok = [ok, this] {
        const bool entered = amount_spin->value() > 0;
        ok->setEnabled(entered && _limit->acceptable());
        ok->setToolTip(entered ? QString() : QStringLiteral("先填金额"));
    };
    connect(_limit, &amount_limit::FigureLimit::changed, this, sync_ok);
    sync_ok();
    // The date and the category usually stand as they should; the amount is what is typed.
    amount_spin->setFocus();
}

QVariantMap ExpenseDialog::get_data() const
{
    // Insertion order of a QVariantMap is its key order; the caller reads the keys by name.
    return QVariantMap{{QStringLiteral("expense_date"), date_edit->date().toString(QStringLiteral("yyyy-MM-dd"))},
                       {QStringLiteral("category"), category_combo->currentText()},
                       {QStringLiteral("amount"), amount_spin->value()},
                       {QStringLiteral("remark"), strip_ws(remark_input->text())}};
}

void ExpenseDialog::accept()
{
    if (amount_spin->value() <= 0 || !_limit->acceptable())
        return;
    if (_store) {
        try {
            _store(get_data());
        } catch (const std::exception& e) {
            qCWarning(lcExpenseDialog, "记录费用失败: %s", qUtf8Printable(error_message(e)));
            show_message(this, QStringLiteral("保存失败"),
                         QStringLiteral("这笔开销没能记下来：\n") + BillService::failure_text(e),
                         {.icon = QStringLiteral("critical")});
            return;
        }
    }
    QDialog::accept();
}
