/*
 * Builds the page that the file tool pages share and runs their convert cycle. A pick comes from a
 * click on the drop zone or from a drop and goes to the page's own pick_file. start_worker then
 * runs one conversion on its own thread, and that worker's signals come back to the GUI thread to
 * end in on_conversion_finished or on_conversion_failed. worker_thread names the conversion the
 * page speaks for, while workers_ owns every started one until it is released. The derived page
 * must call setup_ui before the widgets are used, since their pointers are null until then.
 */
#include "ui/pages/filetools/file_tool_tab_base.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <utility>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "base/errors.h"
#include "base/guard.h"
#include "base/prompt.h"
#include "base/stop_request.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "ui/kit/confirm.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/toast.h"

Q_LOGGING_CATEGORY(lcFileToolTab, "file_tool_tab")

namespace {

// The drop zone takes every mouse press (any button, its labels included) as a click.
class PressFilter : public QObject {
public:
    // The filter is a child of the drop zone frame it watches, so it goes away with that frame.
    // page_ is only borrowed.
    PressFilter(FileToolTabBase* page, QObject* parent) : QObject(parent), page_(page) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A press on one of the labels reaches this filter too, because a plain QLabel ignores it
        // and Qt passes it up to the frame.
        if (event->type() != QEvent::MouseButtonPress)
            return QObject::eventFilter(watched, event);
        auto* press = static_cast<QMouseEvent*>(event);
        guarded("FileToolTabBase::on_drop_zone_clicked", [&] { page_->on_drop_zone_clicked(press); });
        // The press is used up here, so it does not travel on to the page behind the frame.
        return true;
    }

private:
    FileToolTabBase* page_;
};

// Sets the dynamic property that style sheet rules can select on. It does no fresh polish, so it
// suits widgets still being built; a later change needs the unpolish and polish of
// _set_frame_state.
void set_type(QWidget* w, const char* type)
{
    w->setProperty("type", QString::fromLatin1(type));
}

// Makes a relative path absolute against the working directory and folds "." and ".." by text
// alone, so the path need not exist. On Windows "C:/docs/../out" becomes "C:\out".
QString clean_absolute(const QString& path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

// False both for "nothing chosen" and for a folder that has been removed since it was saved, so
// callers need just this one test before they fall back.
bool is_dir(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

}  // namespace

// Only stores the texts and opens the settings. The widgets cannot be built here: build_params_row
// is virtual, and a call from this constructor would reach the base version, not the page's.
FileToolTabBase::FileToolTabBase(const FileToolTexts& texts, QWidget* parent)
    : QWidget(parent),
      settings(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID)),
      texts_(texts)
{
}

// By now the derived page is already destroyed and its pure virtual hooks can no longer be called,
// so stop_workers cuts the workers' signals to the page before it waits.
FileToolTabBase::~FileToolTabBase()
{
    stop_workers();
}

// ---- building -----------------------------------------------------------------------------------

void FileToolTabBase::setup_ui()
{
    auto* layout = new QVBoxLayout;
    layout->setSpacing(20);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* title_row = new QHBoxLayout;
    auto* title = new QLabel(texts_.page_title);
    set_type(title, "title");
    _cards.title = title;
    title_row->addWidget(title);
    title_row->addStretch();
    layout->addLayout(title_row);
    cards_layout = new QBoxLayout(QBoxLayout::TopToBottom);
    // The same gap as in the outer layout, because _stacked_height counts the gap below the title
    // and the gap between the cards with one value.
    cards_layout->setSpacing(layout->spacing());
    _cards.instruction = _build_instruction_card();
    _cards.file = _build_file_card();
    // The factors 2 and 3 share out the width when the cards stand side by side: of 1000 free
    // pixels about 400 go to the instructions and 600 to the file card, minimum widths permitting.
    // AlignTop lets each card keep its own height instead of stretching to the taller one.
    cards_layout->addWidget(_cards.instruction, 2, Qt::AlignTop);
    cards_layout->addWidget(_cards.file, 3, Qt::AlignTop);
    layout->addLayout(cards_layout);
    layout->addStretch();
    setLayout(layout);
    setAcceptDrops(true);
}

bool FileToolTabBase::cards_side_by_side() const
{
    return cards_layout && cards_layout->direction() == QBoxLayout::LeftToRight;
}

