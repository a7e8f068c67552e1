#pragma once
// The first-use guide: the three first steps (company, products, first bill) with their state,
// a button beside each step not done yet, and a box that switches the guide off for good. It
// navigates nowhere itself: a step's button records its action key in `chosen` and closes the
// guide; the main window then goes to the page where that step is done.
//
//   OnboardingDialog guide(this);
//   guide.exec();
//   run_onboarding_action(guide.chosen);
//
// The steps are read once, when the guide is built. "开始使用" and Enter (wherever the focus is)
// accept; Esc and the close box reject, and then nothing is stored even with the box ticked.
#include <QDialog>
#include <QString>

#include "services/shop/onboarding.h"

class QCheckBox;
class QPushButton;

class OnboardingDialog : public QDialog {
    Q_OBJECT
public:
    explicit OnboardingDialog(QWidget* parent = nullptr);

    // Stores the dismissal first when the box is ticked.
    void accept() override;

    QString chosen;
    QCheckBox* dont_show = nullptr;
    QPushButton* start_button = nullptr;

    void _choose(const QString& action);
    void _open_manual();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _build_ui();
    QWidget* _build_step(int index, const onboarding::Step& step);
    QLayout* _build_button_row();
};
