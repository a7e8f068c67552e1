#pragma once
// The skeleton both file tool pages ("Word/Excel 转 PDF", "PDF 转图片") are built on: title,
// instruction card and file card (drop zone, the page's parameter row, the remembered output
// folder, status line, progress bar, convert/open/reset), plus the cycle they share: choose a
// file by clicking the drop zone or dropping it on the page, convert on the page's worker,
// show progress, open the result, reset.
//
//   class MyTab : public FileToolTabBase {
//       MyTab(QWidget* parent) : FileToolTabBase(my_texts(), parent) { setup_ui(); }
//       // accepts_drop, current_file, pick_file, start_conversion, on_conversion_finished, ...
//   };
//
// A page hands its texts over as a FileToolTexts record and calls setup_ui() at the end of its
// own constructor, once everything its build_params_row needs exists. Modal questions (the
// open-file and folder dialogs) go through the prompt interface; results open through
// QDesktopServices. Each page keeps every worker it started alive until that worker has
// finished (a newer conversion may start while an older one still runs) and waits for them when
// it goes away, so no worker outlives what it uses.
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>

#include "ui/kit/file_filters.h"
#include "ui/kit/testable.h"

class QBoxLayout;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QMouseEvent;
class QProgressBar;
class QPushButton;
class QShowEvent;

// The per-page texts, icons and settings key of a file tool page; the defaults are the
// skeleton's own values.
struct FileToolTexts {
    QString page_title;
    QString instruction;
    QString drop_icon = QStringLiteral("file-upload");
    QString drop_hint;
    QString drag_state = QStringLiteral("drop");   // drop-zone state while an accepted drag is over the page
    QString status_initial;
    bool drop_frame_accepts = false;   // the drop zone's own accept-drops flag (the page always accepts)
    QString file_dialog_title;
    QString file_dialog_filter = file_filters::ALL_FILES;
    QString output_dir_label = QStringLiteral("输出目录：");
    QString output_dir_placeholder;
    QString output_dir_setting;   // key in the per-user settings store
    QString output_select_tooltip;
    QString output_reset_tooltip;
    QString convert_text = QStringLiteral("点击转化");
    QString convert_icon = QStringLiteral("arrows-exchange");
    QString convert_tooltip;
    QString open_text = QStringLiteral("打开");
    QString open_icon = QStringLiteral("folder-open");
    QString open_tooltip;
    QString reset_text = QStringLiteral("重新选择");
    QString reset_tooltip;
};

// The worker of one conversion: convert() runs on the new thread and gives the result (a file or
// a folder) or raises with the user's text; exactly one of the two end signals follows.
class FileToolWorker : public QThread {
    Q_OBJECT
public:
    FileToolWorker() : QThread(nullptr) {}

signals:
    void progress_updated(int percent);
    void conversion_finished(const QString& result);
    void conversion_failed(const QString& message);

protected:
    void run() final;
    virtual QString convert() = 0;
};

class FileToolTabBase : public QWidget {
    Q_OBJECT
public:
    explicit FileToolTabBase(const FileToolTexts& texts, QWidget* parent = nullptr);
    ~FileToolTabBase() override;

    const FileToolTexts& texts() const { return texts_; }

    // Draws every icon again in the current theme (after the icon cache was cleared).
    void refresh_icons();

    // ---- the shared cycle (GUI thread)
    // The folder a conversion of `file_path` writes into: the chosen folder while it exists,
    // else the file's own folder; absolute and clean. Creates nothing.
    QString get_output_dir(const QString& file_path) const;
    void select_output_dir();
    void reset_output_dir();
    void on_drop_zone_clicked(QMouseEvent* event);
    void on_convert_clicked();
    void handle_progress_update(int value);
    void reset_ui();
    // Why a conversion failed, in the user's words (a file error in Chinese, else its message).
    static QString error_text(const std::exception& e);

    // ---- hooks of the pages
    virtual QString default_open_dir() const;
    virtual QLayout* build_params_row() { return nullptr; }
    virtual bool accepts_drop(const QStringList& paths) const = 0;
    virtual std::optional<QString> current_file() const = 0;
    virtual void pick_file(const QString& path) = 0;
    virtual void start_conversion(const QString& path) = 0;
    virtual void on_conversion_finished(const QString& result) = 0;
    // Both pages: "转换失败" and `message` (failure_of: the file's name, then why) in the status
    // line, the bar gone, reset and convert enabled (the same file can be tried again), the drop
    // zone "error".
    virtual void on_conversion_failed(const QString& message);
    // What a failure of the file `file_name` shows after "转换失败": "（合同.xlsx）: " and why.
    static QString failure_of(const QString& file_name, const QString& message);
    // True while the conversion started last still runs: a file picked now is converted after
    // it (unless the user starts it at once with the convert button).
    bool converting() const;
    // Every conversion of the page still running, oldest first (the newest one and any earlier
    // one still finishing): what the window asks about before it closes.
    QList<QThread*> running_workers() const;
    // The longest a page going away waits for a worker asked to stop.
    static constexpr int STOP_WAIT_MS = 3000;
    virtual void open_result() = 0;
    virtual void reset_extra() {}

