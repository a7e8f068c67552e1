// The index of generated documents: one row per produced file, stored relative to the data
// folder when it lies inside it, so the index survives moving the data folder.
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <cmath>
#include <exception>

#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"

namespace {

#if defined(Q_OS_WIN)
// Governs only how a path is matched against the data folder: on Windows "C:/Data/a.pdf" lies
// inside "c:/data", elsewhere case must agree.
constexpr Qt::CaseSensitivity PATH_CASE = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity PATH_CASE = Qt::CaseSensitive;
#endif

// Absolute, "." and ".." removed, links resolved as far as the path exists; a path that does
// not exist is made canonical as far as it goes.
QString canonical_path(const QString& path)
{
    // A relative path is taken from the process's current folder. cleanPath works on the text
    // alone, so "link/../b.pdf" becomes "b.pdf" beside the link before any link is resolved.
    const QString cleaned = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString head = cleaned;
    QStringList rest;
    // Climbs from the full path to the nearest ancestor that exists, resolves that, and puts the
    // missing components back. With only "/data/out" existing, as a link to "/mnt/x",
    // "/data/out/new/a.pdf" leaves "new", "a.pdf" in rest and gives "/mnt/x/new/a.pdf". A deleted
    // file so keeps the stored form it had while it existed.
    for (;;) {
        const QFileInfo info(head);
        if (info.exists()) {
            QString canonical = info.canonicalFilePath();
            // Qt returns an empty string when the file does not exist, which can happen if it
            // vanishes after the check above.
            if (canonical.isEmpty())
                canonical = head;
            if (rest.isEmpty())
                return canonical;
            // A root such as "/" already ends in a slash; a second one would give a different key
            // for the same file.
            if (!canonical.endsWith(QLatin1Char('/')))
                canonical += QLatin1Char('/');
            return canonical + rest.join(QLatin1Char('/'));
        }
        const QString up = info.path();
        // At the top, path() returns its own input. Without this stop a path on a missing drive
        // would loop forever.
        if (up.isEmpty() || up == head)
            return cleaned;
        // The climb meets the last component first, so each one goes in front to keep the path's
        // order.
        rest.prepend(info.fileName());
        head = up;
    }
}

// What follows the last dot of the last component, unless that dot begins or ends it.
QString suffix_of(const QString& path)
{
    // Both separators count because to_absolute returns native ones. With neither present both
    // searches give -1, and mid(0) takes the whole text.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" gives ".gz"; ".pdf" (dot at 0) and "a." (dot at the end) give nothing. The dot is
    // part of the result, so callers that store the suffix drop it with mid(1).
    if (dot > 0 && dot < name.size() - 1)
        return name.mid(dot);
    return QString();
}

// What the index keeps about a file on disk. A missing file leaves ok false and both figures 0;
// mtime is in seconds since the epoch, with milliseconds as the fraction.
struct FileStatus {
    bool ok = false;
    qint64 size = 0;
    double mtime = 0.0;
};

FileStatus file_status(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {true, info.size(), info.lastModified().toMSecsSinceEpoch() / 1000.0};
}

// Nine values bound in the column order shown. A path already indexed keeps its row and id, but
// every other listed column is overwritten, empty values included, so a caller must pass all it
// wants kept. The conflict clause needs path to be unique in the table.
const QString UPSERT = QStringLiteral(
    "INSERT INTO documents (path, kind, customer_id, customer_name, number, doc_date, ext, size, mtime) "
    "VALUES (?,?,?,?,?,?,?,?,?) ON CONFLICT(path) DO UPDATE SET kind=excluded.kind, "
    "customer_id=excluded.customer_id, customer_name=excluded.customer_name, number=excluded.number, "
    "doc_date=excluded.doc_date, ext=excluded.ext, size=excluded.size, mtime=excluded.mtime, "
    "indexed_at=datetime('now')");

// No id becomes SQL NULL rather than 0.
QVariant optional_id(const std::optional<qint64>& id) { return id ? QVariant(*id) : QVariant(); }

// The index kinds whose numbers count as used, and the kind of number each is.
std::optional<DocumentKind> numbered_kind(const QString& kind)
{
    // A quote and a contract draw on one set of numbers, so a number used by either is recorded
    // under Contract.
    if (kind == QLatin1String("contract") || kind == QLatin1String("quote"))
        return DocumentKind::Contract;
    if (kind == QLatin1String("bill"))
        return DocumentKind::Bill;
    if (kind == QLatin1String("purchase"))
        return DocumentKind::Purchase;
    return std::nullopt;
}

}  // namespace

