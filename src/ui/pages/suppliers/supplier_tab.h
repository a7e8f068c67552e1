#pragma once
// Stands in for the page until its own work lands (see placeholder_page.h): the operations and
// signals the main window uses, doing nothing yet.
#include <QPointer>
#include <QThread>

#include "ui/shell/page_keys.h"
#include "ui/shell/placeholder_page.h"

class SupplierTab : public PlaceholderPage {
    Q_OBJECT
public:
    explicit SupplierTab(QWidget* parent = nullptr) : PlaceholderPage(PageKey::SUPPLIER, parent) {}

signals:
    void single_change_made();

public:
    QPointer<QThread> _search_thread;
};
