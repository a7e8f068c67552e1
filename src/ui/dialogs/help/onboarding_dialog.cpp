/*
 * Shows the first-use steps as numbered cards and reports which one the user wants to do. The step
 * list becomes one card each, and a card's button passes its action key to _choose, which stores
 * it in chosen and accepts. The start button ends in the same accept() override, the one place
 * where the tick box is evaluated. The caller reads chosen after exec(); it is empty unless a
 * step's button was pressed.
 */
#include "ui/dialogs/help/onboarding_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "base/guard.h"
#include "ui/dialogs/help/manual_dialog.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"

OnboardingDialog::OnboardingDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("三步开出第一张报价单"));
    setModal(true);
    setMinimumWidth(540);
    _build_ui();
}

void OnboardingDialog::_build_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 18, 22, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("三步开出第一张报价单"));
    heading->setProperty("type", QStringLiteral("heading"));
    layout->addWidget(heading);
    auto* lead = new QLabel(QStringLiteral("按顺序做，每步点一下就直接到那个页面。"));
    lead->setProperty("type", QStringLiteral("muted"));
    lead->setWordWrap(true);
    layout->addWidget(lead);
    // Cards follow the order of the list; the number on the badge is the position counted from 1.
    const QList<onboarding::Step> steps = onboarding::steps();
    for (int i = 0; i < steps.size(); ++i)
        layout->addWidget(_build_step(i + 1, steps[i]));
    dont_show = new QCheckBox(QStringLiteral("我已熟悉了操作流程，以后不要再显示"));
    layout->addWidget(dont_show);
    layout->addLayout(_build_button_row());
}

// The done flag decides both the look and the right-hand side: a finished step gets success
// colours and a label, an open one gets primary colours and a button.
QWidget* OnboardingDialog::_build_step(int index, const onboarding::Step& step)
{
    const ThemeColors& c = get_theme_colors(current_theme_name());
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("OnboardingStep"));
    // The rule is tied to the object name because QLabel is itself a QFrame: a plain "QFrame"
    // selector would draw the background and border around each label in the card too.
    card->setStyleSheet(QStringLiteral("QFrame#OnboardingStep { background: ") + c.value(QStringLiteral("surface_alt"))
                        + QStringLiteral("; border: 1px solid ") + c.value(QStringLiteral("border"))
                        + QStringLiteral("; border-radius: 8px; }"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);

    auto* badge = new QLabel(QString::number(index));
    badge->setObjectName(QStringLiteral("OnboardingBadge"));
    // The fixed 26 px side and the 13 px radius below belong together: half the side as radius
    // makes the badge a circle.
    badge->setFixedSize(26, 26);
    badge->setAlignment(Qt::AlignCenter);
    const QString background = c.value(step.done ? QStringLiteral("success_container") : QStringLiteral("primary_container"));
    const QString foreground = c.value(step.done ? QStringLiteral("success") : QStringLiteral("primary"));
    badge->setStyleSheet(QStringLiteral("QLabel { background: ") + background + QStringLiteral("; color: ") + foreground
                         + QStringLiteral("; border-radius: 13px; font-weight: 600; }"));
    row->addWidget(badge);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto* title = new QLabel(step.title);
    title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    texts->addWidget(title);
    auto* hint = new QLabel(step.hint);
    hint->setProperty("type", QStringLiteral("muted"));
    hint->setWordWrap(true);
    texts->addWidget(hint);
    row->addLayout(texts, 1);

    if (step.done) {
        auto* done = new QLabel(QStringLiteral("已完成"));
        done->setStyleSheet(QStringLiteral("color: ") + c.value(QStringLiteral("success")) + QStringLiteral(";"));
        row->addWidget(done, 0, Qt::AlignVCenter);
    } else {
        auto* go = new QPushButton(step.action_text);
        go->setMinimumHeight(30);
        // Never the default button, not even with the focus: Enter always means "开始使用".
        go->setAutoDefault(false);
        go->setCursor(Qt::PointingHandCursor);
        // Copied, and captured by value: step refers to an element of a list local to _build_ui,
        // which no longer exists when the button is clicked.
        const QString action = step.action;
        connect(go, &QPushButton::clicked, this, [this, action] { guarded("OnboardingDialog::_choose", [&] { _choose(action); }); });
        row->addWidget(go, 0, Qt::AlignVCenter);
    }
    return card;
}

QLayout* OnboardingDialog::_build_button_row()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* manual = new QPushButton(make_icon(QStringLiteral("file-text"), 16), QStringLiteral("查看完整说明书"));
    manual->setProperty("type", QStringLiteral("ghost"));
    // Kept from taking over Enter, as with the step buttons.
    manual->setAutoDefault(false);
    connect(manual, &QPushButton::clicked, this, [this] { guarded("OnboardingDialog::_open_manual", [&] { _open_manual(); }); });
    row->addWidget(manual);
    row->addStretch(1);
    start_button = new QPushButton(QStringLiteral("开始使用"));
    start_button->setProperty("type", QStringLiteral("primary"));
    start_button->setMinimumHeight(34);
    start_button->setDefault(true);
    // Goes to this class's accept(), not straight to QDialog's, so a ticked box is honoured here
    // as well.
    connect(start_button, &QPushButton::clicked, this, &OnboardingDialog::accept);
    row->addWidget(start_button);
    return row;
}

// chosen is set before accept() closes the guide, so the caller finds it once exec() returns. A
// ticked box is stored on this way out too.
void OnboardingDialog::_choose(const QString& action)
{
    chosen = action;
    accept();
}

// The argument is a keyword looked up in the chapter titles; if no title contains it, the manual
// opens at its first chapter.
void OnboardingDialog::_open_manual()
{
    // The guide stays open beneath the manual, unchanged.
    ManualDialog(this, QStringLiteral("第一次使用")).exec();
}

// The dismissal is stored before the base call ends the dialog. reject() does not pass through
// here, which is why cancelling stores nothing.
void OnboardingDialog::accept()
{
    if (dont_show->isChecked())
        onboarding::mark_dismissed();
    QDialog::accept();
}

// Centres the guide on the screen that holds the parent's window, not on that window itself. The
// frame includes the title bar, and the available area leaves out space such as a taskbar. A 540 x
// 400 frame on a 1920 x 1040 area at the origin lands at (690, 320). Without a parent, the
// position is left alone.
void OnboardingDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!parent())
        return;
    const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}
