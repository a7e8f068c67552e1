#pragma once
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

#include "database/store/sqlite_db.h"
#include "support/file_helpers.h"

// A restore of a small shop's snapshot (fill_store) left unsettled in one of the states a
// restore can be left in, with an obstacle that keeps recovery from settling it until lift():
//
//   UnsettledRestore restore(fresh_data_folder(), make_temp_dir("backups"));
//   restore.leave("commit");            // the store of the folder now refuses every write
//   ... writes through the store or a page ...
//   restore.lift();
//   QVERIFY(retry_interrupted_restore(restore.folder));
//   restore.verify_whole(restore.folder, UnsettledRestore::restored_by("commit"));
//
// The states:
// - "staging": nothing changed yet, the staged files cannot be removed (read-only folder);
// - "commit": state files restored, the database not yet; another program reads it;
// - "rollback": the database was never replaced, a kept file cannot be put back (read-only);
// - "rollback, database restored": the restored database cannot be put back (read-only); the
//   state a commit leaves when it finds a restored file other than the one staged;
// - "done": everything restored, the journal cannot be removed.
// The journal is left as the restore wrote it; the user is told as at a new start (`notices`
// records what the recovery tells from then on).
namespace vnk_test {

class UnsettledRestore {
public:
    UnsettledRestore(QString data_folder, QString backup_folder);
    // Lifts the obstacle and stops recording notices; the folder's write block goes.
    ~UnsettledRestore();
    UnsettledRestore(const UnsettledRestore&) = delete;
    UnsettledRestore& operator=(const UnsettledRestore&) = delete;

    static QStringList states();
    // Whether settling a restore left in `state` ends with the snapshot's data (else the data
    // from before the restore).
    static bool restored_by(const QString& state);

    // Fills the folder, takes its snapshot, changes the data and leaves a restore of the snapshot
    // unsettled in `state`. With `unchanged_files` a seal and a template the snapshot holds stay
    // as they were (content and times), so that the restore puts back files equal to the live
    // ones. A failure fails the running test.
    void leave(const QString& state, bool unchanged_files = false);
    // Every obstacle gone: the next try settles the restore.
    void lift();
    // The file faults of the obstacle removed (the reader, if any, stays until lift()).
    void drop_faults() { fault_.reset(); }
    // `data_folder` is wholly the restored one (`restored`) or wholly the one from before.
    void verify_whole(const QString& data_folder, bool restored) const;

    QString live_db() const { return folder + "/data/vnk.db"; }
    const QByteArray& restored_tables() const { return restored_tables_; }

    const QString folder;
    const QString backups;
    QList<QPair<bool, QString>> notices;   // (settled, text) told since leave()

private:
    struct LiveState {
        QByteArray tables;
        QMap<QString, QByteArray> files;
        bool operator==(const LiveState&) const = default;
    };
    static LiveState live_state(const QString& data_folder);

    QString snap_;
    LiveState before_;              // the data folder before the restore
    QByteArray restored_tables_;    // the snapshot's tables
    std::optional<FaultGuard> fault_;
    std::atomic<bool> read_only_{false};   // the obstacle: the data folder takes no writes
    std::atomic<bool> lifted_{false};      // every obstacle gone
    std::optional<Connection> reader_;     // the obstacle: another program reads the database
};

// The temporary names of a restore at work and its journal found below `data_folder`.
QStringList restore_leftovers(const QString& data_folder);

}  // namespace vnk_test
