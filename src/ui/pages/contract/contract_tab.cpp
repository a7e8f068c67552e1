// The page object, its widget tree, the parties and the product library, the document options
// and the preferences. Lines and totals: contract_tab_lines.cpp; header numbering and the
// generation: contract_tab_generate.cpp.
#include "ui/pages/contract/contract_tab.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QListView>
#include <QAbstractProxyModel>
#include <QCompleter>
#include <QKeyEvent>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QScrollBar>
#include <QSet>
#include <QShowEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/errors.h"
#include "base/guard.h"
#include "database/store/sqlite_manager.h"
#include "pdf/steps/pdf_a4.h"
#include "platform/runtime_paths.h"
#include "seals/seal_layout.h"
#include "settings/config_manager.h"
#include "text/search.h"
#include "text/text_util.h"
#include "ui/dialogs/parties/customer_dialog.h"
#include "ui/kit/confirm.h"
#include "ui/kit/next_turn.h"
#include "ui/kit/store_follow.h"
#include "ui/lists/product_pick_table.h"
#include "ui/lists/record_searches.h"
#include "ui/lists/table_fit.h"
#include "ui/lists/table_model.h"
#include "ui/pages/contract/contract_filters.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/layout/flow_layout.h"
#include "ui/widgets/layout/split_or_tabs.h"
#include "ui/widgets/look/empty_hint.h"
#include "ui/widgets/look/toast.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcContractTab, "contract_tab")

using namespace pick_table;

namespace {

void set_type(QWidget* w, const QString& kind) { w->setProperty("type", kind); }


// The combo's entry whose item data equals `data`; -1 when none.
int index_of_data(const QComboBox* box, const QVariant& data)
{
    for (int i = 0; i < box->count(); ++i)
        if (box->itemData(i) == data)
            return i;
    return -1;
}

// Blocks a widget's signals for one scope.
struct SignalBlock {
    QObject* o;
    bool was;
    explicit SignalBlock(QObject* obj) : o(obj), was(obj ? obj->blockSignals(true) : false) {}
    ~SignalBlock()
    {
        if (o)
            o->blockSignals(was);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------- construction

ContractTab::ContractTab(std::shared_ptr<ContractDocuments> documents, std::shared_ptr<ContractProducts> products_,
                         QWidget* parent)
    : QWidget(parent)
{
    excel_manager = &get_shared_manager();
    config_manager = std::make_unique<ConfigManager>();
    document_service = documents ? std::move(documents) : make_contract_documents(excel_manager);
    products = products_ ? std::move(products_) : std::make_shared<StoreProducts>();
    settings = std::make_unique<QSettings>(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID));
    _prefs_read = FieldsAsRead([this](const QString& key) -> QVariant {
        if (key != QLatin1String("seal_center"))
            return settings->value(key);
        if (!settings->contains(QStringLiteral("seal_center_x")) && !settings->contains(QStringLiteral("seal_center_y")))
            return {};
        return QVariantList{settings->value(QStringLiteral("seal_center_x")), settings->value(QStringLiteral("seal_center_y"))};
    });

    setup_ui();
    new StoreFollower(this, StoreKind::Customers | StoreKind::Products | StoreKind::Companies | StoreKind::Settings,
                      [this](const StoreChange& change) { _follow(change); });
    // The customers and the catalogue are read when the page is first shown, not while the
    // window starts.
    _customers_stale = true;
    _products_stale = true;
    // The default number and the companies are read on a worker: the page is up at once, its
    // number box says it is being read, and a generation started before they land waits.
    _start_header_read();
}

const ContractTab& ContractTab::_form() const
{
    if (_form_state == FormState::Deferred || _form_state == FormState::Made) {
        auto* self = const_cast<ContractTab*>(this);
        const bool made = _form_state == FormState::Made;
        self->_form_state = FormState::Building;
        if (!made)
            self->_make_form();
        self->_place_form();
        self->_form_state = FormState::Built;
        emit self->form_built();
    }
    return *this;
}

void ContractTab::_build_form_in_turns()
{
    if (_form_state != FormState::Deferred)
        return;
    _form_state = FormState::Building;
    _make_form();
    _form_state = FormState::Made;
    after_this_paint(this, [this] {
        guarded("ContractTab::_build_form", [&] {
            if (_form_state != FormState::Made)
                return;   // finished meanwhile by a use of it
            // Styled while out of view: placed, it is laid out and painted at once.
            _form_layout->parentWidget()->ensurePolished();
            after_this_paint(this, [this] { guarded("ContractTab::_build_form", [&] { _form(); }); });
        });
    });
}

bool ContractTab::attach_customers(ContractCustomers customers)
{
    if (customer_hooks || !customers)
        return false;
    customer_hooks = std::move(customers);
    _customer_combo_due();
    return true;
}

bool ContractTab::attach_product_flows(StoreProducts::AddFlow add, StoreProducts::EditFlow edit)
{
    if (_product_flows || !add)
        return false;
    _product_flows = true;
    if (auto* store = dynamic_cast<StoreProducts*>(products.get()))
        store->set_flows(std::move(add), std::move(edit));
    return true;
}

void ContractTab::customers_changed() { _customer_combo_due(); }

void ContractTab::catalogue_changed() { _product_table_due(); }

ContractTab::~ContractTab()
{
    _product_read.drop();
    // The header read touches nothing of the page: a store held by another program does not
    // hold the window's close for its busy time.
    _header_read.forget();
    // The children go after the members: an editor still open on a line would commit into a
    // page whose services are gone.
    for (QWidget* child : findChildren<QWidget*>())
        child->blockSignals(true);
    // A worker still waiting for a seal placement is released; one still writing is waited for,
    // so no file is left half-made by the page going away.
    if (DocumentGenerateThread* worker = _worker()) {
        worker->disconnect(this);
        worker->cancel_review();
        worker->wait();
    }
}

template <class Slot>
QPushButton* ContractTab::_make_action_button(const QString& text, Slot slot, const QString& icon_name,
                                              const QString& kind, QWidget* parent)
{
    auto* btn = new QPushButton(text, parent);
    if (!icon_name.isEmpty()) {
        if (kind == QStringLiteral("primary"))
            btn->setIcon(make_icon(icon_name, 18, QStringLiteral("#FFFFFF")));
        else
            btn->setIcon(make_icon(icon_name, 16, theme_color(QStringLiteral("on_surface"))));
    }
    set_type(btn, kind);
    btn->setMinimumHeight(FORM_CTRL_HEIGHT);
    btn->setMinimumWidth(120);
    connect(btn, &QPushButton::clicked, this, [this, slot] {
        guarded("ContractTab button", [&] { (this->*slot)(); });
    });
    return btn;
}

namespace {

// The scroll area around the contract terms. It asks for the whole height of the form, so the
// pane above the lines shows every term and a page too short for both puts the two in tabs.
// As a tab it holds that height only while it is the tab in front: the page then scrolls as a
// whole on a short window (the terms never in a strip of their own), and with the lines in
// front the buttons stay in view.
class WholeFormScroll : public QScrollArea {
public:
    explicit WholeFormScroll(QWidget* parent) : QScrollArea(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    }

    void set_form(QWidget* form)
    {
        setWidget(form);
        form->installEventFilter(this);
    }

    // Whether the pane holds the form's whole height as its minimum.
    void hold_whole(bool hold)
    {
        _hold = hold;
        _fit();
    }

