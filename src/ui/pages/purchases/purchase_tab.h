#pragma once
// Stands in for the page until its own work lands (see placeholder_page.h): the operations and
// signals the main window uses, doing nothing yet.

#include "ui/shell/page_keys.h"
#include "ui/shell/placeholder_page.h"

class PurchaseTab : public PlaceholderPage {
    Q_OBJECT
public:
    explicit PurchaseTab(QWidget* parent = nullptr) : PlaceholderPage(PageKey::PURCHASE, parent) {}

public:
    void refresh_data() {}
};
