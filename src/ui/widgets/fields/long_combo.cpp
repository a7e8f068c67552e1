/*
 * Sets up and fills drop-downs that hold many entries: one function settles width and row height,
 * the other replaces the whole list at once where the model allows it.
 */
#include "ui/widgets/fields/long_combo.h"

#include <QComboBox>
#include <QListView>
#include <QSignalBlocker>
#include <QStandardItemModel>

void make_long_combo(QComboBox* box, int width_chars)
{
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(width_chars);
    if (auto* list = qobject_cast<QListView*>(box->view()))
        list->setUniformItemSizes(true);
}

void fill_long_combo(QComboBox* box, const QList<std::pair<QString, QVariant>>& entries)
{
    // This silences the box only; its model still tells the box and the list about the new rows.
    const QSignalBlocker block(box);
    box->clear();
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    if (!model) {
        for (const auto& [text, data] : entries)
            box->addItem(text, data);
        return;
    }
    QList<QStandardItem*> items;
    items.reserve(entries.size());
    for (const auto& [text, data] : entries) {
        auto* item = new QStandardItem(text);
        item->setData(data, Qt::UserRole);
        items.append(item);
    }
    if (!items.isEmpty()) {
        // One appendRows call announces the whole batch as a single insertion, and the model then
        // owns the items.
        model->invisibleRootItem()->appendRows(items);
        box->setCurrentIndex(0);
    }
}
