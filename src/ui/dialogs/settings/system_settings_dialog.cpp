/*
 * Offers the interface font, the switch for opening the output folder and the care of the log
 * files, and applies each action at once without a save button. The font rows are built from the
 * options font_manager gives; _refresh then sets their state from the saved choice with signals
 * blocked, so that only a real switch reaches _on_toggled. That method saves the choice first and
 * then announces it with font_changed. The log actions list the files afresh each time and report
 * their result in the label or in a message. The window's height is fitted to the wrapped texts
 * when it is shown and after a font or style change.
 */
#include "ui/dialogs/settings/system_settings_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "base/errors.h"
#include "base/guard.h"
#include "platform/file_layer.h"
#include "settings/app_settings.h"
#include "settings/log_manager.h"
#include "ui/kit/confirm.h"
#include "ui/theme/font_manager.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcSystemSettingsDialog, "system_settings_dialog")

namespace fm = font_manager;

namespace {

const QString LOG_TITLE = QStringLiteral("日志管理");

// What the platform calls the program that shows folders.
QString file_manager_name()
{
#ifdef Q_OS_WIN
    return QStringLiteral("资源管理器");
#else
    return QStringLiteral("文件管理器");
#endif
}

// Adds up in 64 bits, so logs of more than 2 GB together do not overflow. An empty list gives 0.
qint64 total_size(const QList<LogFileEntry>& files)
{
    qint64 total = 0;
    for (const LogFileEntry& f : files)
        total += f.size;
    return total;
}

}  // namespace

// setup_ui must come first: _refresh walks _row_keys and sets the radio buttons made there.
SystemSettingsDialog::SystemSettingsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("系统设置"));
    setMinimumWidth(620);
    setup_ui();
    _refresh();
}