    QSize minimumSizeHint() const override
    {
        QSize size = QScrollArea::minimumSizeHint();
        size.setHeight(_need());
        return size;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The form's need changed (its font, style or rows): the panes decide again.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            _fit();
        }
        return QScrollArea::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        // Rows that wrap (the fee row, a long hint) take another height at another width.
        if (event->oldSize().width() != width())
            guarded("WholeFormScroll::resizeEvent", [&] {
                updateGeometry();
                _fit();
            });
    }

private:
    int _need() const
    {
        const QWidget* form = widget();
        if (!form)
            return ContractTab::FORM_MIN_HEIGHT;
        // The height of the form at the width it is shown at: its rows that wrap count as many
        // lines as they take there, or its last row would be cut off below the pane.
        int need = form->sizeHint().height();
        if (form->hasHeightForWidth())
            need = std::max(need, form->heightForWidth(viewport()->width()));
        return std::max(ContractTab::FORM_MIN_HEIGHT, need);
    }
    void _fit()
    {
        const int floor = _hold ? _need() : 0;
        if (minimumHeight() != floor)
            setMinimumHeight(floor);
    }

    bool _hold = false;
};

}  // namespace

void ContractTab::setup_ui()
{
    // The frame is in place before the panels are built into it: a panel built apart and then
    // moved in is restyled whole at every move, which made building the page take a while.
    auto* main_layout = new QVBoxLayout(this);
    main_layout->setSpacing(8);
    main_layout->setContentsMargins(8, 8, 8, 8);

    // No heading over the panels: the window's page tab names the page, and on a laptop's screen
    // the height goes to the lines.
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(6);
    splitter->setChildrenCollapsible(false);
    main_layout->addWidget(splitter, 1);
    _build_left_panel();
    _build_right_panel();
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({PANEL_WIDTH, 900});
    _splitter_sized = false;
    connect(splitter, &QSplitter::splitterMoved, this,
            [this] { guarded("ContractTab::_on_splitter_moved", [&] { _on_splitter_moved(); }); });

    // The caption the stored document type calls for, until the form shows the type itself.
    generate_btn->setText(_caption_of(settings->value(QStringLiteral("doc_type"), 0).toInt()));
}

QWidget* ContractTab::_build_left_panel()
{
    auto* left_panel = new QWidget;
    splitter->addWidget(left_panel);
    left_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(left_panel);
    layout->setContentsMargins(0, 0, PANEL_MARGINS, 0);
    layout->setSpacing(PANEL_SPACING);
    layout->addWidget(_build_product_group(left_panel), 1);
    return left_panel;
}

QWidget* ContractTab::_build_product_group(QWidget* parent)
{
    auto* group = new QGroupBox(QStringLiteral("商品库"), parent);
    group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    group->setProperty("card", QStringLiteral("true"));
    group->setMinimumWidth(NARROW_PANEL_MIN_WIDTH);
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(PANEL_SPACING);
    layout->setContentsMargins(PANEL_MARGINS, PANEL_MARGINS, PANEL_MARGINS, PANEL_MARGINS);

    auto* search_row = new QHBoxLayout;
    search_row->setSpacing(6);
    auto* search_label = new QLabel(QStringLiteral("搜索："), group);
    search_label->setMinimumWidth(40);
    search_row->addWidget(search_label);
    product_search = new QLineEdit(group);
    product_search->setObjectName(QStringLiteral("product_search"));
    product_search->setPlaceholderText(QStringLiteral("输入规格名称进行搜索..."));
    product_search->setMinimumHeight(SEARCH_HEIGHT);
    connect(product_search, &QLineEdit::textChanged, this, [this] { _on_product_search_changed(); });
    _product_early =
        new EarlySearch(product_search, [this] { guarded("ContractTab::_find_early", [&] { _find_early(); }); });
    search_row->addWidget(product_search);
    layout->addLayout(search_row);

    layout->addWidget(typed_label(QStringLiteral("可用鼠标快速双击商品直接添加到合同"), "muted", group));

    const PickTable pick = build_pick_table(group);
    product_table = pick.view;
    product_model = pick.model;
    _library_hint = attach_empty_hint(
        product_table, product_search, [this] { return _product_read.running(); }, [this] { return _products_failure; });
    connect(product_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        guarded("ContractTab::add_to_contract", [&] { add_to_contract(index); });
    });
    layout->addWidget(product_table, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->setContentsMargins(0, 0, 0, 0);
    new_product_btn = _make_action_button(QStringLiteral("新增商品"), &ContractTab::add_product, QStringLiteral("plus"),
                                          QStringLiteral("secondary"), group);
    edit_product_btn = _make_action_button(QStringLiteral("商品编辑"), &ContractTab::edit_product,
                                           QStringLiteral("pencil"), QStringLiteral("secondary"), group);
    edit_product_btn->setToolTip(QStringLiteral("改选中商品的规格、单位、价格，改完两页列表一起刷新"));
    add_btn = _make_action_button(QStringLiteral("添加到合同"), &ContractTab::add_selected_to_contract,
                                  QStringLiteral("file-plus"), QStringLiteral("secondary"), group);
    buttons->addWidget(new_product_btn, 1);
    buttons->addWidget(edit_product_btn, 1);
    buttons->addWidget(add_btn, 1);
    layout->addLayout(buttons);
    return group;
}

QWidget* ContractTab::_build_right_panel()
{
    // Each part goes into its place before it is filled (see setup_ui).
    auto* right_panel = new QWidget;
    splitter->addWidget(right_panel);
    right_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* outer = new QVBoxLayout(right_panel);
    outer->setContentsMargins(8, 0, 0, 0);
    outer->setSpacing(8);

    auto* contract_group = new QGroupBox(QStringLiteral("合同信息"), right_panel);
    outer->addWidget(contract_group, 1);
    contract_group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    contract_group->setProperty("card", QStringLiteral("true"));
    auto* group_layout = new QVBoxLayout(contract_group);
    group_layout->setSpacing(8);
    group_layout->setContentsMargins(8, 8, 8, 8);
    group_layout->addLayout(_build_parties_row(contract_group));

    // The parties, the lines, the totals and the buttons are always in view. The options and
    // terms show whole in the pane above the lines, which keeps at least their six rows; the
    // user drags the handle between the two (kept across restarts). On a page too short for
    // both (a laptop's screen) the two panes become tabs.
    // The panes are made inside the splitter that holds them (see setup_ui).
    form_panes = new SplitOrTabs(QStringLiteral("合同条款"), QStringLiteral("商品明细"), contract_group);
    group_layout->addWidget(form_panes, 1);
    auto* whole_form = new WholeFormScroll(form_panes->splitter());
    form_scroll = whole_form;
    form_scroll->setObjectName(QStringLiteral("contract_form_scroll"));
    form_scroll->setWidgetResizable(true);
    form_scroll->setFrameShape(QFrame::NoFrame);
    form_panes->set_panes(form_scroll, _build_items_area(form_panes->splitter()));
    QSplitter* form_split = form_panes->splitter();
    form_split->setHandleWidth(6);
    form_split->setStretchFactor(0, 0);
    form_split->setStretchFactor(1, 1);
    form_panes->keep_sizes(settings.get(), contract_filters::CONTRACT_FORM_SPLIT_KEY);
    form_panes->fit_sizes([this](int room) { return _form_split_sizes(room); });
    // As tabs, the lines are the tab in front.
    connect(form_panes, &SplitOrTabs::tabbed_changed, this, [this](bool tabbed) {
        if (tabbed)
            form_panes->show_pane_of(contract_items_table);
        _follow_tabs();
    });
    connect(form_panes->tabs(), &QTabWidget::currentChanged, this, [this] { _follow_tabs(); });
    group_layout->addWidget(_build_amount_bar(contract_group));

    auto* bottom_btn_layout = new QHBoxLayout;
    bottom_btn_layout->setSpacing(8);
    bottom_btn_layout->setContentsMargins(0, 0, 0, 0);
    _add_line_buttons(bottom_btn_layout, contract_group);
    bottom_btn_layout->addSpacing(8);
    add_customer_btn = _make_action_button(QStringLiteral("新增客户"), &ContractTab::add_customer,
                                           QStringLiteral("user-plus"), QStringLiteral("secondary"), contract_group);
    copy_btn = _make_action_button(QStringLiteral("复制文件"), &ContractTab::copy_current_file, QStringLiteral("copy"),
                                   QStringLiteral("secondary"), contract_group);
    copy_btn->setToolTip(QStringLiteral("生成 PDF 并放进剪贴板：到微信窗口右键粘贴，直接发文件给客户"));
    generate_btn = new QPushButton(QStringLiteral("生成文档"), contract_group);
    generate_btn->setIcon(make_icon(QStringLiteral("file-check"), 18, QStringLiteral("#FFFFFF")));
    set_type(generate_btn, QStringLiteral("primary"));
    generate_btn->setMinimumHeight(FORM_CTRL_HEIGHT);
    generate_btn->setMinimumWidth(120);
    connect(generate_btn, &QPushButton::clicked, this,
            [this] { guarded("ContractTab::generate_contract", [&] { generate_contract(); }); });
    bottom_btn_layout->addWidget(add_customer_btn, 1);
    bottom_btn_layout->addWidget(copy_btn, 1);
    bottom_btn_layout->addWidget(generate_btn, 1);
    group_layout->addLayout(bottom_btn_layout);
    return right_panel;
}

void ContractTab::_make_form()
{
    // Made in its scroll area's viewport, where it stays (see setup_ui), and handed to the area
    // once filled: the parts of a form already shown would stay hidden.
    auto* form = new QWidget(form_scroll->viewport());
    _form_layout = new QVBoxLayout(form);
    _form_layout->setSpacing(8);
    _form_layout->setContentsMargins(0, 0, 8, 0);   // a gap before the scroll bar
    _form_layout->addLayout(_build_options_bar(form));
    auto* separator = new QFrame(form);
    set_type(separator, QStringLiteral("separator"));
    _form_layout->addWidget(separator);
    _form_layout->addLayout(_build_info_grid(form));
    // The seal's layout is set once and remembered: it comes last, below the terms of each
    // document.
    auto* seal_separator = new QFrame(form);
    set_type(seal_separator, QStringLiteral("separator"));
    _form_layout->addWidget(seal_separator);
    _form_layout->addWidget(_build_seal_bar(form));
    _form_layout->addStretch(1);
    _form_separators = {separator, seal_separator};
}

void ContractTab::_place_form()
{
    QWidget* form = _form_layout->parentWidget();
    static_cast<WholeFormScroll*>(form_scroll)->set_form(form);
    // As wide as the form needs: the splitter sizes the panel by it.
    form_scroll->setMinimumWidth(form->minimumSizeHint().width() + form_scroll->verticalScrollBar()->sizeHint().width());
    _follow_tabs();
    restore_settings();
    if (const std::optional<QString> number = std::exchange(_number_for_form, std::nullopt);
        number && strip_ws(contract_number()->text()).isEmpty())
        contract_number()->setText(*number);
    _show_number_state();
    _size_splitter();
}

void ContractTab::_follow_tabs()
{
    // As tabs the separators and some spacing give way, so the terms need less of a laptop's
    // height. A form not built yet follows when it is; its tab brought forward (not while the
    // panes move into the tabs) has it built now.
    if (!_form_layout || _form_state == FormState::Made) {
        if (_form_state != FormState::Building && form_panes->tabbed() && form_panes->tabs()->isVisible()
            && form_panes->tabs()->currentWidget() == form_scroll)
            _form();
        return;
    }
    const bool tabbed = form_panes->tabbed();
    for (QWidget* separator : std::as_const(_form_separators))
        separator->setVisible(!tabbed);
    _form_layout->setSpacing(tabbed ? 4 : 8);
    static_cast<WholeFormScroll*>(form_scroll)->hold_whole(tabbed && form_panes->tabs()->currentWidget() == form_scroll);
}

QHBoxLayout* ContractTab::_build_parties_row(QWidget* parent)
{
    auto* parties_layout = new QHBoxLayout;
    parties_layout->setSpacing(8);
    parties_layout->setContentsMargins(0, 0, 0, 0);
    parties_layout->addWidget(new QLabel(QStringLiteral("<b>甲方（客户）</b>"), parent));
    _all_customers.clear();
    customer_combo = new QComboBox(parent);
    customer_combo->setEditable(true);
    customer_combo->setInsertPolicy(QComboBox::NoInsert);
    customer_combo->lineEdit()->setPlaceholderText(QStringLiteral("输入名称/拼音搜索甲方公司..."));
    customer_combo->setMinimumHeight(32);
    customer_combo->setToolTip(QStringLiteral("输入名称 / 拼音搜索甲方；下拉最多列出 %1 条").arg(contract_filters::COMBO_LIMIT));
    // The box's own completer would complete inline, or pop its entries up at every key before
    // the search has run: the list under the field is the page's own. It shows the box's entries
    // as the search left them, opens when typing has been searched, and closes for good at a
    // choice or Esc.
    customer_combo->setCompleter(nullptr);
    customer_list = new QCompleter(customer_combo->model(), this);
    customer_list->setWidget(customer_combo->lineEdit());
    customer_list->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    customer_list->setMaxVisibleItems(12);
    // Hundreds of one-line names: both lists measure one of them, not each at every style or
    // font change (a theme switch).
    if (auto* list = qobject_cast<QListView*>(customer_combo->view()))
        list->setUniformItemSizes(true);
    if (auto* list = qobject_cast<QListView*>(customer_list->popup()))
        list->setUniformItemSizes(true);
    customer_list->popup()->installEventFilter(this);
    customer_combo->lineEdit()->installEventFilter(this);
    connect(customer_list, qOverload<const QModelIndex&>(&QCompleter::activated), this, [this](const QModelIndex& index) {
        guarded("ContractTab::_on_customer_picked", [&] { _on_customer_picked(index); });
    });
    connect(customer_combo->lineEdit(), &QLineEdit::textEdited, this, [this] { _customer_typed = true; });
    connect(customer_combo->lineEdit(), &QLineEdit::textChanged, this, [this] { _on_customer_search_changed(); });
    connect(customer_combo, &QComboBox::activated, this, [this](int index) {
        guarded("ContractTab::_on_customer_activated", [&] { _on_customer_activated(index); });
    });
    parties_layout->addWidget(customer_combo, 1);
    parties_layout->addSpacing(16);
    parties_layout->addWidget(new QLabel(QStringLiteral("<b>乙方（己方公司）</b>"), parent));
    _all_companies.clear();
    company_combo = new QComboBox(parent);
    company_combo->setEditable(true);
    company_combo->setInsertPolicy(QComboBox::NoInsert);
    company_combo->lineEdit()->setPlaceholderText(QStringLiteral("输入名称搜索乙方公司..."));
    company_combo->setMinimumHeight(32);
    connect(company_combo->lineEdit(), &QLineEdit::textChanged, this,
            [this] { guarded("ContractTab::_filter_company_combo", [&] { _filter_company_combo(); }); });
    parties_layout->addWidget(company_combo, 1);
    return parties_layout;
}

QList<int> ContractTab::_form_split_sizes(int room) const
{
    // The lines keep their six rows; the form gets the rest, up to what it needs to show whole
    // (the rest then goes to the lines too).
    const int lines = contract_items_table->minimumHeight();
    int need = FORM_MIN_HEIGHT;
    if (QWidget* form = form_scroll->widget()) {
        const int width = form_scroll->width() - form_scroll->verticalScrollBar()->sizeHint().width();
        need = std::max(need, form->hasHeightForWidth() ? form->heightForWidth(width) : form->sizeHint().height());
    }
    const int top = std::clamp(room - lines, FORM_MIN_HEIGHT, std::max(need, FORM_MIN_HEIGHT));
    return {top, std::max(room - top, 0)};
}

QWidget* ContractTab::_build_items_area(QWidget* parent)
{
    contract_items_table = new QTableWidget(parent);
    contract_items_table->setColumnCount(6);
    contract_items_table->setHorizontalHeaderLabels({QStringLiteral("规格名称"), QStringLiteral("商家编码"),
                                                     QStringLiteral("单位"), QStringLiteral("数量"),
                                                     QStringLiteral("批发价(元)"), QStringLiteral("小计(元)")});
    contract_items_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    contract_items_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                          QAbstractItemView::AnyKeyPressed);
    connect(contract_items_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        guarded("ContractTab::on_contract_item_double_clicked", [&] { on_contract_item_double_clicked(index); });
    });
    contract_items_table->setItemDelegate(new FlatEditDelegate(contract_items_table));
    contract_items_table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Every column but the name is as wide as its widest text, so no figure is ever cut; the
    // name takes what is left.
    QHeaderView* hh = contract_items_table->horizontalHeader();
    for (int c = 1; c < 6; ++c)
        hh->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    hh->setSectionResizeMode(0, QHeaderView::Stretch);
    hh->setStretchLastSection(false);
    hh->setMinimumHeight(32);
    contract_items_table->verticalHeader()->setVisible(false);
    keep_min_rows(contract_items_table, LINES_IN_VIEW);
    contract_items_table->setAlternatingRowColors(true);
    connect(contract_items_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        guarded("ContractTab::update_item_amount", [&] { update_item_amount(item); });
    });

    _empty_hint = new QLabel(QStringLiteral("合同内暂无商品：在左侧双击商品或者选中商品后点「添加到合同」"),
                             contract_items_table->viewport());
    _empty_hint->setAlignment(Qt::AlignCenter);
    _empty_hint->setWordWrap(true);
    set_type(_empty_hint, QStringLiteral("emptyText"));
    _empty_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    _empty_hint->hide();
    contract_items_table->viewport()->installEventFilter(this);
    connect(contract_items_table->model(), &QAbstractItemModel::rowsInserted, this, [this] { _update_empty_hint(); });
    connect(contract_items_table->model(), &QAbstractItemModel::rowsRemoved, this, [this] { _update_empty_hint(); });
    _update_empty_hint();
    return contract_items_table;
}

