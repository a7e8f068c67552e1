#include "ui/kit/form_guard.h"

#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>

#include <optional>

#include "base/prompt.h"

namespace {

const char WATCH_NAME[] = "vnk_form_guard";

// What an input shows, as one text; none for a widget that holds no input (or holds it inside
// another input, as a spin box's or a list's own line edit).
std::optional<QString> value_of(const QWidget* w)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(w)) {
        const QWidget* owner = line->parentWidget();
        if (qobject_cast<const QAbstractSpinBox*>(owner) || qobject_cast<const QComboBox*>(owner))
            return std::nullopt;
        return line->text();
    }
    if (const auto* box = qobject_cast<const QAbstractSpinBox*>(w))
        return box->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(w))
        return combo->currentText();
    // Text areas the user writes into; a read-only one only shows what the form says.
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(w))
        return text->isReadOnly() ? std::nullopt : std::optional<QString>(text->toPlainText());
    if (const auto* text = qobject_cast<const QTextEdit*>(w))
        return text->isReadOnly() ? std::nullopt : std::optional<QString>(text->toPlainText());
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->isCheckable() ? std::optional<QString>(button->isChecked() ? QStringLiteral("1") : QStringLiteral("0"))
                                     : std::nullopt;
    return std::nullopt;
}

// A count or figure typed into a table's cell whose editor is still open is in no input the form
// watches and not yet in the table: it goes into the table first, as leaving the cell would put
// it, so that what the form is asked about is what it shows.
void commit_open_editors(const QDialog* form)
{
    for (QAbstractItemView* view : form->findChildren<QAbstractItemView*>()) {
        // The cell being edited is the view's current one.
        const QModelIndex at = view->currentIndex();
        QWidget* editor = at.isValid() ? view->indexWidget(at) : nullptr;
        QAbstractItemDelegate* delegate = editor ? view->itemDelegateForIndex(at) : nullptr;
        if (!delegate)
            continue;
        emit delegate->commitData(editor);
        emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

QHash<const QWidget*, QString> state_of(const QDialog* form)
{
    QHash<const QWidget*, QString> state;
    for (const QWidget* w : form->findChildren<QWidget*>())
        if (const std::optional<QString> v = value_of(w))
            state.insert(w, *v);
    return state;
}

// Held by the form: its main button and what counts as unchanged, taken when it first shows.
class Watch : public QObject {
public:
    Watch(QDialog* form, QPushButton* main, std::function<bool()> also)
        : QObject(form), form_(form), main_(main), also_(std::move(also))
    {
        setObjectName(QString::fromLatin1(WATCH_NAME));
        form->installEventFilter(this);
    }


    void mark() { unchanged_ = state_of(form_); marked_ = true; }
    bool changed() const
    {
        if (!marked_)
            return false;
        commit_open_editors(form_);
        if (also_ && also_())
            return true;
        const QHash<const QWidget*, QString> now = state_of(form_);
        for (auto it = unchanged_.cbegin(); it != unchanged_.cend(); ++it) {
            const auto there = now.constFind(it.key());
            if (there != now.cend() && *there != it.value())
                return true;
        }
        return false;
    }
    QPushButton* main() const { return main_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != form_)
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::Show && !marked_) {
            mark();
        } else if (event->type() == QEvent::KeyPress) {
            // Esc reaches the form when no input took it (an open list takes its own).
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && changed()) {
                if (form_guard::may_close(form_))
                    form_->reject();
                return true;
            }
        } else if (event->type() == QEvent::Close && form_->isVisible() && changed()) {
            auto* close = static_cast<QCloseEvent*>(event);
            if (form_guard::may_close(form_))
                return false;   // the form's own close handling rejects it
            if (form_->isVisible())
                close->ignore();
            else
                close->accept();   // saved and closed by its main button
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QDialog* form_;
    QPointer<QPushButton> main_;
    std::function<bool()> also_;
    QHash<const QWidget*, QString> unchanged_;
    bool marked_ = false;
};

Watch* watch_of(const QDialog* form)
{
    return form ? form->findChild<Watch*>(QString::fromLatin1(WATCH_NAME), Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace

namespace form_guard {

void watch(QDialog* form, QPushButton* main, QAbstractButton* cancel, std::function<bool()> also)
{
    if (!form)
        return;
    if (!watch_of(form))
        new Watch(form, main, std::move(also));
    if (main)
        main->setDefault(true);
    if (cancel) {
        // The cancel button asks as Esc does.
        QObject::disconnect(cancel, &QAbstractButton::clicked, form, nullptr);
        QObject::connect(cancel, &QAbstractButton::clicked, form, [form] {
            if (may_close(form))
                form->reject();
        });
    }
}

void mark_unchanged(QDialog* form)
{
    if (Watch* w = watch_of(form))
        w->mark();
}

bool changed(const QDialog* form)
{
    const Watch* w = watch_of(form);
    return w && w->changed();
}

bool may_close(QDialog* form)
{
    if (!changed(form))
        return true;
    QPushButton* main = watch_of(form)->main();
    const bool can_save = main && main->isEnabled() && main->isVisible();
    const QString title = form->windowTitle().isEmpty() ? QStringLiteral("还没有保存") : form->windowTitle();
    if (!can_save) {
        // Nothing the form could store yet (a required field is empty): drop it or go on typing.
        const int choice = prompt().choose(form, Prompt::Icon::Question, title,
                                           QStringLiteral("填写的内容还没有保存，关闭后就没有了。"),
                                           {QStringLiteral("不保存"), QStringLiteral("取消")}, 1, 1);
        return choice == 0;
    }
    const int choice = prompt().choose(form, Prompt::Icon::Question, title, QStringLiteral("填写的内容还没有保存，要保存吗？"),
                                       {QStringLiteral("保存"), QStringLiteral("不保存"), QStringLiteral("取消")}, 2, 2);
    if (choice == 0)
        main->click();
    return choice == 1;
}

}  // namespace form_guard
