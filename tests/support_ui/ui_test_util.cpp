/*
 * Puts widgets through what a user does, with key events, clicks, selections and pastes, and reads
 * back what they show as texts, images or counts. Most helpers are free functions that keep
 * nothing of their own, but several change state shared by the process: the saved settings, the
 * clipboard, the test clock, the live toasts. The print and desktop hooks are tied to object
 * lifetime instead, set in a constructor and taken out in the destructor. A failed Qt Test check
 * inside a helper by default returns from that helper only, so the calling test runs on unless it
 * looks at the result.
 */
#include "support_ui/ui_test_util.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QItemSelectionModel>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QLayout>
#include <QAbstractAnimation>
#include <QPainter>
#include <QPointer>
#include <QSettings>
#include <QWidget>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <atomic>
#include <stdexcept>
#include <utility>

#include "base/clock.h"
#include "platform/runtime_paths.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "ui/dialogs/entry/purchase_item_dialog.h"
#include "ui/kit/pdf_print.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/toast.h"

namespace vnk_test {

void set_resource_root(const QString& root) { set_resource_base_dir_for_tests(root); }

int pixels_like(const QImage& image, const QColor& colour, const QRect& area, int tolerance)
{
    const double dpr = image.devicePixelRatio();
    const QRect logical = area.isEmpty() ? QRect(QPoint(0, 0), image.deviceIndependentSize().toSize()) : area;
    // Scales the logical area to device pixels: at a ratio of 2, an area at (10, 10) of 20 x 5
    // covers 40 x 10 pixels from (20, 20). Clipping to the image keeps the loops from reading
    // outside it.
    const QRect pixels = QRect(QPoint(int(logical.left() * dpr), int(logical.top() * dpr)),
                               QSize(int(logical.width() * dpr), int(logical.height() * dpr)))
                             .intersected(image.rect());
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QColor c = argb.pixelColor(x, y);
            // The comparison is strict: with tolerance 40 a red of 217 accepts 178 to 255, and a
            // tolerance of 0 matches nothing.
            n += c.alpha() > 200 && std::abs(c.red() - colour.red()) < tolerance
                         && std::abs(c.green() - colour.green()) < tolerance && std::abs(c.blue() - colour.blue()) < tolerance
                     ? 1
                     : 0;
        }
    return n;
}

void use_built_resources() { set_resource_root(bin_dir()); }

void set_user_setting(const QString& key, const QVariant& value)
{
    QSettings s(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID));
    if (value.isValid())
        s.setValue(key, value);
    else
        s.remove(key);
    // Writes the change out now instead of leaving it to Qt's delayed write.
    s.sync();
}

// A missing key gives an invalid QVariant, so a value read here can be handed back to
// set_user_setting to restore the earlier state, absence included.
QVariant user_setting(const QString& key)
{
    return QSettings(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID)).value(key);
}

void save_theme(const QString& theme) { set_user_setting(QStringLiteral("theme"), theme); }

void clear_saved_theme() { set_user_setting(QStringLiteral("theme"), QVariant()); }

