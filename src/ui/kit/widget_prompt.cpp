#include "ui/kit/widget_prompt.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>
#include <QInputDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>

Q_LOGGING_CATEGORY(lcWidgetPrompt, "widget_prompt")

namespace {

QWidget* widget_of(QObject* parent) { return qobject_cast<QWidget*>(parent); }

// Which question the program waits at, for a log read after the fact.
void note_shown(const QString& title) { qCInfo(lcWidgetPrompt).noquote() << "dialog:" << title; }

QMessageBox::Icon box_icon(Prompt::Icon icon)
{
    switch (icon) {
    case Prompt::Icon::Information:
        return QMessageBox::Information;
    case Prompt::Icon::Warning:
        return QMessageBox::Warning;
    case Prompt::Icon::Critical:
        return QMessageBox::Critical;
    case Prompt::Icon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::Information;
}

// Title, icon and texts, all shown as plain text: names typed by the user may hold markup
// characters and must appear exactly as typed.
void prepare_box(QMessageBox& box, Prompt::Icon icon, const QString& title, const QString& text,
                 const QString& informative)
{
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    if (!informative.isEmpty()) {
        box.setInformativeText(informative);
        // The box has no format setting for its second text; its label is named by Qt.
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    box.setIcon(box_icon(icon));
    note_shown(title);
}

// A progress box that stays up until its work is done. Esc, the window's close button and the
// cancel button only note the wish to stop (a box without a cancel button ignores them): a box
// that hid itself would hand the windows behind it back to the user while the work still runs,
// and the page waiting for it would take a second click.
class StayingProgressDialog : public QProgressDialog {
public:
    StayingProgressDialog(const QString& label, int maximum, QWidget* parent, bool cancellable)
        : QProgressDialog(label, QString(), 0, maximum, parent), cancellable_(cancellable)
    {
        // The dialog's own answer to cancel hides it: the wish is noted here instead. Qt makes
        // that connection by name, so it is undone by name.
        disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
        connect(this, &QProgressDialog::canceled, this, [this] { note_cancel(); });
    }
    bool cancel_asked() const { return asked_; }
    void set_text(const QString& text)
    {
        if (!asked_)
            setLabelText(text);
    }
    void reject() override { note_cancel(); }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        note_cancel();
        event->ignore();
    }

private:
    void note_cancel()
    {
        if (!cancellable_ || asked_)
            return;
        asked_ = true;
        setLabelText(QStringLiteral("正在取消，请稍候…"));
        for (QPushButton* b : findChildren<QPushButton*>())
            b->setEnabled(false);
    }
    bool cancellable_;
    bool asked_ = false;
};

class WidgetProgress : public Prompt::Progress {
public:
    WidgetProgress(QWidget* parent, const QString& title, const QString& label, int maximum,
                   bool cancellable)
        : dialog_(new StayingProgressDialog(label, maximum, parent, cancellable))
    {
        dialog_->setWindowTitle(title);
        dialog_->setWindowModality(Qt::ApplicationModal);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setMinimumDuration(0);
        if (cancellable)
            dialog_->setCancelButtonText(QStringLiteral("取消"));
        else
            dialog_->setCancelButton(nullptr);
        dialog_->setValue(0);
        dialog_->show();
    }
    ~WidgetProgress() override
    {
        if (dialog_) {
            dialog_->hide();
            delete dialog_.data();
        }
    }
    void set_value(int value) override
    {
        if (dialog_)
            dialog_->setValue(value);
    }
    void set_maximum(int maximum) override
    {
        if (dialog_)
            dialog_->setMaximum(maximum);
    }
    void set_label(const QString& text) override
    {
        if (dialog_)
            dialog_->set_text(text);
    }
    bool was_cancelled() const override { return dialog_ && (dialog_->cancel_asked() || dialog_->wasCanceled()); }

private:
    // Guarded: the parent window may be closed (and the dialog with it) while work goes on.
    QPointer<StayingProgressDialog> dialog_;
};

// Qt's own file dialog, opened at a size its columns fit in: the name column takes the room
// the size, type and date columns leave after showing their contents whole (a date cut to
// "2026/1… 10:42" could not be widened back into view).
void prepare_file_dialog(QFileDialog& dialog, const QString& title)
{
    dialog.setWindowTitle(title);
    note_shown(title);
    const QScreen* screen = dialog.parentWidget() ? dialog.parentWidget()->screen() : dialog.screen();
    QSize size = dialog.sizeHint().expandedTo(QSize(900, 560));
    if (screen)
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    dialog.resize(size);
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        details->setTextElideMode(Qt::ElideRight);
    }
}

QStringList run_open_dialog(QWidget* parent, const QString& title, const QString& dir, const QString& filter,
                            QFileDialog::FileMode mode)
{
    QFileDialog dialog(parent, title, dir, filter);
    dialog.setFileMode(mode);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    prepare_file_dialog(dialog, title);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

}  // namespace

void WidgetPrompt::message(QObject* parent, Icon icon, const QString& title, const QString& text)
{
    message_with_detail(parent, icon, title, text, QString());
}

void WidgetPrompt::message_with_detail(QObject* parent, Icon icon, const QString& title,
                                       const QString& text, const QString& informative)
{
    QMessageBox box(widget_of(parent));
    prepare_box(box, icon, title, text, informative);
    box.setStandardButtons(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

bool WidgetPrompt::confirm(QObject* parent, Icon icon, const QString& title, const QString& text,
                           const QString& yes_text, const QString& no_text, bool default_yes)
{
    return confirm_with_detail(parent, icon, title, text, QString(), yes_text, no_text, default_yes);
}

bool WidgetPrompt::confirm_with_detail(QObject* parent, Icon icon, const QString& title,
                                       const QString& text, const QString& informative,
                                       const QString& yes_text, const QString& no_text, bool default_yes)
{
    QMessageBox box(widget_of(parent));
    prepare_box(box, icon, title, text, informative);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(yes_text);
    box.button(QMessageBox::No)->setText(no_text);
    box.setDefaultButton(default_yes ? QMessageBox::Yes : QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

int WidgetPrompt::choose(QObject* parent, Icon icon, const QString& title, const QString& text,
                         const QStringList& buttons, int default_index, int escape_index)
{
    QMessageBox box(widget_of(parent));
    prepare_box(box, icon, title, text, QString());
    QList<QPushButton*> added;
    for (const QString& label : buttons)
        added.append(box.addButton(label, QMessageBox::ActionRole));
    if (default_index >= 0 && default_index < added.size())
        box.setDefaultButton(added[default_index]);
    if (escape_index >= 0 && escape_index < added.size())
        box.setEscapeButton(added[escape_index]);
    box.exec();
    const qsizetype chosen = added.indexOf(qobject_cast<QPushButton*>(box.clickedButton()));
    return chosen >= 0 ? static_cast<int>(chosen) : escape_index;
}

QString WidgetPrompt::open_file(QObject* parent, const QString& title, const QString& dir,
                                const QString& filter)
{
    const QStringList files = run_open_dialog(widget_of(parent), title, dir, filter, QFileDialog::ExistingFile);
    return files.isEmpty() ? QString() : files.first();
}

QStringList WidgetPrompt::open_files(QObject* parent, const QString& title, const QString& dir,
                                     const QString& filter)
{
    return run_open_dialog(widget_of(parent), title, dir, filter, QFileDialog::ExistingFiles);
}

QString WidgetPrompt::save_file(QObject* parent, const QString& title, const QString& path,
                                const QString& filter)
{
    // The first ending of the filter is added inside the dialog to a name typed without one, so
    // the dialog's own "replace?" question is asked of the file that will be written. A name
    // typed with another ending ("月报.v2") gets the filter's ending after the dialog, and is
    // asked about here when that file exists.
    const QStringList endings = filter_endings(filter);
    QString start = path;
    for (;;) {
        // The start path may name a file in its folder: the dialog opens there with it chosen.
        QFileDialog dialog(widget_of(parent), title, start, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!endings.isEmpty())
            dialog.setDefaultSuffix(endings.first());
        prepare_file_dialog(dialog, title);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        const QString typed = dialog.selectedFiles().first();
        const QString chosen = with_filter_ending(typed, filter);
        if (chosen == typed || !QFileInfo::exists(chosen))
            return chosen;
        if (confirm_with_detail(parent, Icon::Warning, title,
                                QStringLiteral("「%1」已经存在，要替换它吗？").arg(QFileInfo(chosen).fileName()),
                                QStringLiteral("替换后原来的文件就没有了。"), QStringLiteral("替换"),
                                QStringLiteral("重新选择"), false))
            return chosen;
        start = chosen;
    }
}

std::optional<QColor> WidgetPrompt::pick_color(QObject* parent, const QString& title, const QColor& initial)
{
    const QColor chosen = QColorDialog::getColor(initial, widget_of(parent), title);
    if (!chosen.isValid())
        return std::nullopt;
    return chosen;
}

QString WidgetPrompt::pick_folder(QObject* parent, const QString& title, const QString& dir)
{
    QFileDialog dialog(widget_of(parent), title, dir);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    prepare_file_dialog(dialog, title);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

std::optional<QString> WidgetPrompt::choose_item(QObject* parent, const QString& title,
                                                 const QString& label, const QStringList& items,
                                                 int current)
{
    QInputDialog dialog(widget_of(parent));
    dialog.setWindowTitle(title);
    note_shown(title);
    dialog.setLabelText(label);
    dialog.setComboBoxItems(items);
    dialog.setComboBoxEditable(false);
    if (current >= 0 && current < items.size())
        dialog.setTextValue(items[current]);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    if (dialog.exec() != QDialog::Accepted || dialog.textValue().isEmpty())
        return std::nullopt;
    return dialog.textValue();
}

std::optional<QString> WidgetPrompt::input_text(QObject* parent, const QString& title,
                                                const QString& label, const QString& text)
{
    QInputDialog dialog(widget_of(parent));
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextValue(text);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::unique_ptr<Prompt::Progress> WidgetPrompt::progress(QObject* parent, const QString& title,
                                                         const QString& label, int maximum,
                                                         bool cancellable)
{
    return std::make_unique<WidgetProgress>(widget_of(parent), title, label, maximum, cancellable);
}

void install_widget_prompt()
{
    static WidgetPrompt instance;
    set_prompt(&instance);
}
