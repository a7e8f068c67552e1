#include "support/expected_warnings.h"

#include <QGuiApplication>
#include <QRecursiveMutex>
#include <QRegularExpression>
#include <QtTest>

namespace vnk_test {

namespace {
const QString CRITICAL_MARK = QStringLiteral("[critical] ");

int severity(QtMsgType t)
{
    switch (t) {
    case QtDebugMsg: return 0;
    case QtInfoMsg: return 1;
    case QtWarningMsg: return 2;
    case QtCriticalMsg: return 3;
    case QtFatalMsg: return 4;
    }
    return 0;
}
}  // namespace

// What the offscreen platform says of itself whenever a window's size limits change: no fault of
// the program's, so no test declares it.
static bool platform_noise(const QString& message)
{
    static const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    return offscreen && message == QLatin1String("This plugin does not support propagateSizeHints()");
}

// The message handler that sits above Qt Test's own: it records messages for the live scopes,
// drops what they expect and turns everything else of warning severity into a test failure
// (through Qt Test, so QTest::ignoreMessage still counts).
struct WarningGuard {
    static QRecursiveMutex& mutex()
    {
        static QRecursiveMutex m;
        return m;
    }
    static QList<ExpectedWarnings*>& scopes()
    {
        static QList<ExpectedWarnings*> s;
        return s;
    }
    static inline QtMessageHandler qtest = nullptr;

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        QMutexLocker lock(&mutex());
        bool expected = false;
        for (ExpectedWarnings* scope : std::as_const(scopes())) {
            scope->entries_.append({type, QString::fromLatin1(context.category ? context.category : ""), message});
            if (severity(type) < severity(QtWarningMsg) || type == QtFatalMsg)
                continue;
            if (scope->parts_.isEmpty())
                expected = true;
            for (const QString& part : std::as_const(scope->parts_))
                expected = expected || message.contains(part);
        }
        if (!qtest)
            return;
        if (type == QtWarningMsg || type == QtCriticalMsg) {
            if (expected || platform_noise(message))
                return;
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"), QRegularExpression::DotMatchesEverythingOption));
            // Qt Test fails on warnings only: a critical goes to it as one, marked.
            if (type == QtCriticalMsg) {
                qtest(QtWarningMsg, context, CRITICAL_MARK + message);
                return;
            }
        }
        qtest(type, context, message);
    }
};

ExpectedWarnings::ExpectedWarnings(QStringList parts) : parts_(std::move(parts))
{
    QMutexLocker lock(&WarningGuard::mutex());
    WarningGuard::scopes().append(this);
}

ExpectedWarnings::~ExpectedWarnings()
{
    QMutexLocker lock(&WarningGuard::mutex());
    WarningGuard::scopes().removeOne(this);
}

QList<LogEntry> ExpectedWarnings::entries() const
{
    QMutexLocker lock(&WarningGuard::mutex());
    return entries_;
}

QStringList ExpectedWarnings::messages() const
{
    QStringList out;
    for (const LogEntry& e : entries())
        if (severity(e.type) >= severity(QtWarningMsg))
            out << e.message;
    return out;
}

int ExpectedWarnings::count(const QString& part, QtMsgType type) const
{
    int n = 0;
    for (const LogEntry& e : entries())
        if (severity(e.type) >= severity(type) && e.message.contains(part))
            ++n;
    return n;
}

void ignore_critical(const char* message)
{
    QTest::ignoreMessage(QtWarningMsg, (CRITICAL_MARK + QString::fromUtf8(message)).toUtf8().constData());
}

void ignore_critical(const QRegularExpression& pattern)
{
    QString text = pattern.pattern();
    // An anchored pattern is anchored after the mark; any other matches inside the marked text.
    if (text.startsWith(QLatin1Char('^')))
        text = QLatin1Char('^') + QRegularExpression::escape(CRITICAL_MARK) + text.mid(1);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(text, pattern.patternOptions()));
}

int exec_failing_on_warnings(QObject* test_object, int argc, char** argv)
{
    QTest::qInit(test_object, argc, argv);
    // Qt Test installs its handler while it starts; this one goes on top of it and gives way
    // again when Qt Test restores the handler it found.
    {
        QMutexLocker lock(&WarningGuard::mutex());
        WarningGuard::qtest = qInstallMessageHandler(&WarningGuard::handle);
    }
    const int result = QTest::qRun();
    {
        QMutexLocker lock(&WarningGuard::mutex());
        const QtMessageHandler current = qInstallMessageHandler(WarningGuard::qtest);
        if (current != &WarningGuard::handle)
            qInstallMessageHandler(current);   // Qt Test has already put its predecessor back
        WarningGuard::qtest = nullptr;
    }
    QTest::qCleanup();
    return result;
}

}  // namespace vnk_test
