#pragma once
// The freight rule: first weight and its fee, the additional weight unit and its fee, and the
// goods amount from which shipping is free. Loaded from and saved to the settings file through
// ConfigManager; the contract page proposes its freight from this rule.

#include <QDialog>

class ConfigManager;
class QDoubleSpinBox;

class FreightTemplateDialog : public QDialog {
    Q_OBJECT
public:
    explicit FreightTemplateDialog(ConfigManager& config_manager, QWidget* parent = nullptr);

    void setup_ui();
    void load_settings();
    // "保存": stores the five values; accepts on success, stays open on failure.
    void save_settings();

    ConfigManager& config_manager;
    QDoubleSpinBox* first_weight = nullptr;
    QDoubleSpinBox* first_fee = nullptr;
    QDoubleSpinBox* additional_weight = nullptr;
    QDoubleSpinBox* additional_fee = nullptr;
    QDoubleSpinBox* free_shipping_threshold = nullptr;
};