    // Whether the instruction and file cards stand side by side (see cards_layout).
    bool cards_side_by_side() const;

    // No taller than the cards side by side need: the page never scrolls to its buttons.
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    VNK_TESTABLE(FileToolTabBase);
    // Puts the drop zone into a visual state ("default", "drop", "active", "success", "error").
    void _set_frame_state(const QString& state);
    // Opens an existing file or folder with the system; else shows `missing_hint`.
    void _open_path(const QString& path, const QString& missing_hint);
    // The local paths of a drag, in order; items without one are left out.
    static QStringList _dropped_files(const QDropEvent* event);
    // The page's settings store (organisation APP_ORG, application APP_ID).
    QSettings settings;
    // The worker of the latest start; null before the first.
    QPointer<QThread> worker_thread;
    // The produced file or folder of the last finished conversion.
    std::optional<QString> result_path;

    QFrame* drop_zone_frame = nullptr;
    QLabel* drop_icon_label = nullptr;
    QLabel* file_name_label = nullptr;
    QLabel* file_path_label = nullptr;
    QLabel* drop_hint_label = nullptr;
    QLineEdit* output_dir_input = nullptr;
    QPushButton* select_output_dir_btn = nullptr;
    QPushButton* reset_output_dir_btn = nullptr;
    QLabel* status_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton* convert_button = nullptr;
    QPushButton* open_button = nullptr;
    QPushButton* reset_button = nullptr;
    // The instruction card and the file card: one above the other, or side by side on a page
    // too short for that (a laptop's), so the buttons stay in view.
    QBoxLayout* cards_layout = nullptr;

    // Builds the widgets; called once, at the end of the page's constructor.
    void setup_ui();
    // The start both pages share: the output folder for `file_path` is created, the page shows
    // "正在转换..." with the bar at 0 and convert and reset disabled, and the worker `make` builds
    // for that folder is connected and started. It becomes worker_thread and stays alive until it
    // has finished, also after a newer one replaced it. A failure here shows "转换失败" and
    // failure_of the file.
    void start_worker(const QString& file_path, const std::function<FileToolWorker*(const QString& output_dir)>& make);
    // The end of a conversion that worked: the result kept, `status` shown, open and reset
    // enabled, the bar gone, the drop zone "success".
    void show_finished(const QString& result, const QString& status);
    // Every started worker, asked to stop and waited for up to STOP_WAIT_MS each (a page going
    // away). One that does not stop in time is left to the end of the process, never destroyed
    // while it runs (stop_request::note_left_running).
    void stop_workers();

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The height the page needs with the cards one above the other.
    int _stacked_height() const;
    void _arrange_cards();
    // What the arrangement of the cards measures and rewords.
    struct Cards {
        QWidget* title = nullptr;
        QGroupBox* instruction = nullptr;
        QLabel* instruction_text = nullptr;
        QGroupBox* file = nullptr;
    } _cards;

    QGroupBox* _build_instruction_card();
    QGroupBox* _build_file_card();
    void _build_drop_zone();
    QHBoxLayout* _build_output_dir_row();
    QHBoxLayout* _build_action_buttons_row();
    void _release_finished_workers();
    QIcon convert_icon() const;
    // A conversion that a newer one replaced on the page failed: a warning box names its file.
    void _show_earlier_failure(const QString& file_name, const QString& message);
    // At the end of the newest conversion, of `ended_file`: when the page shows another file,
    // picked meanwhile and not started, that file's conversion starts and the end of the first
    // is told by name (a failure in a box, a success in a note). False when there is none.
    bool _start_picked_meanwhile(const QString& ended_file, const std::optional<QString>& failure);

    // A failure that came while the user could not see the status line (the file dialog open,
    // another page shown); told in a box before anything replaces the line.
    void _tell_unseen_failure();
    bool _choosing = false;   // the open-file dialog is up
    QString _unseen_failure;

    FileToolTexts texts_;
    QList<QThread*> workers_;   // owned; parentless, so none is destroyed with a parent while it runs
};
