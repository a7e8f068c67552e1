#include "ui/dialogs/backup/backup_settings_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "base/errors.h"
#include "base/guard.h"
#include "database/store/sqlite_manager.h"
#include "platform/file_layer.h"
#include "services/backup/backup_location.h"
#include "services/backup/backup_service.h"
#include "services/bills/bill_service.h"
#include "settings/config_manager.h"
#include "ui/dialogs/backup/restore_dialog.h"
#include "ui/kit/background_work.h"
#include "ui/kit/confirm.h"
#include "ui/kit/form_guard.h"
#include "ui/widgets/layout/wrapped_height.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcBackupSettingsDialog, "backup_settings_dialog")

namespace {

// The folder a text names, as the snapshots take it (a relative one lies in the data folder).
QString folder_of(const QString& text) { return QDir::cleanPath(resolve_backup_dir(text)); }

bool same_folder(const QString& a, const QString& b)
{
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    return QDir::cleanPath(QDir::fromNativeSeparators(a)).compare(QDir::cleanPath(QDir::fromNativeSeparators(b)), cs) == 0;
}

}  // namespace

BackupSettingsDialog::BackupSettingsDialog(ConfigManager& config_manager_, SQLiteManager& manager_, QWidget* parent,
                                           std::function<void()> on_restore_)
    : QDialog(parent),
      config_manager(config_manager_),
      manager(manager_),
      on_restore(std::move(on_restore_)),
      read_([this](const QString& key) { return config_manager.get_setting(QStringLiteral("backup"), key); })
{
    setWindowTitle(QStringLiteral("备份和恢复"));
    setMinimumWidth(640);
    setup_ui();
    load_settings();
    // The usage line is filled in after the window is up, and may wrap when it tells a failure.
    keep_wrapped_height(this);
}

BackupSettingsDialog::~BackupSettingsDialog()
{
    // A count still running reads only; it is waited for, never left to a destroyed thread.
    for (QThread* t : std::as_const(usage_threads_)) {
        t->disconnect(this);
        t->wait();
        delete t;
    }
}

void BackupSettingsDialog::setup_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);
    layout->addWidget(typed_label(QStringLiteral("备份和恢复"), "heading", this));
    layout->addWidget(wrapped_label(AUTOMATIC_SNAPSHOT_TEXT
                                        + QStringLiteral("每个备份点内含：客户与商品数据、公司信息、运费与模板设置、"
                                                         "印章图片、自定义模板，以及历史合同产物。万一误删或改错，可以用「恢复备份」一键还原。"),
                                    "muted", this));
    layout->addWidget(_build_location_group());
    layout->addWidget(_build_option_group());
    // Extra height of a maximised window stays below the options, not between the lines.
    layout->addStretch(1);
    _build_button_bar();
}

QGroupBox* BackupSettingsDialog::_build_location_group()
{
    auto* group = new QGroupBox(QStringLiteral("备份位置"), this);
    auto* box = new QVBoxLayout(group);
    box->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    dir_edit = new QLineEdit(group);
    dir_edit->setMinimumHeight(30);
    dir_edit->setPlaceholderText(QStringLiteral("留空则使用默认位置"));
    auto* browse = typed_button(QStringLiteral("换备份位置"), "secondary", 30);
    browse->setToolTip(QStringLiteral("选择另一个文件夹存放备份文件"));
    auto* reset = typed_button(QStringLiteral("恢复默认"), "secondary", 30);
    connect(browse, &QPushButton::clicked, this, [this] { guarded("BackupSettingsDialog::browse_dir", [this] { browse_dir(); }); });
    connect(reset, &QPushButton::clicked, this, [this] { guarded("BackupSettingsDialog::reset_dir", [this] { reset_dir(); }); });
    row->addWidget(dir_edit, 1);
    row->addWidget(browse);
    row->addWidget(reset);
    box->addLayout(row);
    default_dir_tip = wrapped_label(QString(), "muted", group);
    default_dir_tip->setTextFormat(Qt::PlainText);
    box->addWidget(default_dir_tip);
    action_buttons_ << browse << reset;
    return group;
}

QGroupBox* BackupSettingsDialog::_build_option_group()
{
    auto* group = new QGroupBox(QStringLiteral("备份选项"), this);
    auto* form = new QFormLayout(group);
    form->setSpacing(10);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The count keeps its own width in a wide window.
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    enable_check = new QCheckBox(QStringLiteral("导入、批量修改和改设置之前自动备份"), group);
    enable_check->setChecked(true);
    keep_spin = new QSpinBox(group);
    keep_spin->setRange(1, BACKUP_KEEP_MAX);
    keep_spin->setValue(BACKUP_KEEP_DEFAULT);
    keep_spin->setSuffix(QStringLiteral(" 份"));
    keep_spin->setMinimumHeight(30);
    output_check = new QCheckBox(QStringLiteral("备份历史合同/报价单产物（output 目录）"), group);
    output_check->setChecked(true);
    images_check = new QCheckBox(QStringLiteral("备份商品图片"), group);
    images_check->setChecked(true);
    usage_label = wrapped_label(QString(), "muted", group);
    usage_label->setTextFormat(Qt::PlainText);
    form->addRow(QString(), enable_check);
    form->addRow(QStringLiteral("保留份数:"), keep_spin);
    form->addRow(QString(), output_check);
    form->addRow(QString(), images_check);
    form->addRow(QString(), usage_label);
    return group;
}

