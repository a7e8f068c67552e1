#include "ui/dialogs/backup/restore_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/errors.h"
#include "base/guard.h"
#include "services/backup/data_guard.h"
#include "services/bills/bill_service.h"
#include "ui/kit/background_work.h"
#include "ui/kit/confirm.h"
#include "ui/widgets/layout/wrapped_height.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcRestoreDialog, "restore_dialog")

namespace {

const QString NO_SNAPSHOT_TIP = QStringLiteral("还没有任何备份点。可以先在「备份和恢复」里点「立即备份」生成一个。");
const QString LINK_TIP = QStringLiteral("该备份里的大文件是硬链接，与当前文件共用一份数据，不额外占用磁盘空间。");

QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

RestoreDialog::RestoreDialog(std::shared_ptr<BackupService> service_, const QString& backup_dir_, QWidget* parent,
                             std::function<void()> on_restored_)
    : QDialog(parent), service(std::move(service_)), backup_dir(QDir::cleanPath(backup_dir_)),
      on_restored(std::move(on_restored_))
{
    setWindowTitle(QStringLiteral("恢复备份"));
    setMinimumSize(760, 460);
    keep_wrapped_height(this);   // the tip names the backup folder, whose path may wrap

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(typed_label(QStringLiteral("恢复备份"), "heading", this));
    layout->addWidget(wrapped_label(QStringLiteral("客户与商品数据、公司信息、运费与模板设置、印章会被覆盖为备份中的版本；\n"
                                                   "历史合同产物与商品图片只补回缺失的文件，当前已有的不会被删除。"),
                                    "muted", this));

    table = new QTableWidget(0, 3, this);
    table->setHorizontalHeaderLabels({QStringLiteral("备份时间"), QStringLiteral("内容"), QStringLiteral("大小")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSortingEnabled(false);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    layout->addWidget(table, 1);

    tip_label = wrapped_label(QString(), "muted", this);
    tip_label->setTextFormat(Qt::PlainText);
    layout->addWidget(tip_label);

    safety_check = new QCheckBox(QStringLiteral("恢复前先把当前数据备份一份（推荐）"), this);
    safety_check->setChecked(true);
    layout->addWidget(safety_check);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    restore_btn = typed_button(QStringLiteral("恢复"), "primary", 36, 100);
    auto* cancel = typed_button(QStringLiteral("取消"), "secondary", 36, 100);
    // No default button: Enter in the table must not start a restore.
    restore_btn->setAutoDefault(false);
    cancel->setAutoDefault(false);
    connect(restore_btn, &QPushButton::clicked, this, [this] { guarded("RestoreDialog::do_restore", [this] { do_restore(); }); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(restore_btn);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { guarded("RestoreDialog::_update_state", [this] { _update_state(); }); });
    reload_items();
}

void RestoreDialog::reload_items()
{
    pre_update.clear();
    try {
        items = service->list_items(backup_dir);
        _add_pre_update_items();
    } catch (const std::exception& e) {
        items.clear();
        pre_update.clear();
        qCInfo(lcRestoreDialog, "读取备份列表失败：%s", qUtf8Printable(error_message(e)));
        show_message(this, QStringLiteral("读取失败"), QStringLiteral("读取备份列表失败：\n") + BillService::failure_text(e),
                     {.icon = QStringLiteral("warning")});
    }
    table->setRowCount(0);
    table->setRowCount(int(items.size()));
    for (int row = 0; row < items.size(); ++row) {
        const SnapshotItem& it = items.at(row);
        QTableWidgetItem* first = cell(pre_update.contains(QDir::cleanPath(it.path)) ? shown_time(it) + update::PRE_UPDATE_MARK
                                                                                    : shown_time(it));
        // The row carries its entry: the selection is always read back from here.
        first->setData(Qt::UserRole, it.to_dict());
        table->setItem(row, 0, first);
        QTableWidgetItem* content = cell(it.summary.isEmpty() ? QStringLiteral("—") : it.summary);
        content->setToolTip(it.summary);   // the column may cut a long summary short
        table->setItem(row, 1, content);
        table->setItem(row, 2, cell(human_size(double(it.size))));
    }
    if (!items.isEmpty())
        table->selectRow(0);
    _update_state();
}

void RestoreDialog::_add_pre_update_items()
{
    for (const QString& snap : update::recorded_pre_update_snapshots())
        pre_update.insert(snap);
    QString folder;
    try {
        folder = QDir::cleanPath(update::pre_update_folder());
    } catch (const std::exception& e) {
        qCInfo(lcRestoreDialog, "升级前备份的位置不明：%s", qUtf8Printable(error_message(e)));
        return;
    }
    if (folder == backup_dir)
        return;
    QList<SnapshotItem> taken_before_upgrades;
    try {
        taken_before_upgrades = service->list_items(folder);
    } catch (const std::exception& e) {
        qCInfo(lcRestoreDialog, "读取升级前备份失败：%s", qUtf8Printable(error_message(e)));
        return;
    }
    for (const SnapshotItem& it : std::as_const(taken_before_upgrades))
        pre_update.insert(QDir::cleanPath(it.path));
    items += taken_before_upgrades;
    std::stable_sort(items.begin(), items.end(), [](const SnapshotItem& a, const SnapshotItem& b) { return a.sort_key > b.sort_key; });
}

std::optional<SnapshotItem> RestoreDialog::selected_item() const
{
    const int row = table->currentRow();
    if (row < 0 || !table->selectionModel()->isRowSelected(row, QModelIndex()))
        return std::nullopt;
    const QTableWidgetItem* first = table->item(row, 0);
    if (!first)
        return std::nullopt;
    return SnapshotItem::from_dict(first->data(Qt::UserRole).toMap());
}

void RestoreDialog::_update_state()
{
    const std::optional<SnapshotItem> item = selected_item();
    restore_btn->setEnabled(item.has_value() && !busy_);
    if (items.isEmpty())
        tip_label->setText(NO_SNAPSHOT_TIP);
    else if (item && (item->link_mode == QLatin1String("link") || item->link_mode == QLatin1String("mixed")))
        tip_label->setText(LINK_TIP);
    else
        tip_label->setText(QStringLiteral("备份目录：")
                           + QDir::toNativeSeparators(item ? QFileInfo(item->path).absolutePath() : backup_dir));
}

void RestoreDialog::do_restore()
{
    if (busy_)
        return;
    const std::optional<SnapshotItem> item = selected_item();
    if (!item)
        return;
    const QString informative = QStringList{
        QStringLiteral("恢复内容："),
        QStringLiteral("· 客户与商品数据、公司信息、运费与模板设置、印章 —— 覆盖为备份中的版本"),
        QStringLiteral("· 历史合同产物与商品图片 —— 只补回缺失的文件，当前已有的不会被删除"),
        QString(),
        QStringLiteral("备份之后新做的改动会丢失。建议保留「恢复前先备份」勾选，万一选错时间点还能退回来。"),
    }.join(QLatin1Char('\n'));
    if (!confirm(this, QStringLiteral("确认恢复"),
                 QStringLiteral("确定要恢复到「") + shown_time(*item) + QStringLiteral("」这个备份点吗？"),
                 {.informative = informative, .ok_text = QStringLiteral("确认恢复")}))
        return;
    _restore(*item);
}

void RestoreDialog::_restore(const SnapshotItem& item)
{
    // The snapshot of the current data is taken by the restore itself, in this folder, and its
    // retention spares the chosen snapshot: whatever the number kept, the restore finds it.
    const RestoreOptions options{safety_check->isChecked(), backup_dir};
    RestoreResult stats;
    busy_ = true;
    _update_state();
    try {
        run_in_background(this, QStringLiteral("恢复备份"), QStringLiteral("正在恢复备份，请稍候…"),
                          [&] { stats = service->restore(item, options); });
    } catch (const RestoreAborted& e) {
        busy_ = false;
        _update_state();
        qCWarning(lcRestoreDialog, "恢复前备份失败：%s", qUtf8Printable(error_message(e)));
        // "恢复前备份当前数据失败，已中止恢复以免无法退回。" and why.
        prompt().message(this, Prompt::Icon::Warning, QStringLiteral("已中止恢复"), e.message());
        return;
    } catch (const std::exception& e) {
        busy_ = false;
        _update_state();
        qCInfo(lcRestoreDialog, "恢复失败：%s", qUtf8Printable(error_message(e)));
        show_message(this, QStringLiteral("恢复失败"), QStringLiteral("恢复过程中出错：\n") + BillService::failure_text(e),
                     {.icon = QStringLiteral("critical")});
        return;
    }
    busy_ = false;
    if (on_restored) {
        try {
            on_restored();
        } catch (const std::exception& e) {
            qCWarning(lcRestoreDialog, "恢复后刷新界面失败：%s", qUtf8Printable(error_message(e)));
        } catch (...) {
            qCWarning(lcRestoreDialog, "恢复后刷新界面失败：未知错误");
        }
    }
    show_message(this, QStringLiteral("恢复完成"), _result_text(stats),
                 {.informative = stats.warnings.join(QLatin1Char('\n'))});
    accept();
}

QString RestoreDialog::_result_text(const RestoreResult& stats)
{
    QStringList lines;
    lines << (stats.db ? QStringLiteral("· 客户与商品数据：已恢复") : QStringLiteral("· 客户与商品数据：备份中不含，未改动"));
    if (stats.config != 0)
        lines << QStringLiteral("· 公司信息与设置：已恢复 %1 项").arg(stats.config);
    if (stats.seals_added != 0 || stats.seals_updated != 0)
        lines << QStringLiteral("· 印章：新增 %1，覆盖 %2").arg(stats.seals_added).arg(stats.seals_updated);
    if (stats.templates_added != 0 || stats.templates_updated != 0)
        lines << QStringLiteral("· 模板：新增 %1，覆盖 %2").arg(stats.templates_added).arg(stats.templates_updated);
    if (stats.outputs_added != 0)
        lines << QStringLiteral("· 历史合同产物：补回 %1 个").arg(stats.outputs_added);
    if (stats.images_added != 0)
        lines << QStringLiteral("· 商品图片：补回 %1 张").arg(stats.images_added);
    lines << QString() << QStringLiteral("界面数据已刷新，可以直接继续使用。");
    return lines.join(QLatin1Char('\n'));
}

void RestoreDialog::reject()
{
    // Not while a restore runs: it finishes (or undoes itself) first.
    if (!busy_)
        QDialog::reject();
}

void RestoreDialog::closeEvent(QCloseEvent* event)
{
    if (busy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