// The instruction text wraps, so its height is asked for the width it would get when stacked, not
// for its present width. With margins of 20, gaps of 20, a title of 30 and cards of 120 and 400,
// the result is 40 + 30 + 40 + 120 + 400 = 630.
int FileToolTabBase::_stacked_height() const
{
    const QMargins m = layout()->contentsMargins();
    const int gap = layout()->spacing();
    return m.top() + m.bottom() + _cards.title->minimumSizeHint().height() + 2 * gap +
           _cards.instruction->heightForWidth(width() - m.left() - m.right()) + _cards.file->minimumSizeHint().height();
}

QSize FileToolTabBase::minimumSizeHint() const
{
    // Qt may ask for the size before setup_ui has run, when there is neither a layout nor a card
    // to measure.
    if (!cards_layout)
        return QWidget::minimumSizeHint();
    const QMargins m = layout()->contentsMargins();
    const int gap = layout()->spacing();
    const int width = m.left() + m.right() + _cards.instruction->minimumSizeHint().width() + gap +
                      _cards.file->minimumSizeHint().width();
    // Side by side only the taller card counts, and there is one gap instead of two: with a title
    // of 30 and cards of 120 and 400 that is 40 + 30 + 20 + 400 = 490.
    const int height = m.top() + m.bottom() + _cards.title->minimumSizeHint().height() + gap +
                       std::max(_cards.file->minimumSizeHint().height(), _cards.instruction->minimumSizeHint().height());
    return {width, height};
}

int FileToolTabBase::heightForWidth(int width) const
{
    // The cards side by side hold a page as short as that; laid out so, their own height.
    const int laid_out = QWidget::heightForWidth(width);
    if (cards_side_by_side())
        return laid_out;
    // While stacked, the page asks for no more than the side-by-side height. With 630 stacked and
    // 490 side by side it reports 490; if it is then given 600, _arrange_cards sees 600 < 630 and
    // turns the cards.
    return std::min(laid_out, minimumSizeHint().height());
}

void FileToolTabBase::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    guarded("FileToolTabBase::resizeEvent", [&] { _arrange_cards(); });
}

void FileToolTabBase::_arrange_cards()
{
    // A resize can arrive before setup_ui or with no height yet; neither says anything about how
    // the cards should stand.
    if (!cards_layout || height() <= 0)
        return;
    const QBoxLayout::Direction wanted =
        height() < _stacked_height() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Acts only on a real change of direction, so an ordinary resize neither sets the text again
    // nor asks for a new layout. The wording always starts from texts_.instruction, which brings
    // the original back when the cards are stacked again.
    if (cards_layout->direction() != wanted) {
        cards_layout->setDirection(wanted);
        // The file card the instructions point at is now beside them.
        QString told = texts_.instruction;
        if (wanted == QBoxLayout::LeftToRight)
            told.replace(QStringLiteral("下方"), QStringLiteral("右侧"));
        _cards.instruction_text->setText(told);
        // heightForWidth answers differently for each direction, so the surrounding layout has to
        // ask again.
        updateGeometry();
    }
}

QGroupBox* FileToolTabBase::_build_instruction_card()
{
    auto* card = new QGroupBox(QStringLiteral("使用说明"));
    card->setProperty("card", QStringLiteral("true"));
    auto* layout = new QVBoxLayout(card);
    auto* text = new QLabel(texts_.instruction);
    _cards.instruction_text = text;
    text->setWordWrap(true);
    set_type(text, "muted");
    layout->addWidget(text);
    return card;
}

QGroupBox* FileToolTabBase::_build_file_card()
{
    auto* card = new QGroupBox(QStringLiteral("文件选择"));
    card->setProperty("card", QStringLiteral("true"));
    auto* layout = new QVBoxLayout(card);
    _build_drop_zone();
    layout->addWidget(drop_zone_frame);
    // A page without parameters returns null from the hook, and the row is left out. The hook runs
    // inside setup_ui, after the drop zone exists but before the output folder row, status line
    // and buttons do.
    if (QLayout* params = build_params_row())
        layout->addLayout(params);
    layout->addLayout(_build_output_dir_row());
    status_label = new QLabel(texts_.status_initial);
    status_label->setAlignment(Qt::AlignCenter);
    set_type(status_label, "muted");
    layout->addWidget(status_label);
    progress_bar = new QProgressBar;
    progress_bar->hide();
    layout->addWidget(progress_bar);
    layout->addLayout(_build_action_buttons_row());
    return card;
}

