// Product workbooks out and the picture store beneath them: the simple layout with its picture
// column read back by openpyxl and LibreOffice and imported again, the ERP layouts filled by
// header from their skeletons, the picture fields' states, and the store's file rules (names
// from data are never joined blindly; the backup mirrors the same folder).
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>
#include <QJsonDocument>
#include "xlsx/excel_utils.h"
#include <set>

#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"
#include "products/image_utils.h"
#include "products/product_export.h"
#include "products/product_images.h"
#include "products/product_import.h"
#include "records/product.h"
#include "services/backup/backup_service.h"
#include "support/db_fixture.h"
#include "support/external_readers.h"
#include "support/test_env.h"
#include "support/xlsx_fixture.h"
#include "xlsx/xlsx.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// The fixed cost price, weight and unit turn up again in the expected CSV row of
// simple_layout_with_pictures(), so changing them here breaks that test. The price is text, so
// "12.50" keeps its last zero.
Product product(const QString& name, const QString& model, const QString& price, double stock = 0)
{
    Product p;
    p.name = name;
    p.model = model;
    p.unit = s("个");
    p.price = price;
    p.cost_price = QStringLiteral("3.00");
    p.stock = stock;
    p.weight = 0.25;
    return p;
}

// The format is given explicitly and not taken from the name, so a file can carry a suffix that
// doesn't match its contents. Returning the path lets the call be nested in save_product_image().
QString write_picture(const QString& path, int w, int h, const char* format)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(30, 120, 200));
    img.save(path, format);
    return path;
}

}  // namespace

// The tests share one data folder and one output folder for the whole run, so each writes under
// file names of its own. Pictures saved by one test stay in the store unless that test removes
// them.
class TestProductExport : public QObject {
    Q_OBJECT

private:
    QString data_;
    QString out_;

private slots:
    void initTestCase()
    {
        data_ = vnk_test::make_data_folder();
        out_ = vnk_test::make_temp_dir(QStringLiteral("out"));
        // The ERP exports look up their skeleton workbooks below this folder; erp_failures()
        // points it elsewhere for a moment and has to put it back.
        set_resource_base_dir_for_tests(vnk_test::bin_dir());
    }

    void cache_states_data()
    {
        QTest::addColumn<bool>("null_product");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("src");
        QTest::addColumn<QString>("state");
        QTest::newRow("no product") << true << "" << "" << "" << "empty";
        QTest::newRow("nothing") << false << "" << "" << "" << "empty";
        // The picture field is tested for emptiness without trimming, so a single blank is a
        // picture name; with no link beside it the state is local_only.
        QTest::newRow("blank counts as a picture") << false << " " << "" << "" << "local_only";
        // With no recorded source nothing proves that the picture is outdated, so it counts as
        // fresh and is not downloaded again.
        QTest::newRow("no source recorded") << false << "a.png" << "L" << "" << "fresh";
        QTest::newRow("from this link") << false << "a.png" << "L" << "L" << "fresh";
        // Link and source are compared character by character. A change of case or a trailing
        // blank makes the picture stale, and so due for download.
        QTest::newRow("link changed case") << false << "a.png" << "L" << "l" << "stale";
        QTest::newRow("link with trailing blank") << false << "a.png" << "L" << "L " << "stale";
        QTest::newRow("never downloaded") << false << "" << "L" << "X" << "missing";
        // Without a link there is nothing to compare the source "X" with, so it is ignored.
        QTest::newRow("hand-picked") << false << "a.png" << "" << "X" << "local_only";
    }
    void cache_states()
    {
        QFETCH(bool, null_product);
        QFETCH(QString, image);
        QFETCH(QString, url);
        QFETCH(QString, src);
        QFETCH(QString, state);
        Product p;
        p.image = image;
        p.image_url = url;
        p.image_src = src;
        // A null product is a valid argument: it gives "empty" and needs no download.
        const Product* ptr = null_product ? nullptr : &p;
        QCOMPARE(product_images::cache_state(ptr), state);
        // Ties the two functions together: a download is due for missing and stale, and not for
        // empty, fresh or local_only.
        QCOMPARE(product_images::needs_download(ptr), state == QLatin1String("missing") || state == QLatin1String("stale"));
    }

