#include "ui/dialogs/settings/update_dialog.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "base/guard.h"
#include "base/version.h"
#include "services/backup/data_guard.h"
#include "ui/kit/confirm.h"
#include "ui/kit/wait_cursor.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "update/update_endpoints.h"
#include "update/update_prefs.h"
#include "update/update_watcher.h"

Q_LOGGING_CATEGORY(lc_update_dialog, "src.ui.dialogs.update_dialog")

namespace {

const QString SEP = QStringLiteral("\u3000\u00B7\u3000");     // "　·　"
const QString ARROW = QStringLiteral("\u3000\u2192\u3000");   // "　→　"

QString version_prefix() { return QStringLiteral("当前版本：v") + QString::fromUtf8(VERSION); }

// Release notes come from a manifest anyone on the way may have written: the viewer loads no
// image or other resource they name (a local file included) and opens no link.
// An empty value, not a null one: for a null answer a document reads local files itself.
QVariant no_resource(int type)
{
    return type == QTextDocument::ImageResource ? QVariant(QImage()) : QVariant(QString());
}

class NotesViewer : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int type, const QUrl&) override { return no_resource(type); }
};

// The document long notes are laid out in on a worker, where no viewer is its parent yet: it
// loads nothing they name either.
class NotesDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl&) override { return no_resource(type); }
};

// How long closing the dialog may wait for a check it interrupts; a check still running then
// ends by itself in the background.
constexpr int CLOSE_WAIT_MS = 100;

// `text` as Markdown that shows exactly these characters. A text of letters, digits, blanks,
// dots, hyphens and non-ASCII characters on one line reads as itself (a version, a date, most
// messages) and stays as it is; any other (a server's or a manifest's markup, an address) has
// every ASCII punctuation mark escaped, so it can never become a heading, a list, a link, an
// image or emphasis. An escaped dot also keeps "www." from turning into a link.
QString markdown_literal(const QString& text)
{
    static const QRegularExpression plain(QStringLiteral("^[0-9A-Za-z .\\-\\x{80}-\\x{10FFFF}]*$"));
    if (plain.match(text).hasMatch() && !text.contains(QStringLiteral("www."), Qt::CaseInsensitive))
        return text;
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (c.unicode() < 128 && (c.isPunct() || c.isSymbol()))
            out.append(QLatin1Char('\\'));
        out.append(c);
    }
    return out;
}

const QTextDocument::MarkdownFeatures NOTES_MARKDOWN(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML);
// The viewer's document margin (its frame and the style sheet's padding are outside it).
constexpr int DOCUMENT_MARGIN = 2;

// `markdown` parsed into a document of its own and laid out `width` pixels wide (less the
// scroll bar when it is taller than `height`), then handed to `owner`, the GUI thread. Runs on
// a worker: parsing into a document no view shows does not lay it out again after every
// piece, and the one layout it needs is not the window's to wait for.
QTextDocument* laid_out(const QString& markdown, const QFont& font, int width, int height, int scroll_bar, QThread* owner)
{
    auto* doc = new NotesDocument;
    doc->setDefaultFont(font);
    doc->setDocumentMargin(DOCUMENT_MARGIN);
    doc->setMarkdown(markdown, NOTES_MARKDOWN);
    doc->setTextWidth(width);
    if (scroll_bar > 0 && doc->size().height() > height)
        doc->setTextWidth(width - scroll_bar);
    doc->moveToThread(owner);
    return doc;
}

bool web_address(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

}  // namespace

UpdateDialog::UpdateDialog(QWidget* parent, const std::optional<update::UpdateInfo>& info)
    : QDialog(parent), _info(info)
{
    setWindowTitle(QStringLiteral("软件更新"));
    resize(620, 500);
    setMinimumSize(520, 400);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(10);
    layout->addWidget(_build_header());
    layout->addWidget(_build_body(), 1);
    layout->addWidget(_build_footer());
    layout->addLayout(_build_buttons());
    _sync_initial_state();
}

UpdateDialog::~UpdateDialog()
{
    _stop_check();
    _drop_layout(true);
}