void FileToolTabBase::_build_drop_zone()
{
    drop_zone_frame = new QFrame;
    drop_zone_frame->setFrameShape(QFrame::NoFrame);
    drop_zone_frame->setProperty("state", QStringLiteral("default"));
    drop_zone_frame->setCursor(Qt::PointingHandCursor);
    drop_zone_frame->setAcceptDrops(texts_.drop_frame_accepts);
    drop_zone_frame->installEventFilter(new PressFilter(this, drop_zone_frame));
    auto* layout = new QVBoxLayout(drop_zone_frame);

    drop_icon_label = new QLabel;
    drop_icon_label->setAlignment(Qt::AlignCenter);
    const QPixmap icon = make_pixmap(texts_.drop_icon, 48, theme_color(QStringLiteral("on_surface_tertiary")));
    if (!icon.isNull())
        drop_icon_label->setPixmap(icon);
    file_name_label = new QLabel(QStringLiteral("未选择文件"));
    file_name_label->setAlignment(Qt::AlignCenter);
    set_type(file_name_label, "subheading");
    file_path_label = new QLabel;
    file_path_label->setAlignment(Qt::AlignCenter);
    file_path_label->setWordWrap(true);
    set_type(file_path_label, "muted");
    drop_hint_label = new QLabel(texts_.drop_hint);
    drop_hint_label->setAlignment(Qt::AlignCenter);
    set_type(drop_hint_label, "muted");
    for (QLabel* label : {drop_icon_label, file_name_label, file_path_label, drop_hint_label})
        layout->addWidget(label);
}

QHBoxLayout* FileToolTabBase::_build_output_dir_row()
{
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(texts_.output_dir_label);
    set_type(label, "muted");
    row->addWidget(label);
    output_dir_input = new QLineEdit;
    output_dir_input->setReadOnly(true);
    output_dir_input->setPlaceholderText(texts_.output_dir_placeholder);
    const QString saved = settings.value(texts_.output_dir_setting, QString()).toString();
    // A saved folder that is missing now is not shown, but its setting stays, so it counts again
    // once the folder is back. get_output_dir makes the same test when a conversion starts.
    if (is_dir(saved))
        output_dir_input->setText(saved);
    row->addWidget(output_dir_input, 1);

    select_output_dir_btn = new QPushButton(make_icon(QStringLiteral("folder-open"), 18), QStringLiteral("选择目录"));
    select_output_dir_btn->setToolTip(texts_.output_select_tooltip);
    reset_output_dir_btn = new QPushButton(make_icon(QStringLiteral("refresh"), 18), QStringLiteral("默认"));
    reset_output_dir_btn->setToolTip(texts_.output_reset_tooltip);
    for (QPushButton* b : {select_output_dir_btn, reset_output_dir_btn}) {
        b->setMinimumHeight(32);
        set_type(b, "secondary");
        row->addWidget(b);
    }
    connect(select_output_dir_btn, &QPushButton::clicked, this,
            [this] { guarded("FileToolTabBase::select_output_dir", [&] { select_output_dir(); }); });
    connect(reset_output_dir_btn, &QPushButton::clicked, this,
            [this] { guarded("FileToolTabBase::reset_output_dir", [&] { reset_output_dir(); }); });
    return row;
}

QHBoxLayout* FileToolTabBase::_build_action_buttons_row()
{
    auto* row = new QHBoxLayout;
    convert_button = new QPushButton(convert_icon(), texts_.convert_text);
    convert_button->setToolTip(texts_.convert_tooltip);
    set_type(convert_button, "primary");
    open_button = new QPushButton(make_icon(texts_.open_icon, 18), texts_.open_text);
    open_button->setToolTip(texts_.open_tooltip);
    set_type(open_button, "info");
    reset_button = new QPushButton(make_icon(QStringLiteral("refresh"), 18), texts_.reset_text);
    reset_button->setToolTip(texts_.reset_tooltip);
    set_type(reset_button, "secondary");
    for (QPushButton* b : {convert_button, open_button, reset_button}) {
        b->setMinimumHeight(34);
        row->addWidget(b);
    }
    // There is no file to convert and no result to open yet. show_finished enables open_button
    // once a conversion has produced something.
    convert_button->setEnabled(false);
    open_button->setEnabled(false);
    connect(convert_button, &QPushButton::clicked, this,
            [this] { guarded("FileToolTabBase::on_convert_clicked", [&] { on_convert_clicked(); }); });
    connect(open_button, &QPushButton::clicked, this,
            [this] { guarded("FileToolTabBase::open_result", [&] { open_result(); }); });
    connect(reset_button, &QPushButton::clicked, this,
            [this] { guarded("FileToolTabBase::reset_ui", [&] { reset_ui(); }); });
    return row;
}

