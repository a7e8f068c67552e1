/*
 * Draws the start-up card by hand over a transparent pixmap and moves a progress bar by timer. The
 * constructor finds the icon, creates the bar and label as child widgets, and starts the timer;
 * each tick then updates both children. drawContents paints what lies behind them, from the card
 * up to the text, and takes the icon's place from icon_rect. The ticks need a running event loop,
 * so the bar stands still while the GUI thread is busy.
 */
#include "ui/shell/splash_screen.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QProgressBar>
#include <QRadialGradient>
#include <QTimer>

#include "base/guard.h"
#include "base/version.h"
#include "platform/runtime_paths.h"
#include "ui/theme/font_manager.h"

namespace {
const QColor BRAND(0x4D, 0x73, 0xCC);
const QString FALLBACK_FAMILY = QStringLiteral("Microsoft YaHei");

QColor white(int alpha) { return QColor(255, 255, 255, alpha); }

// The pixmap gives the splash window its size. Its transparent fill lets the area outside the
// card's rounded corners stay clear; an opaque one would show a square behind them.
QPixmap transparent_card()
{
    QPixmap pix(SplashScreen::CARD_WIDTH, SplashScreen::CARD_HEIGHT);
    pix.fill(Qt::transparent);
    return pix;
}
}  // namespace

// An empty name and a raised error both end in the fallback family, so a font problem cannot stop
// the splash screen from being built or painted.
QString ui_font_family()
{
    try {
        const QString family = font_manager::family_name();
        return family.isEmpty() ? FALLBACK_FAMILY : family;
    } catch (...) {
        return FALLBACK_FAMILY;
    }
}

// Gives "resources/<relative_path>" under the resource base folder, or under the working directory
// if finding the base raises. Existence is not checked here; the constructor does that for each
// icon.
QString SplashScreen::resource_path(const QString& relative_path)
{
    try {
        return QDir(QDir(get_resource_base_dir()).filePath(QStringLiteral("resources"))).filePath(relative_path);
    } catch (...) {
        return QDir(QStringLiteral("resources")).filePath(relative_path);
    }
}

// Upper bounds are exclusive: 19 still gives the first text, 20 the second, and 80 or more the
// last.
QString SplashScreen::loading_text(int progress)
{
    if (progress < 20)
        return QStringLiteral("正在初始化系统...");
    if (progress < 40)
        return QStringLiteral("正在加载资源文件...");
    if (progress < 60)
        return QStringLiteral("正在准备数据...");
    if (progress < 80)
        return QStringLiteral("正在配置界面...");
    return QStringLiteral("即将完成...");
}

SplashScreen::SplashScreen() : QSplashScreen(transparent_card())
{
    setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);

    // The order is the preference. A file that is absent or cannot be decoded passes the turn to
    // the next; if none loads, app_icon stays null and the card is painted without its badge.
    for (const QString& name : {QStringLiteral("icon_512.png"), QStringLiteral("icon.png"), QStringLiteral("icon.ico")}) {
        const QString path = resource_path(name);
        if (!QFileInfo::exists(path))
            continue;
        QPixmap pix;
        if (!QPixmapCache::find(path, &pix))
            pix.load(path);
        if (!pix.isNull()) {
            app_icon = pix;
            break;
        }
    }

    progress_bar = new QProgressBar(this);
    // Fixed coordinates: 100 px from the left and 500 wide is centred only on a card 700 px wide,
    // so a new card width means changing the bar and the label together.
    progress_bar->setGeometry(100, 320, 500, 8);
    // An 8 px bar has no room for a percentage; drawn over it the number is only a smudge.
    progress_bar->setTextVisible(false);
    progress_bar->setStyleSheet(QStringLiteral(
        "QProgressBar { border: none; border-radius: 4px; background-color: rgba(255, 255, 255, 90); "
        "text-align: center; }"
        "QProgressBar::chunk { background-color: rgba(255, 255, 255, 235); border-radius: 4px; }"));

    loading_label = new QLabel(QStringLiteral("正在加载..."), this);
    loading_label->setGeometry(100, 290, 500, 20);
    loading_label->setAlignment(Qt::AlignCenter);
    loading_label->setStyleSheet(QStringLiteral("QLabel { color: rgba(255, 255, 255, 200); font-size: 12px; "
                                                "font-weight: normal; font-family: \"%1\"; }")
                                     .arg(ui_font_family()));

    progress = 0;
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { guarded("SplashScreen::update_progress", [this] { update_progress(); }); });
    timer->start(TICK_MS);
}

