/*
 * Runs SQLiteManager's document index against a real database and real files, one fresh data
 * folder per test. The tests register files with index_document, then read the outcome either
 * through the manager's own calls or by querying the database file directly, so what is stored is
 * checked apart from what the manager reports. Files inside the data folder are looked up by their
 * path relative to it, files outside by their full path. File sizes, modification times and
 * missing files are set up on purpose, because registration, repair and scanning depend on them.
 */
#include <QtTest>
#include <memory>

#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/test_env.h"

using vnk_test::query_rows;
using vnk_test::query_value;

namespace {

// Creates the parent folders first, since opening a file for writing does not. An existing file is
// truncated. A failing QVERIFY here returns from this helper alone: the failure is recorded, but
// the calling test runs on.
void write_file(const QString& path, const QByteArray& data = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// setFileTime needs an open file, and ReadWrite opens it without truncating, so size and content
// stay as written while the time moves.
void set_mtime(const QString& path, const QDateTime& when)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}

}  // namespace

class TestSqliteManagerDocuments : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db;
    // Kept apart from db so that a test can close the manager and open a second one on the same
    // folder.
    QString base;

    // Takes the path in its stored form, relative for a file inside the data folder. No match
    // gives an empty map, whose values convert to 0 or an empty string, so a check for such a
    // value does not by itself prove that the row exists.
    QVariantMap row_of(const QString& stored)
    {
        const auto rows = query_rows(db->db_file, "SELECT * FROM documents WHERE path = ?", {stored});
        return rows.isEmpty() ? QVariantMap() : rows.first();
    }
    // Sets every row's stamp back to a known old value. Two registrations within the same second
    // could otherwise carry equal stamps, and a refreshed one could not be told from one left
    // alone.
    void run_sql_indexed_at_old()
    {
        vnk_test::run_sql(db->db_file, "UPDATE documents SET indexed_at = '2000-01-01 00:00:00'");
    }