// Gives the key under which a file is indexed; every lookup by path must go through it. With the
// data folder "/data", "/data/out/a.pdf" becomes "out/a.pdf", while "/mnt/b.pdf" stays whole.
QString SQLiteManager::_to_relative(const QString& path) const
{
    const QString canonical = canonical_path(path);
    if (canonical.compare(canonical_base_, PATH_CASE) != 0) {
        // The closing slash keeps a neighbour apart: "/data2/a.pdf" starts with "/data" but not
        // with "/data/".
        const QString prefix = canonical_base_.endsWith(QLatin1Char('/')) ? canonical_base_
                                                                          : canonical_base_ + QLatin1Char('/');
        if (canonical.startsWith(prefix, PATH_CASE))
            return canonical.mid(prefix.size());
    }
    // Outside the data folder: the full path, made canonical too, so that one file written as
    // "a/x/../b.pdf" and as "a/b.pdf" is one row.
    QString stored = canonical;
    return stored.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// The way back from a stored path. An absolute one is only tidied as text; a relative one is
// joined to the present base_dir, which is what lets rows follow a moved data folder.
QString SQLiteManager::to_absolute(const QString& rel_path) const
{
    if (QDir::isAbsolutePath(rel_path))
        return QDir::toNativeSeparators(QDir::cleanPath(rel_path));
    return QDir::toNativeSeparators(canonical_path(base_dir + QLatin1Char('/') + rel_path));
}

// Adds or replaces the row of one file. A standard exception is logged and reported as false, so a
// failed index entry does not stop the caller. The file need not exist: size and mtime are then 0.
bool SQLiteManager::index_document(const QString& path, const QString& kind, std::optional<qint64> customer_id,
                                   const QString& customer_name, const QString& number, const QString& doc_date)
{
    try {
        const QString stored = _to_relative(path);
        const FileStatus st = file_status(path);
        const QString ext = suffix_of(path).mid(1).toLower();
        QString date = doc_date;
        // Without a date the file's local modification day is used; a missing file has mtime 0 and
        // its date stays empty. Rounding matters because seconds held as a double can come back a
        // hair under the whole millisecond, and a plain cast would cut one off.
        if (date.isEmpty() && st.mtime != 0.0)
            date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(st.mtime * 1000.0)))
                       .toLocalTime()
                       .date()
                       .toString(QStringLiteral("yyyy-MM-dd"));
        with_conn([&](Connection& c) {
            // A number is kept in the one form documents print and the used-number check compares.
            c.execute(UPSERT, {stored, kind, optional_id(customer_id), clean_record_text(customer_name),
                               clean_record_text(number), date, ext, st.size, st.mtime});
            // A document's number stays used whatever later becomes of its files.
            if (const std::optional<DocumentKind> numbered = numbered_kind(kind))
                record_document_number(c, *numbered, number);
        });
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcSqliteManager).noquote()
            << QStringLiteral("登记文档索引失败（不影响生成）：%1").arg(QString::fromUtf8(e.what()));
        return false;
    }
}

QList<QVariantMap> SQLiteManager::list_documents(const QString& kind, std::optional<qint64> customer_id,
                                                 const QString& keyword, const QString& order, int limit) const
{
    // The always-true condition lets each filter below append " AND ..." without knowing whether
    // it is the first. Text and parameters must grow in the same order, since the marks are
    // positional.
    QString sql = QStringLiteral("SELECT * FROM documents WHERE 1=1");
    QVariantList params;
    if (!kind.isEmpty()) {
        sql += QStringLiteral(" AND kind = ?");
        params << kind;
    }
    if (customer_id) {
        sql += QStringLiteral(" AND customer_id = ?");
        params << *customer_id;
    }
    if (!keyword.isEmpty()) {
        // The keyword stays a bound value; "%" and "_" in it keep their wildcard meaning.
        const QString pattern = QLatin1Char('%') + keyword + QLatin1Char('%');
        sql += QStringLiteral(" AND (customer_name LIKE ? OR number LIKE ? OR path LIKE ?)");
        params << pattern << pattern << pattern;
    }
    // A column name cannot be a bound value, so it is spliced into the statement; only these three
    // names get through, and anything else sorts by doc_date.
    static const QStringList ORDERS = {QStringLiteral("doc_date"), QStringLiteral("mtime"), QStringLiteral("indexed_at")};
    const QString column = ORDERS.contains(order) ? order : QStringLiteral("doc_date");
    // Many documents share a date; the id settles their order, the newest row first, so that a
    // limit cuts at the same place each time.
    sql += QStringLiteral(" ORDER BY %1 DESC, id DESC LIMIT ?").arg(column);
    params << limit;
    QList<QVariantMap> rows = with_conn([&](Connection& c) { return c.rows(sql, params); });
    // abs_path is not a column: it is worked out for each row from the present data folder.
    for (QVariantMap& row : rows)
        row.insert(QStringLiteral("abs_path"), to_absolute(sql_text(row.value(QStringLiteral("path")))));
    return rows;
}

