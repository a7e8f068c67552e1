#pragma once
// The contract and quotation page: the product library on the left, the document being put
// together on the right (parties, document options and seal layout, header, fee item and
// freight, lines, totals), and the generation of the workbook and PDF on a worker thread, with
// the seal placed by hand on the rendered page when the user wants.
//
//   auto* page = new ContractTab;                                // the main window, once,
//   page_links::link_customers(page, customer_tab);              // then hands in the pages
//   page_links::link_products(page, product_tab);                // it works with
//   connect(page, &ContractTab::document_generated, window, ...);
//   page->clear_contract();                                     // "新建合同"
//
// The lines live only in the cells of contract_items_table until a generation reads them.
// Every amount is rounded to cents at every level (line, subtotal, fee, freight, total) in the
// order of the workbook's own formulas, so the page shows exactly what the workbook computes.
// Quantities follow the one quantity rule of the program (three decimals, quantity text): the
// cell, the line dialog and the document agree. The page stores no master data: customers go
// through the customer page, products through the product page, both reached through hooks the
// main window sets (it includes neither page). Its preferences are kept in the
// per-user store QSettings(APP_ORG, APP_ID), written only when a generation starts.
//
// Everything runs on the GUI thread except DocumentGenerateThread. While a worker runs, every
// way to start another generation is disabled.
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <functional>
#include <optional>
#include <utility>

#include "records/contract.h"
#include "records/party.h"
#include "settings/fields_as_read.h"
#include "ui/kit/testable.h"
#include "ui/kit/worker_read.h"
#include "ui/lists/early_search.h"
#include "ui/lists/library_search.h"
#include "ui/lists/product_pick_table.h"
#include "ui/pages/contract/contract_catalogue.h"
#include "ui/pages/contract/contract_generate_thread.h"

class EmptyHint;
namespace amount_limit {
class FigureLimit;
}
class ConfigManager;
class CrudTableModel;
class CrudTableView;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QCompleter;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class QVBoxLayout;
class SQLiteManager;
class SplitOrTabs;

// Page constants shared by its parts.
inline constexpr int FORM_CTRL_HEIGHT = 36;
inline const QString FEE_EMPTY_HINT = QStringLiteral("可手动输入任意数字");
inline constexpr int ITEM_COL_QTY = 3;
inline constexpr int ITEM_COL_PRICE = 4;
inline constexpr int ITEM_COL_AMOUNT = 5;
inline constexpr double PT_TO_MM = 25.4 / 72;
inline constexpr double MM_TO_PT = 72 / 25.4;

struct StoreChange;

class ContractTab : public QWidget {
    Q_OBJECT
public:
    static constexpr double ITEM_MAX_QTY = 99999;
    static constexpr int SEARCH_DELAY_MS = 300;
    static constexpr int STATUS_MS = 2600;
    // Lines the table shows without scrolling, however short the window.
    static constexpr int LINES_IN_VIEW = 6;
    // The least height of the form above the lines: two rows of its fields.
    static constexpr int FORM_MIN_HEIGHT = 2 * (FORM_CTRL_HEIGHT + 8);
    static inline const QString DEFAULT_DELIVERY = QStringLiteral("款到14天内");
    static inline const QStringList PAYMENT_METHODS = {
        QStringLiteral("款到发货"),           QStringLiteral("货到付款"), QStringLiteral("预付30%，发货前付70%"),
        QStringLiteral("预付50%，发货前付50%"), QStringLiteral("月结30天"), QStringLiteral("月结60天"),
        QStringLiteral("自定义")};

    // `documents` and `products` replace the document service and the catalogue over the store
    // (tests); the page keeps them for its life.
    explicit ContractTab(std::shared_ptr<ContractDocuments> documents = {}, std::shared_ptr<ContractProducts> products = {},
                         QWidget* parent = nullptr);
    ~ContractTab() override;