    void store_rules()
    {
        // One picture folder for the pictures and the backup.
        QCOMPARE(image_utils::product_image_dir(data_), BackupService().images_dir);
        // The upper-case suffix must come out as ".png". The 2:1 shape shows that the thumbnail
        // keeps its proportions: 400 × 200 scaled by 0.3 gives 120 × 60.
        const QString big = write_picture(QDir(out_).filePath("Big.PNG"), 400, 200, "PNG");
        const QString name = image_utils::save_product_image(big);
        QVERIFY(name.endsWith(QStringLiteral(".png")));
        // The stored name is 32 characters plus the 4 of ".png"; nothing of "Big" survives in it.
        QCOMPARE(name.size(), 32 + 4);
        QCOMPARE(QImage(image_utils::get_product_thumb_path(name)).size(), QSize(120, 60));
        QVERIFY(QFile::exists(image_utils::product_image_dir(data_) + "/" + name));
        // A file that is no picture is stored, without thumbnail, and said so in the log.
        const QString odd = QDir(out_).filePath("notes.gif.txt");
        QFile f(odd);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("plain text");
        f.close();
        // Has to exist before the save below, because it is the save that logs the thumbnail
        // warning.
        vnk_test::LogCapture log;
        const QString odd_name = image_utils::save_product_image(odd);
        QVERIFY(odd_name.endsWith(QStringLiteral(".png")));
        QVERIFY(!QFile::exists(image_utils::get_product_thumb_path(odd_name)));
        QVERIFY(log.has(QtWarningMsg, s("商品缩略图生成失败")));
        // Names from data with a separator or ".." are never joined to the folder.
        const QString outside = QDir(data_).filePath("keep.png");
        write_picture(outside, 4, 4, "PNG");
        for (const QString bad : {"../keep.png", "../../data/keep.png", "sub/x.png", "..\\keep.png", "/etc/hostname"}) {
            // A refused name gives a null or empty path, which callers have to treat as "no
            // picture". The backslash form is refused on each platform, not just where it
            // separates folders.
            QCOMPARE(image_utils::get_product_image_path(bad), QString());
            QCOMPARE(image_utils::get_product_thumb_path(bad), QString());
            image_utils::remove_product_image(bad);
        }
        QVERIFY(QFile::exists(outside));
        // Removing by name takes the thumbnail along with the picture, so no orphan stays in the
        // store.
        image_utils::remove_product_image(name);
        QVERIFY(!QFile::exists(image_utils::get_product_image_path(name)));
        QVERIFY(!QFile::exists(image_utils::get_product_thumb_path(name)));
    }

