#pragma once
// Drives the stock take dialog the way a user does, for the tests of this folder.
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTableView>
#include <QtTest>

#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "ui/pages/products/stock_take_dialog.h"
#include "ui/pages/products/stock_take_model.h"

namespace stock_test {

// Types a count into the count cell of product row `row` the way a user does: a click and a
// double click open the editor, the text replaces what was there; the editor stays open, so
// nothing is in the table yet (`editor` is the open editor). (The row is unselected first: a
// click on a selected row would start the slow-second-click edit.)
inline void type_count_open(StockTakeDialog& d, int row, const QString& text, QLineEdit*& editor)
{
    const QModelIndex idx = vnk_test::probe(d).model->index(vnk_test::probe(d).model->view_row(row), stock_take::EDITABLE_COLUMN);
    QVERIFY(idx.isValid());
    vnk_test::probe(d).table->scrollTo(idx);
    vnk_test::probe(d).table->selectionModel()->clear();
    const QPoint at = vnk_test::probe(d).table->visualRect(idx).center();
    QTest::mouseClick(vnk_test::probe(d).table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(vnk_test::probe(d).table->viewport(), Qt::LeftButton, {}, at);
    editor = qobject_cast<QLineEdit*>(vnk_test::probe(d).table->indexWidget(idx));
    QVERIFY2(editor, "no editor opened");
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Backspace);
    vnk_test::type_text(editor, text);
}

// The same, then Enter: the count is in the table.
inline void type_count(StockTakeDialog& d, int row, const QString& text)
{
    QLineEdit* editor = nullptr;
    type_count_open(d, row, text, editor);
    if (QTest::currentTestFailed())
        return;
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();   // the delegate commits on the next turn of the loop
    QVERIFY(!vnk_test::probe(d).table->indexWidget(vnk_test::probe(d).model->index(vnk_test::probe(d).model->view_row(row),
                                                                                  stock_take::EDITABLE_COLUMN)));
}

// Waits until the dialog has read its products (it reads them on a worker).
inline void loaded(const StockTakeDialog& d)
{
    QVERIFY(QTest::qWaitFor([&] { return !d.loading(); }));
}

// Shows the dialog as the active window, as exec() would.
inline void show_active(QWidget* d)
{
    d->show();
    d->activateWindow();
    if (!QTest::qWaitForWindowActive(d))
        qWarning("the dialog was not shown");
}

}  // namespace stock_test