void BackupSettingsDialog::_build_button_bar()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    const auto add = [&](const QString& text, const char* type, const char* where, void (BackupSettingsDialog::*slot)()) {
        QPushButton* b = typed_button(text, type, 36);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, where, slot] { guarded(where, [this, slot] { (this->*slot)(); }); });
        row->addWidget(b);
        action_buttons_ << b;
        return b;
    };
    add(QStringLiteral("立即备份"), "secondary", "BackupSettingsDialog::backup_now", &BackupSettingsDialog::backup_now);
    add(QStringLiteral("恢复备份…"), "secondary", "BackupSettingsDialog::restore_now", &BackupSettingsDialog::restore_now);
    add(QStringLiteral("打开备份文件夹"), "secondary", "BackupSettingsDialog::open_backup_folder",
        &BackupSettingsDialog::open_backup_folder);
    row->addStretch(1);
    QPushButton* save =
        add(QStringLiteral("保存"), "primary", "BackupSettingsDialog::save_settings", &BackupSettingsDialog::save_settings);
    save->setMinimumWidth(100);
    QPushButton* cancel = typed_button(QStringLiteral("取消"), "secondary", 36, 100);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancel);
    action_buttons_ << cancel;

    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    // A folder typed or a count changed is never dropped by Esc, 取消 or the close button without
    // a question; Enter saves.
    form_guard::watch(this, save, cancel);
}

void BackupSettingsDialog::load_settings()
{
    const BackupSettings s = config_manager.get_backup_settings(SQLiteManager::BACKUP_KEEP);
    // The folder as stored ("" for the default), as the save works it out again.
    read_.clear();
    read_.note(QStringLiteral("dir"), s.dir);
    read_.note(QStringLiteral("enabled"), s.enabled);
    read_.note(QStringLiteral("keep"), s.keep);
    read_.note(QStringLiteral("include_output"), s.include_output);
    read_.note(QStringLiteral("include_images"), s.include_images);
    default_dir_ = QDir::toNativeSeparators(default_backup_dir());
    dir_edit->setText(s.dir.isEmpty() ? default_dir_ : s.dir);
    enable_check->setChecked(s.enabled);
    keep_spin->setValue(s.keep);
    output_check->setChecked(s.include_output);
    images_check->setChecked(s.include_images);
    QString tip = QStringLiteral("默认位置：") + default_dir_;
    // About the default folder, whatever the field holds.
    if (is_system_drive_path(default_dir_))
        tip += QStringLiteral("\n注意：默认位置在系统盘上，重装系统会连备份一起丢失，建议改到其它盘。");
    default_dir_tip->setText(tip);
    refresh_usage();
}

QString BackupSettingsDialog::current_dir() const
{
    const QString text = dir_edit->text().trimmed();
    return text.isEmpty() ? default_dir_ : text;
}

void BackupSettingsDialog::refresh_usage()
{
    struct Usage {
        qsizetype count = 0;
        qint64 bytes = 0;
        QString error;
    };
    auto usage = std::make_shared<Usage>();
    const QString dir = current_dir();
    // Listing and measuring walk the whole backup folder: never on the GUI thread.
    QThread* thread = QThread::create([usage, dir] {
        try {
            const BackupService service;
            usage->count = service.list_items(dir).size();
            usage->bytes = service.total_usage(dir);
        } catch (const std::exception& e) {
            qCInfo(lcBackupSettingsDialog, "备份占用统计失败：%s", qUtf8Printable(error_message(e)));
            usage->error = BillService::failure_text(e);
        } catch (...) {
            usage->error = QStringLiteral("发生了无法识别的错误");
        }
    });
    const int generation = ++usage_generation_;
    if (usage_threads_.isEmpty())
        usage_label->setText(QStringLiteral("正在统计备份占用…"));
    connect(thread, &QThread::finished, this, [this, thread, usage, generation] {
        usage_threads_.removeOne(thread);
        thread->deleteLater();
        // Only the latest count is shown; an older one that ends later is dropped.
        if (generation != usage_generation_)
            return;
        if (!usage->error.isEmpty())
            usage_label->setText(QStringLiteral("备份占用统计失败：") + usage->error);
        else
            usage_label->setText(QStringLiteral("当前备份：%1 个备份点，实际占用 %2")
                                     .arg(usage->count)
                                     .arg(human_size(double(usage->bytes))));
        emit usage_refreshed();
    });
    usage_threads_.append(thread);
    thread->start();
}

