#pragma once
// "备份和恢复": where snapshots go, whether one is taken before each data save, how many the
// folder keeps and what they hold; how many there are and how much room they take; a snapshot
// at once, a restore, and the backup folder in the file manager.
//
//   BackupSettingsDialog(config, get_shared_manager(), this, [this] { reload_after_restore(); }).exec();
//
// The form is stored only by "保存" (Accepted). The actions work on the folder of the form as it
// stands, saved or not. Snapshots and restores run on a worker thread behind a progress box, and
// the usage line is counted on one too, so the window never stops painting.

#include <QDialog>
#include <QList>
#include <QString>
#include <functional>

#include "settings/fields_as_read.h"

class ConfigManager;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QThread;
class SQLiteManager;

class BackupSettingsDialog : public QDialog {
    Q_OBJECT
public:
    BackupSettingsDialog(ConfigManager& config_manager, SQLiteManager& manager, QWidget* parent = nullptr,
                         std::function<void()> on_restore = {});
    ~BackupSettingsDialog() override;

    ConfigManager& config_manager;
    SQLiteManager& manager;
    std::function<void()> on_restore;

    QLineEdit* dir_edit = nullptr;
    QLabel* default_dir_tip = nullptr;
    QCheckBox* enable_check = nullptr;
    QSpinBox* keep_spin = nullptr;
    QCheckBox* output_check = nullptr;
    QCheckBox* images_check = nullptr;
    QLabel* usage_label = nullptr;

    void load_settings();
    // Counts the snapshots of the form's folder and their disk space on a worker thread; the
    // line says so meanwhile, and usage_refreshed() follows once it shows the figures.
    void refresh_usage();
    // The folder of the form: the field without surrounding blanks, else the default folder.
    QString current_dir() const;
    // The default folder, worked out once when the dialog opened (working it out may create it).
    QString default_dir() const { return default_dir_; }
    // True while a usage count runs.
    bool usage_pending() const { return !usage_threads_.isEmpty(); }

public slots:
    void browse_dir();
    void reset_dir();
    void save_settings();
    void backup_now();
    void restore_now();
    void open_backup_folder();
    // Ignored while a snapshot is being written: it finishes first.
    void reject() override;

signals:
    void usage_refreshed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setup_ui();
    QGroupBox* _build_location_group();
    QGroupBox* _build_option_group();
    void _build_button_bar();
    void _set_busy(bool busy);
    // Makes `folder` (with its parents); on failure tells the user under `title` and returns false.
    bool _make_folder(const QString& folder, const QString& title);

    QString default_dir_;
    // The settings the form was filled with, and the settings file's texts they were read from.
    FieldsAsRead read_;
    bool busy_ = false;
    QList<QPushButton*> action_buttons_;
    QList<QThread*> usage_threads_;
    int usage_generation_ = 0;
};
