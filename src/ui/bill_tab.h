#pragma once
// Stands in for the page until its own work lands (see placeholder_page.h): the operations and
// signals the main window uses, doing nothing yet.

#include "ui/page_keys.h"
#include "ui/placeholder_page.h"

class BillTab : public PlaceholderPage {
    Q_OBJECT
public:
    explicit BillTab(QWidget* parent = nullptr) : PlaceholderPage(PageKey::BILL, parent) {}

signals:
    void single_change_made();
    void new_product_requested();
    void edit_product_requested(const QString& product_id);

public:
    void load_products() {}
    // Re-reads the product library and the bill history.
    void refresh_data() {}
};