void BackupSettingsDialog::browse_dir()
{
    const QString start = QFileInfo(folder_of(current_dir())).absoluteFilePath();
    const QString chosen = prompt().pick_folder(this, QStringLiteral("选择数据库备份文件夹"), start);
    if (!chosen.isEmpty())
        dir_edit->setText(QDir::toNativeSeparators(chosen));
}

void BackupSettingsDialog::reset_dir() { dir_edit->setText(default_dir_); }

bool BackupSettingsDialog::_make_folder(const QString& folder, const QString& title)
{
    try {
        make_dirs(folder_of(folder));
        return true;
    } catch (const std::exception& e) {
        qCInfo(lcBackupSettingsDialog, "无法创建文件夹 %s：%s", qUtf8Printable(folder), qUtf8Printable(error_message(e)));
        show_message(this, title,
                     QStringLiteral("无法创建或访问该文件夹：\n") + folder + QStringLiteral("\n\n") + BillService::failure_text(e),
                     {.icon = QStringLiteral("warning")});
        return false;
    }
}

void BackupSettingsDialog::save_settings()
{
    QString folder = dir_edit->text().trimmed();
    // The default folder is stored as "", so that the default as worked out at each snapshot is used.
    if (!folder.isEmpty() && same_folder(folder_of(folder), default_dir_))
        folder.clear();
    if (!folder.isEmpty()) {
        const QString refusal = backup_dir_refusal(folder);
        if (!refusal.isEmpty()) {
            show_message(this, QStringLiteral("路径不可用"), refusal, {.icon = QStringLiteral("warning")});
            return;
        }
        if (!_make_folder(folder, QStringLiteral("路径不可用")))
            return;
    }
    // A setting left as shown does not undo one another program stored meanwhile.
    QVariantMap values{{QStringLiteral("prompted"), true}};
    read_.put(values, QStringLiteral("dir"), folder);
    read_.put(values, QStringLiteral("enabled"), enable_check->isChecked());
    read_.put(values, QStringLiteral("keep"), keep_spin->value());
    read_.put(values, QStringLiteral("include_output"), output_check->isChecked());
    read_.put(values, QStringLiteral("include_images"), images_check->isChecked());
    const bool saved = config_manager.save_backup_settings(values);
    if (!saved) {
        prompt().message(this, Prompt::Icon::Warning, QStringLiteral("错误"), QStringLiteral("保存备份和恢复设置失败"));
        return;
    }
    prompt().message(this, Prompt::Icon::Information, QStringLiteral("成功"), QStringLiteral("备份和恢复设置已保存"));
    accept();
}

void BackupSettingsDialog::backup_now()
{
    if (busy_)
        return;
    const QString dir = current_dir();
    std::optional<QString> made;
    _set_busy(true);
    try {
        // Forced: the automatic switch of the form or the settings does not matter here.
        run_in_background(this, QStringLiteral("立即备份"), QStringLiteral("正在备份数据，请稍候…"),
                          [&] { made = manager.backup_database(true, dir); });
    } catch (const std::exception& e) {
        _set_busy(false);
        qCInfo(lcBackupSettingsDialog, "立即备份失败：%s", qUtf8Printable(error_message(e)));
        show_message(this, QStringLiteral("备份失败"), QStringLiteral("备份过程出错：\n") + BillService::failure_text(e),
                     {.icon = QStringLiteral("warning")});
        return;
    }
    _set_busy(false);
    if (!made) {
        prompt().message(this, Prompt::Icon::Information, QStringLiteral("未生成备份"),
                         QStringLiteral("当前没有可备份的数据（或数据库文件不存在）。"));
        return;
    }
    show_message(this, QStringLiteral("备份完成"), QStringLiteral("已生成备份：\n") + QDir::toNativeSeparators(*made));
    refresh_usage();
}

void BackupSettingsDialog::restore_now()
{
    if (busy_)
        return;
    {
        RestoreDialog dialog(std::make_shared<BackupService>(), folder_of(current_dir()), this, on_restore);
        dialog.exec();
    }
    // The snapshot taken before a restore may have joined the folder.
    refresh_usage();
}

void BackupSettingsDialog::open_backup_folder()
{
    const QString dir = current_dir();
    if (!_make_folder(dir, QStringLiteral("无法打开")))
        return;
    open_folder_or_tell(this, folder_of(dir), QStringLiteral("警告"));
}

void BackupSettingsDialog::_set_busy(bool busy)
{
    busy_ = busy;
    for (QPushButton* b : std::as_const(action_buttons_))
        b->setEnabled(!busy);
}

void BackupSettingsDialog::showEvent(QShowEvent* event)
{
    // The buttons know their width in the style sheet's font only once polished for showing: the
    // window opens wide enough for every button text then.
    const int wanted = layout()->sizeHint().width();
    if (width() < wanted)
        resize(wanted, std::max(height(), layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(wanted) : 0));
    QDialog::showEvent(event);
}

void BackupSettingsDialog::reject()
{
    // Not while a snapshot is being written: it finishes first.
    if (!busy_)
        QDialog::reject();
}

void BackupSettingsDialog::closeEvent(QCloseEvent* event)
{
    if (busy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
