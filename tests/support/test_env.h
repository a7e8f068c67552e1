#pragma once
#include <QProcessEnvironment>
#include <QString>
#include <QtTest>

#include "support/expected_warnings.h"

// Test process set-up: runs before the application object exists. Points HOME, the XDG
// folders and the system's temporary folder (TMPDIR) at a private temporary folder (so settings
// never touch the real home, and tests side by side share no temporary file), selects the
// offscreen platform unless one is set, and restricts fonts to the program's own fonts folder.
//
// A test that starts a second process of itself (a restart on the same data folder) hands its
// set-up over with adopt_environment_in_child(): the child then keeps the parent's folders and
// environment (VNK_HOME included) instead of making its own, and leaves them in place at exit.
namespace vnk_test {
void prepare_environment();
// The private temporary folder of this test process (removed at exit), or of the test process
// that started this one.
QString temp_root();
// The environment a child process of this test needs to adopt this process's set-up.
void adopt_environment_in_child(QProcessEnvironment& env);
// The system's temporary folder this process was given (TMPDIR), for a test that points TMPDIR
// elsewhere to put back.
QString system_temp();
// A fresh empty folder under temp_root().
QString make_temp_dir(const QString& prefix = QStringLiteral("t"));
// The folder holding the built program (its "resources" lies there).
QString bin_dir();
}  // namespace vnk_test

namespace vnk_test {
// Test programs are grouped: one executable per test folder holds several test files, each
// registered under its file name ("tst_money") and run alone in its own process, chosen by the
// first argument. The test main macros register instead of defining main().
using TestRunner = int (*)(int argc, char** argv);
bool register_test(const char* source_file, TestRunner run);
// main() of a grouped executable: runs the test named by argv[1] with the remaining arguments.
int run_registered_test(int argc, char** argv);
}  // namespace vnk_test

#define VNK_DEFINE_TEST_RUNNER(TestObject, AppType)                                     \
    namespace {                                                                         \
    int vnk_run_this_test(int argc, char** argv)                                        \
    {                                                                                   \
        vnk_test::prepare_environment();                                                \
        AppType app(argc, argv);                                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                        \
        TestObject tc;                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                      \
        return vnk_test::exec_failing_on_warnings(&tc, argc, argv);                     \
    }                                                                                   \
    [[maybe_unused]] const bool vnk_this_test_registered =                             \
        vnk_test::register_test(__FILE__, &vnk_run_this_test);                          \
    }

// Qt Test entry for tests without widgets.
#define VNK_TEST_MAIN(TestObject) VNK_DEFINE_TEST_RUNNER(TestObject, QGuiApplication)