void ContractTab::_add_line_buttons(QHBoxLayout* row, QWidget* parent)
{
    // The line buttons stand at the left of the page's button row, under the lines and their
    // totals, so the lines get the height a row of their own would take.
    auto small_button = [this, parent](const QString& text, const QString& kind, void (ContractTab::*slot)()) {
        auto* b = new QPushButton(text, parent);
        b->setIconSize(QSize(16, 16));
        b->setMinimumHeight(30);
        b->setMinimumWidth(76);
        set_type(b, kind);
        connect(b, &QPushButton::clicked, this, [this, slot] { guarded("ContractTab line button", [&] { (this->*slot)(); }); });
        return b;
    };
    _edit_item_btn = small_button(QStringLiteral("编辑"), QStringLiteral("secondary"), &ContractTab::edit_contract_item);
    _remove_item_btn = small_button(QStringLiteral("移除"), QStringLiteral("secondary"), &ContractTab::remove_contract_item);
    _clear_items_btn =
        small_button(QStringLiteral("清空"), QStringLiteral("danger-ghost"), &ContractTab::clear_contract_items);
    row->addWidget(_edit_item_btn);
    row->addWidget(_remove_item_btn);
    row->addWidget(_clear_items_btn);
    refresh_icons();
}

void ContractTab::_update_empty_hint()
{
    if (!_empty_hint)
        return;
    _empty_hint->setGeometry(contract_items_table->viewport()->rect());
    _empty_hint->setVisible(contract_items_table->rowCount() == 0);
}

