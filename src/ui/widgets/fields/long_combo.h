#pragma once
// A drop-down of many entries (thousands of customers, hundreds of suppliers). A plain box lays
// out every entry of its list, measures every entry for its width and takes its entries one by
// one: filling it, showing it and restyling it (a theme switch) then hold the window. This one
// gives all its rows one height, sizes itself by a number of characters and takes its entries in
// one go.
//
//   make_long_combo(customer_combo);
//   fill_long_combo(customer_combo, entries);   // (text, data) pairs, in order
#include <QList>
#include <QString>
#include <QVariant>
#include <utility>

class QComboBox;

// Sets `box` up as above; `width_chars`: the width it asks for, in average characters.
void make_long_combo(QComboBox* box, int width_chars = 20);
// Replaces the entries of `box` (set up with make_long_combo or not) by `entries`, each a text
// and its data (Qt::UserRole), in one insertion; the current entry becomes the first (none for
// no entries). Emits no signal of the box's own.
void fill_long_combo(QComboBox* box, const QList<std::pair<QString, QVariant>>& entries);
