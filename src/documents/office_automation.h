#pragma once
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <memory>

// Driving Microsoft Excel and Word through their automation interface, by name (late binding):
// the road a workbook or document takes to PDF on a Windows machine without LibreOffice. The
// automation interface exists only on Windows; everywhere else the session reports itself
// unavailable and the converter gives its "install LibreOffice" message.
//
//   auto session = office_automation::session();
//   if (!session->available()) throw UserError(...);
//   session->initialize();
//   auto excel = session->create(QStringLiteral("Excel.Application"));
namespace office_automation {

using NamedArgs = QList<QPair<QString, QVariant>>;

// One automation object (an application, a collection, a workbook or a document).
class Object {
public:
    virtual ~Object() = default;
    virtual void set_property(const QString& name, const QVariant& value) = 0;
    // A property whose value is itself an object (the Workbooks collection, say).
    virtual std::unique_ptr<Object> get_object(const QString& name) = 0;
    // Calls a method with positional and named arguments; the object it returns, if any.
    virtual std::unique_ptr<Object> call(const QString& method, const QVariantList& positional = {},
                                         const NamedArgs& named = {}) = 0;
};

// The automation machinery of the calling thread. Failures raise an error carrying the system's
// text.
class Session {
public:
    virtual ~Session() = default;
    virtual bool available() const = 0;
    // Enters and leaves the single-threaded apartment of the calling thread.
    virtual void initialize() = 0;
    virtual void uninitialize() = 0;
    // A new instance of the application registered under `prog_id` (never a running one).
    virtual std::unique_ptr<Object> create(const QString& prog_id) = 0;
    // Waits `seconds` on the calling thread.
    virtual void pause(double seconds);
};

// The platform's session (unavailable on this platform), or the one a test installed.
std::shared_ptr<Session> session();
// Installs `s` for the process; nullptr returns to the platform's.
void set_session_for_tests(std::shared_ptr<Session> s);

}  // namespace office_automation