bool ContractTab::eventFilter(QObject* obj, QEvent* event)
{
    if (_empty_hint && contract_items_table && obj == contract_items_table->viewport() &&
        event->type() == QEvent::Resize)
        _empty_hint->setGeometry(contract_items_table->viewport()->rect());
    // Esc closes the customer list and keeps it closed until the user types again. The window's
    // own Esc (clear the selection) must not take the key while the list is open: the key is
    // claimed first, whichever of the list and the field the platform gives it to.
    if (customer_list && (obj == customer_list->popup() || obj == customer_combo->lineEdit()) &&
        (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && customer_list->popup()->isVisible()) {
        event->accept();
        if (event->type() == QEvent::KeyPress) {
            _customer_typed = false;
            customer_list->popup()->hide();
        }
        return true;
    }
    return QWidget::eventFilter(obj, event);
}

QWidget* ContractTab::_amount_metric(QLabel* label, QLabel* value_label, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(label);
    row->addWidget(value_label);
    return box;
}

QWidget* ContractTab::_build_amount_bar(QWidget* parent)
{
    // The card's spacing stands above and below the bar.
    auto* bar = wrap_within_page(new QWidget(parent));
    auto* flow = new FlowLayout(bar, 0, 20, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    total_amount_label = typed_label(QStringLiteral("0.00 元"), "subheading", bar);
    service_fee_name_label = typed_label(QStringLiteral("技术服务费："), "muted", bar);
    service_fee_label = typed_label(QStringLiteral("0.00 元"), "subheading", bar);
    freight_label = typed_label(QStringLiteral("0.00 元"), "subheading", bar);
    contract_amount_label = typed_label(QStringLiteral("0.00 元"), "amountTotal", bar);
    items_count_label = typed_label(QStringLiteral("(0件商品)"), "muted", bar);
    flow->addWidget(items_count_label);
    flow->addWidget(_amount_metric(typed_label(QStringLiteral("商品总金额："), "muted", bar), total_amount_label, bar));
    flow->addWidget(_amount_metric(service_fee_name_label, service_fee_label, bar));
    flow->addWidget(_amount_metric(typed_label(QStringLiteral("运费："), "muted", bar), freight_label, bar));
    flow->addWidget(
        _amount_metric(typed_label(QStringLiteral("合同总金额："), "muted", bar), contract_amount_label, bar));
    return bar;
}

void ContractTab::refresh_icons()
{
    if (_edit_item_btn)
        _edit_item_btn->setIcon(make_icon(QStringLiteral("pencil"), 16));
    if (_remove_item_btn)
        _remove_item_btn->setIcon(make_icon(QStringLiteral("trash"), 16));
    if (_clear_items_btn)
        _clear_items_btn->setIcon(make_icon(QStringLiteral("eraser"), 16, theme_color(QStringLiteral("danger"))));
}

// ---------------------------------------------------------------------------------- splitter

void ContractTab::_follow(const StoreChange& change)
{
    // The customer page reads again and says so (customer_updated): the list follows.
    if (change.touches(StoreKind::Customers) && customer_hooks)
        customer_hooks.reread_in_background();
    if (change.touches(StoreKind::Products)) {
        if (_product_read.running())
            _products_again = true;
        else
            _start_product_read();
    }
    if (change.touches(StoreKind::Companies) && !_header_read.running())
        _start_header_read();
    if (change.touches(StoreKind::Settings))
        refresh_template_options();
}

void ContractTab::_product_table_due()
{
    if (isVisible())
        update_product_table();
    else
        _products_stale = true;
}

void ContractTab::_customer_combo_due()
{
    if (isVisible())
        update_customer_combo();
    else
        _customers_stale = true;
}

void ContractTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_customers_stale) {
        _customers_stale = false;
        update_customer_combo();
    }
    if (_products_stale) {
        _products_stale = false;
        // A read the store's change began as the page came into view stands.
        if (!_product_read.running())
            _start_product_read();
    }
    // A number not read before (the store was held) is read again.
    if (!_header_number_read && !_header_read.running())
        _start_header_read();
    if (_form_state == FormState::Deferred) {
        // The terms form comes the turn after the page first paints (paintEvent); the library and
        // the form are split once its width is known, unless the user's own split is stored.
        if (!_splitter_sized && splitter && splitter->width() > 0 && _restore_split())
            _splitter_sized = true;
        return;
    }
    // Templates added elsewhere meanwhile are offered at once, not after a change of type; the
    // one shown stays chosen.
    const QString shown = template_combo()->currentData().toString();
    refresh_template_options();
    if (const int i = index_of_data(template_combo(), shown); i >= 0) {
        SignalBlock block(template_combo());
        template_combo()->setCurrentIndex(i);
    }
    _size_splitter();
}

