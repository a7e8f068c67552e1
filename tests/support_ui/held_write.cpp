#include "support_ui/held_write.h"

#include <QObject>
#include <QTimer>

#include <optional>

#include "support/db_fixture.h"
#include "support/sql_trace.h"

namespace vnk_test {

struct HeldWrite::Held {
    std::optional<HeldDatabase> database;
    StatementLog log;
    QObject turn;   // the turn's context: it never comes once the holder is gone
};

HeldWrite::HeldWrite(const QString& db_file) : held_(std::make_unique<Held>())
{
    held_->database.emplace(db_file);
    held_->log.clear();   // the other program's own statements
    QTimer::singleShot(0, &held_->turn, [this] {
        served_ = !returned_;
        on_window_thread_ = held_->log.gui_thread_statements();
        held_->database.reset();
    });
}

HeldWrite::~HeldWrite() = default;

}  // namespace vnk_test
