// The header of the contract page (number, dates, terms) and the road from the generate and copy
// buttons to the finished files: checks, the contract with its options, the worker, the seal
// placement, and what the page does after success or failure.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "base/clock.h"
#include "base/errors.h"
#include "base/guard.h"
#include "base/work_apart.h"
#include "database/store/sqlite_manager.h"
#include "documents/output_root.h"
#include "pdf/steps/pdf_a4.h"
#include "records/record_util.h"
#include "services/bills/bill_service.h"
#include "services/documents/document_service.h"
#include "settings/app_settings.h"
#include "settings/config_manager.h"
#include "text/text_util.h"
#include "ui/dialogs/company/seal_preview_dialog.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/confirm.h"
#include "ui/kit/page_keys.h"
#include "ui/kit/seller_check.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/widgets/fields/amount_limit.h"
#include "ui/widgets/fields/amount_spin_box.h"
#include "ui/widgets/fields/record_text_edit.h"
#include "ui/widgets/look/toast.h"

Q_DECLARE_LOGGING_CATEGORY(lcContractTab)

namespace {

const QString WARNING_TITLE = QStringLiteral("警告");

QLabel* form_label(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

}  // namespace

// ---------------------------------------------------------------------------------- header

QGridLayout* ContractTab::_build_info_grid(QWidget* parent)
{
    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    grid->setContentsMargins(0, 0, 0, 0);

    _contract_number = new QLineEdit(parent);
    contract_number()->setMinimumHeight(32);
    keep_hidden_out(contract_number(), MAX_DOCUMENT_NUMBER_CHARS);
    _sign_date = new QDateEdit(clock_today(), parent);
    sign_date()->setCalendarPopup(true);
    sign_date()->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    sign_date()->setFixedHeight(FORM_CTRL_HEIGHT);
    _delivery_date = new QLineEdit(DEFAULT_DELIVERY, parent);
    delivery_date()->setMinimumHeight(32);
    _payment_method = new QComboBox(parent);
    payment_method()->setEditable(true);
    payment_method()->addItems(PAYMENT_METHODS);
    payment_method()->setMinimumHeight(32);
    _quote_valid_days = new QSpinBox(parent);
    quote_valid_days()->setRange(1, 90);
    quote_valid_days()->setValue(30);
    quote_valid_days()->setSuffix(QStringLiteral(" 天"));
    quote_valid_days()->setFixedHeight(FORM_CTRL_HEIGHT);
    _deposit_spin = new AmountSpinBox(parent);
    deposit_spin()->setDecimals(2);
    _amount_limits.append(new amount_limit::FigureLimit(deposit_spin(), 0, 99999999, QStringLiteral("定金"),
                                                        amount_limit::FigureLimit::Kind::Money, this));
    deposit_spin()->setSuffix(QStringLiteral(" 元"));
    deposit_spin()->setFixedHeight(FORM_CTRL_HEIGHT);
    deposit_spin()->setToolTip(
        QStringLiteral("客户已经付的定金或预付款。填 0 表示还没收钱，报价单和合同上就不印收款栏"));

    grid->addWidget(form_label(QStringLiteral("合同编号："), parent), 0, 0);
    grid->addWidget(contract_number(), 0, 1);
    grid->addWidget(form_label(QStringLiteral("签订日期："), parent), 0, 2);
    grid->addWidget(sign_date(), 0, 3);
    grid->addWidget(form_label(QStringLiteral("交货时间："), parent), 1, 0);
    grid->addWidget(delivery_date(), 1, 1);
    grid->addWidget(form_label(QStringLiteral("付款方式："), parent), 1, 2);
    grid->addWidget(payment_method(), 1, 3);
    grid->addWidget(form_label(QStringLiteral("报价有效期："), parent), 2, 0);
    grid->addWidget(quote_valid_days(), 2, 1);
    grid->addWidget(form_label(QStringLiteral("已收定金："), parent), 2, 2);
    grid->addLayout(_amount_limits.last()->box_with_hint(), 2, 3);
    grid->addWidget(form_label(QStringLiteral("费用项："), parent), 3, 0);
    grid->addWidget(_build_service_fee_widget(parent), 3, 1, 1, 3);
    grid->addWidget(form_label(QStringLiteral("运费："), parent), 4, 0);
    grid->addWidget(_build_freight_widget(parent), 4, 1, 1, 3);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(3, 2);
    return grid;
}

namespace {

// The sequence number the workbooks indexed today call for next (at least 1); raises when the
// store cannot be read.
int next_indexed_sequence(SQLiteManager& store)
{
    // Every generated document records its number in the index: the sequence goes on after the
    // highest number of today, also after a restart or a typed number. Documents indexed
    // without a number still count, so an older data folder never gets a number twice.
    const QString today = clock_today().toString(QStringLiteral("yyyy-MM-dd"));
    const QString prefix = QStringLiteral("SC-%1-").arg(clock_today().toString(QStringLiteral("yyyyMMdd")));
    const qint64 done = store.count_documents(QStringLiteral("contract"), today, QStringLiteral("xlsx")) +
                        store.count_documents(QStringLiteral("quote"), today, QStringLiteral("xlsx"));
    const qint64 last = DocumentService::last_number_sequence(prefix);
    return int(std::min<qint64>(std::max(done, last), 100000)) + 1;
}

}  // namespace

int ContractTab::_next_indexed_sequence(SQLiteManager& store)
{
    try {
        return next_indexed_sequence(store);
    } catch (const std::exception& e) {
        qCWarning(lcContractTab, "读取今日已生成文档数失败: %s", qUtf8Printable(error_message(e)));
        return 1;
    }
}

bool ContractTab::_number_used(const QString& number)
{
    try {
        return DocumentService::number_used(number);
    } catch (const std::exception& e) {
        qCWarning(lcContractTab, "读取已用编号失败: %s", qUtf8Printable(error_message(e)));
        return false;
    }
}

namespace {

QString sequence_number(const QString& date, qint64 n)
{
    return QStringLiteral("SC-%1-%2").arg(date).arg(n, 3, 10, QLatin1Char('0'));
}

}  // namespace

QString ContractTab::default_contract_number(SQLiteManager& store)
{
    const QString date = clock_today().toString(QStringLiteral("yyyyMMdd"));
    qint64 n = next_indexed_sequence(store);
    while (DocumentService::number_used(sequence_number(date, n)))
        ++n;
    return sequence_number(date, n);
}

bool ContractTab::header_read() const
{
    return !_header_read.running() && !_number_read.running() && _companies_known
           && (_header_number_read || !strip_ws(contract_number()->text()).isEmpty());
}

void ContractTab::_start_header_read()
{
    if (_header_retry)
        _header_retry->stop();
    SQLiteManager* store = excel_manager;
    // A form not in the page yet has no number typed.
    const bool form_there = _form_state == FormState::Built;
    const bool number_wanted = !_header_number_read && (!form_there || strip_ws(contract_number()->text()).isEmpty());
    const int company_reads = _company_reads;
    _header_read.start(
        [store, number_wanted] {
            HeaderRead read;
            try {
                if (number_wanted)
                    read.number = default_contract_number(*store);
            } catch (const std::exception& e) {
                qCWarning(lcContractTab).noquote() << "default number not read:" << error_message(e);
                read.error = BillService::failure_text(e);
            }
            // A failed read of the companies is logged by the configuration itself.
            read.companies = ConfigManager::read_companies();
            if (!read.companies && read.error.isEmpty())
                read.error = QStringLiteral("公司信息没能读出来（详见日志）");
            return read;
        },
        [this, company_reads](HeaderRead read) {
            guarded("ContractTab::_header_landed", [&] { _header_landed(std::move(read), company_reads); });
        });
    if (form_there)
        _show_number_state();
}

void ContractTab::_show_number_state()
{
    // While a number is read the box takes no typing. No number while the store cannot be read:
    // none is guessed, and the user may type one.
    const bool reading = _number_read.running() || (!_header_number_read && _header_read.running());
    contract_number()->setReadOnly(reading);
    contract_number()->setPlaceholderText(reading                ? QStringLiteral("正在读取编号…")
                                          : _header_number_read ? QString()
                                                                : QStringLiteral("编号还没读出来"));
}

void ContractTab::_header_landed(HeaderRead read, int company_reads)
{
    _header_error = read.error;
    // Companies read on this thread since the read began are newer than these.
    if (read.companies && company_reads == _company_reads)
        _show_companies(*read.companies);
    const bool form_there = _form_state == FormState::Built;
    if (read.number && !_header_number_read) {
        _header_number_read = true;
        // A form still being built takes it once it is in the page (not built at once for it).
        if (!form_there)
            _number_for_form = read.number;
        // A number the user typed meanwhile stays.
        else if (strip_ws(contract_number()->text()).isEmpty())
            contract_number()->setText(*read.number);
    }
    if (form_there)
        _show_number_state();
    if (read.error.isEmpty() || _header_wait)
        return;   // a generation waiting for the read tells the failure itself
    // Told once; then read again quietly every few seconds while the page is shown, so the
    // number lands once the store is free.
    if (!std::exchange(_header_failure_told, true) && isVisible()
        && offer_retry_read(this, PAGE_TITLES.value(PageKey::CONTRACT), read.error)) {
        _retry_reads();
        return;
    }
    if (!_header_retry) {
        _header_retry = new QTimer(this);
        _header_retry->setSingleShot(true);
        _header_retry->setInterval(HEADER_RETRY_MS);
        connect(_header_retry, &QTimer::timeout, this, [this] {
            guarded("ContractTab::_start_header_read", [&] {
                if (isVisible() && !_header_read.running())
                    _retry_reads();
            });
        });
    }
    if (isVisible())
        _header_retry->start();
}

void ContractTab::_retry_reads()
{
    _start_header_read();
    // The catalogue waited on the same store: a read of it that failed goes again too.
    if (_products_stale && isVisible() && !_product_read.running()) {
        _products_stale = false;
        _start_product_read();
    }
}

bool ContractTab::_wait_for_header()
{
    if (header_read())
        return true;
    if (!_header_read.running())
        _start_header_read();
    _header_wait = true;
    const auto after = qScopeGuard([this] { _header_wait = false; });
    {
        // A free store answers within a moment; a held one is waited for behind a short box.
        work_apart::wait_briefly(this, _generate_caption(), QStringLiteral("正在读取合同编号和公司信息…"),
                                 [header = _header_read.wait_for_work(), next = _number_read.wait_for_work()] {
                                     header();
                                     next();
                                 });
    }
    _header_read.settle();
    _number_read.settle();
    if (header_read())
        return true;
    show_message(this, WARNING_TITLE,
                 QStringLiteral("合同编号和公司信息没能读出来，这次没有生成：%1").arg(_header_error),
                 {.icon = QStringLiteral("warning")});
    return false;
}

void ContractTab::increment_contract_number()
{
    QStringList parts = contract_number()->text().split(QLatin1Char('-'));
    if (parts.size() != 3)
        return;
    const std::optional<qint64> n = integer_value(parts[2]);
    // A sequence too large to be followed by another is no sequence: never a negative number.
    if (!n || *n == std::numeric_limits<qint64>::max())
        return;
    // The numbers given before are the store's: asked on a worker, while the box says the number
    // is being read and a generation pressed meanwhile waits for it.
    const bool today = parts[1] == clock_today().toString(QStringLiteral("yyyyMMdd"));
    _number_read.start(
        [store = excel_manager, parts, next = *n + 1, today]() mutable {
            if (today)
                next = std::max<qint64>(next, _next_indexed_sequence(*store));
            const auto text_of = [&parts](qint64 k) {
                parts[2] = QStringLiteral("%1").arg(k, 3, 10, QLatin1Char('0'));
                return parts.join(QLatin1Char('-'));
            };
            while (next < std::numeric_limits<qint64>::max() && _number_used(text_of(next)))
                ++next;
            return text_of(next);
        },
        [this](QString next) {
            guarded("ContractTab::increment_contract_number", [&] {
                contract_number()->setText(next);
                _show_number_state();
            });
        });
    contract_number()->clear();
    _show_number_state();
}

// ---------------------------------------------------------------------------------- generation

bool ContractTab::is_generating() const
{
    return _pending_contract != nullptr || (_generate_thread && _generate_thread->isRunning());
}

std::shared_ptr<Contract> ContractTab::_build_contract(int doc_type_id, const std::shared_ptr<Customer>& customer,
                                                       const Company& company, const QList<ContractItem>& items) const
{
    const QString delivery = strip_ws(delivery_date()->text());
    auto contract = std::make_shared<Contract>(Contract::Args{
        .number = document_number(contract_number()->text()),
        .customer = *customer,
        .company = company.to_dict(),
        .items = items,
        .sign_date = sign_date()->date().toString(QStringLiteral("yyyy年MM月dd日")),
        .delivery_date = delivery.isEmpty() ? DEFAULT_DELIVERY : delivery,
        .payment_method = payment_method()->currentText(),
        .total_amount = _total_amount,
        .service_fee = _service_fee,
        .grand_total = _grand_total,
        .quote_valid_days = quote_valid_days()->value(),
        .is_draft = false,
        .freight_fee = _freight_value,
        .free_shipping = _free_shipping,
        .received = deposit_spin()->value(),
    });
    Contract& c = *contract;
    c.service_fee_enabled = service_fee_enabled()->isChecked();
    c.service_fee_type = service_fee_type()->currentText().isEmpty() ? DEFAULT_FEE_TYPE : service_fee_type()->currentText();
    c.service_fee_rate = service_fee_rate()->value() / 100.0;
    c.min_service_fee = min_service_fee()->value();
    c.add_seal = seal_check()->isChecked();
    c.convert_to_pdf = seal_check()->isChecked() || image_pdf_check()->isChecked();
    c.convert_to_image_pdf = image_pdf_check()->isChecked();
    const QString position = seal_position_combo()->currentData().toString();
    c.seal_position = seal_layout::POSITIONS.contains(position) ? position : seal_layout::POSITION_RIGHT_BOTTOM;
    // The worker picks the centre once the PDF shows its layout.
    c.seal_latest_center = _seal_center;
    c.seal_centers = _seal_centers;
    c.seal_margin_x_pt = seal_margin_x_spin()->value() * MM_TO_PT;
    c.seal_margin_y_pt = seal_margin_y_spin()->value() * MM_TO_PT;
    c.seal_width_ratio = std::clamp(seal_width_spin()->value() * MM_TO_PT / pdf_a4::A4_WIDTH_PT, 0.05, 0.6);
    const QString pages = seal_pages_combo()->currentData().toString();
    c.seal_pages = pages.isEmpty() ? seal_layout::PAGES_LAST : pages;
    c.seal_gutter = seal_gutter_check()->isChecked();
    if (doc_type_id == ContractDocuments::DOC_TYPE_QUOTE)
        c.seal_text = QStringLiteral("报价方签章处");
    else
        c.seal_text.reset();
    // The number printed is the number shown: no suffix of chance; the index keeps numbers unique.
    c.random_suffix.reset();
    const QString template_id = template_combo()->currentData().toString();
    c.template_id = template_id.isEmpty() ? QStringLiteral("builtin") : template_id;
    return contract;
}

bool ContractTab::generate_contract()
{
    // One generation at a time: a second start would race the first for the same number and
    // answer the wrong worker's seal question.
    if (is_generating())
        return false;
    const auto refuse = [this](const QString& text) {
        show_message(this, WARNING_TITLE, text, {.icon = QStringLiteral("warning")});
        return false;
    };
    // The documents' folder may be on a drive that is not attached: nothing starts until it is back.
    if (const QString why = output_root::problem(output_folder()); !why.isEmpty())
        return refuse(QStringLiteral("没有生成：") + why);
    if (!_resolve_selected_customer())
        return refuse(QStringLiteral("请先在上方甲方框中搜索并选择客户公司！"));
    if (contract_items_table->rowCount() == 0)
        return refuse(QStringLiteral("请先添加商品到合同！"));
    calculate_total();
    QStringList beyond;
    for (const amount_limit::FigureLimit* limit : std::as_const(_form()._amount_limits))
        if (!limit->acceptable())
            beyond << limit->hint()->text();
    if (!beyond.isEmpty())
        return refuse(QStringLiteral("金额超出可填的范围，已中止生成：\n") + beyond.join(QLatin1Char('\n')));
    if (_amount_calc_error)
        return refuse(QStringLiteral("金额计算失败（服务费或运费），已中止生成，请检查费率与运费设置：\n") +
                      *_amount_calc_error);
    // The number shown and the companies offered are the store's: a press before they land
    // waits for them.
    if (!_wait_for_header())
        return false;
    const std::shared_ptr<Customer> customer = _resolve_selected_customer();
    if (!customer)
        return refuse(QStringLiteral("请先在上方甲方框中搜索并选择客户公司！"));
    const std::optional<Company> company = _resolve_selected_company();
    if (!company)
        return refuse(QStringLiteral("请先在上方乙方框中搜索并选择己方公司！"));
    // A number already printed on a document is never printed on a second one (compared as it
    // would be printed: "SC-20261218-010 " is "SC-20261218-010").
    QString number;
    try {
        number = document_number(contract_number()->text());
    } catch (const UserError&) {
        return refuse(QStringLiteral("合同编号太长了：最多 %1 个字，请改短后再生成。").arg(MAX_DOCUMENT_NUMBER_CHARS));
    }
    // Asked of the store on a worker (a box after a moment when another program holds it); a
    // number that could not be checked is never printed.
    bool used = false;
    try {
        work_apart::wait_briefly(this, _generate_caption(), QStringLiteral("正在核对合同编号…"),
                                 [&] { used = DocumentService::number_used(number); });
    } catch (const std::exception& e) {
        qCWarning(lcContractTab, "读取已用编号失败: %s", qUtf8Printable(error_message(e)));
        return refuse(QStringLiteral("合同编号没能核对，这次没有生成：%1").arg(user_error_text(e)));
    }
    if (used)
        return refuse(QStringLiteral("合同编号「%1」已经用过，请换一个编号再生成。").arg(number));
    const auto [items, row_errors] = collect_items_from_table();
    if (!row_errors.isEmpty())
        return refuse(QStringLiteral("以下商品行数据有误，已中止生成：\n") + row_errors.join(QLatin1Char('\n')));
    if (items.isEmpty())
        return refuse(QStringLiteral("商品清单中没有有效数据，请检查后再生成！"));

    const int doc_type_id = doc_type_group()->checkedId() == ContractDocuments::DOC_TYPE_QUOTE
                                ? ContractDocuments::DOC_TYPE_QUOTE
                                : ContractDocuments::DOC_TYPE_CONTRACT;
    // The last question before the worker starts: every layout (built-in or a template) prints
    // the seller's name, and a stamped one its seal.
    if (!seller_confirmed(this, company,
                          doc_type_id == ContractDocuments::DOC_TYPE_QUOTE ? QStringLiteral("报价单") : QStringLiteral("合同"),
                          seal_check()->isChecked()))
        return false;
    std::shared_ptr<Contract> contract = _build_contract(doc_type_id, customer, *company, items);
    save_settings();
    _start_generate(std::move(contract), doc_type_id);
    return true;
}

void ContractTab::copy_current_file()
{
    if (is_generating())
        return;
    _copy_after_generate = true;
    if (!generate_contract())
        _copy_after_generate = false;
}

void ContractTab::_set_generation_running(bool running)
{
    generate_btn->setEnabled(!running);
    copy_btn->setEnabled(!running);
}

void ContractTab::_start_generate(std::shared_ptr<Contract> contract, int doc_type_id)
{
    _last_doc_type_id = doc_type_id;
    _generate_btn_text = generate_btn->text();
    _set_generation_running(true);
    generate_btn->setText(QStringLiteral("生成中…"));
    const bool review = contract->add_seal.value_or(false) && seal_preview_check()->isChecked();
    _seal_without_picture =
        contract->add_seal.value_or(false) && is_blank(value_text(company_field(contract->company, QStringLiteral("seal_image"))));
    _pending_contract = contract;
    _seal_refused_by_user = false;
    if (_generate_thread) {
        // The previous worker has ended (one runs at a time); it goes now.
        _generate_thread->wait();
        delete _generate_thread.data();
    }
    auto* worker = new DocumentGenerateThread(document_service, contract, doc_type_id, this, review);
    worker->review_timeout_ms = review_timeout_ms;
    _generate_thread = worker;
    connect(worker, &DocumentGenerateThread::generate_finished, this, [this](const QString& path) {
        guarded("ContractTab::_on_generate_finished", [&] { _on_generate_finished(path); });
    }, Qt::QueuedConnection);
    connect(worker, &DocumentGenerateThread::generate_failed, this, [this](const QString& error) {
        guarded("ContractTab::_on_generate_failed", [&] { _on_generate_failed(error); });
    }, Qt::QueuedConnection);
    connect(worker, &DocumentGenerateThread::seal_review_ready, this, [this](const QString& pdf, const QString& seal) {
        guarded("ContractTab::_on_seal_review_ready", [&] { _on_seal_review_ready(pdf, seal); });
    }, Qt::QueuedConnection);
    worker->start();
}

void ContractTab::_on_seal_review_ready(const QString& pdf_path, const QString& seal_path)
{
    QPointer<DocumentGenerateThread> worker = _worker();
    const std::shared_ptr<Contract> contract = _pending_contract;
    if (!worker || !contract)
        return;
    if (!QFileInfo::exists(pdf_path)) {
        worker->fail_review(QStringLiteral("待盖章的PDF文件不见了，本次未盖章。"));
        return;
    }
    std::optional<seal_layout::SealPlacement> placement;
    bool accepted = false;
    // While the preview is open, what the page has to say waits for it to close: a box is never
    // stacked on the preview.
    _seal_preview_open = true;
    const auto closed = qScopeGuard([this] {
        _seal_preview_open = false;
        if (auto told = std::exchange(_after_seal_preview, nullptr))
            told();
    });
    try {
        SealPreviewDialog dialog(pdf_path, seal_path, seal_layout::placement_from_contract(*contract), this);
        accepted = dialog.exec() == QDialog::Accepted;
        if (accepted)
            placement = dialog.result_placement();
    } catch (const std::exception& e) {
        qCWarning(lcContractTab, "盖章定位出错，按未盖章继续：%s", qUtf8Printable(error_message(e)));
        if (worker)
            worker->fail_review(QStringLiteral("盖章预览没能打开，本次未盖章。"));
        return;
    }
    // A place chosen on a page of its own (not one the scope stamps) belongs to that document
    // alone: the next document is not given it for the pages its scope stamps.
    const bool own_page = placement && placement->pages.typeId() == QMetaType::Int;
    if (accepted && placement && !own_page) {
        _seal_center = placement->center;
        if (contract->seal_layout_key && placement->center) {
            if (!_seal_centers.contains(*contract->seal_layout_key) && _seal_centers.size() >= MAX_SEAL_PLACES)
                _seal_centers.erase(_seal_centers.begin());
            _seal_centers.insert(*contract->seal_layout_key, *placement->center);
        }
        _save_seal_places();
        seal_width_spin()->setValue(round_half_even(placement->width_ratio * pdf_a4::A4_WIDTH_PT * PT_TO_MM));
        _set_custom_position();
    } else if (!accepted && worker == _worker() && _pending_contract == contract) {
        _seal_refused_by_user = true;
    }
    // The worker may have given up meanwhile (time-out): the answer then only serves the next
    // generation through the controls above.
    if (worker)
        worker->provide_review(placement, accepted);
}

void ContractTab::_restore_generate_button()
{
    _set_generation_running(false);
    // The type may have been changed while the document was made: the caption names the type
    // chosen now.
    generate_btn->setText(_generate_caption());
}

void ContractTab::_on_generate_finished(const QString& pdf_path)
{
    const GenerationResult result = _worker() ? _worker()->result() : GenerationResult{};
    const QStringList warnings = result.warnings;
    const bool refused = std::exchange(_seal_refused_by_user, false);
    const bool without_picture = std::exchange(_seal_without_picture, false);
    const QString kind = _last_doc_type_id == ContractDocuments::DOC_TYPE_QUOTE ? QStringLiteral("报价单")
                                                                               : QStringLiteral("合同");
    // What the user declined in the preview, or a company without a seal picture, is only noted.
    // Anything else that did not go as asked (a template that does not print the page's figures,
    // a seal that failed) is seen and answered before the file is copied, opened or announced,
    // and while the page still holds what was typed.
    if (warnings.isEmpty() || (refused && warnings.size() == 1)) {
        _deliver_document(pdf_path, kind, without_picture, refused ? warnings : QStringList());
        return;
    }
    _tell_after_preview([this, pdf_path, kind, warnings, without_picture, result] {
        const bool keep = confirm(
            this, WARNING_TITLE,
            QStringLiteral("%1已生成，但有以下情况：\n").arg(kind) + warnings.join(QLatin1Char('\n')),
            {.informative = QStringLiteral("文件还没有复制或打开，页面内容也还在。选「保留文件」照常使用这份文件；"
                                           "选「返回修改」删除这份文件，修改后重新生成。"),
             .ok_text = QStringLiteral("保留文件"),
             .cancel_text = QStringLiteral("返回修改"),
             .icon = QStringLiteral("warning"),
             .default_ok = true});
        if (keep) {
            _deliver_document(pdf_path, kind, without_picture, {});
            return;
        }
        const std::shared_ptr<Contract> contract = std::exchange(_pending_contract, nullptr);
        document_service->discard(result, contract ? contract->number : QString());
        _copy_after_generate = false;
        _restore_generate_button();
        show_toast(this, QStringLiteral("已删除这份%1，页面内容保持不变，修改后可重新生成。").arg(kind), QStringLiteral("info"));
    });
}

void ContractTab::_deliver_document(const QString& pdf_path, const QString& kind, bool without_picture,
                                    const QStringList& notes)
{
    _pending_contract.reset();
    _restore_generate_button();
    if (_copy_after_generate) {
        _copy_after_generate = false;
        if (copy_files_to_clipboard(this, {pdf_path}))
            show_toast(this, QStringLiteral("已生成并复制，到微信窗口右键粘贴发送"));
    }
    emit document_generated(kind);
    increment_contract_number();
    clear_contract();
    if (without_picture)
        show_toast(this, QStringLiteral("本公司没有设置印章图片，已按未盖章生成。"), QStringLiteral("info"));
    for (const QString& note : notes)
        show_toast(this, note, QStringLiteral("info"));
    if (auto_open_output_folder())
        open_contracts_folder();
}

void ContractTab::_tell_after_preview(std::function<void()> tell)
{
    if (!_seal_preview_open) {
        tell();
        return;
    }
    const auto before = std::exchange(_after_seal_preview, nullptr);
    _after_seal_preview = [before, tell] {
        if (before)
            before();
        tell();
    };
}

bool ContractTab::auto_open_output_folder() const
{
    return auto_open_flag(settings->value(KEY_OPEN_FOLDER_AFTER_GENERATE, true));
}

void ContractTab::_on_generate_failed(const QString& error_message_text)
{
    _pending_contract.reset();
    _restore_generate_button();
    _copy_after_generate = false;
    _seal_without_picture = false;
    _tell_after_preview([this, error_message_text] {
        show_message(this, WARNING_TITLE, QStringLiteral("生成文档时出错：") + error_message_text,
                     {.icon = QStringLiteral("warning")});
    });
}

QString ContractTab::output_folder() const
{
    return document_service->get_output_folder();
}

void ContractTab::open_contracts_folder()
{
    try {
        const QString folder = output_folder();
        open_folder_or_tell(this, folder, WARNING_TITLE);
    } catch (const std::exception& e) {
        show_message(this, WARNING_TITLE, QStringLiteral("打开文件夹时出错：") + user_error_text(e),
                     {.icon = QStringLiteral("warning")});
    }
}

bool ContractTab::editor_typed() const
{
    // A form not built yet holds nothing.
    if (contract_items_table && contract_items_table->rowCount() > 0)
        return true;
    return customer_combo && !strip_ws(customer_combo->currentText()).isEmpty();
}

QString ContractTab::typed_summary() const
{
    QStringList parts;
    if (customer_combo)
        if (const QString customer = strip_ws(customer_combo->currentText()); !customer.isEmpty())
            parts << QStringLiteral("客户「%1」").arg(customer);
    if (contract_items_table && contract_items_table->rowCount() > 0)
        parts << QStringLiteral("%1 项商品").arg(contract_items_table->rowCount());
    return parts.join(QStringLiteral("，"));
}

void ContractTab::clear_contract()
{
    clear_contract_items();
    selected_customer.reset();
    {
        const bool was = customer_combo->blockSignals(true);
        customer_combo->lineEdit()->clear();
        customer_combo->blockSignals(was);
    }
    _filter_customer_combo();
    sign_date()->setDate(clock_today());
    delivery_date()->setText(DEFAULT_DELIVERY);
    payment_method()->setCurrentIndex(0);
    payment_method()->setEditText(PAYMENT_METHODS.first());
    service_fee_enabled()->setChecked(true);
    service_fee_rate()->setValue(10);
    min_service_fee()->setValue(50);
    _freight_manual = false;
    _free_shipping_auto = false;
    _free_shipping_suppressed = false;
    _freight_before_free = 0.0;
    _freight_reestimated_from.reset();
    {
        const bool was = free_shipping_check()->blockSignals(true);
        free_shipping_check()->setChecked(false);
        free_shipping_check()->blockSignals(was);
    }
    freight_input()->setEnabled(true);
    _set_freight_value(0.0);
    calculate_total();
}