void finish_animations(QWidget* root)
{
    // Ending one animation may start the next, hence several rounds. The limit also stops the loop
    // for an endless animation, whose total duration is -1 and which is still running after each
    // round.
    for (int round = 0; round < 4; ++round) {
        QList<QPointer<QAbstractAnimation>> running;
        // An animation inside a group is skipped because the group sets its time.
        for (QAbstractAnimation* a : root->findChildren<QAbstractAnimation*>())
            if (a->state() == QAbstractAnimation::Running && !a->group())
                running.append(a);
        if (running.isEmpty())
            break;
        // Ending one animation can delete another in the list; its QPointer is then null.
        for (const auto& a : running)
            if (a)
                a->setCurrentTime(a->totalDuration());
        // Deferred deletes otherwise wait for control to return to the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void retype(QAbstractSpinBox* box, const QString& text)
{
    QLineEdit* edit = box->findChild<QLineEdit*>();
    // With everything selected, the first key typed replaces the old text.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Tab);
}

QLabel* label_with_text(QWidget* root, const QString& text)
{
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->text() == text)
            return l;
    return nullptr;
}

// The comparison includes a mnemonic's ampersand, and hidden buttons are found too.
QPushButton* button_with_text(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QStringList toast_texts()
{
    QStringList out;
    for (Toast* t : Toast::live())
        for (QLabel* l : t->findChildren<QLabel*>())
            if (!l->text().isEmpty())
                out << l->text();
    return out;
}

void drop_toasts()
{
    for (Toast* t : Toast::live())
        delete t;
    // The null receiver makes this cover deferred deletes of the whole application.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void end_page_test(ScriptedPrompt*& prompt)
{
    // Read before the prompt is deleted, and compared last, since a failing QCOMPARE returns at
    // once and would skip the cleanup.
    const int unexpected = prompt ? prompt->unexpected : 0;
    delete std::exchange(prompt, nullptr);
    drop_toasts();
    QCOMPARE(unexpected, 0);
}

QString shown_hint(QAbstractItemView* view)
{
    // isVisible also needs the view itself to be on screen, so a view not yet shown gives an empty
    // string.
    for (QLabel* l : view->viewport()->findChildren<QLabel*>())
        if (l->isVisible())
            return l->text();
    return QString();
}

void select_rows(QAbstractItemView* view, const QList<int>& rows)
{
    view->clearSelection();
    for (int r : rows)
        view->selectionModel()->select(view->model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (!rows.isEmpty())
        view->selectionModel()->setCurrentIndex(view->model()->index(rows.last(), 0), QItemSelectionModel::NoUpdate);
}

bool click_answering(QAbstractButton* button, const std::function<void()>& meanwhile)
{
    return answering([button] { QTest::mouseClick(button, Qt::LeftButton); }, meanwhile);
}

// Shared by the server object and the spooler closure, so it lives as long as either. The flag is
// atomic because the sending thread writes it and the test reads it.
struct SlowPrintServer::State {
    QSemaphore through;
    std::atomic_bool off_the_window_thread{false};
};

SlowPrintServer::SlowPrintServer() : state_(std::make_shared<State>())
{
    pdf_print::detail::set_spooler_for_tests(
        [state = state_](const QString& path, const QPrinter& printer, const QString& title, double margin_mm, bool fit) {
            // Noted before the wait, so a test can ask while the job is still held.
            state->off_the_window_thread = QThread::currentThread() != QCoreApplication::instance()->thread();
            // The limit of 30 seconds turns a blocked window into an error instead of a hang, as
            // when the job is sent on the very thread that should call let_through.
            if (!state->through.tryAcquire(1, 30000))
                throw std::runtime_error("the window did not answer while the job was sent");
            pdf_print::detail::spool_pdf(path, printer, title, margin_mm, fit);
        });
}

SlowPrintServer::~SlowPrintServer() { pdf_print::detail::set_spooler_for_tests({}); }

// Each call admits one job; a permit released before the job arrives is kept for it.
void SlowPrintServer::let_through() { state_->through.release(); }

bool SlowPrintServer::sent_off_the_window_thread() const { return state_->off_the_window_thread; }

void enter_again_at(QWidget* page, const QDateTime& when)
{
    page->hide();
    // Set while the page is hidden, so its show handling sees the new time. The clock stays at
    // this time afterwards.
    set_clock_for_tests(when);
    page->show();
}

QString dated_number(const QDateEdit* date, const QLineEdit* number)
{
    return date->date().toString(Qt::ISODate) + QLatin1Char(' ') + number->text();
}

QImage render(QWidget* widget)
{
    widget->ensurePolished();
    // Places the children now; a widget not yet shown may still have its layout pending.
    if (widget->layout())
        widget->layout()->activate();
    return widget->grab().toImage();
}

void theme_rows()
{
    QTest::addColumn<QString>("theme");
    for (const QString& t : theme_names())
        QTest::newRow(qPrintable(t)) << t;
}

QString write_seal_picture()
{
    QImage seal(300, 300, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels.
    seal.fill(Qt::transparent);
    QPainter p(&seal);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("#D9231D"), 10));
    // The 10 wide pen is centred on the outline, so the ring reaches from 5 to 295 and is not
    // clipped.
    p.drawEllipse(QRectF(10, 10, 280, 280));
    p.end();
    const QString path = make_temp_dir("seal") + "/seal.png";
    seal.save(path);
    return path;
}

bool save_gallery(QWidget* widget, const QString& name)
{
    const QDir dir(QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery"));
    return dir.mkpath(QStringLiteral(".")) && render(widget).save(dir.filePath(name + QStringLiteral(".png")));
}

QStringList cut_off_texts(QWidget* root)
{
    QStringList out;
    // Wrapping labels are left out because they fold onto more lines. A width equal to the hint
    // passes; one pixel less is reported.
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisible() && !l->wordWrap() && !l->text().isEmpty() && l->width() < l->sizeHint().width())
            out << l->text();
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->isVisible() && b->width() < b->sizeHint().width())
            out << b->text();
    return out;
}

void type_text(QWidget* widget, const QString& text)
{
    // The character travels as the event's text, with no real key code. One outside the basic
    // plane goes as two events, one per surrogate.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void names_in(PurchaseItemDialog* dialog)
{
    QVERIFY(QTest::qWaitFor([dialog] { return !dialog->loading(); }));
}

FirstLook type_linked_name(PurchaseItemDialog* dialog, const QString& name, const std::function<void()>& before_save)
{
    dialog->name_input->setText(name);
    // Taken before the event loop turns again, so it shows the dialog's immediate answer to the
    // name.
    const FirstLook look{dialog->link_label->text(), dialog->save_button->isEnabled()};
    // QTRY_VERIFY returns without a value on failure, which this function's return type forbids;
    // the lambda takes that return. After a timeout the save click therefore still happens.
    [&] { QTRY_VERIFY(dialog->link_label->text().startsWith(QStringLiteral("✓"))); }();
    if (before_save)
        before_save();
    QTest::mouseClick(dialog->save_button, Qt::LeftButton);
    return look;
}

void pick_completion(QLineEdit* edit, const QString& typed, const QString& choice)
{
    edit->setFocus();
    edit->clear();
    // Key events are needed here: a completer reacts to edits by the user, not to setText.
    type_text(edit, typed);
    QVERIFY2(edit->completer(), "the field has no completion list");
    QAbstractItemView* popup = edit->completer()->popup();
    QTRY_VERIFY(popup->isVisible());
    for (int i = 0; i < popup->model()->rowCount(); ++i)
        if (popup->model()->index(i, 0).data().toString() == choice) {
            popup->setCurrentIndex(popup->model()->index(i, 0));
            QTest::keyClick(popup, Qt::Key_Return);
            return;
        }
    QFAIL(qPrintable("no completion " + choice));
}

void paste_text(QLineEdit* edit, const QString& text)
{
    edit->clear();
    QGuiApplication::clipboard()->setText(text);
    QTest::keySequence(edit, QKeySequence(QKeySequence::Paste));
}

QuietPopups::QuietPopups()
    : scope_({QStringLiteral("This plugin does not support raise()"),
              QStringLiteral("This plugin does not support grabbing the keyboard")})
{
}

}  // namespace vnk_test

namespace vnk_test {

// Qt calls the handler by its name, so open must stay a slot. Other URL schemes are not caught.
OpenedPaths::OpenedPaths() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }

OpenedPaths::~OpenedPaths() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

void OpenedPaths::open(const QUrl& url) { paths << url.toLocalFile(); }

int RestyleCount::most() const
{
    int most = 0;
    for (int n : count_)
        most = std::max(most, n);
    return most;
}

bool RestyleCount::eventFilter(QObject* watched, QEvent* event)
{
    // Objects are told apart by address alone, so a new object at a deleted one's address adds to
    // its count.
    if (event->type() == QEvent::StyleChange)
        ++count_[watched];
    return false;
}

int busy_workers(QWidget* root)
{
    // The global pool is counted whatever root is, so the result can be above zero when nothing
    // below root is running.
    int busy = QThreadPool::globalInstance()->activeThreadCount();
    for (const QThread* t : root->findChildren<QThread*>())
        busy += t->isRunning() ? 1 : 0;
    return busy;
}

}  // namespace vnk_test
