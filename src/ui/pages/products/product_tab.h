#pragma once
// Stands in for the page until its own work lands (see placeholder_page.h): the operations and
// signals the main window uses, doing nothing yet.
#include <QPointer>
#include <QThread>

#include "ui/confirm.h"
#include "ui/shell/page_keys.h"
#include "ui/shell/placeholder_page.h"
#include "ui/shell/shell_services.h"

class ProductTab : public PlaceholderPage {
    Q_OBJECT
public:
    explicit ProductTab(QWidget* parent = nullptr) : PlaceholderPage(PageKey::PRODUCT, parent) {}

signals:
    // After products were added, edited, deleted or imported.
    void product_updated();
    void single_change_made();

public:
    void load_products() {}
    void import_products() {}
    // Until the product form lands, other pages asking for it are told so.
    void add_product() { show_message(window(), NOT_AVAILABLE_TITLE, NOT_AVAILABLE_TEXT); }
    void edit_product(const QString&) { show_message(window(), NOT_AVAILABLE_TITLE, NOT_AVAILABLE_TEXT); }
    // Placeholder pictures and the code-lock button follow the theme.
    void apply_theme(const QString&) {}
    QPointer<QThread> _search_thread;
};