QIcon FileToolTabBase::convert_icon() const
{
    // White on the filled primary button; disabled (no file yet, or converting) the button is
    // pale, and the icon takes the disabled text's colour like the button's text.
    return make_icon_with_disabled(texts_.convert_icon, 18, QStringLiteral("#FFFFFF"),
                                   theme_color(QStringLiteral("disabled_text")));
}

void FileToolTabBase::_set_frame_state(const QString& state)
{
    drop_zone_frame->setProperty("state", state);
    // The style sheet picks the rule of the new value only after a fresh polish.
    drop_zone_frame->style()->unpolish(drop_zone_frame);
    drop_zone_frame->style()->polish(drop_zone_frame);
}

// The pixmaps are drawn in a fixed colour when they are made, so a theme change reaches them only
// by making them again. It uses the widgets without a check, so setup_ui must have run.
void FileToolTabBase::refresh_icons()
{
    const QPixmap icon = make_pixmap(texts_.drop_icon, 48, theme_color(QStringLiteral("on_surface_tertiary")));
    if (!icon.isNull())
        drop_icon_label->setPixmap(icon);
    convert_button->setIcon(convert_icon());
    open_button->setIcon(make_icon(texts_.open_icon, 18));
    reset_button->setIcon(make_icon(QStringLiteral("refresh"), 18));
    select_output_dir_btn->setIcon(make_icon(QStringLiteral("folder-open"), 18));
    reset_output_dir_btn->setIcon(make_icon(QStringLiteral("refresh"), 18));
}

// ---- the shared cycle ---------------------------------------------------------------------------

QString FileToolTabBase::default_open_dir() const
{
    return QDir::homePath();
}

QString FileToolTabBase::get_output_dir(const QString& file_path) const
{
    // Reads the setting, not the text field, and tests the folder at each call. If the saved
    // folder is gone, "C:/docs/a.docx" is written to "C:\docs" on Windows.
    const QString saved = settings.value(texts_.output_dir_setting, QString()).toString();
    if (is_dir(saved))
        return clean_absolute(saved);
    return clean_absolute(QFileInfo(file_path).absolutePath());
}

void FileToolTabBase::select_output_dir()
{
    const QString current = output_dir_input->text().trimmed();
    const QString start = is_dir(current) ? current : QDir::homePath();
    const QString title = texts_.output_select_tooltip.isEmpty() ? QStringLiteral("选择输出目录") : texts_.output_select_tooltip;
    const QString chosen = prompt().pick_folder(this, title, start);
    // An empty answer means the dialog was cancelled; the earlier choice stays both in the field
    // and in the settings.
    if (chosen.isEmpty())
        return;
    const QString folder = clean_absolute(chosen);
    output_dir_input->setText(folder);
    settings.setValue(texts_.output_dir_setting, folder);
}

void FileToolTabBase::reset_output_dir()
{
    output_dir_input->clear();
    // With the key removed, get_output_dir falls back to the folder of each converted file.
    settings.remove(texts_.output_dir_setting);
}

void FileToolTabBase::on_drop_zone_clicked(QMouseEvent*)
{
    QString path;
    {
        // A conversion that fails while the user picks the next file is told once the dialog is
        // gone, before the pick takes the status line.
        _choosing = true;
        // The guard clears the flag even if the dialog throws; a flag left set would make
        // on_conversion_failed treat every later failure as unseen. The block ends before the
        // failure is told, so the flag covers the dialog alone.
        const auto chosen = qScopeGuard([this] { _choosing = false; });
        path = prompt().open_file(this, texts_.file_dialog_title, default_open_dir(), texts_.file_dialog_filter);
    }
    // Told even when the dialog was cancelled, and always before pick_file, which may replace the
    // status line.
    _tell_unseen_failure();
    if (!path.isEmpty())
        pick_file(path);
}

