// Qt's own dialogs in Chinese whatever the machine's language settings: the file dialogs of the
// product page (import, export, picture), the colour chooser and the print dialog, opened the
// way the program opens them after its own start-up steps, are searched for English words,
// English dates and file types. Qt reads the machine's locale once per process, so each language
// setting runs in a child process of this program ("--dialogs"), which also saves a picture of
// every dialog into the gallery.
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTreeView>
#include <QtTest>
#include <cstdio>
#include <cstring>

#include "base/prompt.h"
#include "platform/translations.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/test_env.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "ui/kit/widget_prompt.h"
#include "ui/pages/products/product_dialog.h"
#include "ui/pages/products/product_import_dialog.h"
#include "ui/pages/products/product_tab.h"
#include "ui/theme/styles.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// ---- the child: one language setting -----------------------------------------------------------

QStringList g_failures;
QStringList g_seen;

void fail(const QString& dialog, const QString& why) { g_failures << dialog + QStringLiteral("：") + why; }

void on_message(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // The offscreen platform cannot size native windows; nothing of ours.
    if (text.contains(QStringLiteral("propagateSizeHints")))
        return;
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        g_failures << QStringLiteral("Qt warning: ") + text;
}

// A text with Latin words other than the names of file formats; paths are the user's own.
bool english(const QString& text)
{
    if (text.contains(QLatin1Char('/')))
        return false;
    static const QRegularExpression formats(
        QStringLiteral("Excel|PDF|HTML|CSV|PNG|JPE?G|WEBP|BMP|GIF|XLSX?|xlsx?|csv|pdf|png|jpe?g|webp|bmp|gif"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    QString rest = text;
    return rest.remove(formats).contains(word);
}

// Every text the dialog shows: title, labels, buttons and their tips, group and tab titles,
// list entries, and the cells and headers of its views.
QStringList texts_of(QWidget* dialog)
{
    QStringList out{dialog->windowTitle()};
    for (QLabel* l : dialog->findChildren<QLabel*>())
        out << l->text();
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        out << b->text() << b->toolTip();
    for (QGroupBox* g : dialog->findChildren<QGroupBox*>())
        out << g->title();
    for (QTabWidget* t : dialog->findChildren<QTabWidget*>())
        for (int i = 0; i < t->count(); ++i)
            out << t->tabText(i);
    for (QComboBox* c : dialog->findChildren<QComboBox*>())
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
    for (QAbstractItemView* v : dialog->findChildren<QAbstractItemView*>()) {
        const QAbstractItemModel* m = v->model();
        if (!m)
            continue;
        for (int c = 0; c < m->columnCount(v->rootIndex()); ++c)
            out << m->headerData(c, Qt::Horizontal).toString();
        for (int r = 0; r < m->rowCount(v->rootIndex()); ++r)
            for (int c = 0; c < m->columnCount(v->rootIndex()); ++c)
                out << m->index(r, c, v->rootIndex()).data().toString();
    }
    out.removeAll(QString());
    return out;
}

void check_texts(const QString& name, QWidget* dialog)
{
    g_seen << name;
    for (const QString& t : texts_of(dialog))
        if (english(t))
            fail(name, QStringLiteral("English text「%1」").arg(t));
    vnk_test::save_gallery(dialog, QStringLiteral("chinese-dialog-%1-%2").arg(qEnvironmentVariable("VNK_DIALOG_TAG"), name));
}

// A file dialog: its filters as the program offers them, its folder rows typed "文件夹", its
// dates in Chinese form.
void check_file_dialog(const QString& name, QFileDialog* d, const QStringList& filters)
{
    d->resize(860, 520);
    d->setViewMode(QFileDialog::Detail);
    auto* view = d->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view) {
        fail(name, QStringLiteral("no detail view"));
        d->reject();
        return;
    }
    // The folder is read on a thread of the model's own.
    const auto rows = [view] { return view->model()->rowCount(view->rootIndex()); };
    if (!QTest::qWaitFor([&] { return rows() >= 2; }, 10000))   // the folder and a file of the filter
        fail(name, QStringLiteral("the folder was not listed"));
    if (d->nameFilters() != filters)
        fail(name, QStringLiteral("filters %1").arg(d->nameFilters().join(QStringLiteral(" | "))));
    bool folder = false, date = false;
    static const QRegularExpression chinese_date(QStringLiteral("^\\d{4}/\\d{1,2}/\\d{1,2} \\d{1,2}:\\d{2}$"));
    const QAbstractItemModel* m = view->model();
    for (int r = 0; r < rows(); ++r) {
        folder = folder || m->index(r, 2, view->rootIndex()).data().toString() == s("文件夹");
        date = date || chinese_date.match(m->index(r, 3, view->rootIndex()).data().toString()).hasMatch();
    }
    if (!folder)
        fail(name, QStringLiteral("no row typed 文件夹"));
    if (!date)
        fail(name, QStringLiteral("no date such as 2026/3/9 14:05"));
    check_texts(name, d);
    d->reject();
}

int run_dialogs(int argc, char** argv)
{
    use_chinese_locale();   // first, as main() does
    vnk_test::prepare_environment();
    const QString home = QDir(vnk_test::temp_root()).filePath(s("店主"));
    QDir(home).mkpath(s("旧表格"));
    vnk_test::write_file(QDir(home).filePath(s("商品资料.xlsx")), "x");
    vnk_test::write_file(QDir(home).filePath(s("样品图.png")), "x");
    qputenv("HOME", home.toUtf8());
    QDir::setCurrent(home);

    QApplication app(argc, argv);
    install_widget_prompt();
    install_translations(&app);
    qInstallMessageHandler(on_message);
    vnk_test::use_built_resources();
    vnk_test::make_data_folder();
    app.setStyleSheet(get_global_qss("light", 10));

    ProductTab page;
    page.load_products();
    const QStringList excel_and_all = {s("Excel 文件 (*.xlsx)"), s("所有文件 (*)")};

    vnk_test::on_dialog<ProductImportDialog>([&](ProductImportDialog* d) {
        vnk_test::on_dialog<QFileDialog>([&](QFileDialog* f) { check_file_dialog(s("导入"), f, excel_and_all); });
        QTest::mouseClick(vnk_test::probe(d).ok_button, Qt::LeftButton);
    });
    page.import_products();

    vnk_test::on_dialog<QInputDialog>([&](QInputDialog* choose) {
        vnk_test::on_dialog<QFileDialog>([&](QFileDialog* f) { check_file_dialog(s("导出"), f, {s("Excel 文件 (*.xlsx)")}); });
        choose->accept();
    });
    page.export_products();

    vnk_test::on_dialog<ProductDialog>([&](ProductDialog* d) {
        vnk_test::on_dialog<QFileDialog>([&](QFileDialog* f) {
            check_file_dialog(s("图片"), f, {s("图片 (*.jpg *.jpeg *.png *.webp *.bmp)"), s("所有文件 (*)")});
        });
        QTest::mouseClick(vnk_test::probe(d).picture_button, Qt::LeftButton);
        d->reject();
    });
    page.add_product();

    vnk_test::on_dialog<QColorDialog>([](QColorDialog* d) {
        check_texts(s("颜色"), d);
        d->reject();
    });
    prompt().pick_color(nullptr, s("选择单据品牌色"), QColor(Qt::red));

    // The print dialog as the program's printing opens it, its options shown.
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog print(&printer);
    print.setWindowTitle(s("打印单据"));
    vnk_test::on_dialog<QPrintDialog>([](QPrintDialog* d) {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text().startsWith(s("选项")))
                b->click();
        check_texts(s("打印"), d);
        d->reject();
    });
    print.exec();

    qInstallMessageHandler(nullptr);
    std::printf("SEEN %s\n", qUtf8Printable(g_seen.join(QLatin1Char(' '))));
    for (const QString& f : std::as_const(g_failures))
        std::printf("FAIL %s\n", qUtf8Printable(f));
    std::fflush(stdout);
    return g_failures.isEmpty() ? 0 : 1;
}

}  // namespace

