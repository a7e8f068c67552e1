#pragma once
// "软件更新": checks for a newer version by hand (on a worker thread), shows the release notes,
// lets the user ignore one version or switch the automatic check off, and takes a snapshot of
// the data before it sends the user to the download page. It never downloads anything itself.
//
//   UpdateDialog dialog(window, info_from_the_badge);   // or std::nullopt: the user checks here
//   dialog.exec();
//
// Release notes come from outside: they are shown as Markdown without HTML, and the viewer
// follows no link and loads no resource. Every other text from outside (versions, date, a
// failure's message) is shown as plain text. Only http and https addresses are ever opened.
// Closing the dialog in any way interrupts a running check and waits for it only a moment.

#include <QDialog>
#include <QFutureWatcher>
#include <QPointer>
#include <optional>

#include "update/update_check.h"
#include "update/update_watcher.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTextBrowser;
class QTextDocument;

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(QWidget* parent = nullptr, const std::optional<update::UpdateInfo>& info = std::nullopt);
    // A check still running is interrupted and waited for a moment; one that outlives the wait
    // ends by itself (a running thread is never destroyed).
    ~UpdateDialog() override;

    void check();

    // Release notes shown at most: their first lines up to these bounds, then a line saying
    // the rest is cut (laying out a long table would hold the window for seconds).
    static constexpr int NOTES_SHOWN_LINES = 120;
    static constexpr int NOTES_SHOWN_CHARS = 12000;
    // Markdown up to this long is laid out at once; longer is laid out on a worker in a document
    // of its own and shown when it is ready.
    static constexpr int LAID_OUT_AT_ONCE_CHARS = 1000;
    // The notes as shown: whole within the bounds, else their first lines (an open code block
    // closed) and the line that says the rest is cut.
    static QString _shown_notes(const QString& notes);
    // The Markdown of a newer version.
    static QString _update_markdown(const update::UpdateInfo& info);
    // The "type" property (the style sheet's button kinds), re-polished when it changes.
    static void _set_emphasis(QPushButton* button, const QString& kind);
    // The address "打开下载页" opens for `info` (none: the download page): only http or https;
    // empty when there is none.
    static QString download_address(const std::optional<update::UpdateInfo>& info);

    // The Markdown last shown in the viewer.
    const QString& markdown() const { return _markdown; }
    update::UpdateCheckThread* current_thread() const { return _thread; }
    // True while the Markdown last given is being laid out on a worker (the viewer shows a
    // short note meanwhile).
    bool content_pending() const { return _layout != nullptr; }
    const std::optional<update::UpdateInfo>& info() const { return _info; }

    QLabel* state_label = nullptr;
    QTextBrowser* viewer = nullptr;
    QLabel* note_label = nullptr;
    QCheckBox* auto_check_box = nullptr;
    QLabel* last_check_label = nullptr;
    QPushButton* check_button = nullptr;
    QPushButton* download_button = nullptr;
    QPushButton* skip_button = nullptr;
    QPushButton* close_button = nullptr;

    // Interrupts a running check (waiting at most a moment for it), then closes.
    void done(int result) override;

private:
    QWidget* _build_header();
    QWidget* _build_body();
    QWidget* _build_footer();
    QHBoxLayout* _build_buttons();
    void _sync_initial_state();
    void _set_content(const QString& markdown);
    void _restore_button();
    void _on_checked(const update::UpdateInfo& info);
    void _on_failed(const QString& message);
    QString _prepare_update();
    void _open_download();
    void _skip_current_version();
    void _on_auto_check_toggled(bool enabled);
    void _show_last_check();
    // Interrupts a running check of this dialog and waits for it only a moment.
    void _stop_check();
    // Forgets a layout under way (its document is deleted when it is done; now when `wait`).
    void _drop_layout(bool wait = false);
    void _show_document(QTextDocument* document);

    QPointer<update::UpdateCheckThread> _thread;
    std::optional<update::UpdateInfo> _info;
    QString _markdown;
    QFutureWatcher<QTextDocument*>* _layout = nullptr;
};