void ContractTab::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The page is on screen: its terms form is built in the next turn, after the work queued
    // with this one (the pages built beside it), so the window paints in between.
    if (_form_state == FormState::Deferred && !std::exchange(_form_due, true))
        after_this_paint(this, [this] { guarded("ContractTab::_build_form", [&] { _build_form_in_turns(); }); });
}

void ContractTab::_size_splitter()
{
    if (_splitter_sized || !splitter || !isVisible() || splitter->width() <= 0)
        return;
    _splitter_sized = true;
    if (_restore_split())
        return;
    const int avail = std::max(splitter->width() - splitter->handleWidth(), 1);
    const int right_need = _right_panel_need(avail);
    const auto [left, right] = panel_split_widths(avail, right_need);
    splitter->setSizes({left, right});
}

int ContractTab::_right_panel_need(int avail) const
{
    // The panel is sized as if the fee row stood on one line when the library keeps its
    // wide-screen room beside that; on a laptop's screen the row wraps and the library gets the
    // width, so the product names show.
    const int need = splitter->widget(1)->minimumSizeHint().width();
    int one_row = need;
    if (service_fee_widget())
        if (const auto* flow = dynamic_cast<const FlowLayout*>(service_fee_widget()->layout()))
            one_row += std::max(0, flow->one_row_width() - service_fee_widget()->minimumSizeHint().width());
    return avail - one_row >= PANEL_MIN_WIDTH ? one_row : need;
}

void ContractTab::_on_splitter_moved()
{
    _splitter_sized = true;
    contract_filters::save_contract_split(splitter->sizes());
}

bool ContractTab::_restore_split()
{
    const std::optional<QList<int>> sizes =
        split_sizes::from_text(settings->value(contract_filters::CONTRACT_SPLIT_KEY, QString()).toString(), 2);
    if (!sizes)
        return false;
    splitter->setSizes(*sizes);
    return true;
}

// ---------------------------------------------------------------------------------- options bar

QHBoxLayout* ContractTab::_build_options_bar(QWidget* parent)
{
    auto* options_layout = new QHBoxLayout;
    options_layout->setSpacing(20);
    options_layout->setContentsMargins(0, 0, 0, 0);

    auto* doc_type_widget = new QWidget(parent);
    auto* doc_type_layout = new QHBoxLayout(doc_type_widget);
    doc_type_layout->setContentsMargins(0, 0, 0, 0);
    doc_type_layout->setSpacing(10);
    doc_type_layout->addWidget(new QLabel(QStringLiteral("<b>文档类型</b>"), doc_type_widget));
    _doc_type_contract = new QRadioButton(QStringLiteral("合同"), doc_type_widget);
    doc_type_contract()->setChecked(true);
    _doc_type_quote = new QRadioButton(QStringLiteral("报价单"), doc_type_widget);
    _doc_type_group = new QButtonGroup(this);
    doc_type_group()->addButton(doc_type_contract(), ContractDocuments::DOC_TYPE_CONTRACT);
    doc_type_group()->addButton(doc_type_quote(), ContractDocuments::DOC_TYPE_QUOTE);
    connect(doc_type_group(), &QButtonGroup::buttonClicked, this,
            [this] { guarded("ContractTab::update_generate_button_text", [&] { update_generate_button_text(); }); });
    doc_type_layout->addWidget(doc_type_contract());
    doc_type_layout->addWidget(doc_type_quote());

    auto* template_widget = new QWidget(parent);
    auto* template_layout = new QHBoxLayout(template_widget);
    template_layout->setContentsMargins(0, 0, 0, 0);
    template_layout->setSpacing(10);
    template_layout->addWidget(new QLabel(QStringLiteral("<b>模板</b>"), template_widget));
    _template_combo = new QComboBox(template_widget);
    template_combo()->setMinimumHeight(32);
    template_combo()->setMinimumWidth(180);
    // What a shop template's PDF holds, so nobody expects an instruction sheet in it.
    template_combo()->setToolTip(QStringLiteral(
        "使用自定义模板生成PDF时，只输出模板保存时选中的工作表（通常是填写商品明细的那一张），"
        "与在表格软件中直接打印相同；其他工作表（如填写说明）不会出现在PDF中。"));
    template_layout->addWidget(template_combo());

    auto* separator = new QFrame(parent);
    set_type(separator, QStringLiteral("separator-v"));
    // Its width (margins included) comes from the rule for its type, which a frame made in an
    // already styled form does not pick up by itself.
    separator->style()->unpolish(separator);
    separator->style()->polish(separator);

    auto* pdf_widget = new QWidget(parent);
    auto* pdf_layout = new QHBoxLayout(pdf_widget);
    pdf_layout->setContentsMargins(0, 0, 0, 0);
    pdf_layout->setSpacing(10);
    _seal_check = new QCheckBox(QStringLiteral("盖章"), pdf_widget);
    seal_check()->setChecked(true);
    connect(seal_check(), &QCheckBox::toggled, this, [this](bool on) { _sync_seal_controls(on); });
    _image_pdf_check = new QCheckBox(QStringLiteral("图片式PDF"), pdf_widget);
    image_pdf_check()->setToolTip(QStringLiteral("每页转成图片再封装：兼容性最好、内容不可选不可搜，适合直接发客户"));
    pdf_layout->addWidget(seal_check());
    pdf_layout->addWidget(image_pdf_check());

    options_layout->addWidget(doc_type_widget);
    options_layout->addWidget(template_widget);
    options_layout->addWidget(separator);
    options_layout->addWidget(pdf_widget);
    options_layout->addStretch();

    return options_layout;
}

QDoubleSpinBox* ContractTab::_make_mm_spin(double low, double high, double default_pt, QWidget* parent)
{
    auto* spin = new QDoubleSpinBox(parent);
    spin->setRange(low, high);
    spin->setDecimals(0);
    spin->setSuffix(QStringLiteral(" mm"));
    spin->setSingleStep(1);
    spin->setValue(round_half_even(default_pt * PT_TO_MM));
    spin->setFixedHeight(32);
    spin->setMinimumWidth(76);
    return spin;
}