// Drops the index row alone; the file and the record of its number are not touched. False means an
// empty path, no such row, or a logged failure.
bool SQLiteManager::remove_document(const QString& path)
{
    if (path.isEmpty())
        return false;
    try {
        const QString stored = _to_relative(path);
        return with_conn([&](Connection& c) {
            return c.execute(QStringLiteral("DELETE FROM documents WHERE path = ?"), {stored}) > 0;
        });
    } catch (const std::exception& e) {
        qCWarning(lcSqliteManager).noquote()
            << QStringLiteral("删除文档索引失败 %1：%2").arg(path, QString::fromUtf8(e.what()));
        return false;
    }
}

// A failed read also answers false, so false does not prove that the file is unindexed.
bool SQLiteManager::document_recorded(const QString& path) const
{
    try {
        const QString stored = _to_relative(path);
        return with_conn([&](Connection& c) {
            return c.scalar(QStringLiteral("SELECT 1 FROM documents WHERE path = ?"), {stored}).isValid();
        });
    } catch (const std::exception& e) {
        qCWarning(lcSqliteManager).noquote() << QStringLiteral("读取文档索引失败：%1").arg(QString::fromUtf8(e.what()));
        return false;
    }
}

// Contract and quote numbers containing the text, from the index and from the record of used
// numbers, which still knows those whose rows are gone. UNION drops duplicates, and ?1 stands
// twice but is bound once. Unlike LIKE, instr tells upper from lower case. Errors reach the caller
// here.
QStringList SQLiteManager::document_numbers(const QString& text) const
{
    return with_conn([&](Connection& c) {
        QStringList out;
        // instr, not LIKE: "%" and "_" in a number are plain characters.
        Statement st = c.prepare(QStringLiteral(
            "SELECT number FROM documents WHERE number <> '' AND kind IN ('contract', 'quote') AND instr(number, ?1) > 0 "
            "UNION SELECT number FROM document_numbers WHERE kind = 'contract' AND instr(number, ?1) > 0"));
        st.bind(1, text);
        while (st.step())
            out << st.text(0);
        return out;
    });
}

// Quotes are covered too, as their numbers are recorded under Contract. The number stays, and the
// answer is false, while a stored document still holds it.
bool SQLiteManager::release_document_number(const QString& number)
{
    try {
        return with_conn([&](Connection& c) { return forget_document_number(c, DocumentKind::Contract, number); });
    } catch (const std::exception& e) {
        qCWarning(lcSqliteManager).noquote() << QStringLiteral("释放文档编号失败 %1：%2").arg(number, QString::fromUtf8(e.what()));
        return false;
    }
}

