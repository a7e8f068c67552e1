#pragma once
// The first step of a product import: which template scheme the sheet follows ("自动识别（推荐）"
// first), whether the pictures of its links are downloaded afterwards, and whether the catalogue
// takes the sheet's order. "下载模板" writes the blank sheet of the chosen scheme.
//
//   ProductImportDialog dialog(this);
//   if (dialog.exec() == QDialog::Accepted) import(dialog.template_key(), dialog.download_pictures(), ...);
#include <QDialog>

#include "ui/kit/testable.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

class ProductImportDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProductImportDialog(QWidget* parent = nullptr);

    // "auto" or a scheme key.
    QString template_key() const;
    bool download_pictures() const;
    bool reorder_by_sheet() const;
    // Asks for a file name and writes the blank workbook of the chosen scheme ("vnk" while the
    // automatic entry is chosen); the status line or an error box tells how it went.
    void download_template();

private:
    VNK_TESTABLE(ProductImportDialog);
    QListWidget* template_list = nullptr;
    QLabel* description_label = nullptr;
    QCheckBox* picture_check = nullptr;
    QCheckBox* reorder_check = nullptr;
    QPushButton* template_button = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* ok_button = nullptr;

    void _show_description();
};