    void validate_picked_picture_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("message");
        // An empty file name means that no picture is written; the test then validates a path it
        // has just made sure is absent.
        QTest::newRow("missing") << "" << 0 << 0 << s("文件不存在");
        // write_picture() puts PNG data into this file, so the refusal rests on the suffix and not
        // on the contents.
        QTest::newRow("gif") << "a.gif" << 600 << 600 << s("不支持的图片格式，仅支持: JPG、PNG、WEBP、BMP");
        // Each row breaks one rule only: 600 × 500 has both sides long enough but isn't square,
        // while 300 × 300 is square but too small. 500 × 500 passes, so the lower bound is
        // inclusive.
        QTest::newRow("not square") << "a.png" << 600 << 500 << s("图片必须为正方形（当前 600x500）");
        QTest::newRow("too small") << "a.png" << 300 << 300 << s("图片尺寸不能小于 500x500（当前 300x300）");
        QTest::newRow("fine") << "a.jpg" << 500 << 500 << "";
    }
    void validate_picked_picture()
    {
        QFETCH(QString, file);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, message);
        QString path = QDir(out_).filePath(QStringLiteral("pick_") + (file.isEmpty() ? QStringLiteral("none.png") : file));
        QFile::remove(path);
        if (!file.isEmpty())
            write_picture(path, width, height, file.endsWith("jpg") ? "JPG" : "PNG");
        const Result r = image_utils::validate_image_file(path);
        // An accepted file carries an empty message, so the message column alone decides both
        // expectations.
        QCOMPARE(r.ok, message.isEmpty());
        QCOMPARE(r.message, message);
    }

    // Three products: a thumbnail, only a full-size JPEG, a picture whose files are gone, a
    // text file in a picture's place, and one without picture whose link is 200 characters.
    void simple_layout_with_pictures()
    {
        QList<Product> list;
        Product a = product(s("不锈钢花洒"), "00123", "12.50", 7.9);
        a.image = image_utils::save_product_image(write_picture(QDir(out_).filePath("a.png"), 300, 300, "PNG"));
        Product b = product(s("角阀"), "B2", "3.00");
        b.image = image_utils::save_product_image(write_picture(QDir(out_).filePath("b.jpg"), 80, 80, "JPG"));
        // With its thumbnail gone, this product can only get a picture from the full-size file.
        // The anchor expected at row 3 below proves that fallback.
        QFile::remove(image_utils::get_product_thumb_path(b.image));
        Product c = product(s("软管"), "C3", "4.00");
        // Shaped like a name from the store, but nothing was saved under it: the export has to log
        // it as missing and go on.
        c.image = QStringLiteral("0123456789abcdef0123456789abcdef.png");
        Product d = product(s("生料带"), "D4", "1.00");
        d.image = QStringLiteral("fedcba9876543210fedcba9876543210.png");
        // Here the file does exist but can't be decoded, which gives a different warning from the
        // missing file: the first names the stored file, this one its full path.
        QFile text(image_utils::get_product_image_path(d.image));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("no picture");
        text.close();
        Product e = product(s("胶水"), "", "2.00");
        e.image_url = QStringLiteral("https://img.example.com/") + QString(176, QLatin1Char('x'));
        list << a << b << c << d << e;

        const QString path = QDir(out_).filePath(QStringLiteral("simple.xlsx"));
        vnk_test::LogCapture log;
        QList<std::pair<int, int>> calls;
        product_export::export_products(list, path, [&](int done, int total) { calls.append({done, total}); });
        // One report per product, including the three that end up without a picture.
        QCOMPARE(calls.size(), 5);
        QCOMPARE(log.count(QtWarningMsg, s("商品图片缺失，导出时留空：") + c.image), 1);
        QCOMPARE(log.count(QtWarningMsg, s("商品图片读不了，导出时留空：") + image_utils::get_product_image_path(d.image)), 1);

        const QJsonObject dump = vnk_test::openpyxl_dump(path);
        QVERIFY2(!dump.contains("error"), qPrintable(dump.value("error").toString()));
        const QJsonObject sheet = dump.value(dump.value("sheets").toArray().at(0).toString()).toObject();
        const QJsonObject cells = sheet.value("cells").toObject();
        const QStringList headers = {s("图片"), s("规格名称"), s("商家编码"), s("单位"), s("批发价(元)"),
                                     s("重量(kg)"), s("成本(元)"), s("库存"), s("图片链接")};
        for (int i = 0; i < headers.size(); ++i) {
            // Turns the index into a cell name: 0 gives A1 and 8 gives I1. Single letters are
            // enough for these nine columns.
            const QJsonObject cell = cells.value(QString(QChar('A' + i)) + "1").toObject();
            QCOMPARE(cell.value("v").toString(), headers.at(i));
            QCOMPARE(cell.value("fill").toArray().at(1).toString(), QStringLiteral("FF4472C4"));
            QCOMPARE(cell.value("font").toArray().at(2).toBool(), true);
        }
        // toString() on a JSON number gives an empty string, so these two checks also prove that
        // code and price were written as text. The stock below is a number and keeps its fraction.
        QCOMPARE(cells.value("C2").toObject().value("v").toString(), QStringLiteral("00123"));
        QCOMPARE(cells.value("E2").toObject().value("v").toString(), QStringLiteral("12.50"));
        QCOMPARE(cells.value("H2").toObject().value("v").toDouble(), 7.9);
        const QJsonObject widths = sheet.value("widths").toObject();
        QCOMPARE(widths.value("A").toDouble(), 11.0);
        QCOMPARE(widths.value("I").toDouble(), 60.0);
        // The first data column keeps its own width: its longest text (5 characters) plus 4
        // (read here: openpyxl files equal neighbours together).
        QCOMPARE(XlsxWorkbook::load(path).sheet(0).column_width(2).value_or(0), 9.0);
        const QJsonObject heights = sheet.value("heights").toObject();
        // Rows 2 to 6 hold the five products; those without a picture get the same height as the
        // others.
        for (int r = 2; r <= 6; ++r)
            QCOMPARE(heights.value(QString::number(r)).toDouble(), 46.0);
        // Pictures at the rows of a and b, 56 × 56, column A.
        QStringList anchors;
        // Each entry is folded into one string of row, column and size, and the list is sorted, so
        // the test doesn't depend on the order in which the pictures were written. The 300 × 300
        // and 80 × 80 sources both come out at 56 × 56.
        for (const QJsonValue v : sheet.value("images").toArray()) {
            const QJsonArray at = v.toArray();
            anchors << QStringLiteral("%1,%2,%3x%4").arg(at.at(0).toInt()).arg(at.at(1).toInt()).arg(at.at(2).toInt()).arg(at.at(3).toInt());
        }
        anchors.sort();
        QCOMPARE(anchors, (QStringList{"2,1,56x56", "3,1,56x56"}));

        // Imported again with the automatic detection: the simple scheme, the same catalogue.
        const product_import::ReadOutcome again = product_import::read_products(path);
        // No scheme is passed in; the key shows that the header row alone was enough to recognise
        // the layout.
        QCOMPARE(again.key, QStringLiteral("vnk"));
        QCOMPARE(again.products.size(), list.size());
        QCOMPARE(again.products.first().product->model, QStringLiteral("00123"));
        QCOMPARE(again.products.last().product->image_url, e.image_url);

        // This part runs only where LibreOffice is installed; elsewhere the test ends with the
        // checks above.
        if (vnk_test::has_libreoffice()) {
            const QString csv = vnk_test::libreoffice_convert(path, QDir(out_).filePath("lo"), "csv:Text - txt - csv (StarCalc):44,34,76", "csv");
            QFile f(csv);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QStringList rows = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
            QCOMPARE(rows.value(0), s("图片,规格名称,商家编码,单位,批发价(元),重量(kg),成本(元),库存,图片链接"));
            // The line starts with a comma because a placed picture leaves no text in column A.
            // Only the start is compared, so the empty link column after the stock is left open.
            QVERIFY2(rows.value(1).startsWith(s(",不锈钢花洒,00123,个,12.50,0.25,3.00,7.9")), qPrintable(rows.value(1)));
        }
    }

    void picture_progress()
    {
        QList<Product> list;
        // All 45 products refer to this one stored file; the store name may be shared.
        const QString name = image_utils::save_product_image(write_picture(QDir(out_).filePath("p.png"), 50, 50, "PNG"));
        for (int i = 0; i < 45; ++i) {
            Product p = product(QStringLiteral("P%1").arg(i), QStringLiteral("M%1").arg(i), "1.00");
            p.image = name;
            list << p;
        }
        QList<std::pair<int, int>> calls;
        const QString path = QDir(out_).filePath(QStringLiteral("progress.xlsx"));
        // One pass, rows and pictures together: one report per product.
        product_export::export_products(list, path, [&](int d, int t) { calls.append({d, t}); });
        QCOMPARE(calls.size(), 45);
        // The first number counts finished products from 1, so the last report equals the total.
        QCOMPARE(calls.first(), std::make_pair(1, 45));
        QCOMPARE(calls.last(), std::make_pair(45, 45));
        // Without the picture at position 19 there is no report for it.
        list[18].image.clear();
        calls.clear();
        // 25 products less the one cleared above make 24 pictures. The return value counts
        // pictures attached to the workbook already at this path, and for a list this short the
        // callback is not expected to fire.
        QCOMPARE(product_export::attach_product_images(path, list.mid(0, 25), [&](int d, int t) { calls.append({d, t}); }), 24);
        QVERIFY(calls.isEmpty());
    }

    // More pictures than the reader's part limit used to take: every picture is written, and
    // the program (and openpyxl) reads the workbook back whole.
    void export_reads_back_every_picture()
    {
        const QString name = image_utils::save_product_image(write_picture(QDir(out_).filePath("many.png"), 40, 30, "PNG"));
        QList<Product> list;
        int with_picture = 0;
        for (int i = 0; i < 10050; ++i) {
            Product p = product(QStringLiteral("商品%1").arg(i), QStringLiteral("M%1").arg(i), "1.00");
            // Leaves out the indexes 7, 1007 and so on up to 10007, which is 11 products, so 10050
            // - 11 = 10039 pictures are expected. The gaps show that pictures follow their own
            // rows and don't slide up.
            if (i % 1000 != 7) {
                p.image = name;
                ++with_picture;
            }
            list << p;
        }
        const QString path = QDir(out_).filePath(QStringLiteral("many.xlsx"));
        const product_export::ExportOutcome outcome = product_export::export_products(list, path);
        QCOMPARE(outcome.pictures, with_picture);
        // A product with no picture name is not counted as unreadable.
        QCOMPARE(outcome.unreadable, 0);

        const product_import::ReadOutcome again = product_import::read_products(path);
        QCOMPARE(again.key, QStringLiteral("vnk"));
        QCOMPARE(again.products.size(), list.size());
        QCOMPARE(again.products.at(5000).product->name, s("商品5000"));
        XlsxWorkbook book = XlsxWorkbook::load(path);
        const auto pictures = book.sheet(0).pictures();
        QCOMPARE(int(pictures.size()), with_picture);
        std::set<int> rows;
        for (const XlsxPicture& p : pictures) {
            QCOMPARE(p.col, 1);
            QCOMPARE(p.width_px, 56);
            rows.insert(p.row);
        }
        // The product at index i stands in row i + 2, below the header: index 7 has no picture in
        // row 9, index 8 has one in row 10, and the last index 10049 is row 10051.
        QVERIFY(!rows.count(2 + 7) && rows.count(2 + 8) && rows.count(10051));
        // An outside reader agrees: every picture anchored in column A of its product's row.
        QString out;
        // Counts the media parts straight from the zip as well as the images openpyxl finds. The
        // products share one stored file, yet one media part per placed picture is expected.
        QVERIFY2(vnk_test::run_program(vnk_test::openpyxl_python(), {QStringLiteral("-c"), QStringLiteral(R"(
import json, sys, zipfile, openpyxl
z = zipfile.ZipFile(sys.argv[1])
media = [n for n in z.namelist() if n.startswith('xl/media/')]
ws = openpyxl.load_workbook(sys.argv[1]).active
print(json.dumps({"media": len(media), "images": len(ws._images), "rows": ws.max_row}))
)"), path}, 300000, &out),
                 qPrintable(out));
        // Only the last line is parsed, so other output printed before the JSON does no harm.
        const QJsonObject counted = QJsonDocument::fromJson(out.trimmed().split('\n').last().toUtf8()).object();
        QCOMPARE(counted.value("media").toInt(), with_picture);
        QCOMPARE(counted.value("images").toInt(), with_picture);
        QCOMPARE(counted.value("rows").toInt(), 10051);
    }

    // A cancelled export writes nothing: no file where there was none, the one there untouched,
    // no temporary file left.
    void cancelled_export_leaves_no_file_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("no file there") << false;
        QTest::newRow("a file there before") << true;
    }
    void cancelled_export_leaves_no_file()
    {
        QFETCH(bool, existing);
        const QString name = image_utils::save_product_image(write_picture(QDir(out_).filePath("c.png"), 20, 20, "PNG"));
        QList<Product> list;
        for (int i = 0; i < 300; ++i) {
            Product p = product(QStringLiteral("P%1").arg(i), QStringLiteral("M%1").arg(i), "1.00");
            p.image = name;
            list << p;
        }
        // The flag becomes 0 or 1 in the name, so the two rows use different files and neither
        // sees what the other left.
        const QString path = QDir(out_).filePath(QStringLiteral("cancelled-%1.xlsx").arg(existing));
        if (existing) {
            // The inner block closes the file, and so flushes "before" to disk, ahead of the
            // export.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("before");
        }
        // The temp folder may already hold such entries from elsewhere, so the test compares the
        // listing before and after and doesn't expect it to be empty.
        const QStringList temps_before = QDir(QDir::tempPath()).entryList({"vnk-*"});
        int rows = 0;
        // The progress callback stores the row number and the cancel check reads it. Ending at
        // exactly 150 of 300 shows that the check is asked again between one report and the next
        // product.
        QVERIFY_THROWS_EXCEPTION(ExcelUtils::ExportCancelled,
                                 product_export::export_products(list, path, [&](int d, int) { rows = d; },
                                                                 QStringLiteral("vnk"), nullptr, [&] { return rows >= 150; }));
        QCOMPARE(rows, 150);
        QCOMPARE(QFileInfo::exists(path), existing);
        if (existing) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("before"));
        }
        QCOMPARE(QDir(QDir::tempPath()).entryList({"vnk-*"}), temps_before);
    }

    // Before anything is written the plan says what stays out: pictures whose files are gone,
    // and those beyond what one workbook takes (by count and by bytes).
    void plan_tells_what_stays_out_data()
    {
        QTest::addColumn<int>("max_pictures");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<int>("placed");
        QTest::addColumn<int>("over");
        // The zeros are markers: the real budget depends on the size of the stored thumbnail,
        // which is known only at run time, so the test fills in budget and placed itself.
        QTest::newRow("everything fits") << 100 << qint64(1) << 0 << 0;
        // Of the 8 usable pictures 3 are placed and 5 are over; the byte budget is far too large
        // to matter.
        QTest::newRow("bounded by count") << 3 << qint64(1 << 30) << 3 << 5;
        // A budget of 0 is a real limit and doesn't mean "unlimited": all 8 usable pictures are
        // over it.
        QTest::newRow("bounded by bytes") << 100 << qint64(0) << 0 << 8;
    }
    void plan_tells_what_stays_out()
    {
        QFETCH(int, max_pictures);
        QFETCH(qint64, budget);
        QFETCH(int, placed);
        QFETCH(int, over);
        const QString name = image_utils::save_product_image(write_picture(QDir(out_).filePath("plan.png"), 20, 20, "PNG"));
        // The thumbnail's size is what counts against the budget, not the size of the picture that
        // was saved.
        const qint64 size = QFileInfo(image_utils::get_product_thumb_path(name)).size();
        QList<Product> list;
        for (int i = 0; i < 10; ++i) {
            Product p = product(QStringLiteral("P%1").arg(i), QString(), "1.00");
            // Products 0 to 7 share the stored picture, while 8 and 9 name files that don't exist.
            p.image = i < 8 ? name : QStringLiteral("gone_%1.png").arg(i);
            list << p;
        }
        list << product(QStringLiteral("无图"), QString(), "1.00");
        if (placed == 0 && over == 0) {
            // Exactly the size of 8 thumbnails, so the row also proves that a budget used up to
            // the last byte still fits.
            budget = size * 8;
            placed = 8;
        }
        const product_export::PicturePlan plan = product_export::plan_pictures(list, {}, max_pictures, budget);
        // The plan has one entry per product, 11 here, so files can be indexed like the list; a
        // product without a usable picture has an empty entry.
        QCOMPARE(plan.files.size(), list.size());
        QCOMPARE(plan.placed, placed);
        QCOMPARE(plan.over_limit, over);
        // Stays 2 whatever the limits are: missing files are not counted as over the limit, and
        // the last product, which names no picture, is not counted as missing.
        QCOMPARE(plan.missing, 2);
        QCOMPARE(plan.bytes, size * placed);
        QVERIFY(plan.files.last().isEmpty() && plan.files.at(9).isEmpty());
    }

    void erp_layouts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("price_header");
        QTest::addColumn<QString>("stock_header");   // "" when the layout has none
        QTest::addColumn<int>("columns");      // the ERP's whole header row
        QTest::newRow("wangdian") << "wangdian" << s("批发价") << "" << 59;
        QTest::newRow("jushuitan") << "jushuitan" << s("市场|吊牌价") << s("虚拟库存数") << 107;
    }
    void erp_layouts()
    {
        QFETCH(QString, key);
        QFETCH(QString, price_header);
        QFETCH(QString, stock_header);
        QFETCH(int, columns);
        Product a = product(s("花洒"), "A1", "12.50", 7.9);
        a.image_url = QStringLiteral("https://x/a.jpg");
        // The empty code, empty unit and zero price of this product feed the checks on row 3.
        Product b = product(s("角阀"), "", "0.00");
        b.unit.clear();
        const QString path = QDir(out_).filePath(key + QStringLiteral(".xlsx"));
        QList<std::pair<int, int>> calls;
        // Goes through SQLiteManager and not product_export, so this also checks that the list,
        // callback and key are passed on.
        SQLiteManager::export_products({a, b}, path, [&](int d, int t) { calls.append({d, t}); }, key);
        // The ERP layouts report once, when both products are done, unlike the simple layout with
        // its report per product.
        QCOMPARE(calls, (QList<std::pair<int, int>>{{2, 2}}));
        XlsxWorkbook book = XlsxWorkbook::load(path);
        const XlsxSheet& sheet = book.sheet(book.active_sheet());
        // Maps header text to column, so the checks don't depend on column positions. A repeated
        // header would overwrite its first entry and make the map smaller than the number of
        // columns, which the size check below catches.
        QHash<QString, int> col;
        for (int c = 1; c <= sheet.max_col(); ++c)
            col.insert(sheet.value(1, c).to_string(), c);
        QCOMPARE(sheet.max_row(), 3);
        // The ERP's complete header row, each header once, the filled ones among them; a sheet
        // exported in it is read back by its own scheme.
        QCOMPARE(sheet.max_col(), columns);
        QCOMPARE(col.size(), columns);
        // The keys of a hash come in no fixed order, so the detection has to work from the set of
        // headers and not from their sequence.
        QCOMPARE(product_import::detect_template(col.keys()), key);
        // The price is a number cell here, while the simple layout writes it as text.
        QCOMPARE(sheet.value(2, col.value(price_header)).type(), XlsxValue::Type::Number);
        QCOMPARE(sheet.value(2, col.value(price_header)).to_number(), 12.5);
        QCOMPARE(sheet.value(2, col.value(s("图片"))).to_string(), QStringLiteral("https://x/a.jpg"));
        // A stock of 7.9 is expected as 7: the fraction is cut off, not rounded up to 8.
        if (!stock_header.isEmpty())
            QCOMPARE(sheet.value(2, col.value(stock_header)).to_number(), 7.0);
        // An empty field leaves its cell empty; a zero price is a real price.
        QVERIFY(sheet.value(3, col.value(key == "wangdian" ? s("商家编码") : s("商品编码"))).is_empty());
        QVERIFY(sheet.value(3, col.value(key == "wangdian" ? s("基本单位") : s("单位"))).is_empty());
        QCOMPARE(sheet.value(3, col.value(price_header)).to_number(), 0.0);
        QCOMPARE(product_export::format_label(key), product_import::get_template(key).label);
    }

    // Codes that read like numbers stay the text the shop typed in both ERP layouts: leading
    // zeros, a 13-digit barcode, a decimal-looking code and a code with an exponent's shape.
    void erp_codes_stay_text_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("code_header");
        QTest::newRow("wangdian") << "wangdian" << s("商家编码");
        QTest::newRow("jushuitan") << "jushuitan" << s("商品编码");
    }
    void erp_codes_stay_text()
    {
        QFETCH(QString, key);
        QFETCH(QString, code_header);
        // As numbers "00123" would become 123, "1.50" would become 1.5, "1E5" would become 100000,
        // and "-0" would lose its sign or its shape.
        const QStringList codes{QStringLiteral("00123"), QStringLiteral("6920000000001"), QStringLiteral("1.50"),
                                QStringLiteral("1E5"), QStringLiteral("-0")};
        QList<Product> list;
        for (const QString& code : codes)
            list.append(product(s("花洒") + code, code, "1.00"));
        const QString path = QDir(out_).filePath(key + QStringLiteral("_codes.xlsx"));
        SQLiteManager::export_products(list, path, {}, key);
        const XlsxWorkbook book = XlsxWorkbook::load(path);
        const XlsxSheet& sheet = book.sheet(book.active_sheet());
        int col = 0;
        // Stops at the first match; columns count from 1, so 0 is free to mean "not found".
        for (int c = 1; c <= sheet.max_col() && !col; ++c)
            col = sheet.value(1, c).to_string() == code_header ? c : 0;
        QVERIFY(col > 0);
        for (int i = 0; i < codes.size(); ++i) {
            const XlsxValue v = sheet.value(i + 2, col);
            // The type is checked as well as the text, because a number cell could turn into the
            // same characters, for example for the 13-digit code.
            QVERIFY2(v.type() == XlsxValue::Type::Text, qPrintable(codes.at(i)));
            QCOMPARE(v.to_string(), codes.at(i));
        }
    }

    void erp_failures()
    {
        const QString path = QDir(out_).filePath(QStringLiteral("never.xlsx"));
        try {
            // Keys are case-sensitive: "vnk" is the simple layout, "VNK" is unknown. The failure
            // comes even with an empty product list.
            product_export::export_products({}, path, {}, QStringLiteral("VNK"));
            QFAIL("an unknown key must fail");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(QString::fromUtf8(e.what()), s("未知的导出格式：VNK"));
        }
        // An empty folder holds no skeleton, which is looked up even though there are no products
        // to write.
        set_resource_base_dir_for_tests(vnk_test::make_temp_dir(QStringLiteral("nores")));
        try {
            product_export::export_products({}, path, {}, QStringLiteral("jushuitan"));
            QFAIL("a missing skeleton must fail");
        } catch (const UserError& e) {
            QVERIFY(e.message().startsWith(s("找不到商品导出模板：")));
        }
        // The override is process-wide, so the normal folder is put back for whatever exports
        // next.
        set_resource_base_dir_for_tests(vnk_test::bin_dir());
        QVERIFY(!QFile::exists(path));
        // A folder standing where the workbook goes: the export fails and leaves no file.
        const QString blocked = QDir(out_).filePath(QStringLiteral("blocked.xlsx"));
        // Creates a directory under the workbook's own name, so the finished file can't be put in
        // place. Afterwards it must still be a directory.
        QDir().mkpath(blocked);
        vnk_test::LogCapture log;
        QVERIFY_THROWS_EXCEPTION(std::exception, product_export::export_products({product("x", "", "1.00")}, blocked));
        QVERIFY(QFileInfo(blocked).isDir());
    }

    void gap_report()
    {
        Product local = product("a", "", "1.00");
        local.image = QStringLiteral("x.png");
        Product linked = product("b", "", "1.00");
        linked.image_url = QStringLiteral("https://x/b.jpg");
        const Product none = product("c", "", "1.00");
        // The product without picture or link is passed twice and counted twice, so the report
        // counts entries. The linked one falls into neither of the two figures checked: 1 + 2 out
        // of 4.
        const auto gaps = product_export::image_gap_report({local, linked, none, none});
        QCOMPARE(gaps.value("local_only"), 1);
        QCOMPARE(gaps.value("no_image"), 2);
    }

};

VNK_TEST_MAIN(TestProductExport)
#include "tst_product_export.moc"
