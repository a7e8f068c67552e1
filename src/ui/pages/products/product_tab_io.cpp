// The page's workbook import and export.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/errors.h"
#include "base/prompt.h"
#include "database/store/sqlite_manager.h"
#include "products/image_utils.h"
#include "products/product_export.h"
#include "products/product_images.h"
#include "products/product_import.h"
#include "services/bills/bill_service.h"
#include "services/shop/product_image_service.h"
#include "text/text_util.h"
#include "ui/kit/background_work.h"
#include "ui/kit/confirm.h"
#include "ui/kit/file_filters.h"
#include "ui/kit/wait_cursor.h"
#include "ui/lists/row_block.h"
#include "ui/pages/products/product_import_dialog.h"
#include "ui/pages/products/product_tab.h"
#include "ui/widgets/look/toast.h"
#include "xlsx/excel_utils.h"
#include "xlsx/xlsx_stream_writer.h"

Q_DECLARE_LOGGING_CATEGORY(lcProductTab)

namespace {

const QString IMPORT_FILTER = file_filters::EXCEL + QStringLiteral(";;") + file_filters::ALL_FILES;
const QString EXPORT_FILTER = file_filters::EXCEL;
// Row problems listed in one warning; the rest are counted.
constexpr int PROBLEMS_LISTED = 20;
// Cells named in the closing note of stocks rounded to three decimals.
constexpr int ROUNDED_CELLS_NAMED = 5;

// What the import's worker leaves for the page.
struct ImportOutcome {
    int added = 0;
    int updated = 0;
    int skipped_same_name = 0;
    int stock_kept = 0;
    // The products written, as stored: the changed ones in catalogue order, then the new ones.
    QList<Product> written;
    // With the sheet's order: the ids in that order (the rest keep theirs, behind them).
    std::optional<QList<qint64>> sheet_order;
    QVariantList picture_ids;
    // Pictures placed in the sheet's rows, stored for the products that had none, and those that
    // could not be read as pictures.
    int sheet_pictures = 0;
    int sheet_pictures_unreadable = 0;
};

// Whether the import changed what a save writes of a product.
bool written_fields_differ(const Product& a, const Product& b)
{
    return a.name != b.name || a.model != b.model || a.unit != b.unit || a.price != b.price || a.image != b.image
           || a.weight != b.weight || a.cost_price != b.cost_price || a.stock != b.stock || a.image_url != b.image_url
           || a.image_fail != b.image_fail || a.image_src != b.image_src;
}

// The sheet's own pictures (the simple export's 图片 column) for the products this import adds or
// updates that have no picture yet: one per row, the later row of a product winning as its values
// do. A product that has a picture keeps it, as it keeps it when its link changes.
QHash<int, std::shared_ptr<Product>> rows_giving_pictures(const QList<product_import::SheetProduct>& rows,
                                                          const product_import::MergeOutcome& merged)
{
    QHash<int, std::shared_ptr<Product>> wanted;
    QHash<const Product*, int> row_of;
    for (qsizetype i = 0; i < merged.ordered.size(); ++i) {
        const product_import::SheetProduct& row = rows.at(merged.ordered_from.at(i));
        const std::shared_ptr<Product>& target = merged.ordered.at(i);
        if (row.pictures == 0 || !product_images::main_image(*target).isEmpty())
            continue;
        if (const auto earlier = row_of.constFind(target.get()); earlier != row_of.constEnd())
            wanted.remove(earlier.value());
        row_of.insert(target.get(), row.row);
        wanted.insert(row.row, target);
    }
    return wanted;
}

// On the worker: the sheet's products merged into the catalogue as the store holds it, and the
// new and changed ones stored, in the order a save of the whole list would write them (the
// changed in catalogue order, then the new in sheet order); then the catalogue put in the
// sheet's order when asked. Only the products the sheet names are read whole: matching needs
// no more than every product's code and name.
ImportOutcome store_import(SQLiteManager& db, const QString& path, QList<product_import::SheetProduct> rows,
                           bool reorder, bool pictures, const ProgressReport& report)
{
    ImportOutcome out;
    report(QStringLiteral("正在读取商品库…"), 0, 0);
    const SQLiteManager::ProductKeys keys = db.load_product_keys();
    QSet<QString> sheet_codes;
    for (const product_import::SheetProduct& row : rows) {
        const QString code = strip_ws(row.product->model);
        if (!code.isEmpty())
            sheet_codes.insert(code);
    }
    QList<qint64> named;
    for (qsizetype i = 0; i < keys.models.size(); ++i)
        if (sheet_codes.contains(strip_ws(keys.models.at(i))))
            named.append(keys.ids.at(i));
    // The products the sheet may change, read whole, and their state before the merge.
    auto whole = std::make_shared<QList<Product>>(db.load_products_by_ids(named));
    QHash<qint64, Product*> whole_by_id;
    QHash<const Product*, Product> before;
    for (Product& p : *whole) {
        whole_by_id.insert(*p.id, &p);
        before.insert(&p, p);
    }
    // A product read under the names of the keys but gone by the time it was read whole does
    // not match: the sheet's row then makes a new product, as it would have a moment later.
    const auto record_of = [&](qsizetype i) -> std::shared_ptr<Product> {
        Product* full = whole_by_id.value(keys.ids.at(i));
        return full ? std::shared_ptr<Product>(whole, full) : nullptr;
    };
    report(QStringLiteral("正在合并商品…"), 0, 0);
    const product_import::MergeOutcome merged = product_import::merge_imported(keys.names, keys.models, record_of, rows);
    out.added = int(merged.added.size());
    out.updated = int(merged.updated.size());
    out.skipped_same_name = merged.skipped_same_name;
    out.stock_kept = int(merged.stock_kept.size());
    if (merged.added.isEmpty() && merged.updated.isEmpty())
        return out;
    product_import::StoredPictures taken;
    if (const auto wanted = rows_giving_pictures(rows, merged); !wanted.isEmpty()) {
        const QString label = QStringLiteral("正在取回表格里的商品图片…");
        report(label, 0, int(wanted.size()));
        taken = product_import::take_sheet_pictures(path, wanted, [&](int done, int all) { report(label, done, all); });
        out.sheet_pictures = int(taken.names.size());
        out.sheet_pictures_unreadable = taken.unreadable;
    }
    // Pictures stored for products that then fail to be stored would belong to nothing.
    auto drop_taken = qScopeGuard([&] {
        for (const QString& name : std::as_const(taken.names))
            image_utils::remove_product_image(name);
    });

    QList<std::shared_ptr<Product>> targets;
    for (qsizetype i = 0; i < keys.ids.size(); ++i) {
        Product* p = whole_by_id.value(keys.ids.at(i));
        if (p && written_fields_differ(*p, before.value(p)))
            targets.append(std::shared_ptr<Product>(whole, p));
    }
    targets += merged.added;
    out.written.reserve(targets.size());
    for (const auto& p : std::as_const(targets))
        out.written.append(*p);
    const int total = int(out.written.size());
    if (total > 0) {
        report(QStringLiteral("正在保存 %1 个商品…").arg(total), 0, total);
        db.save_product_changes(out.written, [&](int done, int all) {
            report(QStringLiteral("正在保存 %1 个商品…").arg(all), done, all);
        });
        for (qsizetype i = 0; i < targets.size(); ++i)
            targets[i]->id = out.written.at(i).id;
    }
    drop_taken.dismiss();
    if (reorder) {
        report(QStringLiteral("正在按表格排序…"), 0, 0);
        QVariantList ids;
        QList<qint64> order;
        for (const auto& p : merged.ordered)
            if (p->id) {
                ids.append(*p->id);
                order.append(*p->id);
            }
        db.reorder_products(ids);
        out.sheet_order = order;
    }
    if (pictures) {
        for (const auto& list : {merged.added, merged.updated})
            for (const auto& p : list)
                if (p->id && !p->image_url.isEmpty())
                    out.picture_ids.append(*p->id);
    }
    return out;
}

}  // namespace

