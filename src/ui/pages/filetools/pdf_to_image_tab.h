#pragma once
// Stands in for the page until its own work lands (see placeholder_page.h): the operations and
// signals the main window uses, doing nothing yet.
#include <QThread>

#include "ui/shell/page_keys.h"
#include "ui/shell/placeholder_page.h"

class PdfToImageTab : public PlaceholderPage {
    Q_OBJECT
public:
    explicit PdfToImageTab(QWidget* parent = nullptr) : PlaceholderPage(PageKey::PDF_IMAGE, parent) {}

public:
    // The PDF to images worker; none before the first run.
    QThread* pdf_image_thread() const { return nullptr; }
};
