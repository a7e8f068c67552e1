#pragma once
// The about box: logo, name and version, what the program does, response times measured on a
// large test database (with its size and the machine it ran on), where the data live, and buttons
// to the manual, the open-source notices and back to work.
//
//   AboutDialog(this).exec();
//
// It shows results only: each figure is a fixed measured time; no before/after comparison. The
// manual and notices buttons close the box first and open the next window on its parent.
#include <QDialog>
#include <QList>
#include <QPair>
#include <QPixmap>
#include <QString>

class QTableWidget;

namespace about {

extern const QString INTRO_TEXT;
extern const QString STRESS_SETUP;
extern const QString STRESS_HARDWARE;
extern const QString TABLE_NOTE;
inline constexpr double FEEL_THRESHOLD_MS = 1000.0;
inline const QString FEEL_INSTANT = QStringLiteral("无感秒开");
// (scene, measured milliseconds), in table order.
extern const QList<QPair<QString, double>> STRESS_ROWS;

// A time in seconds: one decimal from 1 s, two below, "不到 0.01 秒" under 10 ms; an exact half of
// the binary value goes to the even digit.
QString format_seconds(double ms);
// "无感秒开" under FEEL_THRESHOLD_MS, else "约 N 秒" (N the nearest whole second, halves to even).
QString format_feel(double ms);
// Every outward text of the dialog as plain lines (37 with the nine rows).
QString body_text();
// The product logo scaled into size x size (the PNGs before the 16 px ICO); null when none loads.
QPixmap find_logo(int size = 96);

// The window the about box opens on and that shows the open-source notices (the main window).
// The box asks only its direct parent; with any other parent the notices button only closes it.
class LicenseHost {
public:
    virtual void show_licenses() = 0;

protected:
    ~LicenseHost() = default;
};

}  // namespace about

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    QTableWidget* stress_table = nullptr;

    void _open_manual();
    void _open_licenses();

private:
    QWidget* _build_header();
    QWidget* _build_scrollable_body();
    QWidget* _build_body(QWidget* parent);
    QTableWidget* _build_stress_table(QWidget* parent);
    QWidget* _build_footer_note();
    QLayout* _build_buttons();
};