void ProductTab::import_items()
{
    if (!_await_catalogue())   // the import merges into the catalogue the page holds
        return;
    ProductImportDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString key = dialog.template_key();
    const bool pictures = dialog.download_pictures();
    const bool reorder = dialog.reorder_by_sheet();
    const QString path = prompt().open_file(this, QStringLiteral("选择商品表格"), QString(), IMPORT_FILTER);
    if (path.isEmpty())
        return;
    _import_sheet(path, key, pictures, reorder);
}

void ProductTab::_import_sheet(const QString& path, const QString& key, bool pictures, bool reorder)
{
    const QString title = QStringLiteral("导入商品");
    product_import::ReadOutcome read;
    try {
        run_in_background(this, title, QStringLiteral("正在读取表格…"),
                          [&] { read = product_import::read_products(path, key); });
    } catch (const product_import::ProductImportError& e) {
        show_message(this, title, e.message(), {.icon = QStringLiteral("warning")});
        return;
    } catch (const std::exception& e) {
        qCWarning(lcProductTab).noquote() << "sheet not read:" << error_message(e);
        show_message(this, QStringLiteral("错误"), QStringLiteral("导入商品数据时发生错误：") + BillService::failure_text(e),
                     {.icon = QStringLiteral("critical")});
        return;
    }
    const QString label = product_import::get_template(read.key).label;
    if (!read.errors.isEmpty())
        show_problems(this, QStringLiteral("导入警告"), QStringLiteral("这些行没有导入：\n"), read.errors, PROBLEMS_LISTED,
                      QStringLiteral("\n... 以及其他 %1 行"));
    if (read.products.isEmpty()) {
        show_message(this, title, QStringLiteral("按「%1」读这张表，没有找到可以导入的商品").arg(label),
                     {.icon = QStringLiteral("warning")});
        return;
    }

    ImportOutcome outcome;
    try {
        run_in_background(this, title, QStringLiteral("正在导入商品…"), [&](const ProgressReport& report) {
            // The sheet's rows go with the work: they are let go of on the worker, not here.
            outcome = store_import(*excel_manager, path, std::exchange(read.products, {}), reorder, pictures, report);
        });
    } catch (const std::exception& e) {
        qCWarning(lcProductTab).noquote() << "import not stored:" << error_message(e);
        show_message(this, QStringLiteral("错误"), QStringLiteral("导入商品数据时发生错误：") + BillService::failure_text(e),
                     {.icon = QStringLiteral("critical")});
        // Part of it may be stored (the sheet's order is a step of its own): show what is.
        _load(false);
        return;
    }
    _show_import(std::move(outcome.written), outcome.sheet_order);
    emit product_updated();
    if (!outcome.picture_ids.isEmpty())
        _watch_pictures(ProductImageService::service(*excel_manager).queue_products(outcome.picture_ids));
    QString result = QStringLiteral("按「%1」导入完成：新增 %2 个商品，更新 %3 个商品")
                         .arg(label)
                         .arg(outcome.added)
                         .arg(outcome.updated);
    if (outcome.skipped_same_name > 0)
        result += QStringLiteral("\n跳过 %1 行：商家编码对不上，名称已有同名商品（未合并）").arg(outcome.skipped_same_name);
    // Figures rounded on the way in: how many, and the first cells named.
    const auto rounded = [&](const QStringList& cells, const QString& what) {
        if (!cells.isEmpty())
            result += QLatin1Char('\n') + what.arg(cells.size())
                      + cells.mid(0, ROUNDED_CELLS_NAMED).join(QStringLiteral("、"))
                      + (cells.size() > ROUNDED_CELLS_NAMED ? QStringLiteral(" 等") : QString());
    };
    rounded(read.rounded_stock_cells, QStringLiteral("%1 个库存数超过三位小数，已按三位小数导入："));
    rounded(read.rounded_price_cells, QStringLiteral("%1 个价格超过两位小数，已按四舍五入到分导入："));
    if (outcome.sheet_pictures > 0)
        result += QStringLiteral("\n%1 个商品的图片从表格里取回（表格里放的是缩略图）").arg(outcome.sheet_pictures);
    if (outcome.sheet_pictures_unreadable > 0)
        result += QStringLiteral("\n表格里有 %1 张图片读不了，这些商品没有图片").arg(outcome.sheet_pictures_unreadable);
    if (read.pictures_unreadable)
        result += QStringLiteral("\n表格里放的图片读不了（图片部分已损坏或过多），没有取回");
    if (outcome.stock_kept > 0)
        result += QStringLiteral("\n%1 个商品的库存带小数，这张表里只有去掉小数后的整数：库存保持原样，没有记调整")
                      .arg(outcome.stock_kept);
    if (!outcome.picture_ids.isEmpty())
        result += QStringLiteral("\n%1 张图片在后台下载，下载好会自动显示").arg(outcome.picture_ids.size());
    show_message(this, QStringLiteral("成功"), result);
}