void UpdateDialog::_stop_check()
{
    // A check that an earlier close handed over to itself is no longer this dialog's.
    if (_thread && _thread->parent() == this)
        update::stop_check_thread(_thread, CLOSE_WAIT_MS);
}

QWidget* UpdateDialog::_build_header()
{
    auto* header = new QWidget;
    auto* box = new QVBoxLayout(header);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("软件更新"));
    title->setStyleSheet(QStringLiteral("font-size:18px; font-weight:600;"));
    box->addWidget(title);
    state_label = new QLabel(version_prefix());
    state_label->setTextFormat(Qt::PlainText);   // it shows versions a manifest wrote
    state_label->setProperty("type", QStringLiteral("muted"));
    box->addWidget(state_label);
    return header;
}

QWidget* UpdateDialog::_build_body()
{
    viewer = new NotesViewer;
    viewer->setOpenExternalLinks(false);
    viewer->setOpenLinks(false);
    viewer->setFrameShape(QFrame::NoFrame);
    viewer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewer->document()->setDocumentMargin(DOCUMENT_MARGIN);
    const QString border = theme_color(QStringLiteral("border"));
    const QString surface = theme_color(QStringLiteral("surface"));
    viewer->setStyleSheet(QStringLiteral("QTextBrowser { border: 1px solid ") + border
                          + QStringLiteral("; border-radius: 8px; background: ") + surface
                          + QStringLiteral("; padding: 0; }QTextBrowser:focus { border: 1px solid ") + border
                          + QStringLiteral("; }"));
    return viewer;
}

QWidget* UpdateDialog::_build_footer()
{
    auto* footer = new QWidget;
    auto* box = new QVBoxLayout(footer);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    note_label = new QLabel(QStringLiteral("升级只覆盖程序文件，不会删除或改动已录入的客户、商品、单据、合同数据。"
                                           "点「打开下载页」时会先自动做一次数据快照，升级后首次启动会自动核对数据。"));
    note_label->setWordWrap(true);
    note_label->setProperty("type", QStringLiteral("muted"));
    note_label->setStyleSheet(QStringLiteral("font-size:12px;"));
    box->addWidget(note_label);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto_check_box = new QCheckBox(QStringLiteral("启动时自动检查更新（每 24 小时最多一次）"));
    auto_check_box->setChecked(update::auto_check_enabled());
    auto_check_box->setToolTip(QStringLiteral("只读取版本号与更新说明，不下载、不安装，也不发送任何业务数据"));
    connect(auto_check_box, &QCheckBox::toggled, this,
            [this](bool on) { guarded("UpdateDialog::_on_auto_check_toggled", [&] { _on_auto_check_toggled(on); }); });
    row->addWidget(auto_check_box);
    last_check_label = new QLabel;
    last_check_label->setProperty("type", QStringLiteral("muted"));
    last_check_label->setStyleSheet(QStringLiteral("font-size:12px;"));
    row->addWidget(last_check_label);
    row->addStretch(1);
    box->addLayout(row);
    _show_last_check();
    return footer;
}

QHBoxLayout* UpdateDialog::_build_buttons()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    check_button = new QPushButton(make_icon(QStringLiteral("refresh"), 18), QStringLiteral("检查更新"));
    check_button->setProperty("type", QStringLiteral("primary"));
    check_button->setMinimumHeight(34);
    connect(check_button, &QPushButton::clicked, this, [this] { guarded("UpdateDialog::check", [&] { check(); }); });

    download_button = new QPushButton(make_icon(QStringLiteral("download"), 18), QStringLiteral("打开下载页"));
    download_button->setMinimumHeight(34);
    download_button->hide();
    connect(download_button, &QPushButton::clicked, this,
            [this] { guarded("UpdateDialog::_open_download", [&] { _open_download(); }); });

    skip_button = new QPushButton(QStringLiteral("忽略此版本"));
    skip_button->setProperty("type", QStringLiteral("ghost"));
    skip_button->setMinimumHeight(34);
    skip_button->setToolTip(QStringLiteral("不再提示这个版本；有新版本时仍会提示"));
    skip_button->hide();
    connect(skip_button, &QPushButton::clicked, this,
            [this] { guarded("UpdateDialog::_skip_current_version", [&] { _skip_current_version(); }); });

    close_button = new QPushButton(QStringLiteral("关闭"));
    close_button->setMinimumSize(86, 34);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);

    row->addWidget(check_button);
    row->addWidget(download_button);
    row->addWidget(skip_button);
    row->addStretch(1);
    row->addWidget(close_button);
    return row;
}

