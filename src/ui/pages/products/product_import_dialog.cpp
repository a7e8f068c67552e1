/*
 * Builds a form of a template list, two check boxes and a button row, and hands the choices back
 * through getters; no sheet is read here. Each list row carries its scheme key in Qt::UserRole,
 * and template_key() is the one place that reads it back, so the description and the template
 * download both follow the current row. The import button merely accepts the dialog, which leaves
 * picking the file and importing to the caller.
 */
#include "ui/pages/products/product_import_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/errors.h"
#include "base/guard.h"
#include "base/prompt.h"
#include "products/product_import.h"
#include "services/bills/bill_service.h"
#include "ui/kit/confirm.h"
#include "ui/kit/file_filters.h"
#include "ui/widgets/layout/wrapped_height.h"

ProductImportDialog::ProductImportDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("导入商品"));
    setMinimumWidth(460);
    keep_wrapped_height(this);   // the template's description changes with the choice
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("这张表按哪种模板导入：")));
    template_list = new QListWidget;
    auto* automatic = new QListWidgetItem(QStringLiteral("自动识别（推荐）"));
    automatic->setData(Qt::UserRole, QStringLiteral("auto"));
    template_list->addItem(automatic);
    for (const product_import::ProductTemplate* t : product_import::TEMPLATES()) {
        auto* item = new QListWidgetItem(t->label);
        item->setData(Qt::UserRole, t->key);
        template_list->addItem(item);
    }
    template_list->setCurrentRow(0);
    // Caps the list at about five rows, with 8 px to spare: a 20 px row gives 20 * 5 + 8 = 108 px,
    // and longer lists scroll. The height is measured on row 0, so an entry has to be in the list
    // before this.
    template_list->setMaximumHeight(template_list->sizeHintForRow(0) * 5 + 8);
    layout->addWidget(template_list);
    description_label = new QLabel;
    description_label->setWordWrap(true);
    description_label->setProperty("type", QStringLiteral("hint"));
    layout->addWidget(description_label);
    // Connected only now because _show_description() writes to description_label: hooked up before
    // setCurrentRow(0), the first selection would reach a null label. The call at the end of the
    // constructor sets the first text instead.
    connect(template_list, &QListWidget::currentRowChanged, this, [this] { _show_description(); });

    picture_check = new QCheckBox(QStringLiteral("导入后在后台下载表里的商品图片"));
    picture_check->setChecked(true);
    layout->addWidget(picture_check);
    reorder_check = new QCheckBox(QStringLiteral("按这张表的顺序重排商品"));
    layout->addWidget(reorder_check);

    auto* buttons = new QHBoxLayout;
    template_button = new QPushButton(QStringLiteral("下载模板"));
    connect(template_button, &QPushButton::clicked, this,
            [this] { guarded("ProductImportDialog::download_template", [this] { download_template(); }); });
    buttons->addWidget(template_button);
    status_label = new QLabel;
    // The stretch gives the label the spare width, so the last two buttons stay at the right edge
    // even while it is empty.
    buttons->addWidget(status_label, 1);
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    ok_button = new QPushButton(QStringLiteral("选择文件导入"));
    ok_button->setProperty("type", QStringLiteral("primary"));
    ok_button->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok_button, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(ok_button);
    layout->addLayout(buttons);
    _show_description();
}

QString ProductImportDialog::template_key() const
{
    const QListWidgetItem* item = template_list->currentItem();
    // With no current row the key falls back to "auto", so callers need not handle an empty one.
    return item ? item->data(Qt::UserRole).toString() : QStringLiteral("auto");
}

bool ProductImportDialog::download_pictures() const { return picture_check->isChecked(); }
bool ProductImportDialog::reorder_by_sheet() const { return reorder_check->isChecked(); }

void ProductImportDialog::_show_description()
{
    const QString key = template_key();
    // "auto" is answered here, so get_template() is asked only for keys that came from
    // TEMPLATES().
    description_label->setText(key == QLatin1String("auto")
                                   ? QStringLiteral("按表头自动判断是简洁模板、旺店通还是聚水潭的表。")
                                   : product_import::get_template(key).description);
}

void ProductImportDialog::download_template()
{
    QString key = template_key();
    if (key == QLatin1String("auto"))
        key = QStringLiteral("vnk");
    // Looked up after "auto" was swapped, so the suggested file name carries the label of the
    // scheme really written.
    const QString label = product_import::get_template(key).label;
    const QString path = prompt().save_file(this, QStringLiteral("保存商品导入模板"),
                                      QDir::home().filePath(QStringLiteral("商品导入模板_") + label + QStringLiteral(".xlsx")),
                                      file_filters::EXCEL);
    if (path.isEmpty())
        return;
    try {
        product_import::write_template(path, key);
        // Reached only once write_template() returned; a throw skips it and shows the box below.
        status_label->setText(QStringLiteral("已下载：") + QFileInfo(path).fileName());
    } catch (const std::exception& e) {
        show_message(this, QStringLiteral("错误"), QStringLiteral("下载模板失败：") + BillService::failure_text(e),
                     {.icon = QStringLiteral("critical")});
    }
}