QWidget* ContractTab::_build_seal_bar(QWidget* parent)
{
    using namespace seal_layout;
    auto* widget = new QWidget(parent);
    auto* layout = new QGridLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(8);
    layout->setVerticalSpacing(6);

    _seal_position_combo = new QComboBox(widget);
    for (int i = 0; i < POSITIONS.size(); ++i)
        seal_position_combo()->addItem(POSITION_LABELS.value(i), POSITIONS[i]);
    seal_position_combo()->addItem(QStringLiteral("自定义（拖拽过）"), QStringLiteral("custom"));
    seal_position_combo()->setToolTip(QStringLiteral("印章贴在页面哪个角；拖拽定过位置后显示「自定义」"));
    connect(seal_position_combo(), &QComboBox::currentIndexChanged, this, [this] { _on_seal_position_changed(); });

    _seal_margin_x_spin = _make_mm_spin(0, 100, DEFAULT_MARGIN_PT, widget);
    seal_margin_x_spin()->setToolTip(QStringLiteral("印章与左右页边的距离（毫米）"));
    _seal_margin_y_spin = _make_mm_spin(0, 100, DEFAULT_MARGIN_PT, widget);
    seal_margin_y_spin()->setToolTip(QStringLiteral("印章与上下页边的距离（毫米）"));
    _seal_width_spin = _make_mm_spin(10, 120, pdf_a4::A4_WIDTH_PT * DEFAULT_WIDTH_RATIO, widget);
    seal_width_spin()->setToolTip(QStringLiteral("印章印出来的宽度（毫米），A4 上默认 42mm"));

    _seal_pages_combo = new QComboBox(widget);
    for (int i = 0; i < PAGE_SCOPES.size(); ++i)
        seal_pages_combo()->addItem(PAGE_SCOPE_LABELS.value(i), PAGE_SCOPES[i]);
    seal_pages_combo()->setToolTip(QStringLiteral("多页合同一般只在落款页盖章"));
    _seal_gutter_check = new QCheckBox(QStringLiteral("骑缝章"), widget);
    seal_gutter_check()->setToolTip(QStringLiteral("每页右缘加半个章、逐页错开，装订后侧面连成一排，防抽换页"));
    _seal_preview_check = new QCheckBox(QStringLiteral("盖章前定位"), widget);
    seal_preview_check()->setChecked(true);
    seal_preview_check()->setToolTip(
        QStringLiteral("生成后先用底图把印章拖到落款处再盖\n位置会被记住；不想每次弹框可以取消勾选"));

    layout->addWidget(new QLabel(QStringLiteral("<b>版式</b>"), widget), 0, 0);
    layout->addWidget(seal_position_combo(), 0, 1);
    layout->addWidget(new QLabel(QStringLiteral("水平边距"), widget), 0, 2);
    layout->addWidget(seal_margin_x_spin(), 0, 3);
    layout->addWidget(new QLabel(QStringLiteral("垂直边距"), widget), 0, 4);
    layout->addWidget(seal_margin_y_spin(), 0, 5);
    layout->addWidget(new QLabel(QStringLiteral("印章宽"), widget), 0, 6);
    layout->addWidget(seal_width_spin(), 0, 7);
    layout->addWidget(new QLabel(QStringLiteral("盖在"), widget), 1, 0);
    layout->addWidget(seal_pages_combo(), 1, 1);
    layout->addWidget(seal_gutter_check(), 1, 2, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(seal_preview_check(), 1, 4, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
    layout->setColumnStretch(8, 1);
    return widget;
}

void ContractTab::_sync_seal_controls(std::optional<bool> enabled)
{
    const bool on = enabled.value_or(seal_check()->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{seal_position_combo(), seal_margin_x_spin(), seal_margin_y_spin(),
                                                      seal_width_spin(), seal_pages_combo(), seal_gutter_check(),
                                                      seal_preview_check()})
        w->setEnabled(on);
}

void ContractTab::_on_seal_position_changed()
{
    if (seal_layout::POSITIONS.contains(seal_position_combo()->currentData().toString())) {
        _seal_center.reset();
        _seal_centers.clear();
    }
}

void ContractTab::_set_custom_position()
{
    const int i = index_of_data(seal_position_combo(), QStringLiteral("custom"));
    if (i < 0)
        return;
    SignalBlock block(seal_position_combo());
    seal_position_combo()->setCurrentIndex(i);
}

QString ContractTab::_generate_caption() const
{
    return _caption_of(doc_type_group()->checkedId());
}

QString ContractTab::_caption_of(int doc_type)
{
    if (doc_type == ContractDocuments::DOC_TYPE_CONTRACT)
        return QStringLiteral("生成合同");
    if (doc_type == ContractDocuments::DOC_TYPE_QUOTE)
        return QStringLiteral("生成报价单");
    return QStringLiteral("生成文档");
}

void ContractTab::update_generate_button_text()
{
    if (!is_generating())
        generate_btn->setText(_generate_caption());
    refresh_template_options();
}

// ---------------------------------------------------------------------------------- preferences

QVariantMap ContractTab::_prefs_now() const
{
    const int doc_type = doc_type_group()->checkedId();
    // One text: layout keys may hold any character a template id holds.
    QJsonObject places;
    for (auto it = _seal_centers.cbegin(); it != _seal_centers.cend(); ++it)
        places.insert(it.key(), QJsonArray{it.value().x(), it.value().y()});
    return {
        {QStringLiteral("doc_type"), doc_type},
        {QStringLiteral("seal_enabled"), seal_check()->isChecked()},
        {QStringLiteral("image_pdf"), image_pdf_check()->isChecked()},
        {QStringLiteral("seal_preview"), seal_preview_check()->isChecked()},
        {QStringLiteral("seal_position"), seal_position_combo()->currentData().toString()},
        {QStringLiteral("seal_margin_x_mm"), seal_margin_x_spin()->value()},
        {QStringLiteral("seal_margin_y_mm"), seal_margin_y_spin()->value()},
        {QStringLiteral("seal_width_mm"), seal_width_spin()->value()},
        {QStringLiteral("seal_pages"), seal_pages_combo()->currentData().toString()},
        {QStringLiteral("seal_gutter"), seal_gutter_check()->isChecked()},
        {QStringLiteral("seal_center"), _seal_center ? QVariant(*_seal_center) : QVariant()},
        {QStringLiteral("seal_centers"),
         places.isEmpty() ? QVariant() : QVariant(QString::fromUtf8(QJsonDocument(places).toJson(QJsonDocument::Compact)))},
        {doc_type == 0 ? QStringLiteral("template_contract") : QStringLiteral("template_quote"),
         template_combo()->currentData().toString()},
    };
}

void ContractTab::save_settings() { _write_prefs({}); }

void ContractTab::_save_seal_places() { _write_prefs({QStringLiteral("seal_center"), QStringLiteral("seal_centers")}); }

void ContractTab::_write_prefs(const QStringList& only)
{
    settings->sync();   // what another program stored meanwhile
    const QVariantMap now = _prefs_now();
    QVariantMap written;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (only.isEmpty() || only.contains(it.key()))
            _prefs_read.put(written, it.key(), it.value());
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        if (it.key() == QLatin1String("seal_center")) {
            if (it.value().isValid()) {
                const QPointF centre = it.value().toPointF();
                settings->setValue(QStringLiteral("seal_center_x"), centre.x());
                settings->setValue(QStringLiteral("seal_center_y"), centre.y());
            } else {
                settings->remove(QStringLiteral("seal_center_x"));
                settings->remove(QStringLiteral("seal_center_y"));
            }
        } else if (it.value().isValid()) {
            settings->setValue(it.key(), it.value());
        } else {
            settings->remove(it.key());
        }
    }
    settings->sync();
    // What was written is what the store holds now; a choice left to the other program stays its.
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        _prefs_read.note(it.key(), it.value());
}

void ContractTab::_restore_seal_places()
{
    QSettings& s = *settings;
    if (s.contains(QStringLiteral("seal_center_x")) && s.contains(QStringLiteral("seal_center_y"))) {
        bool okx = false;
        bool oky = false;
        const double x = s.value(QStringLiteral("seal_center_x")).toDouble(&okx);
        const double y = s.value(QStringLiteral("seal_center_y")).toDouble(&oky);
        if (okx && oky && std::isfinite(x) && std::isfinite(y)) {
            _seal_center = QPointF(x, y);
            _set_custom_position();
        } else {
            _seal_center.reset();
        }
    }
    _seal_centers.clear();
    const QJsonObject places = QJsonDocument::fromJson(s.value(QStringLiteral("seal_centers")).toString().toUtf8()).object();
    for (auto it = places.constBegin(); it != places.constEnd() && _seal_centers.size() < MAX_SEAL_PLACES; ++it)
        if (const std::optional<QPointF> centre = seal_layout::read_center(it.value().toVariant()))
            _seal_centers.insert(it.key(), *centre);
}

void ContractTab::restore_settings()
{
    QSettings& s = *settings;
    const int doc_type = s.value(QStringLiteral("doc_type"), 0).toInt();
    if (doc_type == 0)
        doc_type_contract()->setChecked(true);
    else if (doc_type == 1)
        doc_type_quote()->setChecked(true);
    const bool convert = s.value(QStringLiteral("convert_to_pdf"), true).toBool();
    seal_check()->setChecked(s.value(QStringLiteral("seal_enabled"), convert).toBool());
    image_pdf_check()->setChecked(s.value(QStringLiteral("image_pdf"), convert).toBool());
    seal_preview_check()->setChecked(s.value(QStringLiteral("seal_preview"), true).toBool());

    const int pos = index_of_data(seal_position_combo(),
                                  s.value(QStringLiteral("seal_position"), seal_layout::POSITION_RIGHT_BOTTOM).toString());
    if (pos >= 0)
        seal_position_combo()->setCurrentIndex(pos);

    const auto restore_mm = [&](QDoubleSpinBox* box, const QString& key, double fallback) {
        bool ok = false;
        const double v = s.value(key, fallback).toDouble(&ok);
        if (ok && std::isfinite(v))
            box->setValue(v);
    };
    restore_mm(seal_margin_x_spin(), QStringLiteral("seal_margin_x_mm"), seal_layout::DEFAULT_MARGIN_PT * PT_TO_MM);
    restore_mm(seal_margin_y_spin(), QStringLiteral("seal_margin_y_mm"), seal_layout::DEFAULT_MARGIN_PT * PT_TO_MM);
    restore_mm(seal_width_spin(), QStringLiteral("seal_width_mm"),
               pdf_a4::A4_WIDTH_PT * seal_layout::DEFAULT_WIDTH_RATIO * PT_TO_MM);

    const int pages = index_of_data(seal_pages_combo(), s.value(QStringLiteral("seal_pages"), seal_layout::PAGES_LAST).toString());
    if (pages >= 0)
        seal_pages_combo()->setCurrentIndex(pages);
    seal_gutter_check()->setChecked(s.value(QStringLiteral("seal_gutter"), false).toBool());

    _restore_seal_places();
    _sync_seal_controls();
    update_generate_button_text();
    _prefs_read.clear();
    const QVariantMap shown = _prefs_now();
    for (auto it = shown.cbegin(); it != shown.cend(); ++it)
        _prefs_read.note(it.key(), it.value());
}

void ContractTab::refresh_template_options()
{
    const int doc_type = doc_type_group()->checkedId();
    QList<QPair<QString, QString>> options;
    try {
        options = document_service->list_templates(doc_type);
    } catch (const std::exception& e) {
        qCWarning(lcContractTab, "读取模板列表失败: %s", qUtf8Printable(error_message(e)));
    }
    if (options.isEmpty())
        options = {{QStringLiteral("builtin"), QStringLiteral("内置默认")}};
    const QString remembered =
        settings->value(doc_type == 0 ? QStringLiteral("template_contract") : QStringLiteral("template_quote"),
                        QStringLiteral("builtin"))
            .toString();
    SignalBlock block(template_combo());
    template_combo()->clear();
    for (const auto& [id, name] : options)
        template_combo()->addItem(name, id);
    const int i = index_of_data(template_combo(), remembered);
    if (i >= 0)
        template_combo()->setCurrentIndex(i);
    // The template is read afresh here: what the combo shows now is what a save compares with.
    _prefs_read.note(doc_type == 0 ? QStringLiteral("template_contract") : QStringLiteral("template_quote"),
                     template_combo()->currentData().toString());
}

// ---------------------------------------------------------------------------------- customers

void ContractTab::update_customer_combo()
{
    // Customers the customer page has not read yet are read on its worker; the list is filled
    // when they are in (customer_updated).
    if (customer_hooks && !customer_hooks.records_read()) {
        customer_hooks.read_in_background();
        _customers_stale = true;
        return;
    }
    _customers_stale = false;
    _all_customers = customer_hooks ? customer_hooks.customers() : QList<std::shared_ptr<Customer>>();
    _follow_chosen_customer();
    const QString current = strip_ws(customer_combo->currentText());
    _filter_customer_combo();
    if (current.isEmpty())
        return;
    const int i = customer_combo->findText(current);
    if (i >= 0) {
        SignalBlock block(customer_combo);
        customer_combo->setCurrentIndex(i);
        customer_combo->lineEdit()->setText(current);
    } else if (selected_customer) {
        selected_customer.reset();
    }
}

void ContractTab::_follow_chosen_customer()
{
    // The records read before are copies of then: the customer chosen from them is followed by
    // its id to the record as stored now, so the contract prints its contact, phone and bank as
    // they are. One renamed or no longer stored is let go of (the box keeps the text typed), and
    // the user is told while the box still names it.
    if (!selected_customer)
        return;
    const std::shared_ptr<Customer> was = std::exchange(selected_customer, nullptr);
    if (was->id)
        for (const auto& c : std::as_const(_all_customers))
            if (c->id == was->id && c->name == was->name) {
                selected_customer = c;
                return;
            }
    if (strip_ws(customer_combo->currentText()) == was->name)
        show_toast(this,
                   QStringLiteral("甲方「%1」已不在客户里（可能在别处改名、删除了，或恢复了较早的备份），请重新选择")
                       .arg(was->name),
                   QStringLiteral("warning"), 6000);
}

void ContractTab::_on_customer_search_changed()
{
    if (!_customer_search_timer) {
        _customer_search_timer = new QTimer(this);
        _customer_search_timer->setSingleShot(true);
        connect(_customer_search_timer, &QTimer::timeout, this, [this] {
            guarded("ContractTab::_filter_customer_combo", [&] {
                _filter_customer_combo(_customer_typed);
                _open_customer_list();
            });
        });
    } else {
        _customer_search_timer->stop();
    }
    _customer_search_timer->start(SEARCH_DELAY_MS);
}

void ContractTab::_open_customer_list()
{
    // Typing is answered with the list of what matches, under the field, while the field keeps
    // the keyboard; an empty field, no match, a choice or Esc since the typing show nothing.
    QLineEdit* edit = customer_combo->lineEdit();
    QAbstractItemView* shown = customer_list->popup();
    const bool typing = _customer_typed && (edit->hasFocus() || shown->isVisible());
    if (!typing || strip_ws(edit->text()).isEmpty() || customer_combo->count() == 0) {
        shown->hide();
        return;
    }
    customer_list->setCompletionPrefix(QString());
    customer_list->complete();
}

void ContractTab::_on_customer_picked(const QModelIndex& index)
{
    _customer_typed = false;
    customer_list->popup()->hide();
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model());
    const int row = proxy ? proxy->mapToSource(index).row() : index.row();
    if (row < 0 || row >= customer_combo->count())
        return;
    const QString name = customer_combo->itemText(row);
    customer_combo->setCurrentIndex(row);
    customer_combo->lineEdit()->setText(name);
    _on_customer_activated(row);
}