    // ---- for the main window
    // The customer page's hooks and the product page's add and edit flows, handed in once each
    // (page_links), also when those pages are built after this one (they are out of view while it
    // is first entered): what was given first is kept, and false says so. The customers are read
    // again.
    bool attach_customers(ContractCustomers customers);
    bool attach_product_flows(StoreProducts::AddFlow add, StoreProducts::EditFlow edit);
    bool has_customers() const { return bool(customer_hooks); }
    bool has_product_flows() const { return _product_flows; }
    // The customer page's and the product page's word that their records changed: the customer
    // choice and the library follow at once when shown, else on the next show.
    void customers_changed();
    void catalogue_changed();
    void update_company_combo();
    void update_customer_combo();
    void update_product_table();
    void refresh_template_options();
    void calculate_total();
    void clear_contract();
    // The form holds something typed that no generation has taken yet: lines or a customer.
    bool editor_typed() const;
    // What it holds, for a question about it: "客户「…」，3 项商品".
    QString typed_summary() const;
    void refresh_icons();
    // The output folder of generated documents (absolute, not created).
    QString output_folder() const;

    // ---- generation (worker thread)
    bool generate_contract();
    void copy_current_file();
    void open_contracts_folder();
    bool auto_open_output_folder() const;
    // True while a worker runs: no other generation can start.
    bool is_generating() const;
    // The worker of the most recent generation (none before the first): the main window asks it
    // whether a generation runs before it closes.
    QThread* generate_thread() const { return _generate_thread; }

    // ---- header
    // "SC-<today>-NNN": the first free sequence number after the workbooks indexed today. Raises
    // when the store cannot be read (never a guess that may be a number printed before).
    static QString default_contract_number(SQLiteManager& store);
    // The default number and the seller companies are in (read on a worker as the page is built),
    // and the number after a generation's.
    bool header_read() const;
    // The generate button's caption for the document type chosen now.
    QString _generate_caption() const;

private:
    VNK_TESTABLE(ContractTab);
    // ---- header
    // The number after the one shown, the first not given before (read on a worker).
    void increment_contract_number();
    // Shows what `tell` shows now, or once the open seal preview has closed.
    void _tell_after_preview(std::function<void()> tell);
    // True when a generated document already carries this number (the document index says so).
    static bool _number_used(const QString& number);

    // ---- lines
    void add_to_contract(const QModelIndex& index);
    void add_selected_to_contract();
    void edit_contract_item();
    void remove_contract_item();
    void clear_contract_items();
    std::pair<QList<ContractItem>, QStringList> collect_items_from_table() const;

    // ---- parties and products
    void filter_products();
    void add_product();
    void edit_product();
    void add_customer();
    void select_customer_by_name(const QString& name);
    std::shared_ptr<Customer> _resolve_selected_customer();
    // The customer chosen, as the customers just read hold it (see update_customer_combo).
    void _follow_chosen_customer();
    std::optional<Company> _resolve_selected_company() const;

    // ---- preferences
    // Remembers the page's choices (document type, seal layout, template). One left as the page
    // read it does not undo what another program (a second window on this machine) stored
    // since: only the choices changed here, and those the store still holds as read, are written.
    void save_settings();
    void restore_settings();

    // ---- options
    void update_generate_button_text();
    void _sync_seal_controls(std::optional<bool> enabled = std::nullopt);

signals:
    // After each successful generation: "合同" or "报价单".
    void document_generated(const QString& doc_type_name);
    // Once, when the terms form is built: the page is whole, and work queued behind its entry
    // (the pages it works with) may follow in the turns after.
    void form_built();

private:
    // ---- services
    ContractCustomers customer_hooks;
    bool _product_flows = false;
    SQLiteManager* excel_manager = nullptr;   // the shared database manager, despite its name
    std::unique_ptr<ConfigManager> config_manager;
    std::shared_ptr<ContractDocuments> document_service;
    std::shared_ptr<ContractProducts> products;
    std::unique_ptr<QSettings> settings;
    // The choices as the page was filled with them, and the stored values they were read from.
    FieldsAsRead _prefs_read;

