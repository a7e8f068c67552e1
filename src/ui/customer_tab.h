#pragma once
// Stands in for the page until its own work lands (see placeholder_page.h): the operations and
// signals the main window uses, doing nothing yet.
#include <QPointer>
#include <QThread>

#include "ui/page_keys.h"
#include "ui/placeholder_page.h"

class CustomerTab : public PlaceholderPage {
    Q_OBJECT
public:
    explicit CustomerTab(QWidget* parent = nullptr) : PlaceholderPage(PageKey::CUSTOMER, parent) {}

signals:
    // After customers were added, edited, deleted or imported.
    void customer_updated();
    // After each completed add, edit or delete on the page.
    void single_change_made();

public:
    void load_customers() {}
    // Opens the form for a new customer.
    void add_customer() {}
    void import_customers() {}
    // The page's running background search, or none.
    QPointer<QThread> _search_thread;
};
