#pragma once
// The freight rule: first weight and its fee, the additional weight unit and its fee, and the
// goods amount from which shipping is free. Loaded from and saved to the settings file through
// ConfigManager; the contract page proposes its freight from this rule. A stored figure outside a
// box's range is shown and kept as it is while untouched.

#include <QDialog>
#include <QList>

#include "settings/fields_as_read.h"

class ConfigManager;
class QDoubleSpinBox;
namespace amount_limit {
class FigureLimit;
}

class FreightTemplateDialog : public QDialog {
    Q_OBJECT
public:
    explicit FreightTemplateDialog(ConfigManager& config_manager, QWidget* parent = nullptr);

    void setup_ui();
    void load_settings();
    // "保存": stores the five values; accepts on success, stays open on failure. A figure left as
    // shown that another program stored anew meanwhile keeps that program's figure.
    void save_settings();

    ConfigManager& config_manager;
    QDoubleSpinBox* first_weight = nullptr;
    QDoubleSpinBox* first_fee = nullptr;
    QDoubleSpinBox* additional_weight = nullptr;
    QDoubleSpinBox* additional_fee = nullptr;
    QDoubleSpinBox* free_shipping_threshold = nullptr;

private:
    // The five boxes' limits, in the order above: the stored rule is shown as it is.
    QList<amount_limit::FigureLimit*> _limits;
    // The figures the boxes were filled with, and the settings file's texts they were read from.
    FieldsAsRead _read;
};
