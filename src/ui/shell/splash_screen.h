#pragma once
// The brand card shown from the user-agreement gate until the main window is revealed: a 700 x 400
// rounded card in brand blue with soft glows, the program icon on a white badge, the product
// names, the version, a slogan, a loading text and a decorative progress bar. The bar only shows
// that the event loop runs: it moves one step every 45 ms and stops at 95; the real end is
// finish() with the main window.

#include <QPixmap>
#include <QSplashScreen>

class QLabel;
class QProgressBar;
class QTimer;

// The font family of every text on the card: the interface font the user chose, or
// "Microsoft YaHei" when the font manager cannot say.
QString ui_font_family();

class SplashScreen : public QSplashScreen {
    Q_OBJECT
public:
    static constexpr int CARD_WIDTH = 700;
    static constexpr int CARD_HEIGHT = 400;
    static constexpr int TICK_MS = 45;
    static constexpr int PROGRESS_CAP = 95;
    static constexpr int BADGE_SIZE = 112;
    static constexpr int BADGE_TOP = 18;
    static constexpr int ICON_MAX = 96;
    static inline const QString SLOGAN = QStringLiteral("让合同管理更简单、更高效");

    SplashScreen();

    // The path of a file in the program's "resources" folder ("resources/<name>" relative to the
    // working directory when the resource root cannot be told).
    static QString resource_path(const QString& relative_path);
    // The loading text for a progress value.
    static QString loading_text(int progress);
    // Where the icon is drawn: the scaled icon centred in the badge; empty without an icon.
    QRect icon_rect() const;

    // One tick of the decorative progress.
    void update_progress();

    QPixmap app_icon;   // null when no icon file could be loaded
    QProgressBar* progress_bar = nullptr;
    QLabel* loading_label = nullptr;
    int progress = 0;
    QTimer* timer = nullptr;

protected:
    void drawContents(QPainter* painter) override;

private:
    void draw_decorative_circles(QPainter* painter);
    QPixmap scaled_icon_;
};
