#pragma once
#include <QApplication>

#include "support/test_env.h"

// Qt Test main for tests with widgets.
#define VNK_WIDGET_TEST_MAIN(TestObject)                  \
    int main(int argc, char** argv)                       \
    {                                                     \
        vnk_test::prepare_environment();                  \
        QApplication app(argc, argv);                     \
        app.setAttribute(Qt::AA_Use96Dpi, true);          \
        TestObject tc;                                    \
        QTEST_SET_MAIN_SOURCE_PATH                        \
        return QTest::qExec(&tc, argc, argv);             \
    }
