#pragma once
// The user's workbook templates for contracts and quotations: pick the document type, make a
// template the default, import a user's .xlsx (copied into the data folder's "templates" under a
// free file name, listed under a free display name), delete one (its file too when that is safe),
// write the two reference workbooks of the built-in layout, open the templates folder. Every
// change is stored at once; the dialog keeps nothing of its own and re-reads the list after each.
//
//   TemplateManagerDialog(*config_manager, this).exec();   // then reload the contract page's choice
#include <QDialog>
#include <QPair>
#include <memory>

class ConfigManager;
class DocumentService;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The question an import asks: the display name (prefilled) and whether to make it the default.
class TemplateNameDialog : public QDialog {
    Q_OBJECT
public:
    TemplateNameDialog(const QString& name, QWidget* parent = nullptr);

    QLineEdit* name_edit = nullptr;
    QCheckBox* set_default_checkbox = nullptr;
};

class TemplateManagerDialog : public QDialog {
    Q_OBJECT
public:
    explicit TemplateManagerDialog(ConfigManager& config_manager, QWidget* parent = nullptr);
    ~TemplateManagerDialog() override;

    // (doc_type_id for DocumentService, doc_type for ConfigManager): (0, "contract") or (1, "quote").
    QPair<int, QString> _doc_type() const;

    void refresh_templates();
    void set_selected_as_default();
    void import_template();
    void delete_selected_template();
    void export_builtin_templates();
    void open_templates_folder();

    QButtonGroup* doc_type_group = nullptr;
    QRadioButton* doc_type_contract = nullptr;
    QRadioButton* doc_type_quote = nullptr;
    QComboBox* template_combo = nullptr;
    QPushButton* set_default_btn = nullptr;
    QPushButton* import_btn = nullptr;
    QPushButton* delete_btn = nullptr;
    QPushButton* export_btn = nullptr;
    QPushButton* open_folder_btn = nullptr;

private:
    void setup_ui();
    void _update_delete_state();
    // Keeps the file when another stored entry (of either document type) still names it.
    bool _file_still_listed(const QString& base_dir, const QString& file) const;

    ConfigManager& config_manager;
    std::unique_ptr<DocumentService> document_service;
};
