#pragma once
// Stands in for the page until its own work lands (see placeholder_page.h): the operations and
// signals the main window uses, doing nothing yet.
#include <QDir>
#include <QPointer>
#include <QThread>

#include "ui/page_keys.h"
#include "ui/placeholder_page.h"
#include "utils/runtime_paths.h"

class CustomerTab;
class ProductTab;

class ContractTab : public PlaceholderPage {
    Q_OBJECT
signals:
    // After a successful generation: "合同" or "报价单".
    void document_generated(const QString& doc_type_name);

public:
    ContractTab(CustomerTab* customers, ProductTab* products, QWidget* parent = nullptr)
        : PlaceholderPage(PageKey::CONTRACT, parent)
    {
        Q_UNUSED(customers);
        Q_UNUSED(products);
    }
    void update_company_combo() {}
    void refresh_template_options() {}
    void calculate_total() {}
    void update_customer_combo() {}
    void update_product_table() {}
    void clear_contract() {}
    // The folder generated contracts go to (that of the page's document service; not created).
    QString output_folder() const { return QDir(ensure_writable_layout()).filePath(QStringLiteral("output")); }
    // The worker of the most recent generation; none before the first.
    QPointer<QThread> _generate_thread;
};