    // ---- the default number and the companies, read on a worker
    struct HeaderRead {
        std::optional<QString> number;             // none when the store could not be read
        std::optional<QList<Company>> companies;   // none when they could not be read
        QString error;                             // the user's sentence of a failed read
    };
    WorkerRead<HeaderRead> _header_read{this};
    // The number after a generation's, from the numbers given before (read on a worker).
    WorkerRead<QString> _number_read{this};
    bool _header_number_read = false;   // the default number landed
    std::optional<QString> _number_for_form;   // landed before the form was in the page
    bool _companies_known = false;      // the companies were read once
    int _company_reads = 0;             // the companies read on this thread since the page began
    bool _header_wait = false;          // a generation waits for the read: it tells the failure
    bool _header_failure_told = false;  // the box of a failed read came once; retries are quiet
    QString _header_error;              // what the last read's failure tells the user
    static constexpr int HEADER_RETRY_MS = 5000;
    QTimer* _header_retry = nullptr;
    void _start_header_read();
    // After a failed read: the header read and a catalogue read that failed, again.
    void _retry_reads();
    void _header_landed(HeaderRead read, int company_reads);
    void _show_companies(const QList<Company>& companies);
    // Waits behind a short progress box for the header read (started again when it failed);
    // false, with the failure told, when the number is still not known.
    bool _wait_for_header();

    // ---- totals (last calculate_total)
    double _total_amount = 0.0;
    double _service_fee = 0.0;
    double _grand_total = 0.0;
    double _freight_value = 0.0;
    double _freight_before_free = 0.0;
    // The freight shown before the last re-estimate under changed lines; none while the freight
    // was not re-estimated since the page was cleared or typed.
    bool _seal_preview_open = false;
    std::function<void()> _after_seal_preview;   // what waits for the preview to close
    bool _seal_without_picture = false;          // a seal asked for from a company without a picture
    std::optional<double> _freight_reestimated_from;
    bool _free_shipping = false;
    bool _freight_manual = false;
    bool _syncing_freight = false;
    bool _free_shipping_auto = false;
    bool _free_shipping_suppressed = false;
    std::optional<QString> _amount_calc_error;

    // Seal centres placed by hand in the preview: the latest one, and one per document layout
    // (the generation tells the layout of each PDF), so a place chosen on one layout is not
    // pressed onto the table of another. Choosing a named position forgets them all.
    std::optional<QPointF> _seal_center;
    QMap<QString, QPointF> _seal_centers;
    static constexpr int MAX_SEAL_PLACES = 64;
    std::shared_ptr<Contract> _pending_contract;
    bool _copy_after_generate = false;
    int _last_doc_type_id = 0;
    std::optional<QString> _generate_btn_text;
    // The user declined the seal in the preview of the running generation.
    bool _seal_refused_by_user = false;
    // The worker of the most recent generation (a DocumentGenerateThread); none before the first.
    // The main window asks it whether a generation runs before it closes.
    QPointer<QThread> _generate_thread;
    DocumentGenerateThread* _worker() const { return qobject_cast<DocumentGenerateThread*>(_generate_thread.data()); }
    // How long a worker waits for the seal placement (tests shorten it).
    int review_timeout_ms = DocumentGenerateThread::REVIEW_TIMEOUT_MS;