void SystemSettingsDialog::setup_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);

    layout->addWidget(typed_label(QStringLiteral("系统设置"), "heading", this));
    layout->addWidget(wrapped_label(QStringLiteral("界面字体只改变软件界面的显示效果；合同/报价单文档里的字体属于版式的一部分，\n"
                                                   "不受此处设置影响。切换后立即生效，无需重启软件。\n"
                                                   "两种字体都已在本机，选哪个都不影响功能，也不需要联网。"),
                                    "muted", this));
    QLabel* licence = wrapped_label(QStringLiteral("思源黑体随软件提供，字体版权归原作者，采用 SIL Open Font License 1.1 "
                                                   "授权，详见「帮助 → 开源许可声明」。"),
                                    "muted", this);
    licence->setStyleSheet(QStringLiteral("font-size:12px;"));
    layout->addWidget(licence);

    auto* font_group = new QGroupBox(QStringLiteral("界面字体"), this);
    auto* grid = new QGridLayout(font_group);
    grid->setSpacing(10);
    grid->setColumnStretch(1, 1);
    // One row per option, in the order given. _row_keys keeps that order, since the QMap _rows
    // sorts by key.
    const QList<fm::FontOption> options = fm::font_options();
    for (int row = 0; row < options.size(); ++row) {
        const fm::FontOption& option = options[row];
        FontRow widgets;
        widgets.radio = new QRadioButton(option.label, font_group);   // one group box: exclusive
        widgets.radio->setMinimumWidth(110);
        widgets.hint = typed_label(option.hint, "muted", font_group);
        widgets.status = typed_label(QString(), "muted", font_group);
        grid->addWidget(widgets.radio, row, 0);
        grid->addWidget(widgets.hint, row, 1);
        grid->addWidget(widgets.status, row, 2);
        // The lambda below outlives this function, so it takes a copy of the key; option only
        // refers into the local list.
        const QString key = option.key;
        // Switching from one font to another emits toggled twice, with false from the button left
        // and with true from the one chosen. _on_toggled acts on the second.
        connect(widgets.radio, &QRadioButton::toggled, this, [this, key](bool checked) {
            guarded("SystemSettingsDialog::_on_toggled", [&] { _on_toggled(key, checked); });
        });
        _rows.insert(key, widgets);
        _row_keys << key;
    }
    layout->addWidget(font_group);

    auto* generate_group = new QGroupBox(QStringLiteral("生成设置"), this);
    auto* generate = new QVBoxLayout(generate_group);
    generate->setSpacing(6);
    auto_open_check = new QCheckBox(QStringLiteral("生成合同/报价单后自动打开输出文件夹"), generate_group);
    auto_open_check->setChecked(_load_auto_open());
    // Connected after the first state is set, so opening the dialog never writes the switch.
    connect(auto_open_check, &QCheckBox::toggled, this,
            [](bool checked) { guarded("SystemSettingsDialog::_save_auto_open", [&] { _save_auto_open(checked); }); });
    generate->addWidget(auto_open_check);
    generate->addWidget(wrapped_label(QStringLiteral("关闭后生成完成只在状态栏提示，不弹%1，适合连续开单。").arg(file_manager_name()),
                                      "muted", generate_group));
    layout->addWidget(generate_group);

    auto* log_group = new QGroupBox(QStringLiteral("日志管理"), this);
    auto* logs = new QVBoxLayout(log_group);
    logs->setSpacing(6);
    log_info_label = wrapped_label(QString(), "muted", log_group);
    logs->addWidget(log_info_label);
    auto* log_buttons = new QHBoxLayout;
    log_buttons->setSpacing(10);
    clear_log_btn = typed_button(QStringLiteral("清理日志"), "secondary", 32);
    clear_log_btn->setToolTip(QStringLiteral("清空诊断日志，不会影响合同、客户、商品等业务数据"));
    open_log_btn = typed_button(QStringLiteral("打开日志目录"), "secondary", 32);
    connect(clear_log_btn, &QPushButton::clicked, this,
            [this] { guarded("SystemSettingsDialog::_clear_logs", [this] { _clear_logs(); }); });
    connect(open_log_btn, &QPushButton::clicked, this,
            [this] { guarded("SystemSettingsDialog::_open_log_dir", [this] { _open_log_dir(); }); });
    log_buttons->addWidget(clear_log_btn);
    log_buttons->addWidget(open_log_btn);
    log_buttons->addStretch();
    logs->addLayout(log_buttons);
    logs->addWidget(wrapped_label(QStringLiteral("日志用于排查问题，单个文件超过 1 MB 会自动轮转，最多保留 3 份。"), "muted",
                                  log_group));
    layout->addWidget(log_group);
    // Comes after log_info_label is made, as the text is written into that label.
    _refresh_log_info();

    // Stays empty until a log clearing reports its outcome here; choosing a font empties it again.
    tip_label = wrapped_label(QString(), "muted", this);
    layout->addWidget(tip_label);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    bottom->addStretch();
    _close_btn = typed_button(QStringLiteral("关闭"), "primary", 36, 100);
    connect(_close_btn, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(_close_btn);
    layout->addLayout(bottom);
}

// Sets the rows from the saved choice and the fonts available now. It runs at opening, and again
// when a chosen font turns out to be missing.
void SystemSettingsDialog::_refresh()
{
    const QString current = fm::load_choice();
    for (const QString& key : _row_keys) {
        const FontRow& row = _rows[key];
        // The system's own font needs no check, so this row stays enabled whatever happens to the
        // others.
        if (key == fm::FONT_SYSTEM) {
            row.status->setText(QStringLiteral("系统自带"));
        } else {
            const QString origin = fm::origin_label(key);
            row.status->setText(origin.isEmpty() ? QStringLiteral("不可用") : origin);
            row.radio->setEnabled(fm::is_available(key));
        }
        // Without the block, checking the saved row would run _on_toggled, save the same choice
        // again and emit font_changed merely for opening the dialog. A sibling that loses its
        // check mark here may still emit toggled with false, which _on_toggled ignores.
        const QSignalBlocker block(row.radio);
        row.radio->setChecked(key == current);
    }
}

void SystemSettingsDialog::_on_toggled(const QString& key, bool checked)
{
    if (!checked)
        return;
    // The font may have gone since the rows were built. The refresh moves the mark back to the
    // saved choice and greys the row; nothing is saved or announced.
    if (!fm::is_available(key)) {
        _refresh();
        return;
    }
    // Saved before the signal, so a receiver that reads the stored choice finds the new one.
    fm::save_choice(key);
    tip_label->clear();
    emit font_changed(key);
}