void FileToolTabBase::_tell_unseen_failure()
{
    if (_unseen_failure.isEmpty())
        return;
    // Emptied before the box opens, so a call that comes while the box is up finds nothing to tell
    // a second time.
    const QString failure = std::exchange(_unseen_failure, QString());
    show_message(this, QStringLiteral("转换失败"), failure, {.icon = QStringLiteral("warning")});
}

QStringList FileToolTabBase::_dropped_files(const QDropEvent* event)
{
    QStringList paths;
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        const QString local = url.toLocalFile();
        if (!local.isEmpty())
            paths.append(local);
    }
    return paths;
}

// Runs on the worker's thread when called from FileToolWorker::run and on the GUI thread when
// called from start_worker, so it must not touch a widget.
QString FileToolTabBase::error_text(const std::exception& e)
{
    if (dynamic_cast<const FileError*>(&e))
        qCWarning(lcFileToolTab) << "file error:" << e.what();
    return user_error_text(e);
}

void FileToolTabBase::dragEnterEvent(QDragEnterEvent* event)
{
    guarded("FileToolTabBase::dragEnterEvent", [&] {
        const QStringList paths = _dropped_files(event);
        // An enter event that is not accepted brings no drop, so the zone lights up only for files
        // the page will take.
        if (!paths.isEmpty() && accepts_drop(paths)) {
            event->acceptProposedAction();
            _set_frame_state(texts_.drag_state);
        }
    });
}

void FileToolTabBase::dragLeaveEvent(QDragLeaveEvent*)
{
    guarded("FileToolTabBase::dragLeaveEvent", [&] { _set_frame_state(QStringLiteral("default")); });
}

void FileToolTabBase::dropEvent(QDropEvent* event)
{
    guarded("FileToolTabBase::dropEvent", [&] {
        const QStringList paths = _dropped_files(event);
        if (paths.isEmpty())
            return;
        // The waiting failure comes first, as in on_drop_zone_clicked. Of several dropped files
        // only the first is used. Qt sends no leave event after a drop, so the drag state stays
        // until a later step sets another.
        _tell_unseen_failure();
        pick_file(paths.first());
    });
}

void FileToolTabBase::showEvent(QShowEvent* event)
{
    // The waiting failure is forgotten only if the status line still holds exactly that text. If
    // something else has replaced it, the failure is kept for the next pick or drop.
    QWidget::showEvent(event);
    // Back on the page with nothing over it: the status line shows the failure itself.
    if (!_choosing && !QApplication::activeModalWidget() && status_label->text() == _unseen_failure)
        _unseen_failure.clear();
}

void FileToolTabBase::on_convert_clicked()
{
    // A page may answer "no file" with an empty optional or an empty string; both end here with a
    // hint and start nothing.
    const std::optional<QString> file = current_file();
    if (!file || file->isEmpty()) {
        status_label->setText(QStringLiteral("请先选择文件"));
        return;
    }
    start_conversion(*file);
}

void FileToolTabBase::handle_progress_update(int value)
{
    // Only the value: processing events here would let the buttons be pressed mid-conversion.
    progress_bar->setValue(value);
}

void FileToolTabBase::_open_path(const QString& path, const QString& missing_hint)
{
    // If the file exists but the system does not open it, the button stays enabled for another
    // try. Only a missing path disables it.
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
            qCWarning(lcFileToolTab) << "the system did not open" << path;
            status_label->setText(QStringLiteral("无法自动打开，请手动打开：") + QDir::toNativeSeparators(path));
        }
        return;
    }
    status_label->setText(missing_hint);
    open_button->setEnabled(false);
}

// Returns the page to its state before the first pick, but keeps the output folder, which is a
// setting. reset_extra comes last, so a page can adjust what was set here.
void FileToolTabBase::reset_ui()
{
    file_name_label->setText(QStringLiteral("未选择文件"));
    file_path_label->setText(QString());
    status_label->setText(texts_.status_initial);
    drop_hint_label->show();
    open_button->setEnabled(false);
    convert_button->setEnabled(false);
    result_path.reset();
    _set_frame_state(QStringLiteral("default"));
    progress_bar->hide();
    reset_button->setEnabled(true);
    reset_extra();
}

// ---- workers ------------------------------------------------------------------------------------

