// The workbench's reading of the document index and its recent documents panel.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <exception>
#include <memory>

#include "base/errors.h"
#include "base/guard.h"
#include "base/work_apart.h"
#include "database/store/sqlite_manager.h"
#include "documents/excel_handler.h"
#include "platform/reveal.h"
#include "services/bills/bill_service.h"
#include "services/documents/document_scan.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/confirm.h"
#include "ui/pages/workbench/dashboard_tab.h"
#include "ui/pages/workbench/dashboard_tab_p.h"
#include "ui/theme/icons.h"

namespace {

// The only document kind recent_files asks the index for, so files indexed under another kind do
// not reach the list.
const QString CONTRACT_KIND = QStringLiteral("contract");
const QString FILE_GONE_TIP = QStringLiteral("文件已不在原位置（可能被移动或删除）");

// Used for the signature as well as the shown name, so two paths that differ only in their folder
// count as the same entry as long as the timestamp is equal.
QString base_name(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

// ---- document index -----------------------------------------------------------------------------

QString DashboardTab::_folder_to_index()
{
    // exchange hands back the old value: false on the first call, which goes on, and true on every
    // later one, which returns empty.
    if (std::exchange(_docs_indexed, true))
        return QString();
    // Set before the work, so an attempt that fails is not repeated in this run.
    const QString folder = excel_handler->get_contracts_folder();
    // A folder that is not there yet also uses up the one attempt of this run.
    return QFileInfo(folder).isDir() ? folder : QString();
}

// Indexes on the calling thread. The flag behind _folder_to_index is shared, so whichever caller
// asks first gets the folder and later ones do nothing here.
void DashboardTab::_ensure_docs_indexed()
{
    if (const QString folder = _folder_to_index(); !folder.isEmpty())
        document_scan::bring_index_up_to_date(*excel_manager, folder);
}

// Called when a row is drawn, when it is opened and when its menu is built, so a file renamed
// between those moments is looked up afresh each time.
QString DashboardTab::_resolve_doc_path(const QString& file_path)
{
    if (file_path.isEmpty())
        return QString();
    // Asked first, so a file still in place costs neither a sibling search nor an index write. A
    // folder passes this test too, which is why open_contract_file checks isFile afterwards.
    if (QFileInfo::exists(file_path))
        return file_path;
    const std::optional<QString> sibling = SQLiteManager::find_document_sibling(file_path);
    if (!sibling)
        return QString();
    // Point the index at the file that is there, so the next lookup finds it directly; the row
    // keeps the document's kind, customer and number.
    try {
        SQLiteManager* store = excel_manager;
        // The lambda borrows file_path and sibling by reference, so it must have finished before
        // this method returns. It reaches the database through the local pointer and does not
        // touch the page.
        work_apart::wait_briefly(this, QStringLiteral("打开文件"), QStringLiteral("正在更新文档索引…"),
                                 [&] { store->move_document(file_path, *sibling); });
    } catch (const std::exception& e) {
        // A failed update is only logged: the sibling was found and can be used, and the row keeps
        // its old path until a later lookup tries again.
        qCWarning(lcDashboardTab, "索引改指失败：%s", qUtf8Printable(error_message(e)));
    }
    return *sibling;
}

QList<DashboardTab::RecentFile> DashboardTab::_get_recent_contract_files(int limit)
{
    // Runs before the read, so files registered by the first indexing are already in the list
    // returned here. It stands outside the try: an exception from it goes to the caller, while one
    // from the read below gives an empty list.
    _ensure_docs_indexed();
    try {
        return recent_files(*excel_manager, limit);
    } catch (const std::exception& e) {
        qCWarning(lcDashboardTab, "读取最近合同失败：%s", qUtf8Printable(error_message(e)));
        return {};
    }
}

// Works from the given manager alone and touches no page state, which lets a worker call it. Order
// and limit are left to the index query, and the rows are taken over in the order they come.
QList<DashboardTab::RecentFile> DashboardTab::recent_files(const SQLiteManager& manager, int limit)
{
    QList<RecentFile> out;
    const QList<QVariantMap> rows =
        manager.list_documents(CONTRACT_KIND, std::nullopt, QString(), QStringLiteral("mtime"), limit);
    for (const QVariantMap& row : rows) {
        const QVariant raw = row.value(QStringLiteral("mtime"));
        // A null or empty time becomes 0.0, the value that stands for no time: the text then stays
        // empty, but the entry is still listed.
        const double ts = raw.isNull() || raw.toString().isEmpty() ? 0.0 : raw.toDouble();
        QString when;
        // The index holds seconds with a fraction and Qt wants whole milliseconds: 1700000000.5
        // becomes 1700000000500. The full timestamp is kept beside the text, because the text
        // stops at minutes and would hide a quick second save from the signature.
        if (ts != 0.0)
            when = QDateTime::fromMSecsSinceEpoch(std::llround(ts * 1000.0))
                       .toLocalTime()
                       .toString(QStringLiteral("MM-dd HH:mm"));
        // Compared in lower case and without a dot, so "XLSX" counts as Excel. Every other
        // extension, an empty one included, is shown as PDF.
        const QString ext = row.value(QStringLiteral("ext")).toString().toLower();
        // The values fill RecentFile by position (path, type, text, timestamp), so a change to the
        // order of its fields must be made here too.
        out.append({row.value(QStringLiteral("abs_path")).toString(),
                    ext == QLatin1String("xlsx") ? QStringLiteral("Excel") : QStringLiteral("PDF"), when, ts});
    }
    return out;
}

// ---- the panel ----------------------------------------------------------------------------------

QWidget* DashboardTab::_build_recent_panel()
{
    // Created without a parent, so the caller has to place it in the page, which then owns it.
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* heading_row = new QHBoxLayout;
    heading_row->setContentsMargins(0, 0, 0, 0);
    heading_row->setSpacing(8);
    auto* heading = new QLabel(QStringLiteral("最近合同"));
    heading->setProperty("type", QStringLiteral("heading"));
    heading_row->addWidget(heading);
    refresh_btn = new QPushButton(dashboard::REFRESH_TEXT);
    refresh_btn->setIcon(make_icon(QStringLiteral("refresh"), 16));
    refresh_btn->setProperty("type", QStringLiteral("secondary"));
    refresh_btn->setCursor(Qt::PointingHandCursor);
    // The period is taken from the timer's constant, so the tip follows it: 10000 ms reads as 10.
    // The division drops fractions, so 2500 would read as 2.
    refresh_btn->setToolTip(QStringLiteral("手动刷新统计与最近合同列表\n列表也会每 ")
                            + QString::number(AUTO_REFRESH_MS / 1000) + QStringLiteral(" 秒自动刷新"));
    connect(refresh_btn, &QPushButton::clicked, this, [this] { guarded("DashboardTab::refresh", [&] { refresh(); }); });
    heading_row->addWidget(refresh_btn);
    heading_row->addStretch(1);
    layout->addLayout(heading_row);

    recent_table = new QTableWidget(0, 3);
    recent_table->setHorizontalHeaderLabels({QStringLiteral("文件名"), QStringLiteral("类型"), QStringLiteral("修改时间")});
    recent_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    recent_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    recent_table->verticalHeader()->setVisible(false);
    QHeaderView* header = recent_table->horizontalHeader();
    // With the last section not stretching, the name column alone takes up the spare width, while
    // type and time keep the fixed widths set below.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    recent_table->setColumnWidth(1, 80);
    recent_table->setColumnWidth(2, 150);
    if (QTableWidgetItem* first = recent_table->horizontalHeaderItem(0))
        first->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    recent_table->setMinimumHeight(200);
    // Makes Qt emit customContextMenuRequested; for a table its position is in viewport
    // coordinates, which rowAt and mapToGlobal rely on later.
    recent_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(recent_table, &QTableWidget::doubleClicked, this,
            [this] { guarded("DashboardTab::open_contract_file", [&] { open_contract_file(); }); });
    connect(recent_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        guarded("DashboardTab::_show_recent_menu", [&] { _show_recent_menu(pos); });
    });
    layout->addWidget(recent_table, 1);

    // Shares the table's place: _show_recent makes one of the two visible and hides the other.
    // Both have a minimum height of 200, so the panel keeps its room when they swap.
    empty_label = new QLabel(dashboard::NO_CONTRACT_TEXT);
    empty_label->setProperty("type", QStringLiteral("emptyText"));
    empty_label->setAlignment(Qt::AlignCenter);
    empty_label->setWordWrap(true);
    empty_label->setMinimumHeight(200);
    layout->addWidget(empty_label);

    auto* open_folder = new QPushButton(dashboard::OPEN_FOLDER_TEXT);
    open_folder->setIcon(make_icon(QStringLiteral("folder-open"), 18));
    open_folder->setProperty("type", QStringLiteral("secondary"));
    connect(open_folder, &QPushButton::clicked, this,
            [this] { guarded("DashboardTab::open_contracts_folder", [&] { open_contracts_folder(); }); });
    layout->addWidget(open_folder, 0, Qt::AlignLeft);
    return panel;
}


void DashboardTab::_show_recent(const QList<RecentFile>& files, bool force)
{
    // Built from the indexed paths, before any sibling is looked up. When a row below moves from
    // a.pdf to a_sealed.pdf in the index, the next read brings a different signature and the table
    // is rebuilt once more.
    Signature signature;
    signature.reserve(files.size());
    for (const RecentFile& f : files)
        signature.append({base_name(f.file_path), f.mtime_ts});
    // An unchanged list leaves the table alone: its selection and scroll position survive a tick.
    if (!force && _recent_signature && *_recent_signature == signature)
        return;
    // Also records that a list has been read, even an empty one, which is what _show_recent_unread
    // checks before it replaces the panel.
    _recent_signature = signature;

    recent_table->setRowCount(0);
    const bool has_files = !files.isEmpty();
    recent_table->setVisible(has_files);
    // Set again each time, because _show_recent_unread may have put a failure text here.
    empty_label->setText(dashboard::NO_CONTRACT_TEXT);
    empty_label->setVisible(!has_files);
    for (int row = 0; row < files.size(); ++row) {
        const RecentFile& f = files[row];
        recent_table->insertRow(row);
        // A file found nowhere keeps its row under the indexed path, so the user still sees it;
        // its menu entries are then disabled with a tip.
        QString real = _resolve_doc_path(f.file_path);
        if (real.isEmpty())
            real = f.file_path;
        auto* name = new QTableWidgetItem(base_name(real));
        name->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The cell shows only the name; opening and the context menu take the full path from this
        // role.
        name->setData(Qt::UserRole, real);
        recent_table->setItem(row, 0, name);
        auto* type = new QTableWidgetItem(f.file_type);
        type->setTextAlignment(Qt::AlignCenter);
        recent_table->setItem(row, 1, type);
        auto* when = new QTableWidgetItem(f.mtime_str);
        when->setTextAlignment(Qt::AlignCenter);
        recent_table->setItem(row, 2, when);
    }
}

void DashboardTab::open_contract_file()
{
    // A selected row yields one index per column, so only the row of the first index is used, and
    // the path is read from column 0.
    const QModelIndexList selected = recent_table->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    const QTableWidgetItem* item = recent_table->item(selected.first().row(), 0);
    if (!item)
        return;
    // Looked up again, since the file may have been moved or renamed after the table was drawn.
    const QString path = _resolve_doc_path(item->data(Qt::UserRole).toString());
    // Only a file is handed to its default application; a folder standing where an indexed
    // file was is not opened from here.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    open_or_tell(this, path, QStringLiteral("打开文件"));
}

QMenu* DashboardTab::_make_recent_menu(const QPoint& pos)
{
    const int row = recent_table->rowAt(pos.y());
    if (row < 0)
        return nullptr;
    const QTableWidgetItem* item = recent_table->item(row, 0);
    const QString path = item ? item->data(Qt::UserRole).toString() : QString();
    if (path.isEmpty())
        return nullptr;
    // Highlights the row the menu acts on, and comes after the checks, so a click on empty space
    // leaves the selection as it was.
    recent_table->selectRow(row);
    // The entries act on the file found now, also when a tick rebuilds the table meanwhile.
    const QString real = _resolve_doc_path(path);
    const bool exists = !real.isEmpty();
    auto* menu = new QMenu(this);
    // QMenu does not show the tooltips of its actions by default; without this the reason for a
    // disabled entry would stay hidden.
    menu->setToolTipsVisible(true);
    QAction* copy = menu->addAction(QStringLiteral("复制文件"));
    QAction* reveal = menu->addAction(QStringLiteral("跳转到文件"));
    for (QAction* action : {copy, reveal}) {
        action->setEnabled(exists);
        action->setToolTip(exists ? QString() : FILE_GONE_TIP);
    }
    connect(copy, &QAction::triggered, this,
            [this, real] { guarded("DashboardTab::_copy_recent_file", [&] { _copy_recent_file(real); }); });
    connect(reveal, &QAction::triggered, this,
            [this, real] { guarded("DashboardTab::_reveal_recent_file", [&] { _reveal_recent_file(real); }); });
    return menu;
}

void DashboardTab::_show_recent_menu(const QPoint& pos)
{
    // The menu is a child of the page and would otherwise live as long as the page does. exec
    // returns only once the menu is closed, so deleting it at the end of this method is early
    // enough.
    std::unique_ptr<QMenu> menu(_make_recent_menu(pos));
    if (menu)
        menu->exec(recent_table->viewport()->mapToGlobal(pos));
}

void DashboardTab::_copy_recent_file(const QString& file_path)
{
    // The file as it lies on disk, never generated again: the user may have renamed or edited it.
    copy_files_to_clipboard(this, {file_path});
}

void DashboardTab::_reveal_recent_file(const QString& file_path)
{
    // The outcome arrives through the callback, and only a failure is shown.
    reveal_in_explorer(file_path, this, [this](const Result& outcome) {
        if (!outcome.ok)
            show_message(this, QStringLiteral("跳转到文件"), outcome.message, {.icon = QStringLiteral("warning")});
    });
}

void DashboardTab::open_contracts_folder()
{
    try {
        const QString folder = excel_handler->get_contracts_folder();
        // Tests for a folder, so a plain file of that name is also answered with the message
        // below.
        if (QFileInfo(folder).isDir()) {
            open_or_tell(this, folder, QStringLiteral("打开文件夹"));
            return;
        }
        // Not created here: an empty folder would only hide that nothing was generated yet.
        show_message(this, QStringLiteral("提示"), QStringLiteral("合同文件夹尚未创建，生成合同后会自动创建。"));
    } catch (const std::exception& e) {
        show_message(this, QStringLiteral("错误"), QStringLiteral("打开文件夹失败：") + BillService::failure_text(e),
                     {.icon = QStringLiteral("warning")});
    }
}

// Leaves the signature unset, so the next successful read passes the check in _show_recent and
// replaces this text, even when its list is empty.
void DashboardTab::_show_recent_unread(const QString& why)
{
    if (_recent_signature)
        return;   // the list read before stays: those files were there
    recent_table->hide();
    empty_label->setText(unread_text(QStringLiteral("最近合同"), why));
    empty_label->show();
}
