#pragma once
// The keyword search of the bill history, over texts held in memory: the store's own search
// reads every line of every bill with LIKE (several hundred milliseconds over 300,000 bills,
// after every typing pause), while a scan of the texts held here takes a few milliseconds.
//
//   BillSearchIndex index;
//   index.reset(BillSearchIndex::prepare(BillSearchIndex::read_all(db)));   // off the GUI thread: about a second
//   const QList<qint64> ids = index.find(start, end, keyword);   // newest first
//   const QList<Bill> page = BillSearchIndex::load_by_ids(db, ids.mid(0, 5000));
//
// A bill matches when its text (number, customer, remark, and the names and merchant codes of
// its lines, in lower case) holds the whole keyword, or every word of it (the runs between white
// space), each as a whole: words typed apart need not stand together, but a word is never cut
// into pieces, and a number of one or two digits counts only where it stands alone (so "19"
// never finds the date digits of KD20261219-001). The bills whose number or customer is the
// keyword itself come first (a number as the store compares numbers), the rest newest first. The owner keeps the texts current with put() and
// remove() for the bills it saves and deletes, and reads everything again on a refresh.
// Not thread-safe: one thread uses an index (the worker only returns entries from read_all).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/bill.h"
#include "text/text_scan.h"

class SQLiteManager;

class BillSearchIndex {
public:
    struct Entry {
        qint64 id = 0;
        QString date;      // yyyy-MM-dd
        QByteArray text;   // lower case, UTF-8
        size_t number_key = 0;   // number_key_hash of the bill's number
    };
    // The entries with their texts laid out for scanning: made where the entries are read (a
    // worker), so the first search has nothing left to lay out.
    struct Texts {
        std::vector<Entry> entries;
        TextScan scan;   // the texts, oldest first (a new bill is added at the end)
        std::vector<size_t> number_keys;   // the entries' number_key, by entry
    };
    static Texts prepare(std::vector<Entry> entries);

    // Every stored bill with its text, newest first (by date, then id). Uses a connection of
    // its own, so it may run on a worker thread; the store's errors pass.
    static std::vector<Entry> read_all(const SQLiteManager& db);
    // The same from the database file at `db_file`, over a read-only connection this call opens
    // and closes itself (the worker depends on no object of the page or the store). None when
    // `cancel` was raised before the end.
    static std::optional<std::vector<Entry>> read_all(const QString& db_file, const std::atomic_bool& cancel);
    // The ids of the bills dated start..end (an empty bound is open), newest first as find()
    // gives them, at most `limit` of them.
    static QList<qint64> recent_ids(const SQLiteManager& db, const QString& start, const QString& end, int limit);
    // The bills of `ids` without their lines, in the order of `ids`; ids no longer stored are
    // left out.
    static QList<Bill> load_by_ids(const SQLiteManager& db, const QList<qint64>& ids);
    // A hash of the number's document_number_key: bills whose numbers the store takes for one
    // number share it.
    static size_t number_key_hash(const QString& number);
    // The search text of a bill from its parts.
    static QByteArray text_of(const QString& number, const QString& customer, const QString& remark,
                              const QString& lines);

    bool ready() const { return ready_; }
    // Replaces the texts (sorted newest first, as read_all gives them) and marks the index ready.
    void reset(Texts texts);
    void reset(std::vector<Entry> entries) { reset(prepare(std::move(entries))); }
    // Forgets the texts: not ready until the next reset (the database changed underneath).
    void clear();
    // Adds or replaces the text of a stored bill (with its lines).
    void put(const Bill& bill);
    void remove(qint64 id);
    qsizetype size() const { return qsizetype(entries_.size()); }

    // The ids of the bills dated start..end (an empty bound is open) that match `keyword`: the
    // bills whose number is the keyword's by document_number_key first (found also where the text
    // differs: "KD20261219-5" is KD20261219-005, "ＫＤ２０２６１２１９－００５" too), then those whose
    // customer equals it, then the rest, each part newest first. An empty keyword matches every
    // bill.
    QList<qint64> find(const QString& start, const QString& end, const QString& keyword) const;
    // What find() gives for an empty keyword, without listing every bill: how many bills are
    // dated start..end, and the ids of the newest `limit` of them.
    std::pair<qsizetype, QList<qint64>> dated(const QString& start, const QString& end, qsizetype limit) const;
    // Whether find() takes `keyword` for no keyword (every bill matches).
    static bool matches_every_bill(const QString& keyword);

private:
    // The index range of entries_ of the bills dated start..end.
    std::pair<size_t, size_t> range_of(const QString& start, const QString& end) const;
    // Entry indexes in first..last (an index range of entries_) whose text holds every term
    // (search rules: a short number stands alone), ascending.
    std::vector<size_t> matching(const QStringList& terms, size_t first, size_t last) const;
    // The scan positions in lo..hi whose text holds `needle`, ascending: from the answer of a
    // piece of it kept from the last searches (typing on, or back), else from a whole scan.
    const std::vector<uint32_t>& holding(const std::string& needle, size_t lo, size_t hi) const;
    size_t scan_at(size_t entry) const { return entries_.size() - 1 - entry; }

    std::vector<Entry> entries_;
    // The entries' number_key, by entry: the bills whose number is a keyword's are looked for
    // among all bills of the range at every search, and a walk of these touches an eighth of the
    // memory a walk of the entries does.
    std::vector<size_t> number_keys_;
    bool ready_ = false;
    // All texts in one buffer, so one pass finds a word in every bill: entry i is text
    // scan_at(i), so the newest bill, the one usually added, goes at the end.
    TextScan scan_;
    // The texts that held a needle, by needle and scan range; let go at every change.
    struct Held {
        std::string needle;
        size_t lo = 0, hi = 0;
        std::vector<uint32_t> at;
    };
    static constexpr size_t HELD_ANSWERS = 6;
    mutable std::vector<Held> held_;   // the most recent last
};
