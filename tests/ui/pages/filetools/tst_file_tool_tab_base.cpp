// The skeleton the two file tool pages share, driven through both real pages: the widgets as
// built, the drop zone's clicks and drags (synthetic drag events), the remembered output folder
// with its fallback, the convert guard, opening a result, the reset, and the re-tint after a
// theme change. Dialogs go through the scripted prompt, opening through a URL handler.
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QtTest>
#include <memory>

#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/pages/filetools/option_tab.h"
#include "ui/pages/filetools/pdf_to_image_tab.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"

namespace {

// Decodes explicitly as UTF-8, so that the Chinese literals are QString on both sides of a
// QCOMPARE and in both branches of a conditional.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// Takes the place of the desktop's own file opener. Once registered for the "file" scheme,
// QDesktopServices::openUrl() calls its slot in this process, so a test can read which URL was
// opened and no real viewer starts.
class Opener : public QObject {
    Q_OBJECT
public:
    // The opened URLs in order of arrival. init() empties the list before each row, so a test may
    // compare the whole list and thereby also the number of openings.
    QList<QUrl> urls;
public slots:
    // The handler is registered by the slot's name "open" and gets one QUrl; renaming it means
    // changing the string in initTestCase() too.
    void open(const QUrl& url) { urls << url; }
};

// "word" gives OptionTab, any other value the PDF page. The result is held by the base class, so
// one test body can work on the members both pages share.
std::unique_ptr<FileToolTabBase> make_page(const QString& which)
{
    if (which == QStringLiteral("word"))
        return std::make_unique<OptionTab>();
    return std::make_unique<PdfToImageTab>();
}

// A file the page accepts, and one it refuses.
QString accepted_name(const QString& which)
{
    // Only a name is returned: the tests that pick it never create the file, so picking must not
    // depend on the file being on disk.
    return which == QStringLiteral("word") ? s("合同.docx") : s("报价单.pdf");
}

// The drop zone keeps its state in a dynamic property of the frame. If the property were never
// set, this returns an empty string, which matches none of the state names the tests expect.
QString state_of(const FileToolTabBase& page)
{
    return vnk_test::probe(page).drop_zone_frame->property("state").toString();
}

// Sends a drag of `urls` entering the page; whether the page took it.
bool drag_enter(QWidget* page, const QList<QUrl>& urls, const QString& text = {})
{
    // The event keeps only a pointer to this object. It may live on the stack because sendEvent()
    // returns after the page has handled the event.
    QMimeData data;
    // With an empty list no URL data are set at all, so the "plain text" rows of drags() really
    // offer nothing but text.
    if (!urls.isEmpty())
        data.setUrls(urls);
    if (!text.isEmpty())
        data.setText(text);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The flag starts as false so that isAccepted() reports the page's own decision: a page that
    // leaves the event alone counts as a refusal.
    enter.setAccepted(false);
    QCoreApplication::sendEvent(page, &enter);
    return enter.isAccepted();
}

// Call it after a drag_enter() that was accepted: QApplication hands a drop to the widget that
// took the drag, so without that step the page would not see it. drags() therefore returns early
// when the drag is refused.
void drop(QWidget* page, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &event);
}

QUrl file_url(const QString& path) { return QUrl::fromLocalFile(path); }

// The colour of the first opaque pixel of an icon.
QColor ink_of(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage();
    // Goes row by row from the top. Anti-aliased edge pixels have an alpha below 255 and are
    // passed over, because their stored colour may be rounded; a fully opaque one carries the
    // icon's exact colour.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                return QColor(image.pixel(x, y));
    // No fully opaque pixel, for instance in an empty pixmap: the result is an invalid colour.
    return {};
}

}  // namespace

// Each test body runs once per row of its _data function and builds its own page, so rows share
// only opener_, dir_, the user settings and the theme. init() renews the first three before every
// row; the theme is put back by the one test that changes it.
class TestFileToolTabBase : public QObject {
    Q_OBJECT
    Opener opener_;
    // A temporary folder made anew for every row. The paths a test expects are built from it, so
    // leftovers of one row cannot satisfy another.
    QString dir_;