void ContractTab::_filter_customer_combo(bool typing)
{
    contract_filters::filter_customer_combo(
        customer_combo, _all_customers, [](const Customer& c) { return record_searches::CUSTOMERS.search_text_of(c); },
        typing);
}

void ContractTab::_on_customer_activated(int index)
{
    if (auto c = customer_combo->itemData(index).value<RowObject>().shared<Customer>())
        selected_customer = std::move(c);
}

std::shared_ptr<Customer> ContractTab::_resolve_selected_customer()
{
    const QString text = strip_ws(customer_combo->currentText());
    if (selected_customer && selected_customer->name == text)
        return selected_customer;
    if (text.isEmpty())
        return nullptr;
    for (const auto& c : _all_customers)
        if (c->name == text) {
            selected_customer = c;
            return c;
        }
    return nullptr;
}

void ContractTab::add_customer()
{
    CustomerDialog dialog(nullptr, this);
    // Called inside the form's "保存", which tells a failure and stays open with what was typed.
    connect(&dialog, &CustomerDialog::customer_saved, this, [this](const Customer& c) { _on_customer_added(c); });
    dialog.exec();
}

void ContractTab::_on_customer_added(const Customer& customer)
{
    if (!customer_hooks)
        return;
    // A failed store passes on to the form, which stays open with what was typed; a stored one
    // is announced by the customer page ("客户添加成功" once, not a second time from here).
    const std::shared_ptr<Customer> stored = customer_hooks.add_from_form(customer);
    if (stored)
        select_customer_by_name(stored->name);
}

