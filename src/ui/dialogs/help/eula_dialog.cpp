/*
 * Asks the user to agree to the current agreement and remembers the answer. prompt_if_needed lets
 * an already recorded user through and otherwise runs EulaDialog, where ticking the box enables
 * the accept button and that button stores the record, sets accepted_ and closes. Only the stored
 * version decides whether to ask again; the time is written but not read here. Opened without
 * require_accept, the same dialog is a plain reader, and its check box and button pointers stay
 * null.
 */
#include "ui/dialogs/help/eula_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "base/clock.h"
#include "base/guard.h"
#include "settings/app_settings.h"
#include "ui/dialogs/help/eula_text.h"
#include "ui/theme/styles.h"

// The versions are compared as text for equality, not by order: with "1.17" current, a stored
// "1.16" or "1.18" both lead to a new question, as does the empty default when nothing is stored.
bool has_accepted()
{
    try {
        const auto s = app_settings();
        return s->value(QLatin1String(EULA_KEY_VERSION), QString()).toString() == QLatin1String(EULA_VERSION);
    } catch (...) {
        return false;
    }
}

// A failure here does not block the current run, since prompt_if_needed relies on the dialog's own
// flag; without a stored version the question returns at the next start.
void mark_accepted()
{
    try {
        auto s = app_settings();
        s->setValue(QLatin1String(EULA_KEY_VERSION), QString::fromLatin1(EULA_VERSION));
        s->setValue(QLatin1String(EULA_KEY_ACCEPTED_AT), clock_now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
        // Released here: the values reach the store before the caller goes on.
    } catch (...) {
    }
}

bool prompt_if_needed(QWidget* parent)
{
    if (has_accepted())
        return true;
    EulaDialog dialog(parent, true);
    // The result code is not used; leaving with Escape or the window's close button keeps the flag
    // false, just like declining.
    dialog.exec();
    return dialog.was_accepted();
}

EulaDialog::EulaDialog(QWidget* parent, bool require_accept) : QDialog(parent), _require_accept(require_accept)
{
    setWindowTitle(QStringLiteral("用户协议 - ") + eula_title());
    setMinimumSize(720, 560);
    setModal(true);
    _build_ui();
}

void EulaDialog::_build_ui()
{
    // Made without a parent: setLayout at the end installs it and makes the dialog the parent of
    // the widgets added to it and to the button row.
    auto* layout = new QVBoxLayout;
    layout->setSpacing(12);
    layout->setContentsMargins(20, 18, 20, 16);

    auto* heading = new QLabel(eula_title());
    heading->setProperty("type", "heading");
    layout->addWidget(heading);

    auto* hint = new QLabel(_require_accept
                                ? QStringLiteral("首次使用前请阅读并同意以下条款。软件全部数据保存在本机，不上传任何业务数据。")
                                : QStringLiteral("这是当前生效的协议全文，可随时在「帮助 → 用户协议」查看。"));
    hint->setProperty("type", "muted");
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* body = new QTextBrowser;
    // Set as plain text, so characters such as < are shown and not read as markup.
    body->setPlainText(eula_text());
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->setLineWrapMode(QTextEdit::WidgetWidth);
    body->setStyleSheet(QStringLiteral("QTextBrowser { border: 1px solid ") + theme_color(QStringLiteral("border"))
                        + QStringLiteral("; border-radius: 8px; padding: 14px 16px; background: ")
                        + theme_color(QStringLiteral("surface")) + QStringLiteral("; color: ")
                        + theme_color(QStringLiteral("on_surface")) + QStringLiteral("; }"));
    layout->addWidget(body, 1);

    if (_require_accept) {
        checkbox = new QCheckBox(QStringLiteral("我已阅读并同意《用户协议与隐私说明》"));
        // accept_button is still null at this point, so the box must not be ticked from code
        // before the button is created below.
        connect(checkbox, &QCheckBox::toggled, this, [this](bool on) { guarded("EulaDialog::_on_toggled", [&] { _on_toggled(on); }); });
        layout->addWidget(checkbox);
    }

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    if (_require_accept) {
        decline_button = new QPushButton(QStringLiteral("不同意，退出"));
        decline_button->setMinimumHeight(34);
        // Push buttons in a dialog are auto-default, so Enter could press one unasked; with this
        // off on both, the choice has to be deliberate.
        decline_button->setAutoDefault(false);
        connect(decline_button, &QPushButton::clicked, this, &QDialog::reject);
        accept_button = new QPushButton(QStringLiteral("同意并继续"));
        accept_button->setProperty("type", "primary");
        accept_button->setMinimumHeight(34);
        accept_button->setEnabled(false);
        accept_button->setAutoDefault(false);
        connect(accept_button, &QPushButton::clicked, this, [this] { guarded("EulaDialog::_on_accept", [&] { _on_accept(); }); });
        row->addWidget(decline_button);
        row->addWidget(accept_button);
    } else {
        auto* close = new QPushButton(QStringLiteral("关闭"));
        close->setMinimumHeight(34);
        close->setAutoDefault(false);
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
        row->addWidget(close);
    }
    layout->addLayout(row);
    setLayout(layout);
}

void EulaDialog::_on_toggled(bool checked) { accept_button->setEnabled(checked); }

// The flag is set before accept ends the event loop, because prompt_if_needed reads it right after
// exec returns.
void EulaDialog::_on_accept()
{
    mark_accepted();
    accepted_ = true;
    accept();
}

// Recentres the dialog each time it is shown, on the parent's top-level window or else on the
// primary screen's usable area; with neither, the position is left alone.
void EulaDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    QPoint target;
    if (QWidget* p = parentWidget()) {
        target = p->window()->frameGeometry().center();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        target = screen->availableGeometry().center();
    } else {
        return;
    }
    // move() places the outer frame, so the frame rectangle is centred, not the content. For a
    // target of (960, 540), a 720 x 560 frame lands at (601, 261).
    QRect frame = frameGeometry();
    frame.moveCenter(target);
    move(frame.topLeft());
}