// Looks for the same document under a varied name: for "/out/a.pdf" each suffix S is tried as
// "/out/aS.pdf". The first that exists wins, so the order of SIBLING_SUFFIXES is the order of
// preference.
std::optional<QString> SQLiteManager::find_document_sibling(const QString& abs_path)
{
    const QString ext = suffix_of(abs_path);
    const QString stem = abs_path.left(abs_path.size() - ext.size());
    for (const QString& suffix : SIBLING_SUFFIXES) {
        const QString candidate = stem + suffix + ext;
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

namespace {

// Moves the index row `row` (id, kind, customer, number, date) to the file `to`, stored as
// `to_stored`, in the caller's transaction.
void move_row(Connection& c, const QVariantMap& row, const QString& to, const QString& to_stored)
{
    const FileStatus st = file_status(to);
    // The old row must go by id, or the document would be listed under both paths. If `to` already
    // has a row, the insert below overwrites it, leaving one row per path.
    c.execute(QStringLiteral("DELETE FROM documents WHERE id = ?"), {row.value(QStringLiteral("id"))});
    // What the document is comes from the old row, its date included; extension, size and mtime
    // are read from the new file.
    c.execute(UPSERT, {to_stored, row.value(QStringLiteral("kind")), row.value(QStringLiteral("customer_id")),
                       row.value(QStringLiteral("customer_name")), row.value(QStringLiteral("number")),
                       row.value(QStringLiteral("doc_date")), suffix_of(to).mid(1).toLower(), st.size, st.mtime});
}

// All that move_row reads from a row, plus the path that repair_documents checks. A column missing
// here would be written back as NULL by a move.
const QString ROW_COLUMNS = QStringLiteral("id, path, kind, customer_id, customer_name, number, doc_date");

}  // namespace

// Repoints the index only; it does not move the file. The file should already be at `to`,
// otherwise size and mtime are stored as 0. Errors are not caught here.
bool SQLiteManager::move_document(const QString& from, const QString& to)
{
    const QString stored = _to_relative(from);
    const QString to_stored = _to_relative(to);
    return with_conn([&](Connection& c) {
        // The write lock comes before the read, so the row cannot change between being read and
        // being replaced.
        c.begin_write();
        const QList<QVariantMap> rows =
            c.rows(QStringLiteral("SELECT %1 FROM documents WHERE path = ?").arg(ROW_COLUMNS), {stored});
        if (rows.isEmpty())
            return false;
        move_row(c, rows.first(), to, to_stored);
        qCInfo(lcSqliteManager).noquote() << QStringLiteral("文档索引已改指：%1 -> %2").arg(stored, to_stored);
        return true;
    });
}

// Brings the index in line with the disk and returns how many rows were repointed or removed. Each
// row is mended in its own with_conn call, so one failure is logged and the rest still get their
// turn.
int SQLiteManager::repair_documents()
{
    QList<QVariantMap> rows;
    try {
        rows = with_conn([](Connection& c) {
            return c.rows(QStringLiteral("SELECT %1 FROM documents").arg(ROW_COLUMNS));
        });
    } catch (const std::exception& e) {
        qCWarning(lcSqliteManager).noquote() << QStringLiteral("读取文档索引失败：%1").arg(QString::fromUtf8(e.what()));
        return 0;
    }
    int count = 0;
    for (const QVariantMap& row : rows) {
        const QString stored = sql_text(row.value(QStringLiteral("path")));
        const QString abs = to_absolute(stored);
        if (QFileInfo::exists(abs))
            continue;
        const auto sibling = find_document_sibling(abs);
        // A folder that is not there at all (an unplugged drive, an output folder moved away)
        // says nothing about the file: keep its row and what it knows until the folder is back.
        if (!sibling && !QFileInfo(QFileInfo(abs).absolutePath()).isDir())
            continue;
        try {
            with_conn([&](Connection& c) {
                if (sibling) {
                    const QString new_stored = _to_relative(*sibling);
                    move_row(c, row, *sibling, new_stored);
                    qCInfo(lcSqliteManager).noquote() << QStringLiteral("文档索引已改指：%1 -> %2").arg(stored, new_stored);
                } else {
                    // Only the row goes; the used-number record is left alone, so the number is
                    // not freed by a lost file.
                    c.execute(QStringLiteral("DELETE FROM documents WHERE id = ?"), {row.value(QStringLiteral("id"))});
                    qCInfo(lcSqliteManager).noquote() << QStringLiteral("文档索引已清理（文件不存在）：%1").arg(stored);
                }
            });
            // Reached only when the database work went through, so failed rows are not counted.
            ++count;
        } catch (const std::exception& e) {
            qCWarning(lcSqliteManager).noquote()
                << QStringLiteral("修复文档索引失败 %1：%2").arg(stored, QString::fromUtf8(e.what()));
        }
    }
    return count;
}

// Empty filters are left out. `ext` must be given as stored, lower case without the dot ("pdf").
// Dates compare as text, which is date order for "yyyy-MM-dd"; a row with an empty date falls out
// once `since` is given.
qint64 SQLiteManager::count_documents(const QString& kind, const QString& since, const QString& ext) const
{
    QString sql = QStringLiteral("SELECT COUNT(*) FROM documents WHERE 1=1");
    QVariantList params;
    if (!kind.isEmpty()) {
        sql += QStringLiteral(" AND kind = ?");
        params << kind;
    }
    if (!ext.isEmpty()) {
        sql += QStringLiteral(" AND ext = ?");
        params << ext;
    }
    if (!since.isEmpty()) {
        sql += QStringLiteral(" AND doc_date >= ?");
        params << since;
    }
    return with_conn([&](Connection& c) { return c.scalar(sql, params).toLongLong(); });
}

namespace {

// The files below `root` at every level, folders `skip` names left out with everything in them
// (links are not followed into folders); without `recursive`, every entry of `root` itself.
QStringList files_below(const QString& root, bool recursive, const std::function<bool(const QString&)>& skip)
{
    QStringList files;
    if (!recursive) {
        const QDir dir(root);
        for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            files << dir.filePath(name);
        return files;
    }
    // A queue of folders still to read, so upper levels come before deeper ones. `root` itself is
    // not put to `skip`.
    QStringList folders{root};
    while (!folders.isEmpty()) {
        const QDir dir(folders.takeFirst());
        const QFileInfoList entries =
            dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& e : entries) {
            // A link to a folder meets neither branch, which keeps a link back to a parent from
            // looping. Links to files are listed, and so are broken links, which scan_documents
            // drops when it finds no status.
            if (e.isDir() && !e.isSymLink()) {
                if (!(skip && skip(e.absoluteFilePath())))
                    folders << e.absoluteFilePath();
            } else if (!e.isDir()) {
                files << e.absoluteFilePath();
            }
        }
    }
    return files;
}

}  // namespace

// Takes PDF and XLSX files under `root` into the index and returns how many rows were added or
// refreshed. Rows of files that have disappeared are left as they are; that is the work of
// repair_documents.
int SQLiteManager::scan_documents(const QString& root, const QString& kind, bool recursive,
                                  const std::function<FoundDocument(const QString& path)>& identify,
                                  const std::function<bool(const QString& dir)>& skip_folder)
{
    if (!QFileInfo(root).isDir())
        return 0;
    struct Known {
        double mtime = 0;
        bool kindless = false;
    };
    // The index is read once, keyed by stored path, so each file costs a hash lookup instead of a
    // query.
    QHash<QString, Known> known;
    with_conn([&](Connection& c) {
        Statement st = c.prepare(QStringLiteral("SELECT path, mtime, kind FROM documents"));
        while (st.step())
            known.insert(st.text(0), {st.real(1), st.text(2).isEmpty()});
    });

    int count = 0;
    for (const QString& full : files_below(root, recursive, skip_folder)) {
        const QString lower = QFileInfo(full).fileName().toLower();
        if (!lower.endsWith(QLatin1String(".pdf")) && !lower.endsWith(QLatin1String(".xlsx")))
            continue;
        const FileStatus st = file_status(full);
        if (!st.ok)
            continue;
        const QString stored = _to_relative(full);
        const auto found = known.constFind(stored);
        if (found != known.constEnd()) {
            // A row without a kind (a scan of an earlier release wrote it) takes what the file
            // itself tells.
            const FoundDocument doc = found->kindless && identify ? identify(full) : FoundDocument{};
            if (!doc.kind.isEmpty()) {
                // The whole row is replaced: the customer becomes empty and the date the file's
                // modification day.
                if (index_document(full, doc.kind, std::nullopt, QString(), doc.number))
                    ++count;
                continue;
            }
            // Differences under a second count as unchanged: 100.2 against 100.9 is skipped, 100.2
            // against 101.5 is refreshed. The absolute value makes an older copy put back in place
            // count as a change too.
            if (std::fabs(found->mtime - st.mtime) < 1.0)
                continue;
            // A file written again keeps the kind, customer, number and date its writer
            // registered, so a changed contract stays a contract.
            try {
                with_conn([&](Connection& c) {
                    c.execute(QStringLiteral("UPDATE documents SET size = ?, mtime = ?, indexed_at = datetime('now') "
                                             "WHERE path = ?"),
                              {st.size, st.mtime, stored});
                });
                ++count;
            } catch (const std::exception& e) {
                qCWarning(lcSqliteManager).noquote()
                    << QStringLiteral("登记文档索引失败（不影响生成）：%1").arg(QString::fromUtf8(e.what()));
            }
            continue;
        }
        const FoundDocument doc = identify ? identify(full) : FoundDocument{};
        // What the file tells of itself goes before the caller's `kind`. With no date passed,
        // index_document takes the modification day, and for a numbered kind it also marks the
        // number as used.
        if (index_document(full, doc.kind.isEmpty() ? kind : doc.kind, std::nullopt, QString(), doc.number))
            ++count;
    }
    return count;
}