void ContractTab::select_customer_by_name(const QString& name)
{
    // The customers may have changed while the page was hidden (the one just added among them).
    if (_customers_stale)
        update_customer_combo();
    _filter_customer_combo();
    const int i = customer_combo->findText(name);
    if (i < 0)
        return;
    customer_combo->setCurrentIndex(i);
    customer_combo->lineEdit()->setText(name);
    _on_customer_activated(i);
}

// ---------------------------------------------------------------------------------- companies

void ContractTab::update_company_combo()
{
    // After a change of the companies: read here, and newer than a read on the worker.
    ++_company_reads;
    // A failed read (logged) keeps the companies shown: an empty list would let the chosen go.
    if (const std::optional<QList<Company>> companies = ConfigManager::read_companies())
        _show_companies(*companies);
}

void ContractTab::_show_companies(const QList<Company>& companies)
{
    // The seller the box names, gone from the list read now (renamed or deleted elsewhere, not in
    // a restored database), gives way to the default company; that is said, so that no contract
    // is made, and stamped, in another seller's name without a word.
    const QString shown = strip_ws(company_combo->currentText());
    const auto listed = [&] {
        return std::any_of(_all_companies.cbegin(), _all_companies.cend(),
                           [&](const std::shared_ptr<Company>& c) { return c->name == shown; });
    };
    const bool named = listed();
    _companies_known = true;
    _all_companies.clear();
    for (const Company& c : companies)
        _all_companies.append(std::make_shared<Company>(c));
    contract_filters::update_company_combo(company_combo, _all_companies);
    if (!named || listed())
        return;
    const QString now = strip_ws(company_combo->currentText());
    show_toast(this,
               now.isEmpty() || now == shown
                   ? QStringLiteral("乙方「%1」已不在己方公司里（可能在别处改名、删除了，或恢复了较早的备份），请重新选择")
                         .arg(shown)
                   : QStringLiteral("乙方「%1」已不在己方公司里（可能在别处改名、删除了，或恢复了较早的备份），"
                                    "已改为默认公司「%2」，请核对")
                         .arg(shown, now),
               QStringLiteral("warning"), 6000);
}

void ContractTab::_filter_company_combo()
{
    contract_filters::filter_company_combo(company_combo, _all_companies);
}

std::optional<Company> ContractTab::_resolve_selected_company() const
{
    const QString text = strip_ws(company_combo->currentText());
    if (const Company* shown = company_combo->currentData().value<RowObject>().as<Company>(); shown && shown->name == text)
        return *shown;
    if (text.isEmpty())
        return std::nullopt;
    for (const auto& c : _all_companies)
        if (c->name == text)
            return *c;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------- products

void ContractTab::_on_product_search_changed()
{
    if (!_product_search_timer) {
        _product_search_timer = new QTimer(this);
        _product_search_timer->setSingleShot(true);
        connect(_product_search_timer, &QTimer::timeout, this,
                [this] { guarded("ContractTab::filter_products", [&] { filter_products(); }); });
    } else {
        _product_search_timer->stop();
    }
    _product_search_timer->start(SEARCH_DELAY_MS);
    _early_find.reset();
    _product_early->key_typed();
}

void ContractTab::_find_early()
{
    _early_find.reset();
    const RowList all = products->get_products();
    if (!_library || _library->rows().constData() != all.constData() || _library->rows().size() != all.size())
        return;   // the pause's search reads the catalogue anew
    const QString text = product_search->text();
    try {
        _early_find = EarlyFind{text, _library, _library->find(text)};
    } catch (const std::bad_alloc&) {
        // the pause's search says so
    }
}

std::shared_ptr<LibrarySearch> ContractTab::_library_of(const RowList& rows)
{
    // Name and merchant code, the name also in pinyin; a code is found by any piece of it too.
    return LibrarySearch::build(rows, RecordAccess::of(ContractProducts::SEARCH).search_text_of,
                                LibrarySearch::CodePieces::Found);
}

void ContractTab::_start_product_read()
{
    ContractProducts::Read read = products->worker_read();
    if (!read) {
        update_product_table();
        return;
    }
    ++_product_reads_started;
    // Written by the read before it ends, read where it lands.
    auto failure = std::make_shared<QString>();
    _product_read.start(
        [read = std::move(read), font = product_table->font(), failure]() -> std::optional<ProductsRead> {
            std::optional<RowList> rows = read(*failure);
            if (!rows)
                return std::nullopt;
            ProductsRead made{*rows, nullptr, pick_table::measure_catalogue(font, *rows)};
            try {
                made.search = _library_of(made.rows);
            } catch (const std::bad_alloc&) {
                qCWarning(lcContractTab, "商品库搜索索引内存不足");
            }
            return made;
        },
        [this, failure](std::optional<ProductsRead> made) {
            guarded("ContractTab::update_product_table", [&] {
                if (made) {
                    _products_failure.clear();
                    products->take(made->rows);
                    _library = made->search;
                    fit_to_catalogue(product_table, made->widths, made->rows);
                } else {
                    // An empty library then says why, never that the shop has no products.
                    _products_failure = QStringLiteral("商品库没能读出来：%1").arg(*failure);
                    _products_stale = true;   // read again with the page's next read or showing
                }
                filter_products();
                if (std::exchange(_products_again, false))
                    _start_product_read();
            });
        });
    _library_hint->refresh();   // an empty library says it is being read
}

void ContractTab::update_product_table()
{
    _product_read.drop();
    products->refresh();
    filter_products();
}

void ContractTab::filter_products()
{
    std::optional<EarlyFind> early = std::exchange(_early_find, std::nullopt);
    const RowList all = products->get_products();
    const auto over = [&](const RowList& rows) { return rows.constData() == all.constData() && rows.size() == all.size(); };
    if (!_library || !over(_library->rows())) {
        // A catalogue read on this thread: its search and widths are made here, or on a worker
        // for a long one (the whole list is shown until they are there).
        _library.reset();
        if (all.size() >= LibrarySearch::BUILT_APART_FROM) {
            product_model->set_items(all);
            if (_library_build.running() && _library_building == all.constData())
                return;   // under way: the search runs when it lands
            _library_building = all.constData();
            _library_build.start(
                [all, font = product_table->font()]() -> std::optional<ProductsRead> {
                    ProductsRead made{all, nullptr, pick_table::measure_catalogue(font, all)};
                    try {
                        made.search = _library_of(all);
                    } catch (const std::bad_alloc&) {
                        qCWarning(lcContractTab, "商品库搜索索引内存不足");
                    }
                    return made;
                },
                [this](std::optional<ProductsRead> made) {
                    guarded("ContractTab::filter_products", [&] {
                        _library_building = nullptr;
                        const RowList now = products->get_products();
                        if (!made || made->rows.constData() != now.constData())
                            return;   // read again meanwhile: that read's search follows
                        _library = made->search;
                        fit_to_catalogue(product_table, made->widths, made->rows);
                        filter_products();
                    });
                });
            return;
        }
        try {
            _library = _library_of(all);
        } catch (const std::bad_alloc&) {
            qCWarning(lcContractTab, "商品库搜索索引内存不足");
        }
        fit_to_catalogue(product_table, pick_table::measure_catalogue(product_table->font(), all), all);
    }
    const QString text = product_search->text();
    if (!_library)
        product_model->set_items(all);
    else if (early && early->library == _library && early->text == text)
        product_model->set_items(early->rows);
    else
        product_model->set_items(_product_early->timed([&] { return _library->find(text); }));
}

void ContractTab::add_product()
{
    products->add_product();
}

void ContractTab::edit_product()
{
    const QModelIndexList selected = product_table->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        show_message(this, QStringLiteral("未选择商品"), QStringLiteral("先在商品库里点一个商品，再点「商品编辑」"));
        return;
    }
    const RowObject row = product_model->item_at(selected.first().row());
    const Product* p = row.as<Product>();
    if (!p || !p->id)
        return;
    products->edit_product(QString::number(*p->id));
}