void UpdateDialog::_sync_initial_state()
{
    if (_info) {
        _on_checked(*_info);
        return;
    }
    const QString source = update::manifest_source();
    if (source.isEmpty()) {
        check_button->setEnabled(false);
        _set_content(QStringList{QStringLiteral("### 暂未配置在线检查"), QString(),
                                 QStringLiteral("当前版本没有接入更新服务器。升级方式："), QString(),
                                 QStringLiteral("1. 向售后索取最新安装包（或到官网下载）；"),
                                 QStringLiteral("2. 关闭本软件，运行新安装包覆盖安装；"),
                                 QStringLiteral("3. 重新打开软件，版本号会显示在「关于」里。"), QString(),
                                 QStringLiteral("已录入的数据保存在本机数据目录，覆盖安装不会删除。")}
                         .join(QLatin1Char('\n')));
        state_label->setText(version_prefix() + SEP + QStringLiteral("手动更新"));
        return;
    }
    state_label->setText(version_prefix() + SEP
                         + (update::is_online_source(source) ? QStringLiteral("在线检查") : QStringLiteral("读取本地更新清单")));
    _set_content(QStringLiteral("点击「检查更新」查看是否有新版本。"));
}

void UpdateDialog::_set_content(const QString& markdown)
{
    _markdown = markdown;
    _drop_layout();
    if (markdown.size() <= LAID_OUT_AT_ONCE_CHARS) {
        viewer->document()->setMarkdown(markdown, NOTES_MARKDOWN);
        viewer->verticalScrollBar()->setValue(0);
        return;
    }
    viewer->document()->setPlainText(QStringLiteral("正在显示更新说明…"));
    // The width the viewer will have: its own once shown, else what the dialog's first size
    // leaves it (a layout for another width is made again when it is shown, within the cap).
    QWidget* port = viewer->viewport();
    const int width = isVisible() ? port->width() : std::max(1, this->width() - 40 - (viewer->width() - port->width()));
    const int height = isVisible() ? port->height() : this->height() / 2;
    const int scroll_bar = viewer->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, viewer);
    auto* watcher = new QFutureWatcher<QTextDocument*>(this);
    _layout = watcher;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        guarded("UpdateDialog::_show_document", [&] {
            watcher->deleteLater();
            if (watcher != _layout) {
                delete watcher->result();
                return;
            }
            _layout = nullptr;
            _show_document(watcher->result());
        });
    });
    watcher->setFuture(QtConcurrent::run(&laid_out, markdown, viewer->font(), width, height, scroll_bar, thread()));
}

void UpdateDialog::_show_document(QTextDocument* document)
{
    // The viewer deletes its first document itself when another takes its place; one this
    // dialog laid out before goes here.
    QTextDocument* before = viewer->document();
    const bool ours = before && before->parent() == viewer;
    document->setParent(viewer);   // the viewer's own rule for resources applies from now on
    viewer->setDocument(document);
    viewer->verticalScrollBar()->setValue(0);
    if (ours && before != document)
        before->deleteLater();
}

void UpdateDialog::_drop_layout(bool wait)
{
    QFutureWatcher<QTextDocument*>* watcher = std::exchange(_layout, nullptr);
    if (!watcher)
        return;
    if (wait) {
        watcher->disconnect(this);
        watcher->waitForFinished();
        delete watcher->result();
        delete watcher;
    }
    // Otherwise its handler finds it is no longer the layout to show and deletes its document.
}

