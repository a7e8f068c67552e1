#pragma once
// A drop-down list whose open list shows its entries whole. The style opens a non-editable
// box's list over the box with scroll arrows at its ends, sized a few pixels short of the
// entries under the program's style sheet: four suppliers showed three and a half. This box
// makes its open list as tall as its entries need (up to maxVisibleItems of them, within the
// screen), also when the list is opened by the program (house_style fits it for a click or key).
//
//   auto* supplier = new WholeRowsComboBox;   // used as any QComboBox
#include <QComboBox>

class WholeRowsComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit WholeRowsComboBox(QWidget* parent = nullptr);
    void showPopup() override;
};
