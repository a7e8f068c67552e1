#pragma once
#include <QString>
#include <QtTest>

// Test process set-up: runs before the application object exists. Points HOME and the XDG
// folders at a private temporary folder (so settings never touch the real home), selects the
// offscreen platform unless one is set, and restricts fonts to the program's own fonts folder.
namespace vnk_test {
void prepare_environment();
// The private temporary folder of this test process (removed at exit).
QString temp_root();
// A fresh empty folder under temp_root().
QString make_temp_dir(const QString& prefix = QStringLiteral("t"));
// The folder holding the built program (its "resources" lies there).
QString bin_dir();
}  // namespace vnk_test

// Qt Test main for tests without widgets.
#define VNK_TEST_MAIN(TestObject)                         \
    int main(int argc, char** argv)                       \
    {                                                     \
        vnk_test::prepare_environment();                  \
        QGuiApplication app(argc, argv);                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);          \
        TestObject tc;                                    \
        QTEST_SET_MAIN_SOURCE_PATH                        \
        return QTest::qExec(&tc, argc, argv);             \
    }