// ---- the test: one child per language setting --------------------------------------------------

class TestChineseDialogs : public QObject {
    Q_OBJECT

private slots:
    void dialogs_speak_chinese_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::newRow("lang-c") << QStringList{"LANG=C"};
        QTest::newRow("lang-en") << QStringList{"LANG=en_US.UTF-8"};
        QTest::newRow("lc-all-en") << QStringList{"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8", "LANGUAGE=en_US:en"};
    }
    void dialogs_speak_chinese()
    {
        QFETCH(QStringList, variables);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"LANG", "LANGUAGE", "LC_ALL", "LC_TIME", "LC_MESSAGES", "LC_NUMERIC"})
            env.remove(QString::fromLatin1(v));
        for (const QString& v : variables)
            env.insert(v.section('=', 0, 0), v.section('=', 1));
        env.insert(QStringLiteral("VNK_DIALOG_TAG"), QString::fromLatin1(QTest::currentDataTag()));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--dialogs")});
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(s("SEEN 导入 导出 图片 颜色 打印")), qPrintable(output));
    }
};

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--dialogs") == 0)
        return run_dialogs(argc, argv);
    vnk_test::prepare_environment();
    QCoreApplication app(argc, argv);
    TestChineseDialogs tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return vnk_test::exec_failing_on_warnings(&tc, argc, argv);
}

#include "tst_chinese_dialogs.moc"
