#pragma once
// Stands in for the page until its own work lands (see placeholder_page.h): the operations and
// signals the main window uses, doing nothing yet.
#include <QThread>

#include "ui/shell/page_keys.h"
#include "ui/shell/placeholder_page.h"

class OptionTab : public PlaceholderPage {
    Q_OBJECT
public:
    explicit OptionTab(QWidget* parent = nullptr) : PlaceholderPage(PageKey::WORD_PDF, parent) {}

public:
    // The Word/Excel to PDF worker; none before the first conversion.
    QThread* conversion_thread() const { return nullptr; }
};