    // ---- widgets
    QSplitter* splitter = nullptr;
    bool _splitter_sized = false;
    // The options and terms above the lines (they scroll), and the lines: one above the other
    // in a splitter, or two tabs on a page too short for both.
    SplitOrTabs* form_panes = nullptr;
    QScrollArea* form_scroll = nullptr;
    // The heights of the form and of the lines in `room` pixels while the user has not chosen.
    QList<int> _form_split_sizes(int room) const;
    bool _products_stale = false;   // the catalogue changed (or was never read) while hidden
    // The catalogue read a showing began on a worker, with its search and column widths made
    // there too (the list stays as it was meanwhile); a read on this thread
    // (update_product_table) supersedes it.
    struct ProductsRead {
        RowList rows;
        std::shared_ptr<LibrarySearch> search;
        pick_table::CatalogueWidths widths;
    };
    WorkerRead<std::optional<ProductsRead>> _product_read{this};
    // The search of the library over the catalogue held (made again when the catalogue is
    // another list than the one it was made over).
    std::shared_ptr<LibrarySearch> _library;
    // The library's answer for the product search box's text, made as soon as the key was
    // shown and kept for the typing's pause.
    struct EarlyFind {
        QString text;
        std::shared_ptr<LibrarySearch> library;
        RowSelection rows;
    };
    std::optional<EarlyFind> _early_find;
    EarlySearch* _product_early = nullptr;
    void _find_early();
    static std::shared_ptr<LibrarySearch> _library_of(const RowList& rows);
    // A long catalogue read on this thread has its search made on a worker.
    WorkerRead<std::optional<ProductsRead>> _library_build{this};
    const void* _library_building = nullptr;   // the list it is made over (its data)
    int _product_reads_started = 0;
    void _start_product_read();
    bool _products_again = false;   // the catalogue changed while it was read
    // A change elsewhere: the customers (through the customer page), the catalogue, the companies
    // and the templates read again, each on its worker.
    void _follow(const StoreChange& change);
    bool _customers_stale = false;  // the customers changed (or were never read) while hidden
    QLineEdit* product_search = nullptr;
    CrudTableView* product_table = nullptr;
    CrudTableModel* product_model = nullptr;
    EmptyHint* _library_hint = nullptr;   // over the library when it shows no product
    QString _products_failure;            // why the last read of the catalogue failed
    QList<std::shared_ptr<Customer>> _all_customers;
    QList<std::shared_ptr<Company>> _all_companies;
    std::shared_ptr<Customer> selected_customer;
    QComboBox* customer_combo = nullptr;
    QComboBox* company_combo = nullptr;
    QPushButton* generate_btn = nullptr;
    QPushButton* copy_btn = nullptr;
    QPushButton* add_customer_btn = nullptr;
    QPushButton* new_product_btn = nullptr;
    QPushButton* edit_product_btn = nullptr;
    QPushButton* add_btn = nullptr;
    QLabel* items_count_label = nullptr;
    QPushButton* _edit_item_btn = nullptr;
    QPushButton* _remove_item_btn = nullptr;
    QPushButton* _clear_items_btn = nullptr;
    QTableWidget* contract_items_table = nullptr;
    QLabel* _empty_hint = nullptr;
    QLabel* total_amount_label = nullptr;
    QLabel* service_fee_name_label = nullptr;
    QLabel* service_fee_label = nullptr;
    QLabel* freight_label = nullptr;
    QLabel* contract_amount_label = nullptr;

    // The terms form (document options, header, fee and freight, seal layout) is built the turn
    // after the page first paints, so the page is on screen at once; whatever asks for one of its
    // widgets before then has it built there and then.
    QButtonGroup* doc_type_group() const { return _form()._doc_type_group; }
    QRadioButton* doc_type_contract() const { return _form()._doc_type_contract; }
    QRadioButton* doc_type_quote() const { return _form()._doc_type_quote; }
    QComboBox* template_combo() const { return _form()._template_combo; }
    QCheckBox* seal_check() const { return _form()._seal_check; }
    QCheckBox* image_pdf_check() const { return _form()._image_pdf_check; }
    QComboBox* seal_position_combo() const { return _form()._seal_position_combo; }
    QDoubleSpinBox* seal_margin_x_spin() const { return _form()._seal_margin_x_spin; }
    QDoubleSpinBox* seal_margin_y_spin() const { return _form()._seal_margin_y_spin; }
    QDoubleSpinBox* seal_width_spin() const { return _form()._seal_width_spin; }
    QComboBox* seal_pages_combo() const { return _form()._seal_pages_combo; }
    QCheckBox* seal_gutter_check() const { return _form()._seal_gutter_check; }
    QCheckBox* seal_preview_check() const { return _form()._seal_preview_check; }
    QLineEdit* contract_number() const { return _form()._contract_number; }
    QDateEdit* sign_date() const { return _form()._sign_date; }
    QLineEdit* delivery_date() const { return _form()._delivery_date; }
    QComboBox* payment_method() const { return _form()._payment_method; }
    QSpinBox* quote_valid_days() const { return _form()._quote_valid_days; }
    QDoubleSpinBox* deposit_spin() const { return _form()._deposit_spin; }
    QCheckBox* service_fee_enabled() const { return _form()._service_fee_enabled; }
    QComboBox* service_fee_type() const { return _form()._service_fee_type; }
    QDoubleSpinBox* service_fee_rate() const { return _form()._service_fee_rate; }
    QDoubleSpinBox* min_service_fee() const { return _form()._min_service_fee; }
    QLabel* service_fee_row_amount() const { return _form()._service_fee_row_amount; }
    QWidget* service_fee_widget() const { return _form()._service_fee_widget; }   // wraps on a narrow panel
    QCheckBox* free_shipping_check() const { return _form()._free_shipping_check; }
    QDoubleSpinBox* freight_input() const { return _form()._freight_input; }
    QLabel* freight_estimate_label() const { return _form()._freight_estimate_label; }
    // The limits of the fee, freight and deposit boxes: a figure typed beyond them stays as typed,
    // its hint says so and generation waits; the freight proposed by the rule is shown as it is.
    QList<amount_limit::FigureLimit*> _amount_limits;
    amount_limit::FigureLimit* _freight_limit = nullptr;

