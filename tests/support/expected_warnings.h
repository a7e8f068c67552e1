#pragma once
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Every test program fails on a warning or critical message it did not expect: the test function
// that was running when it was logged fails, naming the message. A test that causes one on
// purpose declares it, like this:
//   - one message that must come: QTest::ignoreMessage(QtWarningMsg, ...) for a warning,
//     vnk_test::ignore_critical(...) for a critical (Qt Test fails only on warnings, so criticals
//     reach it as warnings marked "[critical] ");
//   - whatever a piece of code logs: an ExpectedWarnings scope around it, then check what came:
//       vnk_test::ExpectedWarnings expected({"商家编码重复"});
//       ... code that warns ...
//       QCOMPARE(expected.count("商家编码重复"), 1);
//     LogCapture (db_fixture.h) and WarningCatcher (support_ui) are such scopes expecting every
//     message.
namespace vnk_test {

struct LogEntry {
    QtMsgType type;
    QString category;
    QString message;
};

class ExpectedWarnings {
public:
    // Warnings and criticals containing one of `parts` are expected while the scope lives (all
    // of them when `parts` is empty); every message logged meanwhile is recorded.
    explicit ExpectedWarnings(QStringList parts = {});
    ~ExpectedWarnings();
    ExpectedWarnings(const ExpectedWarnings&) = delete;
    ExpectedWarnings& operator=(const ExpectedWarnings&) = delete;

    QList<LogEntry> entries() const;
    // The warnings and criticals recorded, in order.
    QStringList messages() const;
    // Recorded messages of at least `type`'s severity containing `part`.
    int count(const QString& part, QtMsgType type = QtWarningMsg) const;

private:
    QStringList parts_;
    QList<LogEntry> entries_;
    friend struct WarningGuard;
};

// QTest::ignoreMessage for a critical message: exactly this text, or a pattern (may start with ^).
void ignore_critical(const char* message);
void ignore_critical(const QRegularExpression& pattern);

// Runs the test object like QTest::qExec, failing on unexpected warnings as described above.
int exec_failing_on_warnings(QObject* test_object, int argc, char** argv);

}  // namespace vnk_test
