#include "documents/office_automation.h"

#include <QMutex>
#include <QThread>
#include <stdexcept>

namespace office_automation {
namespace {

// Platforms without the automation interface: nothing can be created.
class UnavailableSession : public Session {
public:
    bool available() const override { return false; }
    void initialize() override { throw std::runtime_error("office automation is not available on this system"); }
    void uninitialize() override {}
    std::unique_ptr<Object> create(const QString&) override
    {
        throw std::runtime_error("office automation is not available on this system");
    }
};

QMutex g_mutex;
std::shared_ptr<Session> g_test_session;

}  // namespace

void Session::pause(double seconds)
{
    QThread::msleep(static_cast<unsigned long>(seconds * 1000));
}

std::shared_ptr<Session> session()
{
    {
        QMutexLocker lock(&g_mutex);
        if (g_test_session)
            return g_test_session;
    }
    // The Windows build would hand out its automation session here; this platform has none.
    return std::make_shared<UnavailableSession>();
}

void set_session_for_tests(std::shared_ptr<Session> s)
{
    QMutexLocker lock(&g_mutex);
    g_test_session = std::move(s);
}

}  // namespace office_automation