    QTimer* _customer_search_timer = nullptr;
    QTimer* _product_search_timer = nullptr;
    // The list of matching customers under the customer field (the box's own entries, as the
    // search left them), opened only for what the user types.
    QCompleter* customer_list = nullptr;
    // The field's text was typed since the last choice or Esc.
    bool _customer_typed = false;

    // ---- handlers
    void update_item_amount(QTableWidgetItem* item);
    void on_contract_item_double_clicked(const QModelIndex& index);
    void _edit_contract_item_row(int row);
    void _on_seal_review_ready(const QString& pdf_path, const QString& seal_path);
    void _on_generate_finished(const QString& pdf_path = QString());
    // A finished document goes out: copied when asked, announced, the next number, a cleared page,
    // the output folder opened when the preference says so; `notes` told beside it.
    void _deliver_document(const QString& pdf_path, const QString& kind, bool without_picture, const QStringList& notes);
    void _on_generate_failed(const QString& error_message);
    void _start_generate(std::shared_ptr<Contract> contract, int doc_type_id);
    void _set_custom_position();
    // The page's choices as save_settings writes them, by key; "seal_center" stands for the pair
    // seal_center_x / seal_center_y, and an invalid value for a key removed.
    QVariantMap _prefs_now() const;
    // Writes the remembered seal centres to the page's settings.
    void _save_seal_places();
    // Writes the choices named in `only` (all when empty) as save_settings tells.
    void _write_prefs(const QStringList& only);
    void _restore_seal_places();
    void _set_freight_value(double value);
    void _apply_free_shipping(bool automatic = false);
    void on_freight_manual_changed();
    void on_free_shipping_changed();
    // `typing`: the refill answers what the user typed, which is searched even when it is a
    // customer's full name.
    void _filter_customer_combo(bool typing = false);
    void _open_customer_list();
    void _on_customer_picked(const QModelIndex& index);
    void _filter_company_combo();
    void _on_customer_activated(int index);
    void _on_customer_added(const Customer& customer);
    bool _restore_split();
    void _product_table_due();
    // The customer choice follows a change of the customers at once when shown, else on the next show.
    void _customer_combo_due();
    // The width the form panel asks of a splitter with `avail` pixels for both panels.
    int _right_panel_need(int avail) const;
    int _find_same_item_row(const QString& name, const QString& model) const;
    std::optional<double> _increase_item_quantity(int row);
    void _show_status(const QString& text, int duration_ms = STATUS_MS);
    QString _item_cell_text(int row, int column) const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    // Made: its widgets are made and styled off screen, not yet in the page.
    enum class FormState { Deferred, Building, Made, Built };
    FormState _form_state = FormState::Deferred;
    bool _form_due = false;   // its build is queued
    // The page with its terms form built (built, or finished, now when it is not yet).
    const ContractTab& _form() const;
    // The form in three turns after the page's first paint: its widgets, their style, its place
    // in the page (each of them held the window about as long as the page's paint).
    void _build_form_in_turns();
    void _make_form();
    void _place_form();
    // The form's layout and separators, which give way when the panes are tabs.
    QVBoxLayout* _form_layout = nullptr;
    QList<QWidget*> _form_separators;
    void _follow_tabs();
    // The split of the library and the form, once the form's width is known.
    void _size_splitter();
    static QString _caption_of(int doc_type);
    // The number box while the number is read, once it is in, or after a read that failed.
    void _show_number_state();
    QButtonGroup* _doc_type_group = nullptr;
    QRadioButton* _doc_type_contract = nullptr;
    QRadioButton* _doc_type_quote = nullptr;
    QComboBox* _template_combo = nullptr;
    QCheckBox* _seal_check = nullptr;
    QCheckBox* _image_pdf_check = nullptr;
    QComboBox* _seal_position_combo = nullptr;
    QDoubleSpinBox* _seal_margin_x_spin = nullptr;
    QDoubleSpinBox* _seal_margin_y_spin = nullptr;
    QDoubleSpinBox* _seal_width_spin = nullptr;
    QComboBox* _seal_pages_combo = nullptr;
    QCheckBox* _seal_gutter_check = nullptr;
    QCheckBox* _seal_preview_check = nullptr;
    QLineEdit* _contract_number = nullptr;
    QDateEdit* _sign_date = nullptr;
    QLineEdit* _delivery_date = nullptr;
    QComboBox* _payment_method = nullptr;
    QSpinBox* _quote_valid_days = nullptr;
    QDoubleSpinBox* _deposit_spin = nullptr;
    QCheckBox* _service_fee_enabled = nullptr;
    QComboBox* _service_fee_type = nullptr;
    QDoubleSpinBox* _service_fee_rate = nullptr;
    QDoubleSpinBox* _min_service_fee = nullptr;
    QLabel* _service_fee_row_amount = nullptr;
    QWidget* _service_fee_widget = nullptr;
    QCheckBox* _free_shipping_check = nullptr;
    QDoubleSpinBox* _freight_input = nullptr;
    QLabel* _freight_estimate_label = nullptr;