bool SystemSettingsDialog::_load_auto_open()
{
    // A switch that was never stored counts as on.
    return auto_open_flag(native_settings()->value(KEY_OPEN_FOLDER_AFTER_GENERATE, true));
}

void SystemSettingsDialog::_save_auto_open(bool checked)
{
    const auto settings = native_settings();
    settings->setValue(KEY_OPEN_FOLDER_AFTER_GENERATE, checked);
    // Writes the value out now instead of leaving it to QSettings' own later moment.
    settings->sync();
}

void SystemSettingsDialog::_refresh_log_info()
{
    if (!log_info_label)
        return;
    // Lists the files anew on each call, so the size and count are those of the moment, after a
    // clearing too.
    const QList<LogFileEntry> files = list_log_files();
    log_info_label->setText(QStringLiteral("日志目录：") + get_log_dir() + QStringLiteral("\n当前占用：")
                            + format_size(total_size(files)) + QStringLiteral("（") + QString::number(files.size())
                            + QStringLiteral(" 个文件）"));
}

void SystemSettingsDialog::_clear_logs()
{
    // This list serves the question only. The outcome reported below comes from what clear_logs
    // returns, since the files may change while the question is open.
    const QList<LogFileEntry> files = list_log_files();
    if (files.isEmpty()) {
        show_message(this, LOG_TITLE, QStringLiteral("当前没有日志文件需要清理。"));
        _refresh_log_info();
        return;
    }
    if (!confirm(this, QStringLiteral("清理日志"),
                 QStringLiteral("将清空 ") + QString::number(files.size()) + QStringLiteral(" 个日志文件，共 ")
                     + format_size(total_size(files)) + QStringLiteral("。"),
                 {.informative = QStringLiteral("只删除诊断日志，不会影响合同、客户、商品等业务数据。")}))
        return;
    const ClearedLogs cleared = clear_logs();
    // Runs on failure as well, so the label shows what is really left.
    _refresh_log_info();
    // The case of no files has already returned above, so a count of 0 here means that none of the
    // files found could be cleared.
    if (cleared.files > 0)
        tip_label->setText(QStringLiteral("已清理 ") + QString::number(cleared.files) + QStringLiteral(" 个日志文件，释放 ")
                           + format_size(cleared.bytes) + QStringLiteral("。"));
    else
        tip_label->setText(QStringLiteral("清理失败：日志文件可能正被其他程序占用，可稍后重试。"));
}

void SystemSettingsDialog::_open_log_dir()
{
    const QString dir = get_log_dir();
    try {
        // The folder is created first because it may not exist yet, and the system cannot open a
        // missing folder. If creating it fails, the user is told why and nothing is opened.
        make_dirs(dir);
    } catch (const FileError& e) {
        qCWarning(lcSystemSettingsDialog) << "log folder not created:" << e.what();
        show_message(this, LOG_TITLE, QStringLiteral("无法创建日志目录：") + file_error_text(e),
                     {.icon = QStringLiteral("warning")});
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(dir)))
        show_message(this, LOG_TITLE, QStringLiteral("无法打开日志目录，请手动打开。"), {.icon = QStringLiteral("warning")});
}

void SystemSettingsDialog::_fit_height()
{
    QLayout* l = layout();
    if (!l)
        return;
    // Applies pending layout changes first, so the height is worked out from the present texts and
    // font.
    l->activate();
    const int need = l->totalHeightForWidth(width());
    // The minimum follows the need in both directions, but the window itself only grows. With a
    // need of 700, a window 560 high becomes 700 and one 800 high stays as it is.
    setMinimumHeight(need);
    if (height() < need)
        resize(width(), need);
}

void SystemSettingsDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    _fit_height();
}

void SystemSettingsDialog::changeEvent(QEvent* event)
{
    // The base class handles the change first. The fitting then waits for the next turn of the
    // event loop, when the labels have taken up the new font as well. Giving this as the context
    // drops the call if the dialog is destroyed before then.
    QDialog::changeEvent(event);
    // A new interface font arrives while the dialog is open: the texts need other heights.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        QTimer::singleShot(0, this, [this] { _fit_height(); });
}

void SystemSettingsDialog::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
}
