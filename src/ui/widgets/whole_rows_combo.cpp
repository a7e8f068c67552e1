#include "ui/widgets/whole_rows_combo.h"

#include <QAbstractItemView>

#include <algorithm>

WholeRowsComboBox::WholeRowsComboBox(QWidget* parent) : QComboBox(parent) {}

void WholeRowsComboBox::showPopup()
{
    // The list is held to the height of its first rows: the popup around it grows to hold it.
    if (QAbstractItemView* list = view()) {
        const int rows = std::min(count(), maxVisibleItems());
        int need = 0;
        for (int row = 0; row < rows; ++row)
            need += list->sizeHintForRow(row);
        list->setMinimumHeight(need + 2 * list->frameWidth());
    }
    QComboBox::showPopup();
}