    // Rows for tests whose expectations do not differ between the pages beyond what texts() or
    // setting_key() supplies. It is not a slot, so Qt Test does not run it as a test.
    static void both_pages()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("word") << "word";
        QTest::newRow("pdf") << "pdf";
    }
    // Each page remembers its folder under its own key. init() resets the same two keys, so a
    // changed key has to be changed in both places.
    static QString setting_key(const QString& which)
    {
        return which == QStringLiteral("word") ? QStringLiteral("option/pdf_output_dir")
                                               : QStringLiteral("option/pdf_image_output_dir");
    }

private slots:
    // Set up once for all rows. The light style sheet goes on the whole application;
    // frame_states_repaint() later compares drawn pixels with that theme's colours, so the two
    // must name the same theme.
    void initTestCase()
    {
        vnk_test::use_built_resources();
        vnk_test::make_data_folder();
        qApp->setStyleSheet(get_global_qss("light", 10));
        // Holds for the whole process and does not take ownership of opener_, which is why
        // cleanupTestCase() removes the handler while the object still exists.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener_, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    // Runs before every row, not just once per test. Both keys are reset whichever page the row
    // builds, since a folder stored by an earlier row would otherwise fill the field of a new
    // page.
    void init()
    {
        dir_ = vnk_test::make_temp_dir(QStringLiteral("tool"));
        opener_.urls.clear();
        vnk_test::set_user_setting(QStringLiteral("option/pdf_output_dir"), QVariant());
        vnk_test::set_user_setting(QStringLiteral("option/pdf_image_output_dir"), QVariant());
    }

    // The texts are written out here instead of being read from the page, so a changed label must
    // be changed in these rows as well. frame_accepts is the one difference in behaviour: the PDF
    // page's frame takes drops itself, while on the Word page only the page does.
    void built_state_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("open_text");
        QTest::addColumn<bool>("frame_accepts");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("word") << "word" << s("Word/Excel 转 PDF 工具") << s("拖放或点击选择 Word、Excel 文件，再点「点击转化」开始转换")
                              << s("打开PDF") << false << s("默认：源文件所在目录");
        QTest::newRow("pdf") << "pdf" << s("PDF 转图片工具") << s("点击区域或拖放PDF文件选择") << s("打开图片目录")
                             << true << s("默认：PDF文件所在目录");
    }
    // Checks a page nobody has touched: first the values that need no window, then, once the page
    // is on screen, the order of the rows.
    void built_state()
    {
        QFETCH(QString, which);
        QFETCH(QString, title);
        QFETCH(QString, status);
        QFETCH(QString, open_text);
        QFETCH(bool, frame_accepts);
        QFETCH(QString, placeholder);
        const auto page = make_page(which);
        QVERIFY(vnk_test::label_with_text(page.get(), title));
        QCOMPARE(page->status_label->text(), status);
        QCOMPARE(page->file_name_label->text(), s("未选择文件"));
        QCOMPARE(page->file_path_label->text(), QString());
        QCOMPARE(page->convert_button->text(), s("点击转化"));
        QCOMPARE(page->open_button->text(), open_text);
        QCOMPARE(page->reset_button->text(), s("重新选择"));
        QVERIFY(!page->convert_button->isEnabled());
        QVERIFY(!page->open_button->isEnabled());
        QVERIFY(page->reset_button->isEnabled());
        // The page has not been shown yet, so isVisible() would be false for every child.
        // isHidden() tells whether the bar itself was hidden.
        QVERIFY(page->progress_bar->isHidden());
        QCOMPARE(state_of(*page), QStringLiteral("default"));
        QVERIFY(page->acceptDrops());
        QCOMPARE(page->drop_zone_frame->acceptDrops(), frame_accepts);
        QVERIFY(!page->drop_icon_label->pixmap().isNull());
        QCOMPARE(page->output_dir_input->placeholderText(), placeholder);
        QVERIFY(page->output_dir_input->isReadOnly());
        // No result and no worker yet: a conversion is not started by building the page.
        QVERIFY(!page->result_path.has_value());
        QVERIFY(page->worker_thread.isNull());
        // findChildren() returns the boxes in child order, so the indexes below also fix which
        // card comes first. Another group box anywhere in the page would break the count.
        const QList<QGroupBox*> cards = page->findChildren<QGroupBox*>();
        QCOMPARE(cards.size(), 2);
        QCOMPARE(cards[0]->title(), s("使用说明"));
        QCOMPARE(cards[1]->title(), s("文件选择"));
        // The parameter row sits between the drop zone and the output folder row.
        auto* card = cards[1];
        // The first check box stands for the Word page's parameter row, the first radio button for
        // the PDF page's.
        QWidget* param = which == QStringLiteral("word") ? static_cast<QWidget*>(page->findChild<QCheckBox*>())
                                                         : static_cast<QWidget*>(page->findChild<QRadioButton*>());
        // The layout gives the widgets their final positions only when the page is shown, so the
        // positions are measured after the window is exposed.
        page->resize(900, 700);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        // All three heights are mapped into the card so that they can be compared. zone_bottom is
        // the first line below the frame: for a frame at y 40 with height 200 it is 240, so a
        // parameter row starting at 240 just passes, and the folder row must then start at 241 or
        // lower.
        const int zone_bottom = page->drop_zone_frame->mapTo(card, QPoint(0, page->drop_zone_frame->height())).y();
        const int param_y = param->mapTo(card, QPoint(0, 0)).y();
        const int folder_y = page->output_dir_input->mapTo(card, QPoint(0, 0)).y();
        QVERIFY(zone_bottom <= param_y && param_y < folder_y);
    }

    // A stored folder that exists is shown exactly as stored; a missing one or a file leaves
    // the field empty (the entry stays stored).
    void stored_output_folder_data()
    {
        // "kind" says what is found at the stored path: a folder, nothing, or a plain file. Only
        // the first may appear in the field.
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("shown");
        for (const char* which : {"word", "pdf"}) {
            QTest::addRow("%s existing, unnormalised", which) << which << "dir" << true;
            QTest::addRow("%s deleted", which) << which << "missing" << false;
            QTest::addRow("%s a file", which) << which << "file" << false;
        }
    }
    void stored_output_folder()
    {
        QFETCH(QString, which);
        QFETCH(QString, kind);
        QFETCH(bool, shown);
        // Deliberately not normalised. With dir_ as /tmp/t the field must show
        // "/tmp/t/out/../out2/" unchanged, while get_output_dir() must answer "/tmp/t/out2".
        QString stored = dir_ + QStringLiteral("/out/../out2/");
        if (kind == QStringLiteral("dir")) {
            // "out" has to exist as well, because some systems resolve "out/.." step by step and
            // would otherwise not find "out2".
            QDir().mkpath(dir_ + QStringLiteral("/out"));
            QDir().mkpath(dir_ + QStringLiteral("/out2"));
        }
        if (kind == QStringLiteral("file")) {
            stored = dir_ + QStringLiteral("/a-file");
            vnk_test::write_file(stored, "x");
        }
        // Stored before the page is built, because the field is expected to be filled as soon as
        // the page exists.
        vnk_test::set_user_setting(setting_key(which), stored);
        const auto page = make_page(which);
        QCOMPARE(page->output_dir_input->text(), shown ? stored : QString());
        const QString source = dir_ + QStringLiteral("/src/") + accepted_name(which);
        // With no usable folder the answer is the source's own folder. "/src" is never created, so
        // this part is worked out from the path alone.
        QCOMPARE(page->get_output_dir(source), shown ? dir_ + QStringLiteral("/out2") : dir_ + QStringLiteral("/src"));
        // Looking at an unusable entry must neither delete nor rewrite it: a folder that is only
        // absent for a while can be used again later.
        QCOMPARE(vnk_test::user_setting(setting_key(which)).toString(), stored);
    }

    // Choosing a folder stores it in absolute form under the page's own key; cancelling keeps
    // field and entry; "默认" clears both; each page's dialog has its title.
    void choose_and_reset_output_folder_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("title");
        QTest::newRow("word") << "word" << s("选择PDF输出目录");
        QTest::newRow("pdf") << "pdf" << s("选择图片输出目录");
    }
    // One page goes through the whole sequence: choose, cancel, lose the folder, reset. Each step
    // starts from what the one before left, so the order cannot be changed. asked() keeps growing,
    // which is why the three dialogs are read at indexes 0, 1 and 2.
    void choose_and_reset_output_folder()
    {
        QFETCH(QString, which);
        QFETCH(QString, title);
        const auto page = make_page(which);
        // "a" does not exist, so the expected "/chosen" can only come from cleaning the path as
        // text.
        const QString chosen = dir_ + QStringLiteral("/a/../chosen");
        // The chosen folder must really exist, or the later checks would get the fallback instead.
        QDir().mkpath(dir_ + QStringLiteral("/chosen"));
        ScriptedPrompt prompt;
        prompt.answer(chosen);
        QTest::mouseClick(page->select_output_dir_btn, Qt::LeftButton);
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked()[0].kind, QStringLiteral("pick_folder"));
        QCOMPARE(prompt.asked()[0].title, title);
        QCOMPARE(prompt.asked()[0].text, QDir::homePath());   // the empty field starts at home
        QCOMPARE(page->output_dir_input->text(), dir_ + QStringLiteral("/chosen"));
        QCOMPARE(vnk_test::user_setting(setting_key(which)).toString(), dir_ + QStringLiteral("/chosen"));
        // A folder that was set wins over the source's, here "/elsewhere".
        QCOMPARE(page->get_output_dir(QStringLiteral("/elsewhere/x.pdf")), dir_ + QStringLiteral("/chosen"));

        prompt.answer(QVariant());   // cancelled: the dialog starts in the shown folder
        QTest::mouseClick(page->select_output_dir_btn, Qt::LeftButton);
        QCOMPARE(prompt.asked()[1].text, dir_ + QStringLiteral("/chosen"));
        QCOMPARE(page->output_dir_input->text(), dir_ + QStringLiteral("/chosen"));

        // The folder disappears: the source's folder is used, the entry stays, and the dialog
        // starts at home again.
        QDir(dir_ + QStringLiteral("/chosen")).removeRecursively();
        // The field was not touched since the last check, yet the answer differs: whether the
        // folder exists is looked up at each call and not remembered from the moment of choosing.
        QCOMPARE(page->get_output_dir(dir_ + QStringLiteral("/s/x.pdf")), dir_ + QStringLiteral("/s"));
        QVERIFY(vnk_test::user_setting(setting_key(which)).isValid());
        prompt.answer(QVariant());
        QTest::mouseClick(page->select_output_dir_btn, Qt::LeftButton);
        QCOMPARE(prompt.asked()[2].text, QDir::homePath());

        QTest::mouseClick(page->reset_output_dir_btn, Qt::LeftButton);
        QCOMPARE(page->output_dir_input->text(), QString());
        // The entry is gone rather than stored as an empty text: reading it gives an invalid
        // QVariant.
        QVERIFY(!vnk_test::user_setting(setting_key(which)).isValid());
        QCOMPARE(prompt.unexpected, 0);
    }

    // Any mouse button on any part of the drop zone opens the file dialog; a chosen file is
    // picked, a cancelled dialog changes nothing.
    void drop_zone_clicks_data()
    {
        // The button travels as an int and is cast back in the test; "target" names the widget to
        // click.
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("target");
        for (const char* which : {"word", "pdf"}) {
            QTest::addRow("%s left on the frame", which) << which << int(Qt::LeftButton) << "frame";
            QTest::addRow("%s right on the name", which) << which << int(Qt::RightButton) << "name";
            QTest::addRow("%s middle on the hint", which) << which << int(Qt::MiddleButton) << "hint";
            QTest::addRow("%s left on the icon", which) << which << int(Qt::LeftButton) << "icon";
        }
    }
    void drop_zone_clicks()
    {
        QFETCH(QString, which);
        QFETCH(int, button);
        QFETCH(QString, target);
        const auto page = make_page(which);
        // mouseClick() aims at the middle of a widget, so the page is given a size and laid out
        // first.
        page->resize(900, 700);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        // The labels are clicked directly and not through the frame, so a click that lands on one
        // of them must have the same effect as one on the frame.
        QWidget* w = target == QStringLiteral("frame")  ? static_cast<QWidget*>(page->drop_zone_frame)
                     : target == QStringLiteral("name") ? page->file_name_label
                     : target == QStringLiteral("hint") ? page->drop_hint_label
                                                        : page->drop_icon_label;
        ScriptedPrompt prompt;
        // The first round is cancelled, which an invalid QVariant stands for; the second, on the
        // same page, returns a file. So a cancelled dialog must also leave the zone ready for the
        // next click.
        prompt.answer(QVariant());
        QTest::mouseClick(w, Qt::MouseButton(button));
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(page->status_label->text(), page->texts().status_initial);
        const QString file = dir_ + QStringLiteral("/") + accepted_name(which);
        prompt.answer(file);
        QTest::mouseClick(w, Qt::MouseButton(button));
        // The cancelled round is already in the list, so the dialog to examine is the last one.
        const ScriptedPrompt::Asked asked = prompt.asked().last();
        QCOMPARE(asked.kind, QStringLiteral("open_file"));
        QCOMPARE(asked.title, page->texts().file_dialog_title);
        QCOMPARE(asked.filter, page->texts().file_dialog_filter);
        // Compared as an optional, so a page without a chosen file fails here instead of being
        // read as an empty name.
        QCOMPARE(page->current_file(), std::optional<QString>(file));
        QCOMPARE(page->file_name_label->text(), accepted_name(which));
        QCOMPARE(state_of(*page), QStringLiteral("success"));
        QVERIFY(page->convert_button->isEnabled());
        QCOMPARE(prompt.unexpected, 0);
    }

    // Each row has two expectations: whether the entering drag is taken, and the status after the
    // drop. The second is read only for accepted drags, so refused rows leave it empty.
    void drags_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QStringList>("urls");   // "path:" local, else a URL as written
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("after_drop");   // status after a drop; "" nothing happens
        const QString word_refused = s("请选择 Word(.docx/.doc) 或 Excel(.xlsx/.xls) 文件");
        const QString pdf_refused = s("请选择PDF文件(.pdf)");
        for (const char* which : {"word", "pdf"}) {
            // "which" is a char pointer here; == on it would compare addresses, hence the
            // QByteArray.
            const bool word = QByteArray(which) == "word";
            QTest::addRow("%s web link", which) << which << QStringList{"https://example.com/a.pdf"} << "" << false << "";
            QTest::addRow("%s plain text", which) << which << QStringList{} << "/tmp/a.pdf" << false << "";
            QTest::addRow("%s text file alone", which) << which << QStringList{"path:notes.txt"} << "" << false << "";
            QTest::addRow("%s own kind", which)
                << which << QStringList{QStringLiteral("path:") + (word ? s("合同.DOCX") : s("报价单.PDF"))} << "" << true
                << (word ? s("已识别为Word 文档：合同.DOCX，点击「点击转化」开始转换")
                         : s("已选择: 报价单.PDF，点击「点击转化」开始转换"));
            // One recognised path makes the drag acceptable; only the first is taken.
            QTest::addRow("%s text file first", which)
                << which << QStringList{"path:notes.txt", word ? "path:budget.xlsm" : "path:x.pdf"} << "" << true
                << (word ? word_refused : pdf_refused);
            // A folder whose name ends in .pdf: the PDF page goes by the name and takes it, the
            // Word page refuses the drag.
            QTest::addRow("%s folder", which) << which << QStringList{"path:folder.pdf"} << "" << !word
                                              << (word ? QString() : s("已选择: folder.pdf，点击「点击转化」开始转换"));
        }
    }
    void drags()
    {
        QFETCH(QString, which);
        QFETCH(QStringList, urls);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, after_drop);
        const auto page = make_page(which);
        // Made for every row, though only the folder rows use it. The other "path:" entries name
        // files that do not exist, so what is accepted there follows from the names.
        QDir().mkpath(dir_ + QStringLiteral("/folder.pdf"));
        QList<QUrl> list;
        // "path:" has five characters, so "path:notes.txt" becomes a file URL for notes.txt inside
        // dir_; an entry without the prefix, such as the web link, stays a URL as written.
        for (const QString& u : urls)
            list << (u.startsWith(QStringLiteral("path:")) ? file_url(dir_ + QStringLiteral("/") + u.mid(5)) : QUrl(u));
        QCOMPARE(drag_enter(page.get(), list, text), accepted);
        // The two pages may mark a drag with different states, so the expected one is taken from
        // the page's texts. A refused drag must not change the frame at all.
        QCOMPARE(state_of(*page), accepted ? page->texts().drag_state : QStringLiteral("default"));
        if (!accepted)
            return;
        drop(page.get(), list);
        QCOMPARE(page->status_label->text(), after_drop);
    }

    // A drag passing over the page after a file was chosen and leaving without a drop puts the
    // drop zone back to "default"; the file stays chosen.
    void drag_leaves_without_drop_data() { both_pages(); }
    // Before the drag the zone shows "success" from the chosen file. Leaving does not bring that
    // back, so from then on the frame's state no longer tells whether a file is chosen;
    // current_file() does.
    void drag_leaves_without_drop()
    {
        QFETCH(QString, which);
        const auto page = make_page(which);
        const QString file = dir_ + QStringLiteral("/") + accepted_name(which);
        page->pick_file(file);
        // The enter event must be accepted first, as QApplication passes the leave event on to the
        // widget that took the drag.
        QVERIFY(drag_enter(page.get(), {file_url(file)}));
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(page.get(), &leave);
        QCOMPARE(state_of(*page), QStringLiteral("default"));
        QCOMPARE(page->current_file(), std::optional<QString>(file));
        QVERIFY(page->convert_button->isEnabled());
    }

    void convert_without_file_data() { both_pages(); }
    void convert_without_file()
    {
        QFETCH(QString, which);
        const auto page = make_page(which);
        page->convert_button->setEnabled(true);   // the guard does not rely on the button state
        // A disabled button ignores the click, so without enabling it the guard would never be
        // reached.
        QTest::mouseClick(page->convert_button, Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("请先选择文件"));
        // The guard must act before anything is started: no worker exists and the bar has not
        // appeared.
        QVERIFY(page->worker_thread.isNull());
        QVERIFY(page->progress_bar->isHidden());
    }

    // Opening: an existing result goes to the system; a missing one shows the page's hint and
    // disables the button.
    void open_result_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("hint");
        QTest::newRow("word") << "word" << s("PDF文件不存在，请先转换");
        QTest::newRow("pdf") << "pdf" << s("图片目录不存在，请先转换");
    }
    void open_result()
    {
        QFETCH(QString, which);
        QFETCH(QString, hint);
        const auto page = make_page(which);
        // The Word page's result is a single file, the PDF page's a folder of images. Both exist
        // here, dir_ already through init().
        const QString result = which == QStringLiteral("word") ? dir_ + QStringLiteral("/a.pdf") : dir_;
        if (which == QStringLiteral("word"))
            vnk_test::write_file(result, "%PDF");
        // Result and button are set by hand, which gives the state after a conversion without
        // running one.
        page->result_path = result;
        page->open_button->setEnabled(true);
        QTest::mouseClick(page->open_button, Qt::LeftButton);
        // The handler is called within the click, so the URL can be checked at once.
        QCOMPARE(opener_.urls, QList<QUrl>{file_url(result)});
        QVERIFY(page->open_button->isEnabled());
        // Nothing was ever created at this path. The result is looked up at the moment of the
        // click, so one that vanished after the conversion is noticed although the button is still
        // enabled.
        page->result_path = dir_ + QStringLiteral("/gone");
        QTest::mouseClick(page->open_button, Qt::LeftButton);
        QCOMPARE(page->status_label->text(), hint);
        QVERIFY(!page->open_button->isEnabled());
        // Still the one URL from the first click: the missing path was not passed to the system.
        QCOMPARE(opener_.urls.size(), 1);
    }

    // The reset returns the page to its built state but keeps the output folder and the bar's
    // last value.
    void reset_data() { both_pages(); }
    // Brings the page by hand into the state after a conversion, then resets it and checks each
    // part.
    void reset()
    {
        QFETCH(QString, which);
        const auto page = make_page(which);
        QDir().mkpath(dir_ + QStringLiteral("/kept"));
        vnk_test::set_user_setting(setting_key(which), dir_ + QStringLiteral("/kept"));
        // The page was built before the entry was stored, so the field has to be filled separately
        // to agree with it.
        page->output_dir_input->setText(dir_ + QStringLiteral("/kept"));
        page->pick_file(dir_ + QStringLiteral("/") + accepted_name(which));
        page->progress_bar->show();
        page->progress_bar->setValue(66);
        page->result_path = dir_;
        page->open_button->setEnabled(true);
        QTest::mouseClick(page->reset_button, Qt::LeftButton);
        QCOMPARE(page->file_name_label->text(), s("未选择文件"));
        QCOMPARE(page->file_path_label->text(), QString());
        QCOMPARE(page->status_label->text(), page->texts().status_initial);
        QVERIFY(!page->drop_hint_label->isHidden());
        QVERIFY(!page->open_button->isEnabled());
        QVERIFY(!page->convert_button->isEnabled());
        // Both optionals must be empty again, so that neither the old file can be converted nor
        // the old result opened after a reset.
        QVERIFY(!page->result_path.has_value());
        QVERIFY(!page->current_file().has_value());
        QCOMPARE(state_of(*page), QStringLiteral("default"));
        QVERIFY(page->progress_bar->isHidden());
        QCOMPARE(page->progress_bar->value(), 66);
        QCOMPARE(page->output_dir_input->text(), dir_ + QStringLiteral("/kept"));
        QCOMPARE(vnk_test::user_setting(setting_key(which)).toString(), dir_ + QStringLiteral("/kept"));
    }

    // A state change shows at once: the frame is drawn with the new state's rule.
    void frame_states_repaint_data() { both_pages(); }
    // Reads the colour back from the drawn frame instead of trusting the property: a style sheet
    // rule that depends on a property is not applied again just because the property changed, so
    // _set_frame_state() has to renew the style itself.
    void frame_states_repaint()
    {
        QFETCH(QString, which);
        const auto page = make_page(which);
        page->resize(900, 700);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        const ThemeColors& light = get_theme_colors("light");
        // Maps each state to the theme colour its rule should fill with. QMap iterates in key
        // order, so "active" comes first and every pass is a real change from the state before,
        // beginning with the built "default".
        const QMap<QString, QString> fill{{"default", "surface_alt"}, {"success", "success_container"},
                                          {"error", "danger_container"}, {"drop", "info_container"},
                                          {"active", "warning_container"}};
        for (auto it = fill.begin(); it != fill.end(); ++it) {
            page->_set_frame_state(it.key());
            // grab() draws the frame immediately, without waiting for the event loop, so a style
            // renewed only later would fail here.
            const QImage drawn = page->drop_zone_frame->grab().toImage();
            // Samples the middle of the sixth row below the top one, at x 300 for an image 600
            // wide. That point must stay plain background: a thicker border or content moved up to
            // it would change the colour read.
            QCOMPARE(QColor(drawn.pixel(drawn.width() / 2, 6)).name(), QColor(light[it.value()]).name());
        }
    }

    // After a theme change the drop icon and the neutral icons take the new theme's colours;
    // the convert icon stays white.
    void icons_follow_the_theme_data() { both_pages(); }
    void icons_follow_the_theme()
    {
        QFETCH(QString, which);
        // Built before the theme is switched, so its icons start in the earlier theme and
        // refresh_icons() has to replace them.
        const auto page = make_page(which);
        const QString dark_ink = get_theme_colors("dark")["on_surface_secondary"];
        const QString light_ink = get_theme_colors("light")["on_surface_secondary"];
        // Icons are compared pixel by pixel as images, so both sides are drawn at the same size,
        // 18, that is also passed to make_icon().
        auto drawn = [](const QIcon& icon) { return icon.pixmap(18).toImage(); };
        // Save, clear the cache, refresh: the page can pick up the new colours only once the first
        // two steps are done.
        vnk_test::save_theme(QStringLiteral("dark"));
        clear_cache();
        page->refresh_icons();
        // The drop icon is a pixmap on a label, so it is checked by its ink colour; the buttons'
        // icons are compared whole.
        QCOMPARE(ink_of(page->drop_icon_label->pixmap()).name(),
                 QColor(get_theme_colors("dark")["on_surface_tertiary"]).name());
        const QList<QPair<QPushButton*, QString>> neutral{{page->open_button, page->texts().open_icon},
                                                         {page->reset_button, QStringLiteral("refresh")},
                                                         {page->select_output_dir_btn, QStringLiteral("folder-open")},
                                                         {page->reset_output_dir_btn, QStringLiteral("refresh")}};
        for (const auto& [button, name] : neutral) {
            QCOMPARE(drawn(button->icon()), drawn(make_icon(name, 18, dark_ink)));
            // Guards the check above it: if both themes drew the same image, or nothing at all,
            // equality with the dark icon would prove nothing.
            QVERIFY(drawn(button->icon()) != drawn(make_icon(name, 18, light_ink)));
        }
        QCOMPARE(drawn(page->convert_button->icon()), drawn(make_icon(page->texts().convert_icon, 18, QStringLiteral("#FFFFFF"))));
        // Undoes the switch, so that the next row builds its page in the earlier theme again.
        vnk_test::clear_saved_theme();
        clear_cache();
    }
};

// The classes with Q_OBJECT are defined in this .cpp and not in a header, so their moc output has
// to be included after them.
VNK_WIDGET_TEST_MAIN(TestFileToolTabBase)
#include "tst_file_tool_tab_base.moc"