void UpdateDialog::_set_emphasis(QPushButton* button, const QString& kind)
{
    if (button->property("type").toString() == kind)
        return;
    button->setProperty("type", kind);
    button->style()->unpolish(button);
    button->style()->polish(button);
}

QString UpdateDialog::download_address(const std::optional<update::UpdateInfo>& info)
{
    // A manifest may come over plain http and nothing vouches for it: its address is opened only
    // when it is a web address, never a local file or another program's scheme.
    if (info && web_address(info->download_url))
        return info->download_url;
    const QString page = update::download_page();
    return web_address(page) ? page : QString();
}

void UpdateDialog::check()
{
    if (_thread && _thread->isRunning())
        return;
    check_button->setEnabled(false);
    check_button->setText(QStringLiteral("检查中…"));
    _set_content(QStringLiteral("正在检查更新，请稍候…（最多 %1 秒）").arg(update::TIMEOUT_MS / 1000));
    auto* thread = new update::UpdateCheckThread(update::manifest_source(), this);
    _thread = thread;
    connect(thread, &update::UpdateCheckThread::finished_ok, this, [this](const update::UpdateInfo& info) {
        guarded("UpdateDialog::_on_checked", [&] { _on_checked(info); });
    });
    connect(thread, &update::UpdateCheckThread::failed, this,
            [this](const QString& message) { guarded("UpdateDialog::_on_failed", [&] { _on_failed(message); }); });
    connect(thread, &QThread::finished, this, [this] { guarded("UpdateDialog::_restore_button", [&] { _restore_button(); }); });
    thread->start();
}

void UpdateDialog::_restore_button()
{
    check_button->setEnabled(true);
    check_button->setText(QStringLiteral("检查更新"));
}

void UpdateDialog::_show_last_check()
{
    last_check_label->setText(QStringLiteral("上次检查：") + update::format_last_check(update::last_check_at()));
}

void UpdateDialog::_on_checked(const update::UpdateInfo& info)
{
    _info = info;
    update::set_last_check_at();
    _show_last_check();
    if (info.has_update()) {
        state_label->setText(QStringLiteral("当前版本：v") + info.current + ARROW + QStringLiteral("新版本：v") + info.latest);
        _set_content(_update_markdown(info));
        const QString address = download_address(info);
        download_button->setVisible(!address.isEmpty());
        skip_button->setVisible(update::skip_version() != info.latest);
        if (!address.isEmpty()) {
            download_button->setToolTip(address);
            _set_emphasis(check_button, QStringLiteral("secondary"));
            _set_emphasis(download_button, QStringLiteral("primary"));
        }
        return;
    }
    state_label->setText(QStringLiteral("当前版本：v") + info.current + SEP + QStringLiteral("已是最新"));
    _set_content(QStringLiteral("### 已是最新版本\n\n当前 v") + info.current
                 + QStringLiteral(" 已经是最新版本，没有需要更新的内容。"));
    download_button->hide();
    skip_button->hide();
    _set_emphasis(check_button, QStringLiteral("primary"));
}

void UpdateDialog::_on_failed(const QString& message)
{
    state_label->setText(version_prefix() + SEP + QStringLiteral("检查失败"));
    // The message may carry what a server or a manifest wrote: shown as plain text.
    _set_content(QStringLiteral("### 检查失败\n\n") + markdown_literal(message)
                 + QStringLiteral("\n\n可以稍后重试，或直接向售后索取最新安装包。"));
}

