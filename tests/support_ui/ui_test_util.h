#pragma once
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <memory>

#include "support/expected_warnings.h"
#include "support/loop_turn.h"

class QAbstractButton;
class QAbstractItemView;
class QUrl;
class QAbstractSpinBox;
class QLabel;
class QDateEdit;
class QDateTime;
class QLineEdit;
class QPushButton;
class QWidget;
class PurchaseItemDialog;
class ScriptedPrompt;

namespace vnk_test {

// Makes the program read its resources (icons, fonts) from `root`/resources.
void set_resource_root(const QString& root);
// The resources of the built program (build/bin/resources).
void use_built_resources();
// The per-user settings store (organisation APP_ORG, application APP_ID): an invalid value
// removes the key.
void set_user_setting(const QString& key, const QVariant& value);
QVariant user_setting(const QString& key);
// Writes the saved theme the way the settings page does.
void save_theme(const QString& theme);
// Removes the saved theme.
void clear_saved_theme();

// Runs `act` on the next modal dialog of type D once its exec() shows it (polling for about
// five seconds); call it just before the action that opens the dialog.
template <class D>
void on_dialog(std::function<void(D*)> act)
{
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [act, poll](int left) {
        if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
            act(d);
            return;
        }
        if (left > 0)
            QTimer::singleShot(10, [poll, left] { (*poll)(left - 1); });
    };
    QTimer::singleShot(0, [poll] { (*poll)(500); });
}

// Runs every animation below `root` to its end, as if its time had passed, and deletes what
// asked to be deleted meanwhile.
void finish_animations(QWidget* root);
// The worker threads of the application's pool and the threads below `root` still at work.
int busy_workers(QWidget* root);

// Replaces the text of a spin box by typing `text` into it (ASCII), then leaves the box with Tab.
void retype(QAbstractSpinBox* box, const QString& text);
// The first label or push button below `root` showing exactly `text`; nullptr when there is none.
QLabel* label_with_text(QWidget* root, const QString& text);
QPushButton* button_with_text(QWidget* root, const QString& text);

// The texts of the toasts alive now, oldest first.
QStringList toast_texts();
// Deletes the toasts still up, and what waits to be deleted with them, so that none outlives the
// test function that showed it.
void drop_toasts();
// The end of a page test's function: the scripted prompt was asked nothing it had no answer for;
// it is deleted (`prompt` becomes null and the fallback prompt is back) and the toasts go, even
// when that check fails.
void end_page_test(ScriptedPrompt*& prompt);
// The text of the hint shown over `view`'s rows (an empty list's), empty when none is shown.
QString shown_hint(QAbstractItemView* view);
// Selects whole `rows` of `view` (replacing its selection) and makes the last one current, as
// clicks with Ctrl held in that order do.
void select_rows(QAbstractItemView* view, const QList<int>& rows);

// vnk_test::answering (support/loop_turn.h) for a click on `button`: true when the window's
// event loop turned while the click's handler ran.
bool click_answering(QAbstractButton* button, const std::function<void()>& meanwhile);

// Leaves `page` and enters it again at `when` on the test clock (hidden, the clock set, shown),
// as a user does who comes back to a window left open overnight.
void enter_again_at(QWidget* page, const QDateTime& when);
// An editor's date and number as "yyyy-MM-dd number".
QString dated_number(const QDateEdit* date, const QLineEdit* number);

// A 300 x 300 seal picture (a red ring on transparency) written as "seal.png" into a fresh
// temporary folder; returns its path.
QString write_seal_picture();

// Counts the paints of the widget it watches (installed as its event filter).
struct PaintCount : QObject {
    int n = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        n += e->type() == QEvent::Paint;
        return false;
    }
};

// Renders `widget` (laid out, polished) to an image at its current size.
QImage render(QWidget* widget);
// How many opaque pixels of `image` inside `area` (logical coordinates; empty: all of it) are
// drawn in about `colour` (each channel within `tolerance`).
int pixels_like(const QImage& image, const QColor& colour, const QRect& area = {}, int tolerance = 40);

// The test's data rows of the themes: a column "theme" and one row per theme, named after it.
void theme_rows();
// Saves the rendering of `widget` as "<build>/ui-gallery/<name>.png"; false when it cannot.
bool save_gallery(QWidget* widget, const QString& name);
// The texts of the visible labels (those without word wrap) and buttons below `root` that are
// narrower than their text needs: what a user would see cut off.
QStringList cut_off_texts(QWidget* root);


// Types `text` into `widget` one key event per character, any character (QTest::keyClicks takes
// Latin-1 only).
void type_text(QWidget* widget, const QString& text);
// Empties `edit`, types `typed` into it and picks the entry `choice` of its completion list with
// Return, as a user picks from the list under the field. Fails the test when the list does not
// open or holds no such entry.
void pick_completion(QLineEdit* edit, const QString& typed, const QString& choice);
// Waits until an open line dialog has the names it offers: it opens at once, before a catalogue
// read in flight lands, and says so until then (as a user waits for the list).
void names_in(PurchaseItemDialog* dialog);
// Types a catalogue name into a line dialog the moment it opens and notes what the dialog says
// then and whether "确定" can be pressed; waits until the name is linked to its product, runs
// `before_save` and saves.
struct FirstLook {
    QString hint;
    bool can_save = true;
};
FirstLook type_linked_name(PurchaseItemDialog* dialog, const QString& name,
                           const std::function<void()>& before_save = {});
// Empties the line edit and pastes `text` into it through the clipboard and the paste keys, as a
// user pastes what a chat or a spreadsheet holds (tabs, line breaks and invisible characters
// included; typing cannot enter those).
void paste_text(QLineEdit* edit, const QString& text);

// While alive, print_pdf hands each job to the print server only once let_through() was called:
// a slow print server, which shows whether the window answers while a job is sent.
class SlowPrintServer {
public:
    SlowPrintServer();
    ~SlowPrintServer();
    SlowPrintServer(const SlowPrintServer&) = delete;
    SlowPrintServer& operator=(const SlowPrintServer&) = delete;
    void let_through();
    // Whether the last job was handed over from a thread other than the window's.
    bool sent_off_the_window_thread() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// While alive, records the local paths the program asks the desktop to open (a file manager on a
// folder, a viewer on a file) instead of opening them.
class OpenedPaths : public QObject {
    Q_OBJECT
public:
    OpenedPaths();
    ~OpenedPaths() override;
    QStringList paths;
public slots:
    void open(const QUrl& url);
};

// Collects the warnings Qt prints while alive (for style sheets that fail to parse); they are
// expected (see support/expected_warnings.h), so the test checks them itself.
class WarningCatcher {
public:
    QStringList messages() const { return scope_.messages(); }

private:
    ExpectedWarnings scope_;
};

// While alive, expects what the offscreen platform says when a popup (a menu, a completion list)
// opens: it cannot raise windows or grab the keyboard. A test that opens popups keeps one.
class QuietPopups {
public:
    QuietPopups();

private:
    ExpectedWarnings scope_;
};

// While alive, counts the style changes each object is sent (a widget restyled: given a new
// parent or style sheet, or the application's style sheet changed).
class RestyleCount : public QObject {
public:
    RestyleCount() { qApp->installEventFilter(this); }
    ~RestyleCount() override { qApp->removeEventFilter(this); }
    int of(const QObject* o) const { return count_.value(o); }
    // The most any one object was restyled.
    int most() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QHash<const QObject*, int> count_;
};

}  // namespace vnk_test
