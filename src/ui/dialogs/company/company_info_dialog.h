#pragma once
// "配置乙方公司": the shop's own companies (the seller on every document), with the form of one
// company, its seal, logo and brand colour. Every change is stored when its button is pressed
// (save, delete, set default, parse and add). Closing never drops what was typed: "确定" (and
// Enter) stores a changed form first and stays open when that fails; "取消", Esc and the window's
// close button ask before a changed form or pasted text is left unsaved. Nor does anything that
// puts other contents into a changed form (another company opened, a new one started, a reload
// after a change of the list): it asks first, "清空表单" alone empties it as told.
//
//   CompanyInfoDialog dialog(config_manager, this);
//   dialog.exec();
//   contract_tab->update_company_combo();
//
// Each change reads the whole stored list afresh (after any question it asks), applies only its
// own change to it (the company edited, added, deleted or made the default) and stores it whole
// (the store deletes what the list lacks): what a restore or another program stored meanwhile,
// this company's or another's, is kept. So a list that could not be read is never stored back, and
// companies are told apart by their id: two companies of one name stay two.

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "records/party.h"

class ConfigManager;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTableWidget;
class QTextEdit;

class CompanyInfoDialog : public QDialog {
    Q_OBJECT
public:
    CompanyInfoDialog(ConfigManager& config_manager, QWidget* parent = nullptr);

    // The smallest window; the height is held to the screen's where the screen is shorter.
    static constexpr int MIN_WIDTH = 900;
    static constexpr int MIN_HEIGHT = 780;
    // The width the dialog opens at where the screen has room: the list then shows whole names.
    static constexpr int OPEN_WIDTH = 1120;
    // Companies the list shows at the least.
    static constexpr int LIST_MIN_ROWS = 3;
    // What the seal and logo previews show for a picture the company names that is not in its
    // folder; the company keeps the name, so the picture shows again once it is back.
    static inline const QString MISSING_PICTURE = QStringLiteral("图片缺失");
    // The size the dialog opens at on a screen of `available` room: OPEN_WIDTH wide and
    // MIN_HEIGHT high where that fits, never smaller than the minimum width nor, with its title
    // bar, taller than the screen.
    static QSize opening_size(const QRect& available);
    // Sizes the dialog for a screen of `available` room (the constructor passes its own): never
    // taller than the screen, opened at opening_size, the list given most of the added width.
    void size_for_screen(const QRect& available);

    // Whether `value` is a colour of the form "#RRGGBB" (either case), the only text that is put
    // into a style sheet.
    static bool is_brand_color(const QString& value);

    // Whether the form differs from what it showed when it was last emptied or filled with a
    // company (a new company typed in, a stored one changed, another seal or logo picked).
    bool form_edited() const;
    // Whether text waits in the pasting box, not yet parsed and added.
    bool text_pending() const;

    // "确定": a changed form is stored first (closing only once it is stored), pasted text is
    // asked about. "取消", Esc, the close button: asked about either before leaving.
    void accept() override;
    void reject() override;

    ConfigManager& config_manager;

    QSplitter* splitter = nullptr;
    QTableWidget* company_table = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* edit_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* default_button = nullptr;
    QTextEdit* text_import = nullptr;
    QPushButton* parse_button = nullptr;

    QLineEdit* company_name = nullptr;
    QLineEdit* contact_person = nullptr;
    QLineEdit* phone = nullptr;
    QLineEdit* address = nullptr;
    QLineEdit* bank_name = nullptr;
    QLineEdit* bank_account = nullptr;
    QLineEdit* tax_id = nullptr;
    QHBoxLayout* seal_layout = nullptr;
    QComboBox* seal_combo = nullptr;
    QLabel* seal_preview = nullptr;
    QPushButton* seal_upload_btn = nullptr;
    QLineEdit* logo_edit = nullptr;
    QLabel* logo_preview = nullptr;
    QPushButton* logo_btn = nullptr;
    QPushButton* brand_color_btn = nullptr;
    QPushButton* brand_reset_btn = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;

    // The stored company the form edits, as it was loaded into the table; none for a new one.
    std::optional<Company> current_company;

    // The brand colour being edited: "#RRGGBB", empty for the default black, or a stored value
    // kept as it was loaded.
    const QString& brand_color() const { return _brand_color; }

    // --- the list and the form ---
    // Fills the table from the store and empties the form. A failed read is told to the user
    // and leaves the table empty.
    void load_companies();
    void clear_form();
    // "添加公司": an empty form for a new company, once typed changes are stored or left.
    void add_company();
    void edit_company();
    void save_company();
    void delete_company();
    void set_default_company();
    void parse_text();

    // --- logo, brand colour and seal ---
    void upload_logo();
    void pick_brand_color();
    void update_logo_preview();
    // Relists the seal files (the first entry "无印章" current afterwards).
    void update_seal_combo();
    void update_seal_preview();
    void upload_seal();
    // Takes `value` as the brand colour and shows it on its button; only a "#RRGGBB" value
    // colours the button.
    void _set_brand_color(const QString& value);

private:
    void setup_ui();
    // Each part is made inside `parent`, the widget it is laid out in (see setup_ui).
    QWidget* _build_left_panel(QWidget* parent);
    QGroupBox* _build_company_list_group(QWidget* parent);
    QGroupBox* _build_text_import_group(QWidget* parent);
    QWidget* _build_right_panel(QWidget* parent);
    QGroupBox* _build_company_form_group(QWidget* parent);
    void _build_company_fields(QWidget* fields);
    QWidget* _build_seal_block(QWidget* parent);
    QWidget* _build_logo_row(QWidget* parent);
    QWidget* _build_brand_color_row(QWidget* parent);
    // Connects a click to `op`, run guarded.
    void _on_click(QPushButton* button, const char* where, void (CompanyInfoDialog::*op)());

    // The record of the selected row; warns "请先选择一个公司！" when no row is selected.
    // `has_row` tells the two kinds of none apart.
    std::optional<Company> _selected_record(bool& has_row);
    // The stored list for a change, or none after telling the user it could not be read.
    std::optional<QList<Company>> _read_list();
    // Tells the user that the company picked no longer exists in the store.
    void _warn_gone(const QString& name);
    // The form's values as a record (is_default false, no id).
    Company _collect_form() const;
    // Fills the form from a stored company; what it shows then is what a save compares with.
    void _show_company(const Company& record);
    QVariantMap _opened_form;
    // The form as compared by form_edited: every field's text and the seal, logo and colour.
    QStringList _form_state() const;
    // Remembers the form as shown now as the one to compare with.
    void _mark_form_shown();
    // Whether the dialog may close: true when nothing is pending, or the user stored it or chose
    // to leave it. `ok`: "确定" was pressed, which stores a changed form without asking.
    bool _may_close(bool ok);
    // Stores the form; true once it is stored (any refusal has been told).
    bool _save_form();
    // Whether the form may be filled or emptied now: true when it holds no typed change, or the
    // user stored it ("保存") or chose to leave it ("不保存"); false for "返回" or a refused save.
    bool _may_replace_form();
    // Selects the row of the company with `id`; false when the table has none.
    bool _select_company(const std::optional<qint64>& id);
    // The one rule of a company's name, for the form and for pasted text: a name of blanks or
    // invisible characters alone is no name. Tells the user and returns false for none.
    bool _name_given(const QString& name, const QString& informative = QString());
    // Where the shop adds its first own company while only the untouched sample is stored, the
    // new one (`added`, not yet in `companies`) becomes the default. True when it did.
    static bool _take_default_from_sample(QList<Company>& companies, Company& added);

    QString _brand_color;
    QStringList _shown_form;
};
