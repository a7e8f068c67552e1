#pragma once
// The body of a page whose own work has not landed yet: its title and a short note, so the
// navigation, the status bar and every window action already run against the real page keys.
// Each page class (dashboard_tab.h, customer_tab.h, …) derives from it until that page is
// built; the page's work then replaces the class with the real one, keeping the operations and
// signals the main window uses.

#include <QString>
#include <QWidget>

class QLabel;

class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(const QString& page_key, QWidget* parent = nullptr);
    const QString& page_key() const { return page_key_; }
    // Redraws the page's icon in the current theme.
    void refresh_icons();

private:
    QString page_key_;
    QLabel* icon_ = nullptr;
};