QString UpdateDialog::_shown_notes(const QString& notes)
{
    qsizetype end = 0;
    int lines = 0;
    while (end < notes.size() && lines < NOTES_SHOWN_LINES) {
        const qsizetype nl = notes.indexOf(QLatin1Char('\n'), end);
        qsizetype next = nl < 0 ? notes.size() : nl + 1;
        if (next > NOTES_SHOWN_CHARS) {
            if (lines > 0)
                break;
            // One line longer than all that is shown: its beginning, never half a character.
            next = NOTES_SHOWN_CHARS;
            if (notes.at(next - 1).isHighSurrogate())
                --next;
        }
        end = next;
        ++lines;
    }
    if (end >= notes.size())
        return notes;
    QString shown = notes.left(end);
    if (!shown.endsWith(QLatin1Char('\n')))
        shown += QLatin1Char('\n');
    // A code block left open would swallow the line below: it is closed by the fence it opened with.
    QString open_fence;
    for (const QString& line : shown.split(QLatin1Char('\n'))) {
        const QString fence = line.trimmed().left(3);
        if (fence != QLatin1String("```") && fence != QLatin1String("~~~"))
            continue;
        if (open_fence.isEmpty())
            open_fence = fence;
        else if (fence == open_fence)
            open_fence.clear();
    }
    if (!open_fence.isEmpty())
        shown += open_fence + QLatin1Char('\n');
    return shown + QStringLiteral("\n（更新说明较长，这里只显示前 %1 行，其余内容略去，请到下载页查看完整说明。）").arg(lines);
}

QString UpdateDialog::_update_markdown(const update::UpdateInfo& info)
{
    // Only the notes are Markdown; the manifest's other texts are shown as written.
    QStringList lines{QStringLiteral("### 发现新版本 v") + markdown_literal(info.latest), QString()};
    QStringList facts;
    if (!info.published.isEmpty())
        facts.append(QStringLiteral("发布日期：") + markdown_literal(info.published));
    if (!info.size_text().isEmpty())
        facts.append(QStringLiteral("安装包大小：") + info.size_text());
    if (!facts.isEmpty())
        lines << facts.join(SEP) << QString();
    if (!info.notes.isEmpty())
        lines << QStringLiteral("**本次更新内容**") << QString() << _shown_notes(info.notes) << QString();
    else
        lines << QStringLiteral("本次更新未提供说明。") << QString();
    if (!info.min_version.isEmpty())
        lines << QStringLiteral("注意：低于 v") + markdown_literal(info.min_version)
                     + QStringLiteral(" 的版本建议先升级到该版本。")
              << QString();
    lines << QStringLiteral("---") << QString()
          << QStringLiteral("升级方式：关闭软件 → 运行下载的安装包覆盖安装 → 重新打开。已录入的数据不会丢失。");
    return lines.join(QLatin1Char('\n'));
}

QString UpdateDialog::_prepare_update()
{
    std::optional<QString> snapshot;
    try {
        const WaitCursor waiting;
        snapshot = update::pre_update_backup(_info ? _info->latest : QString());
    } catch (const std::exception& e) {
        qCWarning(lc_update_dialog, "升级前备份失败：%s", qUtf8Printable(error_message(e)));
        return QStringLiteral("⚠ 升级前自动备份没有成功，建议先在「设置 → 备份和恢复」手动做一次，再运行安装包。");
    }
    if (snapshot)
        return QStringLiteral("✓ 已自动做升级前备份：") + *snapshot;
    return QStringLiteral("⚠ 升级前自动备份没有成功（数据库可能正被占用），建议先在「设置 → 备份和恢复」手动做一次。");
}

void UpdateDialog::_open_download()
{
    const QString address = download_address(_info);
    if (address.isEmpty()) {
        show_message(this, QStringLiteral("提示"), QStringLiteral("还没有配置下载地址，请联系售后获取最新安装包。"));
        return;
    }
    if (_info && _info->has_update())
        note_label->setText(_prepare_update());
    if (!QDesktopServices::openUrl(QUrl(address)))
        show_message(this, QStringLiteral("提示"), QStringLiteral("无法打开浏览器，请手动访问：\n") + address,
                     {.icon = QStringLiteral("warning")});
}

void UpdateDialog::_skip_current_version()
{
    if (_info && _info->has_update())
        update::set_skip_version(_info->latest);
    accept();
}

void UpdateDialog::_on_auto_check_toggled(bool enabled) { update::set_auto_check_enabled(enabled); }

void UpdateDialog::done(int result)
{
    // Every way out (the window's close control, Esc, "关闭", "忽略此版本") comes here: a running
    // check is asked to stop first and waited for only a moment.
    _stop_check();
    QDialog::done(result);
}