void ProductTab::_read_records_apart(const QString& title, const QString& label, const std::function<void()>& work)
{
    _records_read_apart = true;
    const auto release = qScopeGuard([this] {
        _records_read_apart = false;
        for (const PictureDone& done : std::exchange(_pictures_held, {}))
            _on_picture_done(done.id, done.name, done.ok);
    });
    run_in_background(this, title, label, work);
}

void ProductTab::export_items()
{
    if (!_await_catalogue())
        return;
    const QStringList keys = {QStringLiteral("vnk"), QStringLiteral("wangdian"), QStringLiteral("jushuitan")};
    const QStringList names = {QStringLiteral("简洁格式（带商品图片）"), product_export::format_label(keys.at(1)),
                               product_export::format_label(keys.at(2))};
    const std::optional<QString> chosen =
        prompt().choose_item(this, QStringLiteral("导出商品"), QStringLiteral("导出格式："), names, 0);
    if (!chosen)
        return;
    const QString key = keys.value(int(names.indexOf(*chosen)), QStringLiteral("vnk"));

    const RowSelection rows = filtered_items;
    QList<Product> shown;
    int local_only = 0;
    int cut = 0;
    _read_records_apart(QStringLiteral("导出商品"), QStringLiteral("正在准备导出…"), [&] {
        shown = copies_of<Product>(rows);
        cut = product_export::stock_cut_count(shown, key);
        if (key != QLatin1String("vnk"))
            local_only = product_export::image_gap_report(shown).value(QStringLiteral("local_only"));
    });
    if (key != QLatin1String("vnk")) {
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
    const QString path = prompt().save_file(this, QStringLiteral("导出商品"), suggested, EXPORT_FILTER);
    if (path.isEmpty())
        return;
    try {
        // Which pictures go in, looked at before anything is written: the user hears before the
        // export starts what it will leave out.
        product_export::PicturePlan plan;
        if (key == QLatin1String("vnk")) {
            const bool stopped = run_cancellable_in_background(
                this, QStringLiteral("导出商品"), QStringLiteral("正在查看商品图片…"),
                [&](const ProgressReport&, const CancelRequested& cancelled) {
                    plan = product_export::plan_pictures(shown, cancelled);
                });
            if (stopped || plan.cancelled)
                return;
            if (plan.missing + plan.over_limit > 0 && !confirm(this, QStringLiteral("导出商品"), _left_out_text(plan),
                                                               {.informative = QStringLiteral("仍然导出吗？"),
                                                                .ok_text = QStringLiteral("继续导出")}))
                return;
        }
        product_export::ExportOutcome outcome;
        const bool stopped = run_cancellable_in_background(
            this, QStringLiteral("导出商品"), QStringLiteral("正在导出商品…"),
            [&](const ProgressReport& report, const CancelRequested& cancelled) {
                const QString label = QStringLiteral("正在导出商品…");
                try {
                    outcome = product_export::export_products(
                        shown, path, [&](int done, int total) { report(label, done, total); }, key, &plan, cancelled);
                } catch (const ExcelUtils::ExportCancelled&) {
                    // Nothing was written.
                }
            });
        if (stopped) {
            // A workbook written while the box was being cancelled is not wanted either.
            if (QFileInfo::exists(path) && !QFile::remove(path))
                qCWarning(lcProductTab).noquote() << "cancelled export left" << path;
            show_toast(this, QStringLiteral("已取消导出"));
            return;
        }
        QStringList notes;
        if (outcome.unreadable > 0)
            notes << QStringLiteral("有 %1 张商品图片读不了，图片格留空（详情见日志）。").arg(outcome.unreadable);
        if (cut > 0)
            notes << QStringLiteral("有 %1 个商品的库存带小数，「%2」的库存只能是整数，表里已去掉小数部分"
                                    "（如 5.5 写成 5）。\n这张表再导入本程序时，这些商品的库存保持不变，不会记调整。")
                         .arg(cut)
                         .arg(*chosen);
        if (notes.isEmpty())
            show_toast(this, QStringLiteral("商品数据导出成功"));
        else
            show_message(this, QStringLiteral("导出商品"), QStringLiteral("商品数据导出成功。\n") + notes.join(QLatin1Char('\n')));
    } catch (const std::exception& e) {
        show_error(QStringLiteral("导出商品数据时发生错误："), e);
    }
}

QString ProductTab::_left_out_text(const product_export::PicturePlan& plan)
{
    QStringList lines;
    if (plan.missing > 0)
        lines << QStringLiteral("有 %1 个商品的图片文件找不到了，这些商品的图片格会留空。").arg(plan.missing);
    if (plan.over_limit > 0)
        lines << QStringLiteral("有 %1 张图片放不进一个表格文件（一个文件最多放 %2 张、合计 %3 MB 图片），这些商品的图片格会留空；"
                                "可以先搜索或筛选出一部分商品，分几次导出。")
                     .arg(plan.over_limit)
                     .arg(XlsxStreamWriter::MAX_PICTURES)
                     .arg(product_export::picture_budget() >> 20);
    return lines.join(QLatin1Char('\n'));
}

void ProductTab::_show_import(QList<Product>&& written, const std::optional<QList<qint64>>& sheet_order)
{
    if (written.isEmpty() && !sheet_order)
        return;
    if (!_load_error.isEmpty()) {
        _load(false);   // the page holds no catalogue to follow the store's
        return;
    }
    // The written products take the places of the records the page shows for them; the new ones
    // go behind the rest, as the store orders them.
    QHash<qint64, qsizetype> place;
    for (qsizetype i = 0; i < written.size(); ++i)
        place.insert(*written.at(i).id, i);
    const RowList fresh = rows_in_one_block(std::move(written));
    QList<bool> shown(fresh.size(), false);
    RowList next;
    next.reserve(items.size() + fresh.size());
    for (const RowObject& row : std::as_const(items)) {
        const Product* p = row.as<Product>();
        const auto at = p && p->id ? place.constFind(*p->id) : place.constEnd();
        if (at == place.constEnd()) {
            next.append(row);
            continue;
        }
        next.append(fresh.at(at.value()));
        shown[at.value()] = true;
    }
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        if (!shown.at(i))
            next.append(fresh.at(i));
        if (const Product* p = fresh.at(i).as<Product>(); p->image_fail == 0)
            _picture_failures.remove(*p->id);
    }
    if (sheet_order) {
        // The sheet's products first, in its order, then the rest in the order they had.
        QHash<qint64, qsizetype> at_place;
        at_place.reserve(next.size());
        for (qsizetype i = 0; i < next.size(); ++i)
            if (const Product* p = next.at(i).as<Product>(); p && p->id)
                at_place.insert(*p->id, i);
        QList<bool> taken(next.size(), false);
        RowList ordered;
        ordered.reserve(next.size());
        for (qint64 id : *sheet_order) {
            const auto it = at_place.constFind(id);
            if (it == at_place.constEnd() || taken.at(it.value()))
                continue;
            taken[it.value()] = true;
            ordered.append(next.at(it.value()));
        }
        for (qsizetype i = 0; i < next.size(); ++i)
            if (!taken.at(i))
                ordered.append(next.at(i));
        next = std::move(ordered);
    }
    items = std::move(next);
    _do_search();
    start_search_warmup();
}
