#pragma once
// The user agreement: the gate before the main window (accept the current version or quit) and
// the read-only view from the settings page. The acceptance is kept in app_settings(), so a
// portable data folder (VNK_HOME) carries its own record and never alters the machine's.

#include <QDialog>

class QCheckBox;
class QPushButton;
class QShowEvent;

inline constexpr const char EULA_KEY_VERSION[] = "eula/version";
inline constexpr const char EULA_KEY_ACCEPTED_AT[] = "eula/accepted_at";

// True exactly when the stored accepted version equals EULA_VERSION; any failure reads as false.
bool has_accepted();
// Records the current version and the local time (ISO, whole seconds). Failures are swallowed.
void mark_accepted();
// True when the program may be used: at once when accepted before, otherwise after the user
// accepted in the dialog. False tells the caller to end the program.
bool prompt_if_needed(QWidget* parent = nullptr);

class EulaDialog : public QDialog {
    Q_OBJECT
public:
    // `require_accept`: the gate (check box, decline and accept buttons); otherwise read-only
    // with one close button.
    explicit EulaDialog(QWidget* parent = nullptr, bool require_accept = true);

    // The dialog's answer to the gate: true only once the accept button ran. Separate from the
    // result code: the read-only close button ends with Accepted and leaves this false.
    bool was_accepted() const { return accepted_; }

    QCheckBox* checkbox = nullptr;
    QPushButton* decline_button = nullptr;
    QPushButton* accept_button = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _build_ui();
    void _on_toggled(bool checked);
    void _on_accept();

    bool accepted_ = false;
    bool _require_accept = true;
};
