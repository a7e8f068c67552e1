#pragma once
// Stands in for the page until its own work lands (see placeholder_page.h): the operations and
// signals the main window uses, doing nothing yet.

#include "ui/shell/page_keys.h"
#include "ui/shell/placeholder_page.h"

class DashboardTab : public PlaceholderPage {
    Q_OBJECT
public:
    explicit DashboardTab(QWidget* parent = nullptr) : PlaceholderPage(PageKey::DASHBOARD, parent) {}

signals:
    // A page key: the quick actions and the next-step bar ask to switch pages.
    void switch_tab_requested(const QString& page_key);
    void import_customers_requested();
    void import_products_requested();
    void company_config_requested();

public:
    // Recomputes the metric cards and the recent documents.
    void refresh() {}
    // Accent colours of the metric cards for a theme.
    void apply_card_theme(const QString&) {}
};