// Progress counts ticks, not finished work. Once it reaches PROGRESS_CAP it stays there, while
// further ticks just set the same value and text again.
void SplashScreen::update_progress()
{
    if (progress < PROGRESS_CAP)
        ++progress;
    progress_bar->setValue(progress);
    loading_label->setText(loading_text(progress));
}

QRect SplashScreen::icon_rect() const
{
    if (app_icon.isNull())
        return {};
    // The longer side becomes ICON_MAX, and smaller pictures are enlarged too: one twice as wide
    // as high ends ICON_MAX wide and half that high. The shares of BADGE_SIZE left over then
    // centre it in the badge.
    const QSize scaled = app_icon.size().scaled(ICON_MAX, ICON_MAX, Qt::KeepAspectRatio);
    const int x = (width() - BADGE_SIZE) / 2;
    return QRect(x + (BADGE_SIZE - scaled.width()) / 2, BADGE_TOP + (BADGE_SIZE - scaled.height()) / 2,
                 scaled.width(), scaled.height());
}

void SplashScreen::drawContents(QPainter* painter)
{
    painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const int w = width();
    const int h = height();

    QPainterPath card;
    card.addRoundedRect(QRectF(0, 0, w, h), 15, 15);
    painter->fillPath(card, BRAND);

    draw_decorative_circles(painter);

    if (!app_icon.isNull()) {
        const int x = (w - BADGE_SIZE) / 2;
        QPainterPath badge;
        badge.addRoundedRect(QRectF(x, BADGE_TOP, BADGE_SIZE, BADGE_SIZE), 24, 24);
        painter->setPen(Qt::NoPen);
        painter->fillPath(badge, white(225));
        const QRect target = icon_rect();
        // Scaled once: the card repaints behind its label and bar at every tick.
        if (scaled_icon_.size() != target.size())
            scaled_icon_ = app_icon.scaled(target.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter->drawPixmap(target.topLeft(), scaled_icon_);
    }

    QFont font(ui_font_family());
    font.setPointSize(30);
    font.setBold(true);
    painter->setFont(font);
    // The steps before left the painter with no pen, and Qt draws no text without one.
    painter->setPen(white(255));
    painter->drawText(QRect(0, 140, w, 48), Qt::AlignCenter, QString::fromUtf8(APP_NAME));

    font.setPointSize(15);
    font.setBold(false);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    painter->setFont(font);
    painter->setPen(white(200));
    painter->drawText(QRect(0, 192, w, 28), Qt::AlignCenter, QString::fromUtf8(APP_NAME_EN));

    // The same font object is reused, so the 3 px spacing of the line above would otherwise carry
    // over to the version and the slogan.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    font.setPointSize(11);
    painter->setFont(font);
    painter->setPen(white(170));
    painter->drawText(QRect(0, 220, w, 26), Qt::AlignCenter, QStringLiteral("Version ") + get_version());

    painter->setFont(font);
    painter->setPen(white(205));
    painter->drawText(QRect(0, 246, w, 26), Qt::AlignCenter, SLOGAN);
}

void SplashScreen::draw_decorative_circles(QPainter* painter)
{
    painter->setPen(Qt::NoPen);
    const QPointF top_left(50, 50);
    // The gradient's radius equals the circle's, so the white fades to nothing exactly at the rim
    // and no edge shows. With its centre 50 px in and a radius of 110, the glow runs 60 px past
    // the window, which cuts it off.
    QRadialGradient glow1(top_left, 110);
    glow1.setColorAt(0, white(26));
    glow1.setColorAt(1, white(0));
    painter->setBrush(glow1);
    painter->drawEllipse(top_left, 110, 110);

    const QPointF bottom_right(width() - 60, height() - 60);
    QRadialGradient glow2(bottom_right, 90);
    glow2.setColorAt(0, white(20));
    glow2.setColorAt(1, white(0));
    painter->setBrush(glow2);
    painter->drawEllipse(bottom_right, 90, 90);

    // The small dots are flat and sit at fixed points; unlike the lower glow, they do not follow
    // the card's size.
    painter->setBrush(white(14));
    painter->drawEllipse(QPointF(150, 30), 8, 8);
    painter->drawEllipse(QPointF(560, 60), 12, 12);
    painter->drawEllipse(QPointF(640, 210), 7, 7);
    painter->drawEllipse(QPointF(60, 300), 10, 10);
}
