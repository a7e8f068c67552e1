// A window with word-wrapped texts stays as tall as its layout needs: when it is shown, when a
// text grows afterwards, and when it is made narrower.
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include "support_ui/widget_test_main.h"
#include "ui/widgets/layout/wrapped_height.h"

namespace {

struct Window {
    QWidget widget;
    QLabel* note = new QLabel;
    QPushButton* button = new QPushButton(QStringLiteral("确定"));

    Window()
    {
        auto* layout = new QVBoxLayout(&widget);
        note->setWordWrap(true);
        layout->addWidget(note);
        layout->addWidget(button);
        widget.setMinimumWidth(300);
    }
    // The label and the button do not overlap.
    bool apart() const { return note->geometry().bottom() < button->geometry().top(); }
    int need() const { return widget.layout()->totalHeightForWidth(widget.width()); }
};

const QString LONG = QString(40, QChar(0x5B57)) + QStringLiteral("，") + QString(120, QChar(0x6587));

}  // namespace

class TestWrappedHeight : public QObject {
    Q_OBJECT

private slots:
    void grows_with_its_texts()
    {
        Window w;
        keep_wrapped_height(&w.widget);
        w.widget.resize(300, 60);
        w.widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.widget));
        // A text filled in after the window was shown.
        w.note->setText(LONG);
        QTRY_VERIFY(w.widget.height() >= w.need());
        QCoreApplication::processEvents();
        QVERIFY(w.apart());
        // It cannot be made shorter than that, and narrower means taller.
        w.widget.resize(300, 40);
        QCOMPARE(w.widget.height(), w.need());
        const int at_300 = w.widget.height();
        w.widget.resize(600, w.widget.height());
        QCoreApplication::processEvents();
        QVERIFY(w.widget.minimumHeight() < at_300);
        w.widget.resize(300, w.widget.minimumHeight());
        QCoreApplication::processEvents();
        QCOMPARE(w.widget.height(), at_300);
        QVERIFY(w.apart());
    }

    void without_keeper_rows_overlap()
    {
        // What the keeper prevents: the same window left alone keeps the size it was given.
        Window w;
        w.widget.resize(300, 60);
        w.widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.widget));
        w.note->setText(LONG);
        QCoreApplication::processEvents();
        QVERIFY(w.widget.height() < w.need());
    }
};

VNK_WIDGET_TEST_MAIN(TestWrappedHeight)
#include "tst_wrapped_height.moc"