void FileToolWorker::run()
{
    // Closing the window asks the worker to stop: the conversion ends at its next step (an office
    // run with its process group, a PDF between two pages).
    const stop_request::OnInterruption stoppable;
    // No exception may leave a thread's run(), as that would end the program, so each outcome is
    // turned into a signal. convert() returns before conversion_finished is emitted, so a failed
    // conversion sends only conversion_failed.
    try {
        emit conversion_finished(convert());
    } catch (const std::exception& e) {
        // The user reads the failure in the status line; the service has logged its detail.
        qCInfo(lcFileToolTab) << "conversion failed:" << e.what();
        emit conversion_failed(FileToolTabBase::error_text(e));
    } catch (...) {
        emit conversion_failed(QStringLiteral("发生了无法识别的错误"));
    }
}

void FileToolTabBase::start_worker(const QString& file_path,
                                   const std::function<FileToolWorker*(const QString& output_dir)>& make)
{
    try {
        // The folder is settled and created before the page changes to "converting". A throw here
        // or in `make` lands in the catch below, which gives the buttons back.
        const QString output_dir = get_output_dir(file_path);
        make_dirs(output_dir);
        status_label->setText(QStringLiteral("正在转换..."));
        progress_bar->show();
        progress_bar->setValue(0);
        reset_button->setEnabled(false);
        convert_button->setEnabled(false);
        FileToolWorker* worker = make(output_dir);
        // Queued: the worker emits on its own thread, the page answers on the GUI thread.
        // Only the newest conversion speaks to the page: an earlier one still finishing (its
        // file is written all the same) must not overwrite the newer one's progress or result.
        const auto newest = [this, worker] { return worker_thread.data() == worker; };
        connect(worker, &FileToolWorker::progress_updated, this, [this, newest](int v) {
            if (newest())
                guarded("FileToolTabBase::handle_progress_update", [&] { handle_progress_update(v); });
        });
        // Say a.docx converts and the user picks b.docx. If b is left waiting, the end of a starts
        // it and on_conversion_finished is skipped for a. If the user has started b by hand, a is
        // no longer the newest and its result is only logged.
        connect(worker, &FileToolWorker::conversion_finished, this, [this, newest, file_path](const QString& result) {
            if (!newest()) {
                qCInfo(lcFileToolTab) << "an earlier conversion finished:" << result;
                return;
            }
            guarded("FileToolTabBase::on_conversion_finished", [&] {
                if (!_start_picked_meanwhile(file_path, std::nullopt))
                    on_conversion_finished(result);
            });
        });
        // An earlier conversion's failure is still the user's to know: it is told apart, naming
        // its file, while the page keeps showing the newest conversion.
        const QString file_name = QFileInfo(file_path).fileName();
        connect(worker, &FileToolWorker::conversion_failed, this,
                [this, newest, file_path, file_name](const QString& message) {
                    if (!newest()) {
                        qCInfo(lcFileToolTab) << "an earlier conversion failed:" << file_name << message;
                        guarded("FileToolTabBase::_show_earlier_failure",
                                [&] { _show_earlier_failure(file_name, message); });
                        return;
                    }
                    guarded("FileToolTabBase::on_conversion_failed", [&] {
                        if (!_start_picked_meanwhile(file_path, message))
                            on_conversion_failed(failure_of(file_name, message));
                    });
                });
        // worker_thread still names the previous worker here, so that one is passed over even if
        // it has finished. A later sweep, at the latest when the new worker finishes, takes it.
        _release_finished_workers();
        // Listed before it is started, so that stop_workers and running_workers know of every
        // thread that runs.
        workers_.append(worker);
        worker_thread = worker;
        // Released on the next start (or with the page) once it has finished; the newest stays
        // readable for the window's closing check.
        connect(worker, &QThread::finished, this, [this] { _release_finished_workers(); });
        worker->start();
    } catch (const std::exception& e) {
        // No worker signal will arrive to end the "converting" state, so the page is put back by
        // hand, with convert enabled for another try.
        status_label->setText(QStringLiteral("转换失败") + failure_of(QFileInfo(file_path).fileName(), error_text(e)));
        progress_bar->hide();
        reset_button->setEnabled(true);
        convert_button->setEnabled(true);
    }
}

// convert_button is not touched, so it stays disabled, as start_worker left it, unless the page
// enables it.
void FileToolTabBase::show_finished(const QString& result, const QString& status)
{
    result_path = result;
    status_label->setText(status);
    progress_bar->hide();
    open_button->setEnabled(true);
    reset_button->setEnabled(true);
    _set_frame_state(QStringLiteral("success"));
}

