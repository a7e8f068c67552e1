#pragma once
#include <QString>
#include <QStringList>

// Watching the statements the program runs, and how the database plans them.
namespace vnk_test {

// While alive, records the text of every statement started on any connection opened after the
// first StatementLog was made (bound values stay "?").
class StatementLog {
public:
    StatementLog();
    ~StatementLog();
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    QStringList statements() const;
    // Those of them started on the application's (GUI) thread.
    QStringList gui_thread_statements() const;
    // The recorded statements that contain every one of `parts`.
    QStringList matching(const QStringList& parts) const;
    void clear();
};

// EXPLAIN QUERY PLAN of a statement on the database file: one line per step ("SEARCH bills USING
// COVERING INDEX idx_bills_summary (bill_date>? AND bill_date<?)", ...).
QStringList query_plan(const QString& db_file, const QString& sql);

}  // namespace vnk_test
