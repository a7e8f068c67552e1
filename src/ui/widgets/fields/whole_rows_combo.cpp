/*
 * Runs the house_style row fitting just before QComboBox opens its list.
 */
#include "ui/widgets/fields/whole_rows_combo.h"

#include "ui/theme/house_style.h"

WholeRowsComboBox::WholeRowsComboBox(QWidget* parent) : QComboBox(parent) {}

void WholeRowsComboBox::showPopup()
{
    house_style::fit_popup_rows(this);
    QComboBox::showPopup();
}