QString FileToolTabBase::failure_of(const QString& file_name, const QString& message)
{
    // A message that names the file already is not told its name twice.
    if (message.contains(file_name))
        return QStringLiteral(": ") + message;
    // For "合同.xlsx" and "文件已损坏" this gives "（合同.xlsx）: 文件已损坏". Both values go into one arg() call,
    // so a "%2" inside a file name is not taken for a placeholder.
    return QStringLiteral("（%1）: %2").arg(file_name, message);
}

bool FileToolTabBase::converting() const
{
    // Looks at the newest worker only; earlier ones that still run are found through
    // running_workers.
    return worker_thread && worker_thread->isRunning();
}

bool FileToolTabBase::_start_picked_meanwhile(const QString& ended_file, const std::optional<QString>& failure)
{
    // The file the page shows was picked while `ended_file` converted and was not started by
    // hand: it is converted now, and the end of the other is told by name on the side.
    const std::optional<QString> next = current_file();
    // QFileInfo compares the files, not the spelling of their paths. When the page still shows the
    // file that just ended, there is nothing to start, and the caller reports the end in the usual
    // way.
    if (!next || next->isEmpty() || QFileInfo(*next) == QFileInfo(ended_file))
        return false;
    const QString ended_name = QFileInfo(ended_file).fileName();
    qCInfo(lcFileToolTab) << "converting the file picked meanwhile:" << *next << "after" << ended_file;
    if (failure)
        _show_earlier_failure(ended_name, *failure);
    else
        show_toast(this, QStringLiteral("「%1」已转换完成，接着转换「%2」").arg(ended_name, QFileInfo(*next).fileName()));
    // From here the page's current file is the one being converted, so its own end returns false
    // above unless yet another file is picked.
    start_conversion(*next);
    return true;
}

void FileToolTabBase::on_conversion_failed(const QString& message)
{
    // Behind a dialog (the one picking the next file, say) or on another page, the status line
    // is not seen: the failure waits to be told.
    if (_choosing || QApplication::activeModalWidget() || !isVisible())
        _unseen_failure = QStringLiteral("转换失败") + message;
    // The same text as the one kept in _unseen_failure; showEvent compares the two to tell whether
    // the user can now read the failure here, so they must be changed together.
    status_label->setText(QStringLiteral("转换失败") + message);
    progress_bar->hide();
    reset_button->setEnabled(true);
    convert_button->setEnabled(true);
    _set_frame_state(QStringLiteral("error"));
}

void FileToolTabBase::_show_earlier_failure(const QString& file_name, const QString& message)
{
    show_message(this, QStringLiteral("转换失败"), QStringLiteral("「%1」没有转换成功：%2").arg(file_name, message),
                 {.informative = QStringLiteral("页面上显示的是最近一次转换。"), .icon = QStringLiteral("warning")});
}

void FileToolTabBase::_release_finished_workers()
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        QThread* t = *it;
        if (t != worker_thread.data() && t->isFinished()) {
            // Deletion is left to the event loop, because this sweep can run in answer to that
            // very thread's finished signal. erase returns the next entry, so only the other
            // branch steps forward.
            t->deleteLater();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

QList<QThread*> FileToolTabBase::running_workers() const
{
    QList<QThread*> running;
    for (QThread* t : workers_)
        if (t->isRunning())
            running.append(t);
    return running;
}

void FileToolTabBase::stop_workers()
{
    // All workers are asked to stop before the first wait, so they wind down at the same time. In
    // the worst case the waits still add up: three stuck workers hold the page for 9 seconds.
    for (QThread* t : std::as_const(workers_)) {
        t->disconnect(this);
        t->requestInterruption();
    }
    for (QThread* t : std::as_const(workers_)) {
        if (!t->wait(STOP_WAIT_MS)) {
            qCWarning(lcFileToolTab) << "a conversion did not stop in time; it is left to the end of the process";
            stop_request::note_left_running();
            // The object is deliberately not deleted, since destroying a QThread that still runs
            // aborts the program.
            continue;
        }
        // Deleted at once, as the thread has ended and the event loop may not come round again to
        // serve a deleteLater. The workers _release_finished_workers handed over have left the
        // list, so none is deleted twice.
        delete t;
    }
    // Leaves nothing for a second call, such as the destructor's after an earlier stop.
    workers_.clear();
}
