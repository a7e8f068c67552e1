#pragma once
// "系统设置": the interface font (follow the system, or the program's own Source Han Sans), whether
// the output folder opens after a contract or quotation is generated, and the diagnostic logs
// (where, how large, clearing, opening their folder). Each change is stored the moment it is
// made; closing stores nothing. The dialog does not apply a font: it announces the saved choice
// with font_changed and the main window applies it while the dialog stays open.
//
//   SystemSettingsDialog dialog(this);
//   connect(&dialog, &SystemSettingsDialog::font_changed, this, &MainWindow::on_ui_font_changed);
//   dialog.exec();
#include <QDialog>
#include <QList>
#include <QMap>

class QCheckBox;
class QCloseEvent;
class QShowEvent;
class QLabel;
class QPushButton;
class QRadioButton;

class SystemSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SystemSettingsDialog(QWidget* parent = nullptr);

    struct FontRow {
        QRadioButton* radio = nullptr;
        QLabel* hint = nullptr;
        QLabel* status = nullptr;
    };

    QCheckBox* auto_open_check = nullptr;
    QLabel* log_info_label = nullptr;
    QPushButton* clear_log_btn = nullptr;
    QPushButton* open_log_btn = nullptr;
    QLabel* tip_label = nullptr;
    QPushButton* _close_btn = nullptr;

    // Font choice key -> its row, in the order of the font options.
    const QMap<QString, FontRow>& rows() const { return _rows; }
    const QStringList& row_keys() const { return _row_keys; }

signals:
    void font_changed(const QString& key);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setup_ui();
    void _refresh();
    void _on_toggled(const QString& key, bool checked);
    static bool _load_auto_open();
    static void _save_auto_open(bool checked);
    void _refresh_log_info();
    void _clear_logs();
    void _open_log_dir();
    // Grows the window to the height its wrapped texts need at its width (the layout's minimum
    // size counts each of them as one line).
    void _fit_height();

    QMap<QString, FontRow> _rows;
    QStringList _row_keys;
};