    void setup_ui();
    QWidget* _build_left_panel();
    // The builders make each widget with the widget it is laid out in: one moved into a styled
    // parent afterwards is styled again, with everything inside it.
    QWidget* _build_product_group(QWidget* parent);
    QWidget* _build_right_panel();
    QWidget* _build_items_area(QWidget* parent);
    QWidget* _build_amount_bar(QWidget* parent);
    static QWidget* _amount_metric(QLabel* label, QLabel* value_label, QWidget* parent);
    QHBoxLayout* _build_options_bar(QWidget* parent);
    QHBoxLayout* _build_parties_row(QWidget* parent);
    void _add_line_buttons(QHBoxLayout* row, QWidget* parent);
    QWidget* _build_seal_bar(QWidget* parent);
    QDoubleSpinBox* _make_mm_spin(double low, double high, double default_pt, QWidget* parent);
    QGridLayout* _build_info_grid(QWidget* parent);
    QWidget* _build_service_fee_widget(QWidget* parent);
    QWidget* _build_freight_widget(QWidget* parent);
    template <class Slot>
    QPushButton* _make_action_button(const QString& text, Slot slot, const QString& icon_name = QString(),
                                     const QString& kind = QStringLiteral("primary"), QWidget* parent = nullptr);

    void _on_splitter_moved();
    void _update_empty_hint();
    void _on_customer_search_changed();
    void _on_product_search_changed();
    void _on_seal_position_changed();
    void _refresh_fee_hint_style();
    void _reset_item_cell_value(int row, int column, const QString& text);
    void _set_amount_cell(int row, double amount);
    void _align_item_cells();
    void _restore_generate_button();
    void _set_generation_running(bool running);
    std::shared_ptr<Contract> _build_contract(int doc_type_id, const std::shared_ptr<Customer>& customer,
                                              const Company& company, const QList<ContractItem>& items) const;
    // The sequence number the workbooks indexed today call for next (1 when the store cannot say).
    static int _next_indexed_sequence(SQLiteManager& store);
};
