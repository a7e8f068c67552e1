// The page's workbook import and export.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "database/sqlite_manager.h"
#include "services/product_image_service.h"
#include "ui/confirm.h"
#include "ui/file_filters.h"
#include "ui/pages/products/product_import_dialog.h"
#include "ui/pages/products/product_tab.h"
#include "ui/wait_cursor.h"
#include "ui/widgets/toast.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/products/product_export.h"
#include "utils/products/product_import.h"
#include "utils/prompt.h"

namespace {

const QString IMPORT_FILTER = file_filters::EXCEL + QStringLiteral(";;") + file_filters::ALL_FILES;
const QString EXPORT_FILTER = file_filters::EXCEL;
// Row problems listed in one warning; the rest are counted.
constexpr int PROBLEMS_LISTED = 20;

}  // namespace

void ProductTab::import_items()
{
    _read_if_unread();   // the import merges into the catalogue the page holds
    ProductImportDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString key = dialog.template_key();
    const bool pictures = dialog.download_pictures();
    const bool reorder = dialog.reorder_by_sheet();
    const QString path = prompt().open_file(this, QStringLiteral("选择商品表格"), QString(), IMPORT_FILTER);
    if (path.isEmpty())
        return;

    product_import::ReadOutcome read;
    try {
        const WaitCursor waiting;
        read = product_import::read_products(path, key);
    } catch (const product_import::ProductImportError& e) {
        show_message(this, QStringLiteral("导入商品"), e.message(), {.icon = QStringLiteral("warning")});
        return;
    } catch (const std::exception& e) {
        show_error(QStringLiteral("导入商品数据时发生错误："), e);
        return;
    }
    const QString label = product_import::get_template(read.key).label;
    if (!read.errors.isEmpty()) {
        QString text = read.errors.mid(0, PROBLEMS_LISTED).join(QLatin1Char('\n'));
        if (read.errors.size() > PROBLEMS_LISTED)
            text += QStringLiteral("\n... 以及其他 %1 行").arg(read.errors.size() - PROBLEMS_LISTED);
        show_message(this, QStringLiteral("导入警告"), QStringLiteral("这些行没有导入：\n") + text,
                     {.icon = QStringLiteral("warning")});
    }
    if (read.products.isEmpty()) {
        show_message(this, QStringLiteral("导入商品"),
                     QStringLiteral("按「%1」读这张表，没有找到可以导入的商品").arg(label),
                     {.icon = QStringLiteral("warning")});
        return;
    }

    bool writing = false;
    try {
        const WaitCursor waiting;
        // The merge runs over the catalogue as the store holds it, so a full save can never
        // drop a product this page did not show.
        QList<std::shared_ptr<Product>> catalogue;
        for (const Product& p : excel_manager->load_products())
            catalogue.append(std::make_shared<Product>(p));
        const product_import::MergeOutcome merged = product_import::merge_imported(catalogue, read.products);
        QVariantList picture_ids_pending;
        if (!merged.added.isEmpty() || !merged.updated.isEmpty()) {
            QList<std::shared_ptr<Product>> all = catalogue + merged.added;
            QList<Product> flat;
            flat.reserve(all.size());
            for (const auto& p : all)
                flat.append(*p);
            writing = true;
            excel_manager->save_products(flat);
            for (qsizetype i = 0; i < all.size(); ++i)
                all[i]->id = flat.at(i).id;
            if (reorder) {
                QVariantList ordered;
                for (const auto& p : merged.ordered)
                    if (p->id)
                        ordered.append(*p->id);
                excel_manager->reorder_products(ordered);
            }
            if (pictures) {
                for (const auto& list : {merged.added, merged.updated})
                    for (const auto& p : list)
                        if (p->id && !p->image_url.isEmpty())
                            picture_ids_pending.append(*p->id);
            }
        }
        _load(false);
        emit product_updated();
        if (!picture_ids_pending.isEmpty())
            ProductImageService::service(*excel_manager).queue_products(picture_ids_pending);
        QString result = QStringLiteral("按「%1」导入完成：新增 %2 个商品，更新 %3 个商品")
                             .arg(label)
                             .arg(merged.added.size())
                             .arg(merged.updated.size());
        if (merged.skipped_same_name > 0)
            result += QStringLiteral("\n跳过 %1 行：商家编码对不上，名称已有同名商品（未合并）").arg(merged.skipped_same_name);
        if (!merged.stock_kept.isEmpty())
            result += QStringLiteral("\n%1 个商品的库存带小数，这张表里只有去掉小数后的整数：库存保持原样，没有记调整")
                          .arg(merged.stock_kept.size());
        if (!picture_ids_pending.isEmpty())
            result += QStringLiteral("\n%1 张图片在后台下载，下载好会自动显示").arg(picture_ids_pending.size());
        show_message(this, QStringLiteral("成功"), result);
    } catch (const std::exception& e) {
        show_error(QStringLiteral("导入商品数据时发生错误："), e);
        if (writing)
            _load(false);
    }
}

void ProductTab::export_items()
{
    _read_if_unread();
    const QStringList keys = {QStringLiteral("vnk"), QStringLiteral("wangdian"), QStringLiteral("jushuitan")};
    const QStringList names = {QStringLiteral("简洁格式（带商品图片）"), product_export::format_label(keys.at(1)),
                               product_export::format_label(keys.at(2))};
    const std::optional<QString> chosen =
        prompt().choose_item(this, QStringLiteral("导出商品"), QStringLiteral("导出格式："), names, 0);
    if (!chosen)
        return;
    const QString key = keys.value(int(names.indexOf(*chosen)), QStringLiteral("vnk"));

    QList<Product> shown;
    shown.reserve(filtered_items.size());
    for (const RowObject& row : std::as_const(filtered_items))
        if (const Product* p = row.as<Product>())
            shown.append(*p);
    if (key != QLatin1String("vnk")) {
        const int local_only = product_export::image_gap_report(shown).value(QStringLiteral("local_only"));
        if (local_only > 0
            && !confirm(this, QStringLiteral("导出商品"),
                        QStringLiteral("有 %1 个商品的图片只在这台电脑上、没有图片链接，导入「%2」后这些商品没有图片。")
                            .arg(local_only)
                            .arg(*chosen),
                        {.informative = QStringLiteral("仍然导出吗？"), .ok_text = QStringLiteral("继续导出")}))
            return;
    }
    const QString suggested =
        QDir::home().filePath(QStringLiteral("商品资料_%1.xlsx").arg(clock_now().toString(QStringLiteral("yyyyMMdd_HHmm"))));
    QString path = prompt().save_file(this, QStringLiteral("导出商品"), suggested, EXPORT_FILTER);
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
        path += QStringLiteral(".xlsx");
    try {
        const int cut = product_export::stock_cut_count(shown, key);
        {
            const WaitCursor waiting;
            SQLiteManager::export_products(shown, path, {}, key);
        }
        if (cut == 0)
            show_toast(this, QStringLiteral("商品数据导出成功"));
        else
            show_message(this, QStringLiteral("导出商品"),
                         QStringLiteral("商品数据导出成功。\n有 %1 个商品的库存带小数，「%2」的库存只能是整数，表里已去掉小数部分"
                                        "（如 5.5 写成 5）。\n这张表再导入本程序时，这些商品的库存保持不变，不会记调整。")
                             .arg(cut)
                             .arg(*chosen));
    } catch (const std::exception& e) {
        show_error(QStringLiteral("导出商品数据时发生错误："), e);
    }
}
