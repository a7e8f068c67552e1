// The status note of the pages: it keeps its height whatever it says (a long note is cut to its
// lines with "…", between words and never inside a figure, the whole text in its tooltip and in
// text()), a note goes after its time, a failure is shown whole and stays until the next note
// replaces it.
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPushButton>
#include <QtTest>

#include "support_ui/widget_test_main.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/status_note.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

const QString LONG = s("已保存 KD20261114-001（打印失败：打印机没有接收这份文件，请检查打印机是否在线；"
                       "单据已经存进历史，可以在「历史单据」里选中它点「打印选中」再打一次）");

}  // namespace

class TestStatusNote : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qApp->setStyleSheet(get_global_qss(QStringLiteral("light"), 10)); }
    void cleanupTestCase() { qApp->setStyleSheet(QString()); }

    // Beside the buttons it belongs to: a note of any length moves nothing.
    void keeps_its_height_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("one line") << 1;
        QTest::newRow("two lines") << 2;
    }
    void keeps_its_height()
    {
        QFETCH(int, lines);
        QWidget row;
        auto* layout = new QHBoxLayout(&row);
        auto* note = new StatusNote(lines);
        auto* button = new QPushButton(s("保存并打印"));
        layout->addWidget(note, 1);
        layout->addWidget(button);
        row.resize(420, 60);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        const QRect note_at = note->geometry();
        const QRect button_at = button->geometry();
        for (const QString& text : {s("已刷新"), LONG, LONG + LONG, QString()}) {
            note->flash(text, 10000);
            QCoreApplication::processEvents();
            QCOMPARE(note->geometry(), note_at);
            QCOMPARE(button->geometry(), button_at);
            QCOMPARE(note->text(), text);
            QCOMPARE(note->toolTip(), text);
        }
        note->flash(LONG, 10000);
        // What it draws fits its lines; the rest is in the tooltip.
        QVERIFY(note->shown_text().endsWith(s("…")));
        const QRect drawn = note->fontMetrics().boundingRect(QRect(0, 0, note->contentsRect().width(), 10000),
                                                             lines > 1 ? int(Qt::TextWordWrap) : 0, note->shown_text());
        QVERIFY2(drawn.height() <= note->contentsRect().height(),
                 qPrintable(QStringLiteral("%1 px drawn in %2 px").arg(drawn.height()).arg(note->contentsRect().height())));
        note->flash(s("已刷新"), 10000);
        QCOMPARE(note->shown_text(), s("已刷新"));
    }

    // A failure, and a note flashed whole, are never cut: the note grows to the lines they need
    // (at a laptop's width too), and takes its own height again with the next note.
    void failure_is_shown_whole_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("failure");
        QTest::newRow("one line, failure") << 1 << true;
        QTest::newRow("two lines, failure") << 2 << true;
        QTest::newRow("two lines, flashed whole") << 2 << false;
    }
    void failure_is_shown_whole()
    {
        QFETCH(int, lines);
        QFETCH(bool, failure);
        QWidget row;
        auto* layout = new QVBoxLayout(&row);
        auto* note = new StatusNote(lines);
        layout->addWidget(note);
        layout->addStretch();
        row.resize(300, 400);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        const int own = note->height();
        if (failure)
            note->fail(LONG);
        else
            note->flash_whole(LONG, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(note->shown_text(), LONG);
        const QRect needed = note->fontMetrics().boundingRect(QRect(0, 0, note->contentsRect().width(), 10000),
                                                              Qt::TextWordWrap, LONG);
        QVERIFY2(needed.height() <= note->contentsRect().height(),
                 qPrintable(QStringLiteral("%1 px needed, %2 px shown").arg(needed.height()).arg(note->contentsRect().height())));
        note->flash(s("已刷新"), 10000);
        QCoreApplication::processEvents();
        QCOMPARE(note->height(), own);
    }

    // A note cut to its lines is cut between words: every figure and number it still shows is
    // whole ("¥1,05…" would read as another amount).
    void cut_never_falls_inside_a_figure_data()
    {
        QTest::addColumn<int>("width");
        for (int width = 120; width <= 420; width += 7)
            QTest::addRow("%d px", width) << width;
    }
    void cut_never_falls_inside_a_figure()
    {
        QFETCH(int, width);
        const QString text = s("已保存 KD20261224-013  ¥1,050.00  未结清 ¥1,050.00  单号「KD20261224-002」已被占用");
        const QString shown = status_text::fitted(text, QFontMetrics(QFont()), width, 1);
        QString kept = shown;
        if (kept.endsWith(s("…")))
            kept.chop(1);
        QVERIFY2(text.startsWith(kept), qPrintable(shown));
        // The character after the cut never continues a figure the shown text ends in.
        const QChar last = kept.isEmpty() ? QChar() : kept.back();
        const QChar next = text.size() > kept.size() ? text.at(kept.size()) : QChar();
        const auto in_figure = [](QChar c) { return c.isDigit() || QStringLiteral("¥,.-KD").contains(c); };
        QVERIFY2(!(in_figure(last) && in_figure(next)), qPrintable(shown));
    }

    // A note goes after its time; a failure stays until the next note.
    void failure_stays_until_the_next_note()
    {
        StatusNote failure(2);
        StatusNote passing(2);
        failure.fail(s("已保存 KD20261114-001（PDF 生成失败）"));
        QVERIFY(failure.failing());
        QCOMPARE(failure.property("type").toString(), QStringLiteral("noteDanger"));
        passing.flash(s("已刷新，共 12 张单据"), 300);
        QTRY_VERIFY_WITH_TIMEOUT(passing.text().isEmpty(), 10000);
        QCOMPARE(failure.text(), s("已保存 KD20261114-001（PDF 生成失败）"));
        failure.flash(s("已刷新，共 12 张单据"), 300);
        QVERIFY(!failure.failing());
        QCOMPARE(failure.property("type").toString(), QStringLiteral("muted"));
        QTRY_VERIFY_WITH_TIMEOUT(failure.text().isEmpty(), 10000);
        // An older note's time running out leaves a newer failure alone.
        failure.flash(s("第一条"), 200);
        failure.fail(s("打印失败"));
        passing.flash(s("等"), 600);
        QTRY_VERIFY_WITH_TIMEOUT(passing.text().isEmpty(), 10000);
        QCOMPARE(failure.text(), s("打印失败"));
    }
};

VNK_WIDGET_TEST_MAIN(TestStatusNote)
#include "tst_status_note.moc"