private slots:
    // Qt Test calls this before each test function, so rows and files of one test are not seen by
    // the next.
    void init()
    {
        base = vnk_test::make_data_folder();
        db = std::make_unique<SQLiteManager>(base);
    }
    void cleanup() { db.reset(); }

    void stored_paths()
    {
        const QString inside = base + "/output/甲公司/合同.xlsx";
        write_file(inside);
        QCOMPARE(db->_to_relative(inside), QString("output/甲公司/合同.xlsx"));
        // The folder x does not exist, so "x/.." has to be resolved from the text of the path and
        // not by asking the file system.
        QCOMPARE(db->_to_relative(base + "/output/./x/../甲公司/合同.xlsx"), QString("output/甲公司/合同.xlsx"));
        // not yet written: canonical as far as it goes
        QCOMPARE(db->_to_relative(base + "/output/新客户/报价.pdf"), QString("output/新客户/报价.pdf"));
        QCOMPARE(db->to_absolute("output/甲公司/合同.xlsx"), QDir::toNativeSeparators(inside));
        // through a link to the data folder: still inside
        const QString link = vnk_test::make_temp_dir() + "/link";
        // The link lies outside the data folder and points to it, so comparing path texts would
        // call the file an outside one; the link has to be resolved first.
        QVERIFY(QFile::link(base, link));
        QCOMPARE(db->_to_relative(link + "/output/甲公司/合同.xlsx"), QString("output/甲公司/合同.xlsx"));
        // outside: the full path, canonical too, "/" separators
        const QString outer = vnk_test::make_temp_dir();
        const QString outside = outer + "/外部/a.pdf";
        QCOMPARE(db->_to_relative(outside), outside);
        QCOMPARE(db->_to_relative(outer + "/外部/./旧/../a.pdf"), outside);
        QCOMPARE(db->_to_relative(outer + "//外部/a.pdf"), outside);
        QCOMPARE(db->to_absolute(outside), QDir::toNativeSeparators(outside));
        // a sibling folder whose name merely begins like the data folder is outside
        const QString sibling = base + "-copy/output/b.pdf";
        QCOMPARE(db->_to_relative(sibling), sibling);
    }

    // A file outside the data folder, named in two ways, is one row under its clean path.
    void an_outside_file_is_one_row()
    {
        const QString outer = vnk_test::make_temp_dir();
        const QString file = outer + "/外部/报价单.pdf";
        write_file(file, "12345");
        // The first registration uses the roundabout name, so the stored path checked below comes
        // from cleaning it and not from a later call with the plain one.
        QVERIFY(db->index_document(outer + "/外部/子/../报价单.pdf", "quote"));
        QVERIFY(db->index_document(file, "quote"));
        QVERIFY(db->index_document(outer + "/./外部/报价单.pdf", "quote"));
        QCOMPARE(vnk_test::query_value(db->db_file, "SELECT COUNT(*) FROM documents").toLongLong(), qint64(1));
        QCOMPARE(vnk_test::query_value(db->db_file, "SELECT path FROM documents").toString(), file);
    }

    void registration_upserts_by_path()
    {
        const QString file = base + "/output/甲公司/HT-001.xlsx";
        write_file(file, "12345");
        // A fixed time makes the date predictable: no date is passed to the first registration, so
        // doc_date has to come from the file.
        set_mtime(file, QDateTime(QDate(2026, 2, 14), QTime(9, 30)));
        QVERIFY(db->index_document(file, "contract", 7, "甲公司", "HT-001"));
        const QVariantMap first = row_of("output/甲公司/HT-001.xlsx");
        QCOMPARE(first.value("kind").toString(), QString("contract"));
        QCOMPARE(first.value("size").toLongLong(), qint64(5));
        QCOMPARE(first.value("ext").toString(), QString("xlsx"));
        QCOMPARE(first.value("doc_date").toString(), QString("2026-02-14"));   // local date of the file
        QCOMPARE(first.value("customer_id").toLongLong(), qint64(7));
        run_sql_indexed_at_old();
        // again, with empty values: they replace the earlier ones, the id stays
        QVERIFY(db->index_document(file, "", std::nullopt, "", "", "2026-01-01"));
        const QVariantMap second = row_of("output/甲公司/HT-001.xlsx");
        QCOMPARE(second.value("id"), first.value("id"));
        QCOMPARE(second.value("kind").toString(), QString());
        QVERIFY(second.value("customer_id").isNull());
        QCOMPARE(second.value("number").toString(), QString());
        QCOMPARE(second.value("doc_date").toString(), QString("2026-01-01"));
        QVERIFY(second.value("indexed_at").toString() != QString("2000-01-01 00:00:00"));
        QCOMPARE(query_value(db->db_file, "SELECT COUNT(*) FROM documents").toInt(), 1);

        // a file that does not exist is still registered, without size, time or date
        QVERIFY(db->index_document(base + "/output/未生成.PDF", "quote"));
        const QVariantMap missing = row_of("output/未生成.PDF");
        QCOMPARE(missing.value("size").toLongLong(), qint64(0));
        QCOMPARE(missing.value("mtime").toDouble(), 0.0);
        QCOMPARE(missing.value("doc_date").toString(), QString());
        QCOMPARE(missing.value("ext").toString(), QString("pdf"));
        // names without a usable extension
        QVERIFY(db->index_document(base + "/output/.hidden"));
        QCOMPARE(row_of("output/.hidden").value("ext").toString(), QString());
    }

    void listing_and_counting()
    {
        // Inserted in this order, so ids rise from first to last. Two rows share a date to test
        // the tie, and one has none. None of these files is written to disk, so the empty date
        // cannot be filled from a modification time.
        const struct {
            const char* path;
            const char* kind;
            const char* name;
            const char* number;
            const char* date;
        } docs[] = {{"output/a/HT-1.xlsx", "contract", "甲公司", "HT-1", "2026-01-05"},
                    {"output/a/HT-2.xlsx", "contract", "甲公司", "HT-2", "2026-02-01"},
                    {"output/b/BJ-1.pdf", "quote", "乙商行", "BJ-1", "2026-02-01"},
                    {"output/b/x_y.xlsx", "contract", "丙", "100%", ""}};
        for (const auto& d : docs)
            QVERIFY(db->index_document(base + "/" + d.path, d.kind, std::nullopt, d.name, d.number, d.date));

        auto paths = [](const QList<QVariantMap>& rows) {
            QStringList out;
            for (const auto& r : rows)
                out << r.value("path").toString();
            return out;
        };
        // newest date first, equal dates by the higher id
        QCOMPARE(paths(db->list_documents()),
                 (QStringList{"output/b/BJ-1.pdf", "output/a/HT-2.xlsx", "output/a/HT-1.xlsx", "output/b/x_y.xlsx"}));
        // The fourth argument names the sort column. Text that is no column still lists all four
        // rows, and the later queries show that the table is still there.
        QCOMPARE(paths(db->list_documents("", std::nullopt, "", "no such column; DROP TABLE documents")).size(), 4);
        // Three contracts match and the limit is 2. Sorted by date, newest first, the undated
        // x_y.xlsx comes last and is cut off.
        QCOMPARE(paths(db->list_documents("contract", std::nullopt, "", "doc_date", 2)),
                 (QStringList{"output/a/HT-2.xlsx", "output/a/HT-1.xlsx"}));
        QCOMPARE(paths(db->list_documents("", std::nullopt, "乙")), (QStringList{"output/b/BJ-1.pdf"}));
        // The keyword is matched against the path too: "output/a" occurs in no name or number of
        // the table.
        QCOMPARE(paths(db->list_documents("", std::nullopt, "output/a")).size(), 2);
        // "_" and "%" in a keyword are wildcards, and the keyword is never part of the SQL text
        QCOMPARE(paths(db->list_documents("", std::nullopt, "HT_1")), (QStringList{"output/a/HT-1.xlsx"}));
        QCOMPARE(paths(db->list_documents("", std::nullopt, "%")).size(), 4);
        QCOMPARE(paths(db->list_documents("", std::nullopt, "x' OR 1=1 --")).size(), 0);
        const auto with_abs = db->list_documents("quote");
        QCOMPARE(with_abs.first().value("abs_path").toString(), QDir::toNativeSeparators(base + "/output/b/BJ-1.pdf"));

        QCOMPARE(db->count_documents(), qint64(4));
        QCOMPARE(db->count_documents("contract"), qint64(3));
        // The second argument is the earliest date, itself included: HT-2 is dated exactly that
        // day, HT-1 is earlier, and BJ-1 is of another kind.
        QCOMPARE(db->count_documents("contract", "2026-02-01"), qint64(1));   // empty dates never count
        // Extensions are stored without the dot, so "xlsx" finds three rows and ".xlsx" none.
        QCOMPARE(db->count_documents("", "", "xlsx"), qint64(3));
        QCOMPARE(db->count_documents("", "", ".xlsx"), qint64(0));
    }

    void removal()
    {
        const QString file = base + "/output/c.pdf";
        write_file(file);
        QVERIFY(!db->remove_document(""));
        QVERIFY(db->index_document(file, "doc"));
        QVERIFY(db->remove_document(file));
        // The result tells whether a row was removed, so the second call on the same path is
        // false.
        QVERIFY(!db->remove_document(file));
    }

    void siblings()
    {
        const QString dir = base + "/output/s";
        write_file(dir + "/HT_image.pdf");
        write_file(dir + "/HT_sealed.pdf");
        write_file(dir + "/Q_sealed.pdf");
        write_file(dir + "/R_image.xlsx");
        // Both an _image and a _sealed file exist for HT, and _image is preferred. Q has just the
        // sealed one, which is then taken.
        QCOMPARE(SQLiteManager::find_document_sibling(dir + "/HT.pdf").value_or(""), dir + "/HT_image.pdf");
        QCOMPARE(SQLiteManager::find_document_sibling(dir + "/Q.pdf").value_or(""), dir + "/Q_sealed.pdf");
        // R_image exists, but as .xlsx: a sibling must have the same extension.
        QVERIFY(!SQLiteManager::find_document_sibling(dir + "/R.pdf"));
        // Suffixes are added to the name asked for, not stripped from it, so the existing
        // HT_image.pdf is not found from here.
        QVERIFY(!SQLiteManager::find_document_sibling(dir + "/HT_image_image.pdf"));
    }

    void repair()
    {
        const QString dir = base + "/output/r";
        write_file(dir + "/kept.pdf");
        // Six bytes, unlike the one-byte default, so the size checked after the repair shows that
        // it was read from this file.
        write_file(dir + "/moved_image.pdf", "image!");
        write_file(dir + "/taken_image.pdf");
        QVERIFY(db->index_document(dir + "/kept.pdf", "contract", std::nullopt, "甲", "K"));
        // moved.pdf, gone.pdf and taken.pdf are never written. Registering them anyway gives rows
        // whose file is missing while their folder exists, which is the case repair acts on.
        QVERIFY(db->index_document(dir + "/moved.pdf", "contract", 3, "甲", "HT-9", "2026-02-02"));
        QVERIFY(db->index_document(dir + "/gone.pdf", "quote"));
        QVERIFY(db->index_document(dir + "/taken.pdf", "quote", std::nullopt, "乙", "BJ-2", "2026-02-03"));
        QVERIFY(db->index_document(dir + "/taken_image.pdf"));   // the sibling has its own row
        // a row of a folder that is not there (unplugged drive) is kept with what it knows
        QVERIFY(db->index_document(base + "/unplugged/HT-7.pdf", "contract", std::nullopt, "丁", "HT-7"));
        const qint64 sibling_id = row_of("output/r/taken_image.pdf").value("id").toLongLong();

        // The three are moved (its row now points to the sibling), gone (no sibling, row dropped)
        // and taken (merged into the sibling's row). The kept and unplugged rows do not count.
        QCOMPARE(db->repair_documents(), 3);
        QVERIFY(!row_of("output/r/kept.pdf").isEmpty());
        QVERIFY(row_of("output/r/moved.pdf").isEmpty());
        const QVariantMap moved = row_of("output/r/moved_image.pdf");
        QCOMPARE(moved.value("kind").toString(), QString("contract"));
        QCOMPARE(moved.value("number").toString(), QString("HT-9"));
        QCOMPARE(moved.value("customer_id").toLongLong(), qint64(3));
        QCOMPARE(moved.value("size").toLongLong(), qint64(6));
        QVERIFY(row_of("output/r/gone.pdf").isEmpty());
        const QVariantMap taken = row_of("output/r/taken_image.pdf");
        // The sibling's row survives under its own id and takes over the number of the row that
        // lost its file, so one row is left for the two paths.
        QCOMPARE(taken.value("id").toLongLong(), sibling_id);
        QCOMPARE(taken.value("number").toString(), QString("BJ-2"));
        QCOMPARE(query_value(db->db_file, "SELECT COUNT(*) FROM documents WHERE path LIKE 'output/r/taken%'").toInt(), 1);
        QCOMPARE(row_of("unplugged/HT-7.pdf").value("number").toString(), QString("HT-7"));
        // A second run finds nothing to do, so the unplugged row is not counted as repaired
        // either.
        QCOMPARE(db->repair_documents(), 0);
    }

    void numbers_outlive_their_rows()
    {
        // A number the index was given stays among its numbers after the row went (the file
        // deleted and the index repaired), after its row took another number, and in a file of
        // the earlier shape, whose numbers are copied over when it is opened.
        const QString dir = base + "/output/n";
        write_file(dir + "/a.xlsx");
        write_file(dir + "/b.xlsx");
        QVERIFY(db->index_document(dir + "/a.xlsx", "contract", std::nullopt, "甲", "SC-20261219-003"));
        QVERIFY(db->index_document(dir + "/b.xlsx", "contract", std::nullopt, "甲", "SC-20261219-004"));
        QVERIFY(db->document_recorded(dir + "/a.xlsx"));
        QVERIFY(!db->document_recorded(dir + "/c.xlsx"));
        // The folder stays and there is no sibling, so the repair drops the row; number 003 must
        // outlive it.
        QFile::remove(dir + "/a.xlsx");
        db->repair_documents();
        QVERIFY(!db->document_recorded(dir + "/a.xlsx"));
        // Registering the same path again replaces 004 with 005 in the row, yet both remain among
        // the numbers.
        QVERIFY(db->index_document(dir + "/b.xlsx", "contract", std::nullopt, "甲", "SC-20261219-005"));
        QStringList numbers = db->document_numbers(QStringLiteral("SC-20261219-"));
        numbers.sort();
        QCOMPARE(numbers, (QStringList{"SC-20261219-003", "SC-20261219-004", "SC-20261219-005"}));
        QCOMPARE(db->document_numbers(QStringLiteral("0%")), QStringList());   // "%" is no wildcard

        // The manager is closed before the tables are changed underneath it. The database path is
        // then derived from base, as db is gone.
        db.reset();
        // Removing the migrations key along with the table makes the next opening run that step
        // again and rebuild the numbers from the rows.
        vnk_test::run_sql(vnk_test::db_path_of(base),
                          "DROP TABLE document_numbers; DELETE FROM migrations WHERE key = 'document_numbers';");
        db = std::make_unique<SQLiteManager>(base);
        numbers = db->document_numbers();
        numbers.sort();
        // 003 and 004 were held by no row any more, so the copy cannot bring them back.
        QCOMPARE(numbers, (QStringList{"SC-20261219-005"}));   // the one its rows still hold
        QVERIFY(db->index_document(dir + "/b.xlsx", "contract", std::nullopt, "甲", "SC-20261219-006"));
        QVERIFY(db->document_numbers().contains(QStringLiteral("SC-20261219-005")));

        // Opening again changes no schema (other connections keep their statements).
        const QVariant schema = query_value(db->db_file, "PRAGMA schema_version");
        db.reset();
        db = std::make_unique<SQLiteManager>(base);
        QCOMPARE(query_value(db->db_file, "PRAGMA schema_version"), schema);
        write_file(dir + "/c.xlsx");
        QVERIFY(db->index_document(dir + "/c.xlsx", "contract", std::nullopt, "甲", "SC-20261219-007"));
        QVERIFY(db->document_numbers().contains(QStringLiteral("SC-20261219-007")));

        // A number given back is free again, unless a stored document still holds it.
        QVERIFY(!db->release_document_number(QStringLiteral("SC-20261219-007")));
        QFile::remove(dir + "/c.xlsx");
        db->repair_documents();
        // Lower case and an extra leading zero still release the stored SC-20261219-007, so a
        // number is matched by what it means, not by its exact spelling.
        QVERIFY(db->release_document_number(QStringLiteral("sc-20261219-0007")));
        QVERIFY(!db->document_numbers().contains(QStringLiteral("SC-20261219-007")));
        QVERIFY(db->document_numbers().contains(QStringLiteral("SC-20261219-006")));
    }

    void folder_scan()
    {
        const QString root = base + "/output";
        // A folder that does not exist counts as nothing found, not as an error.
        QCOMPARE(db->scan_documents(base + "/nowhere"), 0);
        write_file(root + "/a/HT.xlsx");
        write_file(root + "/a/BJ.PDF");
        write_file(root + "/a/old.xls");
        write_file(root + "/a/note.docx");
        write_file(root + "/b/deep/c.pdf");
        QDir().mkpath(root + "/folder.pdf");
        // HT.xlsx, BJ.PDF and the nested c.pdf. The suffix is matched without regard to case; .xls
        // and .docx are passed over, and so is the folder named folder.pdf.
        QCOMPARE(db->scan_documents(root), 3);
        QCOMPARE(query_value(db->db_file, "SELECT COUNT(*) FROM documents WHERE kind = ''").toInt(), 3);
        QCOMPARE(db->scan_documents(root), 0);   // nothing changed
        // moved by less than a second: unchanged; by a second or more: registered again
        const QDateTime t = QFileInfo(root + "/a/HT.xlsx").lastModified();
        set_mtime(root + "/a/HT.xlsx", t.addMSecs(400));
        QCOMPARE(db->scan_documents(root), 0);
        set_mtime(root + "/a/HT.xlsx", t.addSecs(2));
        // Registered before its time is moved, so the row holds the writer's details and a time
        // that the next line makes out of date.
        QVERIFY(db->index_document(root + "/a/BJ.PDF", "quote", 5, "乙", "BJ"));
        set_mtime(root + "/a/BJ.PDF", t.addSecs(3));
        // HT.xlsx is now two seconds off and BJ.PDF about three, so both are registered again. The
        // kind "doc" is not applied to either, as both already have rows.
        QCOMPARE(db->scan_documents(root, "doc"), 2);
        const QVariantMap bj = row_of("output/a/BJ.PDF");
        // a file already indexed keeps what its writer registered; only its time moves
        QCOMPARE(bj.value("kind").toString(), QString("quote"));
        QCOMPARE(bj.value("customer_id").toLongLong(), 5);
        QCOMPARE(bj.value("number").toString(), QString("BJ"));
        // The time is stored in seconds with the milliseconds as a fraction, which lets the scan
        // tell a shift of 400 ms from one of a whole second.
        QCOMPARE(bj.value("mtime").toDouble(), QFileInfo(root + "/a/BJ.PDF").lastModified().toMSecsSinceEpoch() / 1000.0);
        QCOMPARE(row_of("output/a/HT.xlsx").value("kind").toString(), QString());
        // without recursion only the folder's own entries, a folder named like a PDF included
        QCOMPARE(db->scan_documents(root, "", false), 1);
        QVERIFY(!row_of("output/folder.pdf").isEmpty());
    }
};

VNK_TEST_MAIN(TestSqliteManagerDocuments)
#include "tst_sqlite_manager_documents.moc"
