#pragma once
// The print preferences of this machine, edited in one dialog: printer, paper fed to the
// printer, copies, margin, and whether printing skips the system print dialog. "保存" stores all
// five at once (print_settings::save; one left as shown that another program stored anew meanwhile
// keeps that program's value) and confirms with a toast; "恢复默认" only resets the
// widgets; "取消" stores nothing.
//
//   PrintSettingsDialog(this).exec();

#include <QDialog>
#include <QStringList>
#include <QVariantMap>

#include "settings/fields_as_read.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QSpinBox;

// The names of the system's printers in the order the system gives them; empty when there are
// none or the list cannot be read.
QStringList available_printers();

class PrintSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit PrintSettingsDialog(QWidget* parent = nullptr);

    // The five preferences as the widgets show them: printer ("" for the system default),
    // page_size, copies, margin_mm (one decimal), skip_dialog.
    QVariantMap values() const;

    QComboBox* printer_combo = nullptr;
    QLabel* printer_hint = nullptr;
    QComboBox* page_combo = nullptr;
    QSpinBox* copies_spin = nullptr;
    QDoubleSpinBox* margin_spin = nullptr;
    QCheckBox* skip_box = nullptr;

public slots:
    // Stores the values (see above), shows "打印设置已保存：" with the stored ones, and accepts.
    void save();

private:
    void _build_ui();
    QGroupBox* _build_basic_group();
    QGroupBox* _build_quick_group();
    void _load_values();
    void _reset();

    // The preferences as the widgets were filled, and the store's values they were read from.
    FieldsAsRead _read;
};
