// A shop's month in one program, driven through the real main window with the program's own
// services: the first start on an empty data folder, the shop's company with logo and seal,
// products imported from a sheet with pictures from a loopback server, customers imported and
// pasted, then thirty days on a test clock (a hundred sales bills, payments on the bill and the
// receivables pages, statements, contracts and quotations, purchases with settlement, a stock
// take, expenses), the summary of the month with its ranking, a full export, a backup, a restore
// of the week before and one back, an update check against a loopback manifest, and a restart
// a month later: a second process of this program on the same folder that runs the program's own
// start, the one its entry runs.
//
// The shop keeps its own books: every amount and quantity the test expects it works out itself,
// in whole cents and thousandths of a unit, with none of the program's rounding or number
// helpers, and it sells cut lengths and weights (0.125, 3.333, 7.005) at prices whose amounts
// end in a half cent, types decimal commas where a Chinese keyboard gives them, and deletes a
// bill after the ranking was first read.
//
// After every step it checks what a shop relies on: stock is opening plus moves for every
// product (and what the shop itself counted), every figure of the receivables page (cards, age
// buckets, each customer's row) and of the summary and its ranking equals plain SQL over the same
// database, each document's total is its lines rounded to cents plus fee and
// freight (read back with pdftotext), nothing was written outside the data folder and the
// test's own folders, every text the user saw (questions, toasts, status lines) is the
// program's Chinese, and the window never stopped serving its event loop for more than 200 ms,
// long work included (the imports, printing, merging PDFs, a save that takes the automatic
// snapshot first: all of it runs on workers).
//
// Deterministic: a fixed seed picks the goods, customers and quantities; the test clock moves
// from one shop hour to the next. Without the print server or LibreOffice the printing and the
// shop template steps say why and are made without them.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTextEdit>
#include <QUrl>
#include <QtTest>

#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>

#include "../update/manifest_server.h"
#include "base/clock.h"
#include "base/money.h"
#include "database/store/schema_guard.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "documents/print_settings.h"
#include "platform/data_location.h"
#include "platform/platform.h"
#include "platform/runtime_paths.h"
#include "platform/translations.h"
#include "records/bill.h"
#include "services/backup/backup_service.h"
#include "services/shop/product_image_service.h"
#include "settings/config_manager.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/external_readers.h"
#include "support/pdf_finish_fixture.h"
#include "support/pdf_readback.h"
#include "support/picture_server.h"
#include "support/private_cups.h"
#include "support/scripted_prompt.h"
#include "support/stock_invariant.h"
#include "support/test_env.h"
#include "support/user_texts.h"
#include "support/written_files.h"
#include "support_ui/gui_stall_meter.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "text/text_parser.h"
#include "text/text_util.h"
#include "ui/dialogs/backup/backup_settings_dialog.h"
#include "ui/dialogs/backup/restore_dialog.h"
#include "ui/dialogs/company/company_info_dialog.h"
#include "ui/dialogs/company/seal_preview_dialog.h"
#include "ui/dialogs/company/seal_upload_dialog.h"
#include "ui/dialogs/entry/amount_dialog.h"
#include "ui/dialogs/entry/bill_settle_dialog.h"
#include "ui/dialogs/entry/purchase_item_dialog.h"
#include "ui/dialogs/help/eula_dialog.h"
#include "ui/dialogs/help/onboarding_dialog.h"
#include "ui/dialogs/parties/customer_dialog.h"
#include "ui/dialogs/parties/supplier_dialog.h"
#include "ui/dialogs/settings/print_settings_dialog.h"
#include "ui/dialogs/settings/template_manager_dialog.h"
#include "ui/dialogs/settings/update_dialog.h"
#include "ui/kit/page_keys.h"
#include "ui/lists/base_crud_tab.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/pages/products/product_dialog.h"
#include "ui/pages/products/product_import_dialog.h"
#include "ui/pages/products/product_tab.h"
#include "ui/pages/products/stock_take_dialog.h"
#include "ui/pages/products/stock_take_model.h"
#include "ui/pages/purchases/purchase_tab.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/pages/receivables/statement_dialog.h"
#include "ui/pages/settings/settings_tab.h"
#include "ui/pages/summary/expense_dialog.h"
#include "ui/pages/summary/summary_tab.h"
#include "ui/pages/suppliers/supplier_tab.h"
#include "ui/shell/main_window.h"
#include "ui/shell/program_start.h"
#include "ui/shell/startup_steps.h"
#include "ui/theme/font_manager.h"
#include "ui/widgets/fields/quantity_spin_box.h"
#include "ui/widgets/layout/split_or_tabs.h"
#include "ui/widgets/look/metric_card.h"
#include "ui/widgets/look/toast.h"
#include "xlsx/xlsx.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

SQLiteManager& store() { return get_shared_manager(); }
QString db_file() { return store().db_file; }
QVariant sql(const QString& query, const QVariantList& params = {})
{
    return vnk_test::query_value(db_file(), query, params);
}
qint64 sql_count(const QString& query, const QVariantList& params = {}) { return sql(query, params).toLongLong(); }

// The month the shop lives through: June 2026, thirty days.
const QDate FIRST_DAY(2026, 6, 1);
constexpr int DAYS = 30;
constexpr int BILLS = 100;
constexpr std::uint32_t SEED = 20260601;
// The longest the window may work on its own thread without serving its event loop, and the
// longest it may go without serving it at all (waiting for a file, a lock or another thread
// included). The second is loose: on a loaded machine a flush to disk alone can take a few
// hundred milliseconds, while a read stuck behind a held database waits seconds.
constexpr double STALL_LIMIT_MS = 200.0;
constexpr double WAIT_LIMIT_MS = 2000.0;

// One disk holding everything: the default backup folder lies on the data's disk, never on a
// disk of the machine running the test.
class OneDisk : public DriveProbe {
public:
    QStringList volume_roots() const override { return {QStringLiteral("/")}; }
    DriveKind drive_kind(const QString&) const override { return DriveKind::Fixed; }
    std::optional<qint64> free_bytes(const QString&) const override { return qint64(500) << 30; }
    QString volume_id(const QString&) const override { return QStringLiteral("disk0"); }
    QString system_root() const override { return QStringLiteral("/"); }
    bool is_network_path(const QString&) const override { return false; }
};

// Records what the program hands to the desktop to open (files, folders, web pages).
class Desktop : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    void open(const QUrl& url) { opened << (url.isLocalFile() ? url.toLocalFile() : url.toString()); }
};

// A product of the shop's sheet.
struct SheetProduct {
    QString name;
    QString code;
    QString unit;
    QString price;
    QString cost;
    double stock;
    QString weight;
    bool picture;
};

const QList<SheetProduct> CATALOGUE = {
    {s("不锈钢六角螺栓 M8×80"), QStringLiteral("LS-0880"), s("个"), QStringLiteral("1.35"), QStringLiteral("0.80"), 2000, QStringLiteral("0.045"), true},
    {s("不锈钢六角螺母 M8"), QStringLiteral("LM-08"), s("个"), QStringLiteral("0.28"), QStringLiteral("0.12"), 3000, QStringLiteral("0.006"), true},
    {s("平垫片 M8"), QStringLiteral("DP-08"), s("个"), QStringLiteral("0.06"), QStringLiteral("0.02"), 5000, QStringLiteral("0.002"), false},
    {s("膨胀螺丝 M10×100"), QStringLiteral("PZ-10100"), s("套"), QStringLiteral("1.85"), QStringLiteral("1.10"), 800, QStringLiteral("0.08"), true},
    {s("铜球阀 DN20"), QStringLiteral("QF-20"), s("个"), QStringLiteral("38.50"), QStringLiteral("26.00"), 60, QStringLiteral("0.42"), true},
    {s("铜角阀 冷热通用"), QStringLiteral("JF-01"), s("个"), QStringLiteral("16.80"), QStringLiteral("10.50"), 120, QStringLiteral("0.21"), true},
    {s("PPR水管 20mm 4米"), QStringLiteral("PPR-20"), s("根"), QStringLiteral("12.60"), QStringLiteral("8.20"), 300, QStringLiteral("1.1"), false},
    {s("PPR弯头 20mm"), QStringLiteral("PPR-W20"), s("个"), QStringLiteral("0.95"), QStringLiteral("0.45"), 1500, QStringLiteral("0.02"), false},
    {s("生料带 20米"), QStringLiteral("SLD-20"), s("卷"), QStringLiteral("1.20"), QStringLiteral("0.55"), 600, QStringLiteral("0.03"), false},
    {s("不锈钢花洒套装"), QStringLiteral("HS-304"), s("套"), QStringLiteral("268.00"), QStringLiteral("175.00"), 25, QStringLiteral("2.6"), true},
    {s("不锈钢地漏 防臭"), QStringLiteral("DL-10"), s("个"), QStringLiteral("22.50"), QStringLiteral("13.80"), 150, QStringLiteral("0.35"), true},
    {s("编织软管 60cm"), QStringLiteral("RG-60"), s("根"), QStringLiteral("8.90"), QStringLiteral("5.10"), 400, QStringLiteral("0.15"), false},
    {s("电工胶布 黑色"), QStringLiteral("JB-B"), s("卷"), QStringLiteral("2.50"), QStringLiteral("1.30"), 900, QStringLiteral("0.04"), false},
    {s("BV铜芯线 2.5平方 100米"), QStringLiteral("BV-25"), s("卷"), QStringLiteral("189.00"), QStringLiteral("150.00"), 40, QStringLiteral("3.2"), true},
    {s("五孔插座 86型"), QStringLiteral("CZ-86"), s("个"), QStringLiteral("6.80"), QStringLiteral("3.90"), 500, QStringLiteral("0.09"), true},
    {s("LED灯泡 12W"), QStringLiteral("LED-12"), s("个"), QStringLiteral("7.50"), QStringLiteral("4.20"), 700, QStringLiteral("0.06"), false},
    {s("水泥钉 5cm"), QStringLiteral("SND-5"), s("盒"), QStringLiteral("4.80"), QStringLiteral("2.60"), 260, QStringLiteral("0.5"), false},
    {s("玻璃胶 透明"), QStringLiteral("BLJ-T"), s("支"), QStringLiteral("9.90"), QStringLiteral("5.80"), 320, QStringLiteral("0.3"), true},
    {s("铝合金合页 4寸"), QStringLiteral("HY-4"), s("片"), QStringLiteral("3.60"), QStringLiteral("2.00"), 640, QStringLiteral("0.07"), false},
    {s("防水胶带 10米"), QStringLiteral("FSJD-10"), s("卷"), QStringLiteral("15.00"), QStringLiteral("8.50"), 180, QStringLiteral("0.25"), false},
};

struct SheetCustomer {
    QString name;
    QString contact;
    QString phone;
    QString address;
};

const QList<SheetCustomer> CUSTOMERS = {
    {s("城东五金建材店"), s("王建国"), QStringLiteral("13800571234"), s("浙江省杭州市上城区望江路18号")},
    {s("西街水暖批发部"), s("李秀英"), QStringLiteral("13905712345"), s("浙江省杭州市西湖区文二路66号")},
    {s("南门装修工程队"), s("张伟"), QStringLiteral("13712345678"), s("浙江省宁波市海曙区中山西路9号")},
    {s("北站物业管理处"), s("赵敏"), QStringLiteral("13588887777"), s("浙江省绍兴市越城区解放北路120号")},
    {s("永兴装饰有限公司"), s("陈刚"), QStringLiteral("13666660001"), s("江苏省苏州市姑苏区人民路300号")},
    {s("老刘水电维修"), s("刘德明"), QStringLiteral("13011112222"), s("浙江省杭州市拱墅区湖墅南路5号")},
    {s("鑫达建筑劳务公司"), s("周磊"), QStringLiteral("18912340000"), s("上海市闵行区七莘路88号")},
    {s("华丰酒店工程部"), s("吴静"), QStringLiteral("18655554444"), s("浙江省嘉兴市南湖区中山路1号")},
};

// The one customer entered from pasted contact text (a chat message).
const QString PASTED_CUSTOMER = s("东湖小区物业服务中心");
const QString PASTED_TEXT = s("单位名称：东湖小区物业服务中心\n联系人：孙丽\n电话：13857112233\n"
                              "地址：浙江省杭州市余杭区东湖路99号\n税号：91330110MA2H7XYZ9K");

const QString SHOP = s("杭州顺达五金机电有限公司");
const QString SHOP_TAX_ID = QStringLiteral("91330102MA2B3C4D5E");
const QStringList SUPPLIERS = {s("永立紧固件厂"), s("华丰水暖器材"), s("正泰电工经销部")};

// Runs the program's work of a step with the stall meter counting; a failed check inside ends
// the test function.
#define ACT(...)                              \
    do {                                      \
        act([&] { __VA_ARGS__; });            \
        if (QTest::currentTestFailed())       \
            return;                           \
    } while (false)

// Runs a helper of the test that checks as it goes; a failure ends the test function.
#define CHECKED(...)                          \
    do {                                      \
        __VA_ARGS__;                          \
        if (QTest::currentTestFailed())       \
            return;                           \
    } while (false)

// Acts on the next modal dialog of type D (see vnk_test::on_dialog); a dialog the act left open
// (a failed check) is closed, so a failure never leaves the test waiting in its event loop.
template <class D>
void answer_dialog(std::function<void(D*)> fn)
{
    vnk_test::on_dialog<D>([fn](D* d) {
        fn(d);
        if (d->isVisible())
            d->reject();
    });
}

// Every row of every table, read with a connection of its own that waits for the program's
// connections as they wait for each other (a snapshot's check may hold the file a moment).
// The records, without the index of documents: a restore keeps the rows of the documents it
// leaves in place (the month's later contracts stay on the disk), checked apart.
QByteArray database_dump()
{
    try {
        return vnk_test::table_dump(db_file(), {QStringLiteral("documents")});
    } catch (const std::exception& e) {
        qWarning("the database could not be read: %s", e.what());
        return {};
    }
}

// A sheet as a shop would hand it over: the header row, then one row per record.
void save_sheet(const QString& path, const QStringList& header, const QList<QList<XlsxValue>>& rows)
{
    XlsxWorkbook book;
    XlsxSheet& ws = book.sheet(0);
    for (int c = 0; c < header.size(); ++c)
        ws.set_value(1, c + 1, XlsxValue::text(header[c]));
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c)
            ws.set_value(r + 2, c + 1, rows[r][c]);
    book.save(path);
}

// ---- the shop's own arithmetic ----
// The test works out what it expects by itself, in whole cents and in thousandths of a unit,
// with none of the program's rounding or number helpers: a fault in the program's rules cannot
// also sit in the figures it is held to.
using Cents = qint64;
using Milli = qint64;
// A value no stored figure can equal: what a stored amount that is not whole cents reads as.
constexpr qint64 NOT_EXACT = std::numeric_limits<qint64>::min();

// A decimal text ("12.60", "0.125", "3", "-2.5") as a whole number of 1/10^places, digit by digit.
qint64 fixed(const QString& text, int places)
{
    const QString t = text.trimmed();
    const bool minus = t.startsWith(QLatin1Char('-'));
    const QString digits = minus ? t.mid(1) : t;
    const qsizetype dot = digits.indexOf(QLatin1Char('.'));
    const QString whole = dot < 0 ? digits : digits.left(dot);
    QString part = dot < 0 ? QString() : digits.mid(dot + 1);
    if (part.size() > places)
        qFatal("%s has more than %d decimals", qPrintable(text), places);
    part = part.leftJustified(places, QLatin1Char('0'));
    qint64 n = 0;
    for (const QChar c : whole + part) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            qFatal("not a decimal text: %s", qPrintable(text));
        n = n * 10 + (c.unicode() - '0');
    }
    return minus ? -n : n;
}
Cents cents(const QString& text) { return fixed(text, 2); }
Milli milli(const QString& text) { return fixed(text, 3); }
// n / d, half away from zero (d > 0): the shop's rounding of money.
qint64 halves_up(qint64 n, qint64 d) { return n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d)); }
// A line's amount: price in cents times quantity in thousandths, to the cent.
Cents line_cents(Cents price, Milli qty) { return halves_up(price * qty, 1000); }
// A whole number of 1/10^places as a decimal text, without trailing zeros past `keep` decimals.
QString decimal(qint64 n, int places, int keep)
{
    const qint64 scale = places == 2 ? 100 : 1000;
    const qint64 a = n < 0 ? -n : n;
    QString part = QString::number(a % scale).rightJustified(places, QLatin1Char('0'));
    while (part.size() > keep && part.endsWith(QLatin1Char('0')))
        part.chop(1);
    return (n < 0 ? QStringLiteral("-") : QString()) + QString::number(a / scale) +
           (part.isEmpty() ? QString() : QLatin1Char('.') + part);
}
// "1234.50"
QString cents_text(Cents c) { return decimal(c, 2, 2); }
// "1,234.50", as the documents and the pages print an amount.
QString grouped(Cents c)
{
    QString whole = QString::number((c < 0 ? -c : c) / 100);
    for (qsizetype i = whole.size() - 3; i > 0; i -= 3)
        whole.insert(i, QLatin1Char(','));
    return (c < 0 ? QStringLiteral("-") : QString()) + whole + QLatin1Char('.') +
           QString::number((c < 0 ? -c : c) % 100).rightJustified(2, QLatin1Char('0'));
}
// "¥1,234.50", as the receivables page shows an amount.
QString yuan(Cents c) { return QStringLiteral("¥") + grouped(c); }
// "2.5", "0.125", "3": a quantity as a shop types it.
QString qty_text(Milli q) { return decimal(q, 3, 0); }
// The same as a shop types it on a keyboard that gives a decimal comma ("2,5", "12,75"). Three
// decimals after a comma read as thousands ("1,250" is a thousand two hundred and fifty), so
// such a quantity is typed with its point, unless it is less than one: no thousands group starts
// with 0, and the scale's three decimals are typed as they show ("0,500", "0,125").
QString qty_comma_text(Milli q)
{
    if (q > 0 && q < 1000)
        return QStringLiteral("0,") + QString::number(q).rightJustified(3, QLatin1Char('0'));
    const QString t = qty_text(q);
    const qsizetype dot = t.indexOf(QLatin1Char('.'));
    return dot >= 0 && t.size() - dot - 1 < 3 ? QString(t).replace(QLatin1Char('.'), QLatin1Char(',')) : t;
}
// A stored figure that must be a whole number of 1/scale (cents, thousandths), else NOT_EXACT.
qint64 stored_exact(const QVariant& value, qint64 scale)
{
    const double x = value.toDouble() * double(scale);
    const double whole = std::floor(x + 0.5);
    return std::fabs(x - whole) < 1e-6 ? qint64(whole) : NOT_EXACT;
}
Cents stored_cents(const QVariant& value) { return stored_exact(value, 100); }
Milli stored_milli(const QVariant& value) { return stored_exact(value, 1000); }
Cents sql_cents(const QString& query, const QVariantList& params = {}) { return stored_cents(sql(query, params)); }

// What the shop knows of a document line and of a bill, kept by the test itself.
struct ShopLine {
    QString name;
    QString code;
    QString unit;
    Cents price = 0;
    Milli qty = 0;
    bool typed = false;   // entered by hand, not from the catalogue
    Cents amount() const { return line_cents(price, qty); }
};
Cents total_of(const QList<ShopLine>& lines)
{
    Cents sum = 0;
    for (const ShopLine& l : lines)
        sum += l.amount();
    return sum;
}
struct ShopBill {
    QString number;
    QString date;
    QString customer;
    QList<ShopLine> lines;
    Cents total = 0;
    Cents received = 0;
    Cents owed() const { return total - received; }
};

}  // namespace

class TestShopMonth : public QObject {
    Q_OBJECT

    // ---- the shop's surroundings ----
    std::unique_ptr<vnk_test::PrivateCups> cups_;
    std::unique_ptr<PictureServer> pictures_;
    std::unique_ptr<ManifestServer> manifests_;
    Desktop desktop_;
    QString data_;       // the data folder
    QString inbox_;      // sheets and pictures the shop brings
    QString exports_;    // where the shop saves exports
    QString disk_;       // the backup disk the shop chose
    QString temp_;       // the system's temporary folder of this run

    // ---- the program ----
    std::unique_ptr<ScriptedPrompt> prompt_;
    std::unique_ptr<MainWindow> window_;
    MainWindow* restarted_ = nullptr;   // the second process's window, the program's own start's
    std::unique_ptr<vnk_test::GuiStallMeter> meter_;
    std::unique_ptr<vnk_test::WrittenFiles> written_;
    std::unique_ptr<vnk_test::QuietPopups> quiet_;   // completion lists open on the offscreen screen

    // ---- what the test keeps ----
    std::mt19937 rng_{SEED};
    QHash<qint64, double> opening_;   // product id → stock at creation
    QStringList own_words_;           // the shop's own Latin texts
    struct Seen {
        QString where;
        QString text;
    };
    QList<Seen> seen_;
    QSet<const Toast*> toasts_seen_;
    int prompts_read_ = 0;
    QString step_;
    QList<std::pair<QString, double>> stalls_;   // worst stall of every step
    QList<double> walls_;                        // the same gaps by the wall clock
    QStringList documents_;                      // every document checked (kind: path)

    // ---- watching ----
    void see(const QString& where, const QString& text)
    {
        if (!text.trimmed().isEmpty())
            seen_.append({step_ + QStringLiteral(" / ") + where, text});
    }
    void look_at_toasts()
    {
        QSet<const Toast*> live;
        for (Toast* t : Toast::live()) {
            live.insert(t);
            if (toasts_seen_.contains(t))
                continue;
            for (QLabel* l : t->findChildren<QLabel*>())
                see(QStringLiteral("toast"), l->text());
        }
        // A toast gone may leave its address to a new one.
        toasts_seen_ = live;
    }
    void read_prompts()
    {
        const auto& asked = prompt_->asked();
        for (; prompts_read_ < asked.size(); ++prompts_read_) {
            const auto& a = asked[prompts_read_];
            see(QStringLiteral("prompt ") + a.kind + QStringLiteral(" title"), a.title);
            see(QStringLiteral("prompt ") + a.kind, a.text);
            for (const QString& b : a.buttons)
                if (a.kind != QLatin1String("choose_item"))
                    see(QStringLiteral("prompt button"), b);
        }
    }
    // The status lines of the pages built so far (what they show now).
    void read_page_status()
    {
        if (!window_ && !restarted_)
            return;
        if (auto* p = w().built<BillTab>(PageKey::BILL))
            see(QStringLiteral("bill status"), vnk_test::probe(p).status_label->text());
        if (auto* p = w().built<PurchaseTab>(PageKey::PURCHASE))
            see(QStringLiteral("purchase status"), vnk_test::probe(p).status_label->text());
        if (auto* p = w().built<ReceivableTab>(PageKey::RECEIVABLE))
            see(QStringLiteral("receivable status"), vnk_test::probe(p).status_label->text());
        if (auto* p = w().built<SummaryTab>(PageKey::SUMMARY))
            see(QStringLiteral("summary status"), vnk_test::probe(p).status_label->text());
    }

    QString doing_;   // what the step is doing now (named in a stall report)
    void doing(const QString& what)
    {
        doing_ = what;
        meter_->relabel(step_ + QStringLiteral(" / ") + what);
    }
    // Runs the program's work of a step, the stall meter counting.
    void act(const std::function<void()>& work)
    {
        meter_->measure(step_ + QStringLiteral(" / ") + doing_, work);
        read_prompts();
        read_page_status();
    }

    void begin_step(const QString& name)
    {
        step_ = name;
        doing_.clear();
        meter_->reset();
    }
    // What every step ends with.
    void end_step()
    {
        read_prompts();
        read_page_status();
        look_at_toasts();
        stalls_.append({meter_->worst_label().isEmpty() ? step_ : meter_->worst_label(), meter_->worst_ms()});
        walls_.append(meter_->worst_wall_ms());
        check_stock();
        check_texts();
        check_files();
        if (prompt_->unexpected > 0) {
            QStringList last;
            for (const auto& a : prompt_->asked().mid(std::max<qsizetype>(0, prompt_->asked().size() - 3)))
                last << a.kind + QStringLiteral(": ") + a.title + QStringLiteral(" / ") + a.text.left(200);
            QFAIL(qPrintable(QStringLiteral("%1 unexpected questions; the last ones:\n%2").arg(prompt_->unexpected).arg(last.join('\n'))));
        }
        QVERIFY2(meter_->worst_cpu_ms() < STALL_LIMIT_MS && meter_->worst_ms() < WAIT_LIMIT_MS,
                 qPrintable(QStringLiteral("the window stalled %1 ms (%2 ms by the wall clock, %3 ms on a processor) in %4")
                                .arg(meter_->worst_ms(), 0, 'f', 0)
                                .arg(meter_->worst_wall_ms(), 0, 'f', 0)
                                .arg(meter_->worst_cpu_ms(), 0, 'f', 0)
                                .arg(meter_->worst_label())));
    }


    void check_stock() { VNK_VERIFY_STOCK_INVARIANT(db_file(), opening_); }

    void check_texts()
    {
        QStringList bad;
        for (const Seen& seen : std::as_const(seen_)) {
            const QString problem = vnk_test::user_text_problem(seen.text, own_words_);
            if (!problem.isEmpty())
                bad << QStringLiteral("%1: %2 in「%3」").arg(seen.where, problem, seen.text.left(300));
        }
        seen_.clear();
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QLatin1Char('\n'))));
    }

    QString beside_program_;
    bool beside_program_before_ = false;
    void check_files()
    {
        QCOMPARE(QFileInfo::exists(beside_program_), beside_program_before_);
        const QStringList stray = written_->written_since_last();
        QVERIFY2(stray.isEmpty(), qPrintable(QStringLiteral("written outside the data folder:\n") + stray.join('\n')));
    }

    // The per-machine preferences (theme, fonts, first start, layouts), which by design stay with
    // the machine and not with the data folder.
    static QString per_machine_settings()
    {
        return QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("VNK/VNKQuote.conf"));
    }

    // ---- time ----
    QDateTime now_;
    void set_time(const QDateTime& when)
    {
        now_ = when;
        set_clock_for_tests(when);
    }
    void later(int minutes) { set_time(now_.addSecs(minutes * 60)); }

    // ---- the window ----
    MainWindow& w() { return restarted_ ? *restarted_ : *window_; }
    void enter(const QString& key)
    {
        doing(QStringLiteral("enter ") + key);
        ACT(QVERIFY(w().goto_page(key)));
        QCOMPARE(w().current_page_key(), key);
        // The user waits for what the page reads on its workers.
        if (ProductTab* products = w().built<ProductTab>(PageKey::PRODUCT); products && key == PageKey::PRODUCT)
            ACT(QTRY_VERIFY(!vnk_test::probe(products).reading()));
        if (PurchaseTab* purchases = w().built<PurchaseTab>(PageKey::PURCHASE); purchases && key == PageKey::PURCHASE)
            ACT(QTRY_VERIFY(!purchases->history_reading()));
    }
    static QPushButton* button(QWidget* root, const QString& text)
    {
        QPushButton* b = vnk_test::button_with_text(root, text);
        if (!b)
            qWarning("no button %s", qPrintable(text));
        return b;
    }
    void click(QWidget* root, const QString& text)
    {
        QPushButton* b = button(root, text);
        QVERIFY(b);
        CHECKED(bring_forward(b));
        doing(QStringLiteral("click ") + text);
        ACT(QTest::mouseClick(b, Qt::LeftButton));
    }
    void click(QAbstractButton* b)
    {
        QVERIFY(b);
        CHECKED(bring_forward(b));
        doing(QStringLiteral("click ") + b->text());
        ACT(QTest::mouseClick(b, Qt::LeftButton));
    }
    // On a short window a page shows its editor and its history as two tabs: the user clicks
    // the tab of the pane that holds what is to be used next.
    void bring_forward(QWidget* w)
    {
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
            auto* panes = qobject_cast<SplitOrTabs*>(p);
            if (!panes || !panes->tabbed() || panes->pane_shown(w))
                continue;
            QTabBar* bar = panes->tabs()->tabBar();
            for (int i = 0; i < panes->tabs()->count(); ++i) {
                if (i == panes->tabs()->currentIndex())
                    continue;
                doing(QStringLiteral("click tab ") + bar->tabText(i));
                ACT(QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center()));
                break;
            }
            QVERIFY2(panes->pane_shown(w), qPrintable(w->objectName()));
        }
    }
    // The last question of the prompt.
    ScriptedPrompt::Asked last_asked() const
    {
        return prompt_->asked().isEmpty() ? ScriptedPrompt::Asked{} : prompt_->asked().last();
    }


    // ---- the shop's own book, kept by the test ----
    QList<ShopBill> bills_;
    QHash<QString, Cents> last_price_;        // customer | name | code → last price on a bill
    QHash<QString, Milli> expected_stock_;    // merchant code → stock, in thousandths
    QHash<QString, qint64> product_ids_;      // merchant code → id
    int day_ = 1;
    int typed_lines_ = 0;
    QDate today() const { return FIRST_DAY.addDays(day_ - 1); }
    static QString price_key(const QString& customer, const QString& name, const QString& code)
    {
        return customer + QLatin1Char('|') + name + QLatin1Char('|') + code;
    }
    const SheetProduct& product(const QString& code) const
    {
        for (const SheetProduct& p : CATALOGUE)
            if (p.code == code)
                return p;
        qFatal("no product %s", qPrintable(code));
        return CATALOGUE.first();
    }
    // The customers to sell to: the imported ones and the one pasted.
    QStringList customer_names() const
    {
        QStringList out;
        for (const SheetCustomer& c : CUSTOMERS)
            out << c.name;
        out << PASTED_CUSTOMER;
        return out;
    }
    int pick(int n) { return int(rng_() % std::uint32_t(n)); }
    ShopBill* bill_numbered(const QString& number)
    {
        for (ShopBill& b : bills_)
            if (b.number == number)
                return &b;
        return nullptr;
    }

    // ---- checks of the shop's figures ----

    // The stock of every product as the shop worked it out.
    void check_expected_stock()
    {
        for (auto it = expected_stock_.cbegin(); it != expected_stock_.cend(); ++it) {
            const QVariant stored = sql(QStringLiteral("SELECT stock FROM products WHERE model = ?"), {it.key()});
            QVERIFY2(stored_milli(stored) == it.value(),
                     qPrintable(QStringLiteral("%1: stock %2, the shop counts %3").arg(it.key(), stored.toString(), qty_text(it.value()))));
        }
    }

    // Each bill as the shop made it: total, lines, what was received.
    void check_bills()
    {
        QCOMPARE(sql_count(QStringLiteral("SELECT COUNT(*) FROM bills")), qint64(bills_.size()));
        for (const ShopBill& b : std::as_const(bills_)) {
            const QList<QVariantMap> rows = vnk_test::query_rows(
                db_file(), QStringLiteral("SELECT id, total_amount, received, unpaid, customer_name, bill_date FROM bills WHERE number = ?"),
                {b.number});
            QVERIFY2(rows.size() == 1, qPrintable(b.number));
            const QVariantMap& r = rows.first();
            QVERIFY2(stored_cents(r.value("total_amount")) == b.total,
                     qPrintable(QStringLiteral("%1: total %2, lines make %3").arg(b.number, r.value("total_amount").toString(), cents_text(b.total))));
            QVERIFY2(stored_cents(r.value("received")) == b.received,
                     qPrintable(QStringLiteral("%1: received %2, the shop took %3").arg(b.number, r.value("received").toString(), cents_text(b.received))));
            QCOMPARE(stored_cents(r.value("unpaid")), b.owed());
            QCOMPARE(r.value("customer_name").toString(), b.customer);
            QCOMPARE(r.value("bill_date").toString(), b.date);
            const QList<QVariantMap> lines = vnk_test::query_rows(
                db_file(), QStringLiteral("SELECT name, model, price, quantity, amount FROM bill_items WHERE bill_id = ? ORDER BY line_no, id"),
                {r.value("id")});
            QCOMPARE(lines.size(), b.lines.size());
            for (int i = 0; i < lines.size(); ++i) {
                const ShopLine& l = b.lines[i];
                QCOMPARE(lines[i].value("name").toString(), l.name);
                QCOMPARE(stored_cents(lines[i].value("price")), l.price);
                QCOMPARE(stored_milli(lines[i].value("quantity")), l.qty);
                QVERIFY2(stored_cents(lines[i].value("amount")) == l.amount(),
                         qPrintable(QStringLiteral("%1 line %2: %3 × %4 stored as %5, the shop makes it %6")
                                        .arg(b.number).arg(i + 1)
                                        .arg(cents_text(l.price), qty_text(l.qty), lines[i].value("amount").toString(), cents_text(l.amount()))));
            }
        }
    }

    // The receivables page against plain SQL over the same database, every figure: the four
    // cards, the four age buckets and each customer's row, the ages and buckets worked out by the
    // shop itself (a bound belongs to the lower bucket: 30 days is still "30 天内").
    void check_receivables_page()
    {
        ReceivableTab* page = w().receivable_page();
        CHECKED(enter(PageKey::RECEIVABLE));
        ACT(QTRY_VERIFY_WITH_TIMEOUT(!page->is_loading() && !page->awaiting_first_read(), 20000));
        struct Owing {
            QString name;
            qint64 count = 0;
            Cents received = 0;
            Cents owed = 0;
            qint64 oldest = 0;
        };
        QMap<QString, Owing> customers;   // by the key the page groups by: the customer's id, else the name
        const QStringList buckets{s("30 天内"), s("31-60 天"), s("61-90 天"), s("90 天以上")};
        QList<std::pair<qint64, Cents>> in_bucket(4, {0, 0});
        Cents owed = 0;
        qint64 overdue = 0;
        qint64 oldest = 0;
        for (const QVariantMap& r : vnk_test::query_rows(
                 db_file(), QStringLiteral("SELECT b.bill_date, b.received, b.unpaid, b.customer_id, b.customer_name, c.name AS now_name "
                                           "FROM bills b LEFT JOIN customers c ON c.id = b.customer_id WHERE b.unpaid > 0"))) {
            const Cents unpaid = stored_cents(r.value("unpaid"));
            const qint64 days = std::max<qint64>(0, QDate::fromString(r.value("bill_date").toString(), Qt::ISODate).daysTo(today()));
            owed += unpaid;
            oldest = std::max(oldest, days);
            overdue += days >= 30 ? 1 : 0;
            const int bucket = days <= 30 ? 0 : days <= 60 ? 1 : days <= 90 ? 2 : 3;
            in_bucket[bucket].first += 1;
            in_bucket[bucket].second += unpaid;
            const qint64 id = r.value("customer_id").toLongLong();
            const QString key = id != 0 ? QStringLiteral("id:%1").arg(id) : QStringLiteral("name:") + r.value("customer_name").toString();
            Owing& c = customers[key];
            const QString name = r.value("now_name").isNull() ? r.value("customer_name").toString() : r.value("now_name").toString();
            if (c.count == 0)
                c.name = name.isEmpty() ? s("散客") : name;
            c.count += 1;
            c.received += stored_cents(r.value("received"));
            c.owed += unpaid;
            c.oldest = std::max(c.oldest, days);
        }
        Cents shop_owed = 0;
        for (const ShopBill& b : std::as_const(bills_))
            shop_owed += b.owed();
        QCOMPARE(owed, shop_owed);
        QCOMPARE(vnk_test::probe(page).card_total->value_label->text(), yuan(owed));
        QCOMPARE(vnk_test::probe(page).card_customers->value_label->text(), s("%1 家").arg(customers.size()));
        QCOMPARE(vnk_test::probe(page).card_overdue->value_label->text(), s("%1 笔").arg(overdue));
        QCOMPARE(vnk_test::probe(page).card_oldest->value_label->text(), s("%1 天").arg(oldest));
        QCOMPARE(vnk_test::probe(page).bucket_labels.size(), buckets.size());
        for (int i = 0; i < buckets.size(); ++i) {
            QCOMPARE(vnk_test::probe(page).bucket_labels[i].first, buckets[i]);
            QCOMPARE(vnk_test::probe(page).bucket_labels[i].second->text(),
                     s("%1：%2（%3 笔）").arg(buckets[i], yuan(in_bucket[i].second)).arg(in_bucket[i].first));
        }

        // The view by customer: one row a customer, the one owing most first.
        const int by_customer = vnk_test::probe(page).view_combo->findText(s("按客户"));
        QVERIFY(by_customer >= 0);
        if (vnk_test::probe(page).view_combo->currentIndex() != by_customer)
            ACT(vnk_test::probe(page).view_combo->setCurrentIndex(by_customer));
        const auto shown = [page] {
            QMap<QString, Owing> out;
            for (int r = 0; r < vnk_test::probe(page).model->rowCount(); ++r) {
                const auto* g = vnk_test::probe(page).model->item_at(r).as<receivable_stats::GroupRow>();
                if (!g)
                    return QMap<QString, Owing>();
                out.insert(g->name, {g->name, g->count, stored_cents(g->received), stored_cents(g->total), g->oldest_days});
            }
            return out;
        };
        QMap<QString, Owing> expected;
        for (const Owing& c : std::as_const(customers))
            expected.insert(c.name, c);
        ACT(QTRY_COMPARE_WITH_TIMEOUT(shown().size(), expected.size(), 20000));
        const QMap<QString, Owing> rows = shown();
        for (const Owing& c : std::as_const(expected)) {
            QVERIFY2(rows.contains(c.name), qPrintable(c.name));
            const Owing& row = rows[c.name];
            QVERIFY2(row.count == c.count && row.received == c.received && row.owed == c.owed && row.oldest == c.oldest,
                     qPrintable(s("%1: %2 笔 %3 / %4 / %5 天 on the page, %6 笔 %7 / %8 / %9 天 by the books")
                                    .arg(c.name).arg(row.count).arg(cents_text(row.received), cents_text(row.owed)).arg(row.oldest)
                                    .arg(c.count).arg(cents_text(c.received), cents_text(c.owed)).arg(c.oldest)));
        }
        Cents before = std::numeric_limits<Cents>::max();
        for (int r = 0; r < vnk_test::probe(page).model->rowCount(); ++r) {
            const Cents row_owed = stored_cents(vnk_test::probe(page).model->item_at(r).as<receivable_stats::GroupRow>()->total);
            QVERIFY2(row_owed <= before, "the customer who owes most is not first");
            before = row_owed;
        }
    }

    // The summary page of this month against plain SQL over the same database.
    void check_summary_page()
    {
        SummaryTab* page = w().summary_page();
        CHECKED(enter(PageKey::SUMMARY));
        CHECKED(choose_this_month());
        const QString start = QDate(today().year(), today().month(), 1).toString(Qt::ISODate);
        const QString end = today().toString(Qt::ISODate);
        QCOMPARE(page->date_range(), std::make_pair(start, end));
        const Cents income = sql_cents(QStringLiteral("SELECT COALESCE(SUM(total_amount), 0) FROM bills WHERE bill_date BETWEEN ? AND ?"), {start, end});
        const Cents cost = sql_cents(QStringLiteral("SELECT COALESCE(SUM(total_amount), 0) FROM purchases WHERE purchase_date BETWEEN ? AND ?"), {start, end});
        const Cents expenses = sql_cents(QStringLiteral("SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE expense_date BETWEEN ? AND ?"), {start, end});
        Cents shop_income = 0;
        for (const ShopBill& b : std::as_const(bills_))
            if (b.date >= start && b.date <= end)
                shop_income += b.total;
        QCOMPARE(income, shop_income);
        const Cents profit = income - cost - expenses;
        // The figures are read on a worker and land a moment after the entry.
        const int wait_ms = 20000;
        QTRY_COMPARE_WITH_TIMEOUT(vnk_test::probe(page).card_income->value_label->text(), yuan(income), wait_ms);
        QTRY_COMPARE_WITH_TIMEOUT(vnk_test::probe(page).card_purchase->value_label->text(), yuan(cost), wait_ms);
        QTRY_COMPARE_WITH_TIMEOUT(vnk_test::probe(page).card_expense->value_label->text(), yuan(expenses), wait_ms);
        QTRY_COMPARE_WITH_TIMEOUT(vnk_test::probe(page).card_profit->value_label->text(), yuan(profit), wait_ms);
    }

    // "本月" picked afresh: a preset's dates are those of the day it was picked on.
    void choose_this_month()
    {
        SummaryTab* page = w().summary_page();
        doing(QStringLiteral("summary: this month"));
        if (vnk_test::probe(page).period_combo->currentIndex() == 0)
            ACT(vnk_test::probe(page).period_combo->setCurrentIndex(1));
        ACT(vnk_test::probe(page).period_combo->setCurrentIndex(0));
        QCOMPARE(vnk_test::probe(page).period_combo->currentText(), s("本月"));
    }

    // A document's text (pdftotext) names every figure it must.
    void check_pdf_figures(const QString& kind, const QString& pdf, const QStringList& texts, const QList<Cents>& amounts)
    {
        QVERIFY2(QFileInfo::exists(pdf), qPrintable(pdf));
        // What the program wrote lies in the data folder (a printed copy is the printer's).
        if (kind != QLatin1String("printed bill"))
            QVERIFY2(pdf.startsWith(data_ + QLatin1Char('/')) || pdf.startsWith(temp_ + QLatin1Char('/')) ||
                     pdf.startsWith(exports_ + QLatin1Char('/')),
                 qPrintable(pdf));
        const QString raw = vnk_test::pdf_text(pdf);
        const QString text = vnk_test::without_space(raw);
        for (const QString& t : texts)
            QVERIFY2(text.contains(vnk_test::without_space(t)), qPrintable(QStringLiteral("%1 %2 lacks「%3」:\n%4").arg(kind, pdf, t, text.left(1500))));
        // A figure stands whole, a word of its own: not the tail or head of a longer number.
        const auto shows = [&](const QString& figure) {
            return raw.contains(QRegularExpression(QStringLiteral("(?<![\\d.,])%1(?![\\d])").arg(QRegularExpression::escape(figure))));
        };
        for (Cents a : amounts)
            QVERIFY2(shows(grouped(a)) || shows(cents_text(a)),
                     qPrintable(QStringLiteral("%1 %2 lacks %3:\n%4").arg(kind, pdf, grouped(a), text.left(1500))));
        documents_ << kind + QStringLiteral(": ") + QFileInfo(pdf).fileName();
    }

    // ---- files the shop brings ----
    QString write_picture(const QString& name, int side, const QColor& colour)
    {
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(colour);
        QPainter p(&image);
        p.setPen(QPen(Qt::white, side / 20));
        p.drawEllipse(QRect(side / 6, side / 6, side * 2 / 3, side * 2 / 3));
        p.end();
        const QString path = QDir(inbox_).filePath(name);
        if (!image.save(path))
            qWarning("picture not written: %s", qPrintable(path));
        return path;
    }

    // Ticks the rows whose name starts with "示例" (there must be `count`) and deletes them.
    template <class Record>
    void delete_samples(BaseCrudTab* page, int count)
    {
        vnk_test::probe(page).search_input->clear();
        vnk_test::probe(page)._do_search();
        QTRY_VERIFY(!vnk_test::probe(page)._search_thread);
        int ticked = 0;
        for (int r = 0; r < vnk_test::probe(page).model->rowCount(); ++r) {
            if (vnk_test::probe(page).model->item_at(r).as<Record>()->name.startsWith(s("示例"))) {
                vnk_test::probe(page).model->set_checked(r, true);
                ++ticked;
            }
        }
        QCOMPARE(ticked, count);
        prompt_->answer(true);
        QTest::mouseClick(vnk_test::probe(page).delete_button, Qt::LeftButton);
        QVERIFY2(last_asked().kind == QLatin1String("confirm"), qPrintable(last_asked().text));
    }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void first_start();
    void products_from_a_sheet();
    void customers_imported_and_pasted();
    void suppliers_and_printer();
    void thirty_days();
    void summary_of_the_month();
    void full_export();
    void backup_and_two_restores();
    void update_check();
    void restart();

private:
    void pass_the_gates();
    void surround_the_program();
    void watch_the_program();
    void second_start();
    void books_after_restart();
    QString write_state(const QDateTime& when) const;
    void read_state(const QString& path);
    static bool near_cents(const QString& shown, qint64 exact);
    void check_ranking();
    void delete_bill(const QString& number);
    void open_setting(const QString& menu, const QString& entry);
    void pick_into_bill(const QString& code);
    void type_bill_cell(int row, int column, const QString& text);
    void sell(int index);
    void old_bill();
    void price_put_right(bool by_another_program);
    int history_row(const QString& number);
    void pay_on_bill_page(const QString& number, Cents amount);
    void merge_bills(int count);
    void pay_on_receivables_page(const QString& number, Cents amount);
    void statement();
    void expense(const QString& category, Cents amount, const QString& remark, bool comma = false);
    void purchase_line(const QString& name, Milli qty, bool from_catalogue);
    int purchase_row(const QString& number);
    void purchase(int k);
    void purchase_amount(int k, Cents amount);
    void purchase_payment(int k, Cents amount);
    void merge_purchases(const QList<int>& which);
    void shop_template();
    void contract(int k);
    void stock_take();
    QString backup_now();
    void restore(const QString& snapshot, const QString& why);
    QStringList snapshot_paths() const;

    // Set in the second process of the restart: the file holding what the first one knew.
    QString second_start_ = qEnvironmentVariable("VNK_SHOP_MONTH_STATE");
    QDateTime restart_time_;
    QStringList purchase_numbers_;
    QStringList contracts_made_;
    // The week before: the snapshot taken by hand on day 23 and the data as they were then.
    QString week_before_;
    QByteArray week_before_dump_;
    QList<ShopBill> week_before_bills_;
    QHash<QString, Milli> week_before_stock_;
};

// ---- set-up ----------------------------------------------------------------------------------

void TestShopMonth::initTestCase()
{
    if (!second_start_.isEmpty()) {
        // The restart's second process: the shop, its folders and its books as the first left them.
        read_state(second_start_);
        surround_the_program();
        watch_the_program();
        written_->written_since_last();   // what the first process made is the reference
        set_time(restart_time_);
        return;
    }
    // The print server first: libcups keeps the server it met first.
    cups_ = std::make_unique<vnk_test::PrivateCups>();
    if (cups_->running() && !cups_->add_pdf_queue(QStringLiteral("counter"), true))
        qInfo("no print queue: %s", qPrintable(cups_->why_not()));
    if (!cups_->running())
        qInfo("printing steps skipped: %s", qPrintable(cups_->why_not()));

    // A temporary folder of this run's own, to see what the program leaves in it.
    temp_ = vnk_test::make_temp_dir(QStringLiteral("tmp"));
    qputenv("TMPDIR", temp_.toUtf8());
    QCOMPARE(QDir::tempPath(), temp_);

    data_ = vnk_test::make_temp_dir(QStringLiteral("VNKData"));
    QDir(data_).removeRecursively();   // the program lays out its folder itself
    inbox_ = vnk_test::make_temp_dir(QStringLiteral("inbox"));
    exports_ = vnk_test::make_temp_dir(QStringLiteral("exports"));
    disk_ = vnk_test::make_temp_dir(QStringLiteral("usb-disk"));
    qputenv("VNK_HOME", data_.toUtf8());
    reset_runtime_paths_for_tests();
    surround_the_program();

    pictures_ = std::make_unique<PictureServer>(write_picture(QStringLiteral("product.png"), 240, QColor(40, 120, 200)));
    QVERIFY(pictures_->ok());
    manifests_ = std::make_unique<ManifestServer>();
    QVERIFY(manifests_->running());

    // The pictures the shop brings: its logo and a photo of its seal.
    write_picture(s("店标.png"), 600, QColor(30, 60, 200));
    QVERIFY(QFile::copy(vnk_test::write_seal_picture(), QDir(inbox_).filePath(s("公章.png"))));
    for (const SheetProduct& p : CATALOGUE)
        own_words_ << p.name << p.code;
    for (const SheetCustomer& c : CUSTOMERS)
        own_words_ << c.name;
    // The folders of the data folder, which messages name as the file manager shows them.
    own_words_ << QStringLiteral("templates") << QStringLiteral("output") << QStringLiteral("seals") << QStringLiteral("logos");
    own_words_ << SHOP << SHOP_TAX_ID << QStringLiteral("KD") << QStringLiteral("CG") << QStringLiteral("SC");

    watch_the_program();
    beside_program_before_ = QFileInfo::exists(beside_program_);
    set_time(QDateTime(FIRST_DAY, QTime(8, 30, 0)));
}

// The machine around the program: one disk, the built resources, the desktop that opens files
// and pages (recorded, not opened).
void TestShopMonth::surround_the_program()
{
    set_drive_probe(std::make_shared<OneDisk>());
    vnk_test::use_built_resources();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop_, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &desktop_, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &desktop_, "open");
}

// What the test watches: the questions the program asks, its popups, the window's stalls and
// the files it writes.
void TestShopMonth::watch_the_program()
{
    prompt_ = std::make_unique<ScriptedPrompt>();
    quiet_ = std::make_unique<vnk_test::QuietPopups>();
    meter_ = std::make_unique<vnk_test::GuiStallMeter>();
    meter_->on_tick = [this] { look_at_toasts(); };

    // Everything the program may write lies in the data folder and the folders the shop chose;
    // its home, its settings folders, the system's temporary folder and the program folder
    // stay as they are.
    // The program folder's parent is looked at for a data folder laid out beside the program.
    written_ = std::make_unique<vnk_test::WrittenFiles>(QStringList{vnk_test::temp_root(), vnk_test::bin_dir()},
                                                        QStringList{data_, inbox_, exports_, disk_, per_machine_settings()});
    // In the system's temporary folder only the program's own private folders (copies of bills
    // and orders made to be printed or sent, the background office's profile) and the office
    // suite's own working files.
    written_->allow_names(temp_, QRegularExpression(QStringLiteral("^(vnk[-_][a-z]+(-\\d+)?|lu[0-9a-z]+\\.tmp)$")));
    // The office suite's settings daemon keeps its session state in the runtime folder.
    written_->allow(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(QStringLiteral("dconf")));
    // Qt makes the folder of the per-machine store.
    written_->allow(QFileInfo(per_machine_settings()).absolutePath());
    beside_program_ = QDir(vnk_test::bin_dir() + QStringLiteral("/..")).absoluteFilePath(QStringLiteral("VNKData"));
}

void TestShopMonth::cleanupTestCase()
{
    if (window_) {
        window_->close();
        window_.reset();
    }
    QStringList left;
    QDirIterator it(temp_, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        left << QDir(temp_).relativeFilePath(it.next());
    qInfo("left in the temporary folder: %s", qPrintable(left.join(QStringLiteral(", "))));
    QStringList report;
    for (int i = 0; i < stalls_.size(); ++i)
        report << QStringLiteral("%1 %2 ms (wall %3)").arg(stalls_[i].first).arg(stalls_[i].second, 0, 'f', 0).arg(walls_.value(i), 0, 'f', 0);
    if (!meter_->knows_machine_wait())
        qInfo("the system does not tell the run-queue wait: every gap counted whole");
    qInfo("longest stall of each step: %s", qPrintable(report.join(QStringLiteral("; "))));
    qInfo("documents read back: %lld", qlonglong(documents_.size()));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    set_drive_probe(nullptr);
    wait_for_snapshot_checks();
    set_clock_for_tests({});
    prompt_.reset();
}

// ---- the first start -------------------------------------------------------------------------

// The gates of the program's start before the agreement, in the program's order (the restart
// runs the program's start itself).
void TestShopMonth::pass_the_gates()
{
    doing(QStringLiteral("gates"));
    ACT(QVERIFY(ensure_ready(nullptr)));
    install_backup_service();
    QVERIFY(ensure_schema_compatible(nullptr));
    QVERIFY(ensure_database_readable(nullptr));
    guard_upgrade_before_database();
    font_manager::init_fonts();
}

void TestShopMonth::first_start()
{
    begin_step(QStringLiteral("first start"));
    // The gates of the program's start, as its main() runs them, on an empty data folder.
    QVERIFY(!QFileInfo::exists(data_));
    CHECKED(pass_the_gates());
    QVERIFY(QFileInfo(data_).isDir());

    // The agreement: read, ticked, accepted.
    bool agreement = false;
    answer_dialog<EulaDialog>([&](EulaDialog* d) {
        agreement = true;
        QVERIFY(!d->accept_button->isEnabled());
        QTest::mouseClick(d->checkbox, Qt::LeftButton, {}, QPoint(8, d->checkbox->height() / 2));
        QTest::mouseClick(d->accept_button, Qt::LeftButton);
    });
    doing(QStringLiteral("agreement"));
    ACT(QVERIFY(prompt_if_needed(nullptr)));
    QVERIFY(agreement);
    QVERIFY(has_accepted());

    // The window is built while the splash screen is up: its building time is told, not held to
    // the stall limit of the working window.
    QElapsedTimer building;
    building.start();
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    qInfo("the main window was built and shown in %lld ms", building.elapsed());
    connect(w().status_bar, &QStatusBar::messageChanged, this, [this](const QString& m) { see(QStringLiteral("status bar"), m); });

    // The start-up dialogs: the shop's company (first start), the backup question, the guide.
    const QString logo = QDir(inbox_).filePath(s("店标.png"));
    const QString seal_picture = QDir(inbox_).filePath(s("公章.png"));
    bool company_dialog = false;
    bool seal_dialog = false;
    answer_dialog<CompanyInfoDialog>([&](CompanyInfoDialog* d) {
        company_dialog = true;
        doing(QStringLiteral("company dialog: edit"));
        // A new data folder comes with a sample company: the shop makes it its own.
        QCOMPARE(d->company_table->rowCount(), 1);
        d->company_table->selectRow(0);
        QTest::mouseClick(d->edit_button, Qt::LeftButton);
        QCOMPARE(d->company_name->text(), s("示例公司名称"));
        d->company_name->clear();
        vnk_test::type_text(d->company_name, SHOP);
        vnk_test::type_text(d->contact_person, s("陈老板"));
        d->phone->setText(QStringLiteral("0571-88886666"));
        vnk_test::type_text(d->address, s("浙江省杭州市上城区建国南路128号"));
        vnk_test::type_text(d->bank_name, s("中国工商银行杭州建国支行"));
        d->bank_account->setText(QStringLiteral("1202020209000123456"));
        d->tax_id->setText(SHOP_TAX_ID);
        prompt_->answer(logo);
        doing(QStringLiteral("company dialog: logo"));
        QTest::mouseClick(d->logo_btn, Qt::LeftButton);
        answer_dialog<SealUploadDialog>([&](SealUploadDialog* upload) {
            seal_dialog = true;
            upload->load_image(seal_picture);
            QTest::mouseClick(vnk_test::probe(upload).save_btn, Qt::LeftButton);
        });
        doing(QStringLiteral("company dialog: seal"));
        QTest::mouseClick(d->seal_upload_btn, Qt::LeftButton);
        doing(QStringLiteral("company dialog: save"));
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        QCOMPARE(d->company_table->rowCount(), 1);
        // The backup question comes next: another folder, on the shop's own disk.
        prompt_->answer(1);
        prompt_->answer(disk_);
        doing(QStringLiteral("backup question and guide"));
        QTest::mouseClick(d->ok_button, Qt::LeftButton);
    });
    QString guide_steps;
    answer_dialog<OnboardingDialog>([&](OnboardingDialog* d) {
        doing(QStringLiteral("guide"));
        for (QLabel* l : d->findChildren<QLabel*>())
            guide_steps += l->text() + QLatin1Char('|');
        // The sample rows make the first two steps look done; the first bill is still to come.
        QVERIFY(button(d, s("去开单")));
        QTest::mouseClick(d->start_button, Qt::LeftButton);
    });
    // Saving the company takes the automatic snapshot first, on a worker behind a box.
    doing(QStringLiteral("start-up dialogs (company saved with its snapshot)"));
    act([&] { w().run_startup_dialogs(); });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(company_dialog);
    QVERIFY(seal_dialog);
    see(QStringLiteral("guide"), guide_steps);
    QVERIFY2(guide_steps.contains(s("已完成")), qPrintable(guide_steps));

    // The company with its logo and seal in the data folder.
    const QList<Company> companies = store().load_companies();
    QCOMPARE(companies.size(), 1);
    QCOMPARE(companies[0].name, SHOP);
    QVERIFY(companies[0].is_default);
    QVERIFY(!companies[0].seal_image.isEmpty());
    QVERIFY(!companies[0].logo_path.isEmpty());
    QVERIFY(QFileInfo::exists(QDir(data_).filePath(QStringLiteral("seals/") + companies[0].seal_image)));
    QVERIFY(QFileInfo::exists(QDir(data_).filePath(QStringLiteral("logos/") + companies[0].logo_path)));
    // The backup folder the shop chose.
    QCOMPARE(resolve_backup_dir(), disk_);
    end_step();
}

// ---- products ----------------------------------------------------------------------------------

void TestShopMonth::products_from_a_sheet()
{
    begin_step(QStringLiteral("products from a sheet"));
    later(20);
    const QString sheet = QDir(inbox_).filePath(s("商品资料.xlsx"));
    {
        QList<QList<XlsxValue>> rows;
        for (int r = 0; r < CATALOGUE.size(); ++r) {
            const SheetProduct& p = CATALOGUE[r];
            rows.append({XlsxValue::text(p.name), XlsxValue::text(p.code), XlsxValue::text(p.unit),
                         XlsxValue::number(p.price.toDouble()), XlsxValue::number(p.cost.toDouble()),
                         XlsxValue::number(p.stock), XlsxValue::number(p.weight.toDouble())});
            if (p.picture)
                rows.last().append(XlsxValue::text(pictures_->url(QStringLiteral("/pic-%1.png").arg(r))));
        }
        save_sheet(sheet,
                   {s("规格名称"), s("商家编码"), s("单位"), s("批发价(元)"), s("成本(元)"), s("库存"), s("重量(kg)"),
                    s("图片链接")},
                   rows);
    }
    enter(PageKey::PRODUCT);
    ProductTab* page = w().product_page();
    // The sample products of a new data folder go first.
    ACT(delete_samples<Product>(page, 2));
    QSignalSpy drained(&ProductImageService::service(store()), &ProductImageService::drained);
    bool dialog = false;
    answer_dialog<ProductImportDialog>([&](ProductImportDialog* d) {
        dialog = true;
        QVERIFY(vnk_test::probe(d).picture_check->isChecked());
        QTest::mouseClick(vnk_test::probe(d).ok_button, Qt::LeftButton);
    });
    prompt_->answer(sheet);
    // The import reads and stores the sheet on a worker behind a progress box.
    doing(QStringLiteral("product import"));
    act([&] { QTest::mouseClick(button(page, s("导入")), Qt::LeftButton); });
    QVERIFY(dialog);
    const int pictures = int(std::count_if(CATALOGUE.begin(), CATALOGUE.end(), [](const SheetProduct& p) { return p.picture; }));
    ACT(QTRY_COMPARE_WITH_TIMEOUT(sql_count(QStringLiteral("SELECT COUNT(*) FROM products")), qint64(CATALOGUE.size()), 30000));
    ACT(QVERIFY(drained.count() > 0 || drained.wait(30000)));
    // Every product as the sheet says, in the sheet's order; the opening stock without a move.
    for (const SheetProduct& p : CATALOGUE) {
        const QList<QVariantMap> rows = vnk_test::query_rows(
            db_file(), QStringLiteral("SELECT id, unit, price, cost_price, stock, image FROM products WHERE name = ? AND model = ?"),
            {p.name, p.code});
        QVERIFY2(rows.size() == 1, qPrintable(p.name));
        const QVariantMap& row = rows.first();
        QCOMPARE(row.value("unit").toString(), p.unit);
        QCOMPARE(stored_cents(row.value("price")), cents(p.price));
        QCOMPARE(stored_milli(row.value("stock")), Milli(p.stock * 1000));
        QCOMPARE(!row.value("image").toString().isEmpty(), p.picture);
        if (p.picture)
            QVERIFY(QFileInfo::exists(QDir(data_).filePath(QStringLiteral("data/images/products/") + row.value("image").toString())));
        opening_.insert(row.value("id").toLongLong(), p.stock);
    }
    QCOMPARE(sql_count(QStringLiteral("SELECT COUNT(*) FROM stock_moves")), 0);
    QCOMPARE(sql_count(QStringLiteral("SELECT COUNT(*) FROM products WHERE image <> ''")), qint64(pictures));
    QCOMPARE(page->get_products().size(), CATALOGUE.size());
    end_step();
}

// ---- customers ---------------------------------------------------------------------------------

void TestShopMonth::customers_imported_and_pasted()
{
    begin_step(QStringLiteral("customers imported and pasted"));
    later(15);
    const QString sheet = QDir(inbox_).filePath(s("客户名单.xlsx"));
    {
        QList<QList<XlsxValue>> rows;
        for (const SheetCustomer& c : CUSTOMERS)
            rows.append({XlsxValue::text(c.name), XlsxValue::text(c.contact), XlsxValue::text(c.phone),
                         XlsxValue::text(c.address)});
        save_sheet(sheet, {s("公司名称"), s("联系人"), s("电话"), s("地址")}, rows);
    }
    enter(PageKey::CUSTOMER);
    CustomerTab* page = w().customer_page();
    ACT(delete_samples<Customer>(page, 2));
    prompt_->answer(sheet);
    // The import saves the whole list, taking the automatic snapshot first on a worker.
    doing(QStringLiteral("customer import"));
    act([&] { QTest::mouseClick(button(page, s("导入")), Qt::LeftButton); });
    QCOMPARE(sql_count(QStringLiteral("SELECT COUNT(*) FROM customers")), qint64(CUSTOMERS.size()));
    for (const SheetCustomer& c : CUSTOMERS)
        QCOMPARE(sql(QStringLiteral("SELECT phone FROM customers WHERE name = ?"), {c.name}).toString(), c.phone);

    // One more from a chat message pasted into the form.
    bool form = false;
    answer_dialog<CustomerDialog>([&](CustomerDialog* d) {
        form = true;
        d->parse_text->setPlainText(PASTED_TEXT);
        QTest::mouseClick(d->parse_button, Qt::LeftButton);
        QCOMPARE(d->name_input->text(), PASTED_CUSTOMER);
        QCOMPARE(d->phone_input->text(), QStringLiteral("13857112233"));
        QTest::mouseClick(d->save_button, Qt::LeftButton);
    });
    click(page, s("添加客户"));
    QVERIFY(form);
    QCOMPARE(sql(QStringLiteral("SELECT contact FROM customers WHERE name = ?"), {PASTED_CUSTOMER}).toString(), s("孙丽"));
    QCOMPARE(sql(QStringLiteral("SELECT province FROM customers WHERE name = ?"), {PASTED_CUSTOMER}).toString(), s("浙江省"));
    QCOMPARE(page->get_customers().size(), CUSTOMERS.size() + 1);
    own_words_ << PASTED_CUSTOMER;

    // The third single change of the day (two deletions and this customer): once the form has
    // closed, the window offers a full backup, and the shop takes one.
    const qsizetype snapshots = BackupService().list_items(disk_).size();
    bool backup_dialog = false;
    answer_dialog<BackupSettingsDialog>([&](BackupSettingsDialog* d) {
        backup_dialog = true;
        QPushButton* now = button(d, s("立即备份"));
        QVERIFY(now);
        QTest::mouseClick(now, Qt::LeftButton);
    });
    prompt_->answer(true);
    doing(QStringLiteral("backup reminder"));
    ACT(QTRY_VERIFY_WITH_TIMEOUT(backup_dialog, 10000));
    const auto& asked = prompt_->asked();
    QVERIFY(std::any_of(asked.begin(), asked.end(), [](const auto& a) { return a.title == s("今天改了不少，要不要备份一下？"); }));
    QVERIFY(std::any_of(asked.begin(), asked.end(), [](const auto& a) { return a.title == s("备份完成"); }));
    QCOMPARE(BackupService().list_items(disk_).size(), snapshots + 1);
    end_step();
}

// ---- suppliers and the printer -----------------------------------------------------------------

void TestShopMonth::suppliers_and_printer()
{
    begin_step(QStringLiteral("suppliers and printer"));
    later(10);
    CHECKED(enter(PageKey::SUPPLIER));
    SupplierTab* page = w().supplier_page();
    for (const QString& name : SUPPLIERS) {
        bool form = false;
        answer_dialog<SupplierDialog>([&](SupplierDialog* d) {
            form = true;
            vnk_test::type_text(d->name_input, name);
            d->phone_input->setText(QStringLiteral("0571-86660000"));
            QTest::mouseClick(d->save_button, Qt::LeftButton);
        });
        CHECKED(click(page, s("添加供应商")));
        QVERIFY(form);
    }
    QCOMPARE(sql_count(QStringLiteral("SELECT COUNT(*) FROM suppliers")), qint64(SUPPLIERS.size()));
    own_words_ << SUPPLIERS;

    // The counter's printer: straight to the default printer, without the print dialog.
    bool dialog = false;
    answer_dialog<PrintSettingsDialog>([&](PrintSettingsDialog* d) {
        dialog = true;
        if (!d->skip_box->isChecked())
            QTest::mouseClick(d->skip_box, Qt::LeftButton, {}, QPoint(8, d->skip_box->height() / 2));
        d->save();
    });
    CHECKED(open_setting(SettingsTab::MENU_COMPANY, s("打印设置")));
    QVERIFY(dialog);
    QVERIFY(print_settings::load().value(QStringLiteral("skip_dialog")).toBool());
    end_step();
}

// Opens one entry of the settings page (its dialog answered by what was set up before).
void TestShopMonth::open_setting(const QString& menu, const QString& entry)
{
    CHECKED(enter(PageKey::SETTINGS));
    ACT(w().settings_page()->goto_menu(menu));
    QWidget* shown = vnk_test::probe(w().settings_page()).stack->currentWidget();
    CHECKED(click(shown, entry));
}

// ---- the counter ----------------------------------------------------------------------------

void TestShopMonth::pick_into_bill(const QString& code)
{
    BillTab* page = w().bill_page();
    const int before = vnk_test::probe(page).items_table->rowCount();
    ACT(vnk_test::probe(page).product_search->selectAll(); QTest::keyClicks(vnk_test::probe(page).product_search, code));
    int row = -1;
    for (int r = 0; r < vnk_test::probe(page).product_model->rowCount(); ++r)
        if (vnk_test::probe(page).product_model->item_at(r).as<Product>()->model == code)
            row = r;
    QVERIFY2(row >= 0, qPrintable(QStringLiteral("%1 not in the library (%2 rows)").arg(code).arg(vnk_test::probe(page).product_model->rowCount())));
    vnk_test::probe(page).product_table->scrollTo(vnk_test::probe(page).product_model->index(row, 1));
    const QPoint cell = vnk_test::probe(page).product_table->visualRect(vnk_test::probe(page).product_model->index(row, 1)).center();
    ACT(QTest::mouseClick(vnk_test::probe(page).product_table->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(vnk_test::probe(page).product_table->viewport(), Qt::LeftButton, {}, cell));
    QCOMPARE(vnk_test::probe(page).items_table->rowCount(), before + 1);
}

void TestShopMonth::type_bill_cell(int row, int column, const QString& text)
{
    BillTab* page = w().bill_page();
    ACT(vnk_test::probe(page).items_table->setCurrentCell(row, column);
        vnk_test::probe(page).items_table->model()->setData(vnk_test::probe(page).items_table->model()->index(row, column), text));
}

void TestShopMonth::sell(int index)
{
    BillTab* page = w().bill_page();
    if (w().current_page_key() != PageKey::BILL)
        CHECKED(enter(PageKey::BILL));
    ACT(QTRY_VERIFY_WITH_TIMEOUT(vnk_test::probe(page)._loaded_once && !vnk_test::probe(page)._catalogue_read.running(), 20000));
    later(2 + pick(25));
    ShopBill bill;
    bill.date = today().toString(Qt::ISODate);
    const QStringList names = customer_names();
    // Now and then a passer-by, written down as such.
    bill.customer = index % 13 == 5 ? s("散客") : names[pick(names.size())];
    // The editor, left empty since the day before, shows today once the page is entered.
    QCOMPARE(vnk_test::probe(page).date_input->date(), today());
    const int today_count = int(std::count_if(bills_.begin(), bills_.end(), [&](const ShopBill& b) { return b.date == bill.date; }));
    bill.number = QStringLiteral("KD%1-%2").arg(today().toString(QStringLiteral("yyyyMMdd"))).arg(today_count + 1, 3, 10, QLatin1Char('0'));
    QTRY_COMPARE(vnk_test::probe(page).number_input->text(), bill.number);   // the number comes from a worker
    ACT(vnk_test::type_text(vnk_test::probe(page).customer_input, bill.customer));

    // Goods from the library, each once, as much as the shelf holds.
    QStringList codes;
    const int wanted = 1 + pick(4);
    while (codes.size() < wanted) {
        const SheetProduct& p = CATALOGUE[pick(CATALOGUE.size())];
        if (!codes.contains(p.code) && expected_stock_.value(p.code) >= 4000)
            codes << p.code;
    }
    // Quantities as a hardware shop sells them: whole pieces, and metres, kilograms and rolls
    // cut to the gram.
    static const QList<Milli> many = {1000, 2000, 3000, 5000, 10000, 20000, 2500, 1500, 500, 125, 3333, 12750, 7005, 875, 4500, 250};
    // Prices agreed on the spot whose amounts end in a half cent, most of them where a double
    // holds a little less than the half (2.675, 1.005, 0.285, 1.725 …), one of them the half
    // cent alone (0.04 × 0.125, a cent half up and nothing half to even): the shop rounds up.
    // Their quantities are typed with a decimal comma ("2,5", "0,500").
    static const QList<std::pair<const char*, const char*>> awkward = {
        {"1.07", "2.5"}, {"2.01", "0.5"}, {"0.25", "0.5"}, {"0.57", "0.5"}, {"1.15", "1.5"},
        {"4.35", "1.5"}, {"0.33", "3.5"}, {"8.05", "0.3"}, {"1.29", "2.5"}, {"0.04", "0.125"},
    };
    for (const QString& code : std::as_const(codes)) {
        const SheetProduct& p = product(code);
        CHECKED(pick_into_bill(code));
        const int row = vnk_test::probe(page).items_table->rowCount() - 1;
        ShopLine line{p.name, p.code, p.unit, cents(p.price), 1000};
        // A regular pays what they paid last time.
        line.price = last_price_.value(price_key(bill.customer, p.name, p.code), line.price);
        QCOMPARE(vnk_test::probe(page).items_table->item(row, bill_page::COL_PRICE)->text(), cents_text(line.price));
        const bool odd_price = index % 5 == 3 && row == 0;
        Milli qty = odd_price ? milli(QString::fromLatin1(awkward[(index / 5) % awkward.size()].second))
                    : cents(p.price) > 10000 ? Milli(1000 * (1 + pick(2)))
                                             : many[pick(many.size())];
        qty = std::min<Milli>(qty, expected_stock_.value(code) / 2000 * 1000);
        if (qty != 1000)
            CHECKED(type_bill_cell(row, bill_page::COL_QTY, odd_price ? qty_comma_text(qty) : qty_text(qty)));
        line.qty = qty;
        if (odd_price) {
            line.price = cents(QString::fromLatin1(awkward[(index / 5) % awkward.size()].first));
            CHECKED(type_bill_cell(row, bill_page::COL_PRICE, cents_text(line.price)));
        } else if (index % 6 == 2 && row == 0) {
            // Now and then the price is talked down by a tenth.
            line.price = halves_up(line.price * 9, 10);
            CHECKED(type_bill_cell(row, bill_page::COL_PRICE, cents_text(line.price)));
        }
        QVERIFY2(vnk_test::probe(page).items_table->item(row, bill_page::COL_AMOUNT)->text() == cents_text(line.amount()),
                 qPrintable(QStringLiteral("%1 × %2 shows %3, the shop makes it %4")
                                .arg(cents_text(line.price), qty_text(line.qty), vnk_test::probe(page).items_table->item(row, bill_page::COL_AMOUNT)->text(),
                                     cents_text(line.amount()))));
        bill.lines << line;
    }
    // Two lines to one price.
    if (index % 15 == 7 && bill.lines.size() >= 2) {
        const Cents price = halves_up(bill.lines[0].price * 95, 100);
        vnk_test::select_rows(vnk_test::probe(page).items_table, {1, 0});
        bool asked = false;
        answer_dialog<AmountDialog>([&](AmountDialog* d) {
            asked = true;
            see(QStringLiteral("price dialog"), d->label->text());
            vnk_test::retype(d->amount_spin, cents_text(price));
            QTest::mouseClick(d->ok_button, Qt::LeftButton);
        });
        CHECKED(click(page, s("批量改价")));
        QVERIFY(asked);
        bill.lines[0].price = bill.lines[1].price = price;
    }
    // Goods the catalogue does not have, typed in: cut to length, at a price with cents.
    bool typed = false;
    if (index % 9 == 4) {
        ++typed_lines_;
        ShopLine line{s("临时调货 管子钳 %1号").arg(typed_lines_), QString(), s("把"), Cents(3515 + 100 * typed_lines_),
                      Milli(1500 * (1 + pick(3))), true};
        own_words_ << line.name;
        answer_dialog<PurchaseItemDialog>([&](PurchaseItemDialog* d) {
            vnk_test::names_in(d);
            d->name_input->setText(line.name);
            d->unit_input->setText(line.unit);
            vnk_test::retype(d->price_spin, cents_text(line.price));
            // Typed with a decimal comma: the box reads it as one.
            vnk_test::retype(d->quantity_spin, qty_comma_text(line.qty));
            QTest::mouseClick(d->save_button, Qt::LeftButton);
        });
        CHECKED(click(page, s("手动输入")));
        QCOMPARE(vnk_test::probe(page).items_table->rowCount(), bill.lines.size() + 1);
        bill.lines << line;
        typed = true;
    }
    bill.total = total_of(bill.lines);
    QCOMPARE(vnk_test::probe(page).total_label->text(), s("合计 ¥") + grouped(bill.total));

    // Saved: mostly just saved, some printed at the counter, some looked at first.
    const bool print = (index == 9 || index == 47 || index == 88) && cups_->running();
    const bool preview = index == 20 || index == 60;
    if (typed)
        prompt_->answer(false);   // not into the catalogue
    const QStringList before = print ? cups_->outputs() : QStringList();
    desktop_.opened.clear();
    const QString save = print ? s("保存并打印") : preview ? s("预览 PDF") : s("仅保存");
    if (print) {
        // The job is handed to the print server on a worker.
        doing(QStringLiteral("save and print"));
        act([&] { QTest::mouseClick(button(page, save), Qt::LeftButton); });
        if (QTest::currentTestFailed())
            return;
    } else {
        CHECKED(click(page, save));
    }
    if (typed)
        QCOMPARE(last_asked().title, s("有商品不在档案里"));
    QVERIFY2(vnk_test::probe(page).status_label->text().startsWith(s("已保存 ") + bill.number), qPrintable(vnk_test::probe(page).status_label->text()));
    bills_ << bill;
    for (const ShopLine& l : std::as_const(bill.lines)) {
        if (l.typed)
            continue;
        expected_stock_[l.code] -= l.qty;
        last_price_[price_key(bill.customer, l.name, l.code)] = l.price;
    }
    const QStringList texts{bill.number, bill.customer};
    QList<Cents> amounts{bill.total};
    for (const ShopLine& l : std::as_const(bill.lines))
        amounts << l.amount();
    if (preview) {
        QCOMPARE(desktop_.opened.size(), 1);
        CHECKED(check_pdf_figures(QStringLiteral("bill"), desktop_.opened.first(), texts, amounts));
    }
    if (print) {
        const QString printed = cups_->wait_for_output(before);
        QVERIFY2(!printed.isEmpty(), "the printer got nothing");
        QCOMPARE(vnk_test::pdf_page_count(printed), 1);
        // The queue's writer drops the text's Unicode map: the job as the program handed it reads back.
        const QString sent = cups_->submitted_document(printed);
        written_->allow(QFileInfo(printed).absolutePath());   // the test's own copies
        written_->allow(QFileInfo(sent).absolutePath());
        QVERIFY2(!sent.isEmpty(), "the submitted job was not kept");
        CHECKED(check_pdf_figures(QStringLiteral("printed bill"), sent, texts, amounts));
    }
    // Stored as made, the stock moved by the catalogue lines.
    const qint64 id = sql_count(QStringLiteral("SELECT id FROM bills WHERE number = ?"), {bill.number});
    QVERIFY(id > 0);
    QCOMPARE(sql_cents(QStringLiteral("SELECT total_amount FROM bills WHERE id = ?"), {id}), bill.total);
    QCOMPARE(sql_count(QStringLiteral("SELECT COUNT(*) FROM stock_moves WHERE ref_type = 'bill' AND ref_id = ?"), {id}),
             qint64(std::count_if(bill.lines.begin(), bill.lines.end(), [](const ShopLine& l) { return !l.typed; })));
}


// What a customer still owed from before the program kept the books, typed in on the first
// morning with the bill's own date, 1 April: 61 days old that evening, the first day of
// "61-90 天", and 90 on the last day of the month, that bucket's last.
void TestShopMonth::old_bill()
{
    BillTab* page = w().bill_page();
    CHECKED(enter(PageKey::BILL));
    ACT(QTRY_VERIFY_WITH_TIMEOUT(vnk_test::probe(page)._loaded_once && !vnk_test::probe(page)._catalogue_read.running(), 20000));
    later(5);
    ShopBill bill;
    bill.date = QStringLiteral("2026-04-01");
    bill.customer = CUSTOMERS[3].name;
    bill.number = QStringLiteral("KD20260401-001");
    doing(QStringLiteral("old bill: date"));
    ACT(vnk_test::probe(page).date_input->setDate(QDate::fromString(bill.date, Qt::ISODate)));
    QTRY_COMPARE(vnk_test::probe(page).number_input->text(), bill.number);
    ACT(vnk_test::type_text(vnk_test::probe(page).customer_input, bill.customer));
    for (const auto& [code, qty] : {std::pair{QStringLiteral("LED-12"), Milli(20000)}, std::pair{QStringLiteral("CZ-86"), Milli(12000)}}) {
        const SheetProduct& p = product(code);
        CHECKED(pick_into_bill(code));
        CHECKED(type_bill_cell(vnk_test::probe(page).items_table->rowCount() - 1, bill_page::COL_QTY, qty_text(qty)));
        bill.lines << ShopLine{p.name, p.code, p.unit, cents(p.price), qty};
    }
    bill.total = total_of(bill.lines);
    QCOMPARE(vnk_test::probe(page).total_label->text(), s("合计 ¥") + grouped(bill.total));
    CHECKED(click(page, s("仅保存")));
    QVERIFY2(vnk_test::probe(page).status_label->text().startsWith(s("已保存 ") + bill.number), qPrintable(vnk_test::probe(page).status_label->text()));
    QCOMPARE(sql(QStringLiteral("SELECT bill_date FROM bills WHERE number = ?"), {bill.number}).toString(), bill.date);
    for (const ShopLine& l : std::as_const(bill.lines)) {
        expected_stock_[l.code] -= l.qty;
        last_price_[price_key(bill.customer, l.name, l.code)] = l.price;
    }
    bills_ << bill;
}

// A price put right in place after the ranking was read: the first line of the last unpaid bill
// was a yuan short a piece, and the line's price and amount and the bill's total are corrected
// where they are stored, nothing else of them. Either the program's own store writes it (its own
// commit: the ranking's copy takes in just the lines its change log names) or the shop's
// bookkeeper does it with a database tool of her own (a second program on the file).
void TestShopMonth::price_put_right(bool by_another_program)
{
    ShopBill* bill = nullptr;
    for (ShopBill& b : bills_)
        if (b.received == 0 && !b.lines.first().typed)
            bill = &b;
    QVERIFY2(bill, "no unpaid bill");
    ShopLine& line = bill->lines.first();
    line.price += 100;
    bill->total = total_of(bill->lines);
    const QString lines = QStringLiteral(
        "UPDATE bill_items SET price = ?, amount = ? WHERE line_no = 0 AND bill_id = (SELECT id FROM bills WHERE number = ?)");
    const QString head = QStringLiteral("UPDATE bills SET total_amount = ?, unpaid = ? - received WHERE number = ?");
    const QStringList figures{cents_text(line.price), cents_text(line.amount()), cents_text(bill->total)};
    if (by_another_program) {
        const QString script = QStringLiteral(
            "import sqlite3, sys\n"
            "db, number, price, amount, total = sys.argv[1:]\n"
            "c = sqlite3.connect(db, timeout=20)\n"
            "c.execute('%1', (float(price), float(amount), number))\n"
            "c.execute('%2', (float(total), float(total), number))\n"
            "c.commit()\n").arg(lines, head);
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        // The test waits for the tool; the program is not at work meanwhile.
        tool.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script, db_file(), bill->number} + figures);
        QVERIFY(tool.waitForFinished(30000));
        QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0, tool.readAll().constData());
    } else {
        store().with_conn([&](Connection& c) {
            c.begin_write();
            c.execute(lines, {figures[0].toDouble(), figures[1].toDouble(), bill->number});
            c.execute(head, {figures[2].toDouble(), figures[2].toDouble(), bill->number});
        });
    }
    QCOMPARE(sql_cents(QStringLiteral("SELECT total_amount FROM bills WHERE number = ?"), {bill->number}), bill->total);
    // Its price is the one a later sale of the same goods to the same customer is offered.
    const QString key = price_key(bill->customer, line.name, line.code);
    const bool newer = std::any_of(bill + 1, bills_.data() + bills_.size(), [&](const ShopBill& b) {
        return std::any_of(b.lines.begin(), b.lines.end(), [&](const ShopLine& l) { return !l.typed && price_key(b.customer, l.name, l.code) == key; });
    });
    if (!newer)
        last_price_[key] = line.price;
}

// The row of the bill history showing `number` ("全部" listed); -1 when none does.
int TestShopMonth::history_row(const QString& number)
{
    BillTab* page = w().bill_page();
    if (vnk_test::probe(page).range_combo->currentText() != s("全部"))
        act([&] { vnk_test::probe(page).range_combo->setCurrentText(s("全部")); });
    for (int r = 0; r < vnk_test::probe(page).history_model->rowCount(); ++r)
        if (vnk_test::probe(page).history_model->data(vnk_test::probe(page).history_model->index(r, 1)).toString() == number)
            return r;
    return -1;
}

void TestShopMonth::pay_on_bill_page(const QString& number, Cents amount)
{
    BillTab* page = w().bill_page();
    if (w().current_page_key() != PageKey::BILL)
        CHECKED(enter(PageKey::BILL));
    ShopBill* bill = bill_numbered(number);
    QVERIFY(bill);
    const int row = history_row(number);
    QVERIFY2(row >= 0, qPrintable(number));
    vnk_test::select_rows(vnk_test::probe(page).history_table, {row});
    later(4);
    bool dialog = false;
    answer_dialog<BillSettleDialog>([&](BillSettleDialog* d) {
        dialog = true;
        QCOMPARE(stored_cents(d->due), bill->owed());
        // At the counter the amount is typed with a decimal comma: the box reads it as one.
        vnk_test::retype(d->amount_spin, cents_text(amount).replace(QLatin1Char('.'), QLatin1Char(',')));
        QTest::mouseClick(d->confirm_button, Qt::LeftButton);
    });
    CHECKED(click(page, s("登记收款")));
    QVERIFY(dialog);
    bill->received = std::min(bill->total, bill->received + amount);
    QVERIFY2(vnk_test::probe(page).status_label->text().startsWith(number), qPrintable(vnk_test::probe(page).status_label->text()));
    QCOMPARE(sql_cents(QStringLiteral("SELECT received FROM bills WHERE number = ?"), {number}), bill->received);
}

void TestShopMonth::merge_bills(int count)
{
    BillTab* page = w().bill_page();
    if (w().current_page_key() != PageKey::BILL)
        CHECKED(enter(PageKey::BILL));
    ACT(vnk_test::probe(page).range_combo->setCurrentText(s("本月")));
    QVERIFY(vnk_test::probe(page).history_model->rowCount() >= count);
    QList<int> rows;
    QStringList marks;
    QList<Cents> totals;
    Cents sum = 0;
    for (int r = 0; r < count; ++r) {
        rows << r;
        const QString number = vnk_test::probe(page).history_model->data(vnk_test::probe(page).history_model->index(r, 1)).toString();
        const ShopBill* b = bill_numbered(number);
        QVERIFY2(b, qPrintable(number));
        marks << QStringLiteral("%1 %2@%3").arg(b->number, b->customer).arg(r);
        totals << b->total;
        sum += b->total;
    }
    vnk_test::select_rows(vnk_test::probe(page).history_table, rows);
    desktop_.opened.clear();
    // Each bill's PDF is made and the merge written on a worker behind a progress box.
    doing(QStringLiteral("merge of %1 bills").arg(count));
    act([&] { QTest::mouseClick(button(page, s("合并出单")), Qt::LeftButton); });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(desktop_.opened.size(), 1);
    const QString merged = desktop_.opened.first();
    QVERIFY2(merged.startsWith(data_ + QLatin1Char('/')), qPrintable(merged));
    QCOMPARE(vnk_test::pdf_bookmarks(merged), marks);
    QVERIFY2(vnk_test::probe(page).status_label->text().contains(grouped(sum)), qPrintable(vnk_test::probe(page).status_label->text()));
    CHECKED(check_pdf_figures(QStringLiteral("merged bills"), merged, {}, totals));
}

// A bill made out by mistake, deleted from the history: its goods go back on the shelf.
void TestShopMonth::delete_bill(const QString& number)
{
    BillTab* page = w().bill_page();
    if (w().current_page_key() != PageKey::BILL)
        CHECKED(enter(PageKey::BILL));
    const ShopBill* bill = bill_numbered(number);
    QVERIFY(bill);
    const int row = history_row(number);
    QVERIFY2(row >= 0, qPrintable(number));
    vnk_test::select_rows(vnk_test::probe(page).history_table, {row});
    later(2);
    prompt_->answer(true);
    CHECKED(click(page, s("删除选中")));
    QCOMPARE(last_asked().title, s("删除单据"));
    QCOMPARE(sql_count(QStringLiteral("SELECT COUNT(*) FROM bills WHERE number = ?"), {number}), qint64(0));
    for (const ShopLine& l : bill->lines)
        if (!l.typed)
            expected_stock_[l.code] += l.qty;
    bills_.removeIf([&](const ShopBill& b) { return b.number == number; });
}

// ---- receivables ------------------------------------------------------------------------------

void TestShopMonth::pay_on_receivables_page(const QString& number, Cents amount)
{
    ReceivableTab* page = w().receivable_page();
    if (w().current_page_key() != PageKey::RECEIVABLE)
        CHECKED(enter(PageKey::RECEIVABLE));
    ACT(QTRY_VERIFY_WITH_TIMEOUT(!page->is_loading() && !page->awaiting_first_read(), 20000));
    const int bill_view = vnk_test::probe(page).view_combo->findText(s("按单据"));
    QVERIFY(bill_view >= 0);
    if (vnk_test::probe(page).view_combo->currentIndex() != bill_view)
        ACT(vnk_test::probe(page).view_combo->setCurrentIndex(bill_view));
    ShopBill* bill = bill_numbered(number);
    QVERIFY(bill);
    int row = -1;
    for (int r = 0; r < vnk_test::probe(page).model->rowCount(); ++r)
        if (const auto* rec = vnk_test::probe(page).model->item_at(r).as<receivable_stats::ReceivableRow>(); rec && rec->number == number)
            row = r;
    QVERIFY2(row >= 0, qPrintable(number));
    vnk_test::probe(page).table->setCurrentIndex(vnk_test::probe(page).model->index(row, 0));
    vnk_test::probe(page).table->selectRow(row);
    later(3);
    bool dialog = false;
    answer_dialog<BillSettleDialog>([&](BillSettleDialog* d) {
        dialog = true;
        QCOMPARE(stored_cents(d->due), bill->owed());
        vnk_test::retype(d->amount_spin, cents_text(amount));
        QTest::mouseClick(d->confirm_button, Qt::LeftButton);
    });
    CHECKED(click(vnk_test::probe(page).settle_button));
    QVERIFY(dialog);
    bill->received = std::min(bill->total, bill->received + amount);
    QCOMPARE(sql_cents(QStringLiteral("SELECT received FROM bills WHERE number = ?"), {number}), bill->received);
}

void TestShopMonth::statement()
{
    ReceivableTab* page = w().receivable_page();
    CHECKED(enter(PageKey::RECEIVABLE));
    ACT(QTRY_VERIFY_WITH_TIMEOUT(!page->is_loading() && !page->awaiting_first_read(), 20000));
    // The customer who owes most.
    const QList<QVariantMap> owing = vnk_test::query_rows(
        db_file(), QStringLiteral("SELECT customer_name, SUM(unpaid) AS owed FROM bills WHERE unpaid > 0 AND customer_name <> '' "
                                  "GROUP BY customer_name ORDER BY owed DESC, customer_name LIMIT 1"));
    QVERIFY(!owing.isEmpty());
    const QString customer = owing.first().value("customer_name").toString();
    const Cents owed = stored_cents(owing.first().value("owed"));
    const QList<QVariantMap> open_bills = vnk_test::query_rows(
        db_file(), QStringLiteral("SELECT number, unpaid FROM bills WHERE unpaid > 0 AND customer_name = ? ORDER BY bill_date, id"), {customer});
    bool dialog = false;
    answer_dialog<StatementDialog>([&](StatementDialog* d) {
        dialog = true;
        const int at = vnk_test::probe(d).customer_combo->findText(customer, Qt::MatchStartsWith);
        QVERIFY2(at >= 0, qPrintable(customer));
        vnk_test::probe(d).customer_combo->setCurrentIndex(at);
        vnk_test::probe(d).period_combo->setCurrentIndex(vnk_test::probe(d).period_combo->findText(StatementDialog::ALL_PERIODS));
        see(QStringLiteral("statement preview"), vnk_test::probe(d).preview_label->text());
        QCOMPARE(d->selected_rows().size(), open_bills.size());
        QTest::mouseClick(vnk_test::probe(d).pdf_button, Qt::LeftButton);
    });
    desktop_.opened.clear();
    later(5);
    CHECKED(click(vnk_test::probe(page).statement_button));
    QVERIFY(dialog);
    QCOMPARE(desktop_.opened.size(), 1);
    QStringList texts{customer};
    QList<Cents> amounts{owed};
    for (const QVariantMap& b : open_bills) {
        texts << b.value("number").toString();
        amounts << stored_cents(b.value("unpaid"));
    }
    CHECKED(check_pdf_figures(QStringLiteral("statement"), desktop_.opened.first(), texts, amounts));
}

// ---- expenses -----------------------------------------------------------------------------------

void TestShopMonth::expense(const QString& category, Cents amount, const QString& remark, bool comma)
{
    SummaryTab* page = w().summary_page();
    CHECKED(enter(PageKey::SUMMARY));
    CHECKED(choose_this_month());
    bool dialog = false;
    answer_dialog<ExpenseDialog>([&](ExpenseDialog* d) {
        dialog = true;
        vnk_test::probe(d).date_edit->setDate(today());
        vnk_test::probe(d).category_combo->setCurrentText(category);
        vnk_test::retype(vnk_test::probe(d).amount_spin, comma ? cents_text(amount).replace(QLatin1Char('.'), QLatin1Char(',')) : cents_text(amount));
        vnk_test::type_text(vnk_test::probe(d).remark_input, remark);
        QPushButton* save = button(d, s("记下来"));
        QVERIFY(save);
        QTest::mouseClick(save, Qt::LeftButton);
    });
    CHECKED(click(page, s("记一笔")));
    QVERIFY(dialog);
    QCOMPARE(sql_cents(QStringLiteral("SELECT amount FROM expenses WHERE expense_date = ? AND category = ?"),
                       {today().toString(Qt::ISODate), category}),
             amount);
}

// ---- purchases ----------------------------------------------------------------------------------

namespace {
struct PlannedPurchase {
    int day;
    int supplier;
    QList<std::pair<QString, Milli>> lines;    // merchant code, quantity
    QString typed;                             // goods not in the catalogue
    Milli typed_qty;
    std::optional<Cents> amount;               // settlement entered with the order
    Cents paid;
};
// Quantities with fractions (wire by the roll and a half, tape by weight) are typed with a comma.
const QList<PlannedPurchase> PURCHASES = {
    {3, 0, {{QStringLiteral("LS-0880"), 500000}, {QStringLiteral("LM-08"), 800000}, {QStringLiteral("PZ-10100"), 200000}}, {}, 0, 138000, 80000},
    {10, 1, {{QStringLiteral("QF-20"), 30000}, {QStringLiteral("JF-01"), 40000}}, QStringLiteral("进口感温阀门"), 5000, std::nullopt, 0},
    {17, 2, {{QStringLiteral("BV-25"), 12500}, {QStringLiteral("CZ-86"), 200000}, {QStringLiteral("JB-B"), 37125}}, {}, 0, 276000, 0},
    {24, 1, {{QStringLiteral("HS-304"), 8000}, {QStringLiteral("DL-10"), 50000}}, {}, 0, 201550, 201550},
};
}  // namespace

void TestShopMonth::purchase_line(const QString& name, Milli qty, bool from_catalogue)
{
    PurchaseTab* page = w().purchase_page();
    bool dialog = false;
    answer_dialog<PurchaseItemDialog>([&](PurchaseItemDialog* d) {
        dialog = true;
        vnk_test::names_in(d);
        if (from_catalogue) {
            QVERIFY2(d->entry(name) != nullptr, qPrintable(name));
            vnk_test::pick_completion(d->name_input, name, name);
        } else {
            d->name_input->setText(name);
        }
        vnk_test::retype(d->quantity_spin, qty_comma_text(qty));
        QTest::mouseClick(d->save_button, Qt::LeftButton);
    });
    CHECKED(click(vnk_test::probe(page).add_item_button));
    QVERIFY(dialog);
}

int TestShopMonth::purchase_row(const QString& number)
{
    PurchaseTab* page = w().purchase_page();
    for (int r = 0; r < vnk_test::probe(page).history_model->rowCount(); ++r)
        if (vnk_test::probe(page).history_model->data(vnk_test::probe(page).history_model->index(r, 1)).toString() == number)
            return r;
    return -1;
}

void TestShopMonth::purchase(int k)
{
    const PlannedPurchase& plan = PURCHASES[k];
    PurchaseTab* page = w().purchase_page();
    CHECKED(enter(PageKey::PURCHASE));
    ACT(QTRY_VERIFY(vnk_test::probe(page)._read_once));
    later(15);
    // As on the bill page: the empty editor shows today once the page is entered.
    QCOMPARE(vnk_test::probe(page).date_edit->date(), today());
    const QString number = QStringLiteral("CG%1-001").arg(today().toString(QStringLiteral("yyyyMMdd")));
    QTRY_COMPARE(vnk_test::probe(page).number_edit->text(), number);   // the number comes from a worker
    const int supplier = vnk_test::probe(page).supplier_combo->findText(SUPPLIERS[plan.supplier]);
    QVERIFY(supplier >= 0);
    ACT(vnk_test::probe(page).supplier_combo->setCurrentIndex(supplier));
    for (const auto& [code, qty] : plan.lines)
        CHECKED(purchase_line(product(code).name, qty, true));
    if (!plan.typed.isEmpty()) {
        own_words_ << plan.typed;
        CHECKED(purchase_line(plan.typed, plan.typed_qty, false));
    }
    QCOMPARE(vnk_test::probe(page).item_table->rowCount(), plan.lines.size() + (plan.typed.isEmpty() ? 0 : 1));
    for (int r = 0; r < plan.lines.size(); ++r)
        QCOMPARE(vnk_test::probe(page).item_table->item(r, 1)->text(), plan.lines[r].first);   // the catalogue's code came with the name
    if (plan.amount) {
        ACT(vnk_test::retype(vnk_test::probe(page).amount_spin, cents_text(*plan.amount));
            QTest::keyClick(vnk_test::probe(page).amount_spin->findChild<QLineEdit*>(), Qt::Key_Return));
        if (plan.paid > 0)
            ACT(vnk_test::retype(vnk_test::probe(page).paid_spin, cents_text(plan.paid));
                QTest::keyClick(vnk_test::probe(page).paid_spin->findChild<QLineEdit*>(), Qt::Key_Return));
    }
    CHECKED(click(vnk_test::probe(page).save_button));
    const QList<QVariantMap> rows = vnk_test::query_rows(db_file(), QStringLiteral("SELECT * FROM purchases WHERE number = ?"), {number});
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().value("supplier_name").toString(), SUPPLIERS[plan.supplier]);
    if (plan.amount) {
        QCOMPARE(stored_cents(rows.first().value("total_amount")), *plan.amount);
        QCOMPARE(stored_cents(rows.first().value("paid")), plan.paid);
    } else {
        QVERIFY(rows.first().value("total_amount").isNull());
    }
    for (const auto& [code, qty] : plan.lines)
        expected_stock_[code] += qty;
    purchase_numbers_ << number;
}

void TestShopMonth::purchase_amount(int k, Cents amount)
{
    PurchaseTab* page = w().purchase_page();
    CHECKED(enter(PageKey::PURCHASE));
    const int row = purchase_row(purchase_numbers_[k]);
    QVERIFY(row >= 0);
    vnk_test::select_rows(vnk_test::probe(page).history_table, {row});
    bool asked = false;
    answer_dialog<AmountDialog>([&](AmountDialog* d) {
        asked = true;
        see(QStringLiteral("amount dialog"), d->label->text());
        vnk_test::retype(d->amount_spin, cents_text(amount));
        QTest::mouseClick(d->ok_button, Qt::LeftButton);
    });
    CHECKED(click(page, s("录入金额")));
    QVERIFY(asked);
    QCOMPARE(sql_cents(QStringLiteral("SELECT total_amount FROM purchases WHERE number = ?"), {purchase_numbers_[k]}), amount);
}

void TestShopMonth::purchase_payment(int k, Cents amount)
{
    PurchaseTab* page = w().purchase_page();
    CHECKED(enter(PageKey::PURCHASE));
    const Cents paid = sql_cents(QStringLiteral("SELECT paid FROM purchases WHERE number = ?"), {purchase_numbers_[k]});
    const int row = purchase_row(purchase_numbers_[k]);
    QVERIFY(row >= 0);
    vnk_test::select_rows(vnk_test::probe(page).history_table, {row});
    bool asked = false;
    answer_dialog<AmountDialog>([&](AmountDialog* d) {
        asked = true;
        see(QStringLiteral("payment dialog"), d->label->text());
        vnk_test::retype(d->amount_spin, cents_text(amount));
        QTest::mouseClick(d->ok_button, Qt::LeftButton);
    });
    CHECKED(click(page, s("登记付款")));
    QVERIFY(asked);
    QCOMPARE(sql_cents(QStringLiteral("SELECT paid FROM purchases WHERE number = ?"), {purchase_numbers_[k]}), paid + amount);
}

void TestShopMonth::merge_purchases(const QList<int>& which)
{
    PurchaseTab* page = w().purchase_page();
    CHECKED(enter(PageKey::PURCHASE));
    // The merged file follows the history's order (newest first).
    QList<std::pair<int, int>> rows;   // row, order
    for (int k : which) {
        rows << std::make_pair(purchase_row(purchase_numbers_[k]), k);
        QVERIFY(rows.last().first >= 0);
    }
    std::sort(rows.begin(), rows.end());
    QStringList marks;
    QList<int> selected;
    for (int i = 0; i < rows.size(); ++i) {
        const int k = rows[i].second;
        selected << rows[i].first;
        marks << QStringLiteral("%1 %2@%3").arg(purchase_numbers_[k], SUPPLIERS[PURCHASES[k].supplier]).arg(i);
    }
    vnk_test::select_rows(vnk_test::probe(page).history_table, selected);
    desktop_.opened.clear();
    doing(QStringLiteral("merge of purchase orders"));
    act([&] { QTest::mouseClick(vnk_test::probe(page).merge_button, Qt::LeftButton); });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(desktop_.opened.size(), 1);
    const QString merged = desktop_.opened.first();
    QCOMPARE(vnk_test::pdf_bookmarks(merged), marks);
    QStringList texts;
    for (int k : which)
        for (const auto& [code, qty] : PURCHASES[k].lines)
            texts << product(code).name << qty_text(qty);
    CHECKED(check_pdf_figures(QStringLiteral("merged purchase orders"), merged, texts, {}));
}

// ---- contracts and quotations ---------------------------------------------------------------

namespace {
struct PlannedContract {
    int day;
    bool quote;
    int customer;
    QList<std::pair<QString, Milli>> lines;
    qint64 fee_rate;   // percent; 0: no fee item
    Cents freight;
    bool preview;      // the seal placed on the rendered page
    bool shop_template;
};
const QList<PlannedContract> CONTRACTS = {
    {2, false, 4, {{QStringLiteral("BV-25"), 20000}, {QStringLiteral("CZ-86"), 150000}, {QStringLiteral("JB-B"), 60000}}, 10, 4500, false, false},
    {5, true, 6, {{QStringLiteral("LS-0880"), 400000}, {QStringLiteral("LM-08"), 400000}, {QStringLiteral("DP-08"), 800000}}, 0, 3000, false, false},
    {7, false, 7, {{QStringLiteral("HS-304"), 6000}, {QStringLiteral("DL-10"), 12000}}, 8, 6000, false, false},
    {9, true, 2, {{QStringLiteral("PPR-20"), 40000}, {QStringLiteral("PPR-W20"), 120000}, {QStringLiteral("SLD-20"), 30500}}, 5, 2500, false, false},
    {12, false, 0, {{QStringLiteral("QF-20"), 10000}, {QStringLiteral("JF-01"), 24000}, {QStringLiteral("RG-60"), 24500}}, 10, 3500, true, false},
    {16, true, 3, {{QStringLiteral("LED-12"), 100000}, {QStringLiteral("CZ-86"), 40000}}, 0, 2000, false, false},
    {19, false, 4, {{QStringLiteral("BLJ-T"), 48000}, {QStringLiteral("FSJD-10"), 30250}, {QStringLiteral("SND-5"), 20000}}, 6, 4000, false, true},
    {21, true, 5, {{QStringLiteral("HY-4"), 64000}, {QStringLiteral("SND-5"), 10000}}, 0, 1500, false, false},
    {24, false, 6, {{QStringLiteral("PZ-10100"), 300000}, {QStringLiteral("LS-0880"), 600000}}, 10, 8000, false, false},
    {27, true, 8, {{QStringLiteral("DL-10"), 20000}, {QStringLiteral("JF-01"), 20000}, {QStringLiteral("RG-60"), 40000}}, 8, 3000, false, false},
};
}  // namespace

void TestShopMonth::shop_template()
{
    const QString name = s("顺达合同");
    bool dialog = false;
    answer_dialog<TemplateManagerDialog>([&](TemplateManagerDialog* d) {
        dialog = true;
        doing(QStringLiteral("templates: reference workbooks"));
        QTest::mouseClick(d->export_btn, Qt::LeftButton);
        // The shop's own copy of the reference contract, as it keeps it.
        const QString reference = QDir(data_).filePath(QStringLiteral("templates"));
        const QStringList books = QDir(reference).entryList({QStringLiteral("*.xlsx")}, QDir::Files, QDir::Name);
        QVERIFY2(!books.isEmpty(), "no reference workbook");
        QString contract_book;
        for (const QString& b : books)
            if (b.contains(s("合同")))
                contract_book = QDir(reference).filePath(b);
        QVERIFY2(!contract_book.isEmpty(), qPrintable(books.join(", ")));
        const QString own = QDir(inbox_).filePath(s("顺达合同模板.xlsx"));
        QFile::remove(own);
        QVERIFY(QFile::copy(contract_book, own));
        prompt_->answer(own);
        answer_dialog<TemplateNameDialog>([&](TemplateNameDialog* n) {
            n->name_edit->setText(name);
            n->accept();
        });
        doing(QStringLiteral("templates: import"));
        QTest::mouseClick(d->import_btn, Qt::LeftButton);
        QVERIFY2(last_asked().title == s("导入成功"), qPrintable(last_asked().title + " " + last_asked().text));
        d->accept();
    });
    CHECKED(enter(PageKey::SETTINGS));
    ACT(w().settings_page()->goto_menu(SettingsTab::MENU_COMPANY));
    QPushButton* entry = button(vnk_test::probe(w().settings_page()).stack->currentWidget(), s("合同 / 报价模板"));
    QVERIFY(entry);
    // Adding a template to the list takes the automatic snapshot first, on a worker.
    doing(QStringLiteral("shop template imported (the list saved with its snapshot)"));
    act([&] { QTest::mouseClick(entry, Qt::LeftButton); });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(dialog);
}

void TestShopMonth::contract(int k)
{
    const PlannedContract& plan = CONTRACTS[k];
    const bool office = plan.shop_template && vnk_test::has_libreoffice();
    if (plan.shop_template && !office)
        qInfo("LibreOffice is not installed: the shop template contract is made in the built-in layout");
    if (office)
        CHECKED(shop_template());
    ContractTab* page = w().contract_page();
    CHECKED(enter(PageKey::CONTRACT));
    ACT(QTRY_VERIFY_WITH_TIMEOUT(!vnk_test::probe(page)._product_read.running(), 20000));
    later(20);
    doing(QStringLiteral("new contract"));
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    ACT(QTest::keyClick(window_.get(), Qt::Key_N, Qt::ControlModifier));
    QCOMPARE(w().status_bar->currentMessage(), s("已创建新合同"));
    QCOMPARE(vnk_test::probe(page).contract_items_table->rowCount(), 0);
    QCOMPARE(vnk_test::probe(page).sign_date()->date(), today());
    const QString customer = customer_names()[plan.customer];
    doing(QStringLiteral("contract customer"));
    ACT(vnk_test::probe(page).customer_combo->lineEdit()->setText(customer); page->update_customer_combo());
    const std::shared_ptr<Customer> chosen = vnk_test::probe(page)._resolve_selected_customer();
    QVERIFY2(chosen && chosen->name == customer, qPrintable(customer));
    CHECKED(click(plan.quote ? vnk_test::probe(page).doc_type_quote() : vnk_test::probe(page).doc_type_contract()));
    QList<ShopLine> lines;
    for (const auto& [code, qty] : plan.lines) {
        const SheetProduct& p = product(code);
        ACT(vnk_test::probe(page).product_search->clear(); vnk_test::probe(page).filter_products());
        int row = -1;
        for (int r = 0; r < vnk_test::probe(page).product_model->rowCount(); ++r)
            if (vnk_test::probe(page).product_model->item_at(r).as<Product>()->model == code)
                row = r;
        QVERIFY2(row >= 0, qPrintable(code));
        vnk_test::probe(page).product_table->scrollTo(vnk_test::probe(page).product_model->index(row, 1));
        const QPoint cell = vnk_test::probe(page).product_table->visualRect(vnk_test::probe(page).product_model->index(row, 1)).center();
        const int before = vnk_test::probe(page).contract_items_table->rowCount();
        doing(QStringLiteral("contract line"));
        ACT(QTest::mouseClick(vnk_test::probe(page).product_table->viewport(), Qt::LeftButton, {}, cell);
            QTest::mouseDClick(vnk_test::probe(page).product_table->viewport(), Qt::LeftButton, {}, cell));
        QCOMPARE(vnk_test::probe(page).contract_items_table->rowCount(), before + 1);
        ACT(vnk_test::probe(page).contract_items_table->item(before, ITEM_COL_QTY)->setText(qty_text(qty)));
        lines << ShopLine{p.name, p.code, p.unit, cents(p.price), qty};
    }
    ACT(vnk_test::probe(page).service_fee_enabled()->setChecked(plan.fee_rate > 0));
    if (plan.fee_rate > 0)
        ACT(vnk_test::probe(page).service_fee_rate()->setValue(double(plan.fee_rate)); vnk_test::probe(page).min_service_fee()->setValue(0));
    ACT(vnk_test::retype(vnk_test::probe(page).freight_input(), cents_text(plan.freight)));
    ACT(vnk_test::probe(page).seal_check()->setChecked(true); vnk_test::probe(page).image_pdf_check()->setChecked(false);
        vnk_test::probe(page).seal_preview_check()->setChecked(plan.preview));
    if (office) {
        const int at = vnk_test::probe(page).template_combo()->findText(s("顺达合同"));
        QVERIFY2(at >= 0, "the shop's template is not offered");
        ACT(vnk_test::probe(page).template_combo()->setCurrentIndex(at));
    }
    // The shop's own arithmetic: each line to cents, the fee on the rounded subtotal, freight.
    const Cents subtotal = total_of(lines);
    const Cents fee = plan.fee_rate > 0 ? halves_up(subtotal * plan.fee_rate, 100) : 0;
    const Cents grand = subtotal + fee + plan.freight;
    QCOMPARE(vnk_test::probe(page).total_amount_label->text(), cents_text(subtotal) + s(" 元"));
    QCOMPARE(vnk_test::probe(page).service_fee_label->text(), cents_text(fee) + s(" 元"));
    QCOMPARE(vnk_test::probe(page).contract_amount_label->text(), cents_text(grand) + s(" 元"));
    const QString number = vnk_test::probe(page).contract_number()->text();
    // The page numbers on from the day it was built on; one more after each document.
    QVERIFY2(number.startsWith(QStringLiteral("SC-")) && number.endsWith(QStringLiteral("-%1").arg(k + 1, 3, 10, QLatin1Char('0'))),
             qPrintable(number));

    const QString kind = plan.quote ? QStringLiteral("quote") : QStringLiteral("contract");
    const qint64 before = sql_count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE kind = ?"), {kind});
    bool placed = false;
    if (plan.preview)
        answer_dialog<SealPreviewDialog>([&](SealPreviewDialog* d) {
            placed = true;
            d->accept();
        });
    CHECKED(click(vnk_test::probe(page).generate_btn));
    doing(office ? QStringLiteral("generation through the office suite") : QStringLiteral("generation"));
    QElapsedTimer generating;
    generating.start();
    // (Qt's wait macro takes its time-out unparenthesised: a plain variable.)
    const int limit_ms = office ? 180000 : 60000;
    ACT(QTRY_VERIFY_WITH_TIMEOUT(!page->is_generating(), limit_ms));
    if (office)
        qInfo("the shop template contract took %lld ms", generating.elapsed());
    QCOMPARE(placed, plan.preview);
    QCOMPARE(sql_count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE kind = ?"), {kind}), before + 2);
    // The document index names the files relative to the data folder.
    const QString pdf = QDir(data_).filePath(
        sql(QStringLiteral("SELECT path FROM documents WHERE kind = ? AND path LIKE '%.pdf' ORDER BY id DESC LIMIT 1"), {kind}).toString());
    const QString book = QDir(data_).filePath(
        sql(QStringLiteral("SELECT path FROM documents WHERE kind = ? AND path LIKE '%.xlsx' ORDER BY id DESC LIMIT 1"), {kind}).toString());
    QVERIFY2(QFileInfo(book).isFile(), qPrintable(book));
    QCOMPARE(QFileInfo(pdf).absolutePath(), QDir(page->output_folder()).filePath(customer));
    QList<Cents> amounts{subtotal, grand};
    if (fee > 0)
        amounts << fee;
    if (!office || plan.freight > 0)
        amounts << plan.freight;
    for (const ShopLine& l : std::as_const(lines))
        amounts << l.amount();
    // A quotation prints the number as "BJ" and the rest of it.
    const QString printed_number = plan.quote ? QStringLiteral("BJ") + number.mid(2) : number;
    CHECKED(check_pdf_figures(office ? QStringLiteral("shop template ") + kind : kind, pdf, {customer, SHOP, printed_number}, amounts));
    // The seal (the only red on the page: the logo is blue) is on the signing page.
    const int pages = vnk_test::pdf_page_count(pdf);
    QVERIFY2(pages >= 1, qPrintable(pdf));
    const QImage signing = vnk_test::render_pdf_page(pdf, pages - 1, 1.0);
    QVERIFY2(!vnk_test::pixel_box(signing, vnk_test::is_reddish).isEmpty(), qPrintable(QStringLiteral("no seal on %1").arg(pdf)));
    contracts_made_ << pdf;
}

// ---- the stock take -----------------------------------------------------------------------------

void TestShopMonth::stock_take()
{
    CHECKED(enter(PageKey::PRODUCT));
    ProductTab* page = w().product_page();
    // Three shelves counted differently from the books.
    const QList<std::pair<QString, Milli>> counted = {
        {QStringLiteral("DP-08"), expected_stock_.value(QStringLiteral("DP-08")) - 35000},
        {QStringLiteral("JB-B"), expected_stock_.value(QStringLiteral("JB-B")) + 4250},
        {QStringLiteral("LED-12"), expected_stock_.value(QStringLiteral("LED-12")) - 2500},
    };
    bool dialog = false;
    answer_dialog<StockTakeDialog>([&](StockTakeDialog* d) {
        dialog = true;
        QTRY_VERIFY(!d->loading());   // the products are read on a worker
        QCOMPARE(d->products.size(), CATALOGUE.size());
        for (const auto& [code, count] : counted) {
            int row = -1;
            for (int r = 0; r < d->products.size(); ++r)
                if (d->products[r].model == code)
                    row = r;
            QVERIFY2(row >= 0, qPrintable(code));
            // A count with a fraction is typed with a decimal comma.
            vnk_test::probe(d).model->setData(vnk_test::probe(d).model->index(row, stock_take::EDITABLE_COLUMN), qty_comma_text(count),
                              Qt::EditRole);
        }
        QCOMPARE(d->differences().size(), counted.size());
        see(QStringLiteral("stock take summary"), vnk_test::probe(d).summary_label->text());
        prompt_->answer(true);
        doing(QStringLiteral("stock take: save"));
        QTest::mouseClick(vnk_test::probe(d).save_button, Qt::LeftButton);
    });
    later(30);
    CHECKED(click(vnk_test::probe(page).stock_take_button));
    QVERIFY(dialog);
    QCOMPARE(last_asked().title, s("保存盘点"));
    for (const auto& [code, count] : counted) {
        expected_stock_[code] = count;
        QCOMPARE(sql_count(QStringLiteral("SELECT COUNT(*) FROM stock_moves WHERE kind = 'adjust' AND product_id = ? AND remark = ?"),
                           {product_ids_.value(code), s("批量盘点 ") + today().toString(Qt::ISODate)}),
                 qint64(1));
    }
}

// ---- a backup by hand -----------------------------------------------------------------------------

QString TestShopMonth::backup_now()
{
    const QStringList before = snapshot_paths();
    bool dialog = false;
    answer_dialog<BackupSettingsDialog>([&](BackupSettingsDialog* d) {
        dialog = true;
        QCOMPARE(d->current_dir(), disk_);
        doing(QStringLiteral("backup: now"));
        QPushButton* now = button(d, s("立即备份"));
        QVERIFY(now);
        QTest::mouseClick(now, Qt::LeftButton);
    });
    open_setting(SettingsTab::MENU_DATA, s("备份和恢复"));
    if (QTest::currentTestFailed())
        return {};
    if (!dialog) {
        qWarning("no backup dialog");
        return {};
    }
    if (last_asked().title != s("备份完成")) {
        qWarning("backup: %s", qPrintable(last_asked().title + " " + last_asked().text));
        return {};
    }
    QStringList made = snapshot_paths();
    for (const QString& p : before)
        made.removeAll(p);
    if (made.size() != 1) {
        qWarning("backup: %lld new snapshots", qlonglong(made.size()));
        return {};
    }
    return made.first();
}

QStringList TestShopMonth::snapshot_paths() const
{
    QStringList out;
    for (const SnapshotItem& item : BackupService().list_items(disk_))
        out << item.path;
    return out;
}

// ---- the month ----------------------------------------------------------------------------------

void TestShopMonth::thirty_days()
{
    for (const SheetProduct& p : CATALOGUE) {
        expected_stock_.insert(p.code, Milli(p.stock * 1000));
        product_ids_.insert(p.code, sql_count(QStringLiteral("SELECT id FROM products WHERE model = ?"), {p.code}));
    }
    int sold = 0;
    for (day_ = 1; day_ <= DAYS; ++day_) {
        begin_step(QStringLiteral("day %1").arg(day_));
        set_time(QDateTime(today(), QTime(8, 30, 0)));
        if (day_ == 1)
            CHECKED(old_bill());
        const int bills_today = day_ <= 10 ? 4 : 3;
        for (int i = 0; i < bills_today; ++i, ++sold)
            CHECKED(sell(sold));

        // Payments at the counter: yesterday's first bill in full, and half of one from two days
        // before on odd days.
        if (day_ >= 2) {
            const QString yesterday = today().addDays(-1).toString(Qt::ISODate);
            for (const ShopBill& b : std::as_const(bills_))
                if (b.date == yesterday && b.received < b.total) {
                    CHECKED(pay_on_bill_page(b.number, b.owed()));
                    break;
                }
        }
        if (day_ >= 3 && day_ % 2 == 1) {
            const QString before = today().addDays(-2).toString(Qt::ISODate);
            for (const ShopBill& b : std::as_const(bills_))
                if (b.date == before && b.received == 0 && b.total >= 200) {
                    CHECKED(pay_on_bill_page(b.number, halves_up(b.total, 2)));
                    break;
                }
        }
        // Customers settling up at the receivables page once a week: their two oldest bills of
        // the month (the one from before it is argued over and waits).
        if (day_ % 7 == 1 && day_ > 1) {
            QStringList numbers;
            for (const ShopBill& b : std::as_const(bills_))
                if (b.received < b.total && b.date >= FIRST_DAY.toString(Qt::ISODate) && numbers.size() < 2)
                    numbers << b.number;
            for (int k = 0; k < numbers.size(); ++k) {
                const ShopBill* b = bill_numbered(numbers[k]);
                CHECKED(pay_on_receivables_page(numbers[k], k == 0 ? b->owed() : halves_up(b->owed(), 3)));
            }
        }
        for (int k = 0; k < PURCHASES.size(); ++k)
            if (PURCHASES[k].day == day_)
                CHECKED(purchase(k));
        if (day_ == 12)
            CHECKED(purchase_amount(1, 238000));
        if (day_ == 20)
            CHECKED(purchase_payment(0, 58000));
        if (day_ == 26)
            CHECKED(purchase_payment(1, 100000));
        if (day_ == 24)
            CHECKED(merge_purchases({0, 1}));
        for (int k = 0; k < CONTRACTS.size(); ++k)
            if (CONTRACTS[k].day == day_)
                CHECKED(contract(k));
        if (day_ == 25)
            CHECKED(stock_take());
        if (day_ == 12)
            CHECKED(merge_bills(5));
        if (day_ == 14 || day_ == 28)
            CHECKED(statement());
        if (day_ == 1)
            CHECKED(expense(s("房租"), 350000, s("六月店面租金")));
        if (day_ == 10)
            CHECKED(expense(s("水电燃气"), 41236, s("五月电费"), true));
        if (day_ == 15)
            CHECKED(expense(s("工资"), 600000, s("店员工资")));
        if (day_ == 20)
            CHECKED(expense(s("运费"), 18650, s("送货到南门工地"), true));
        if (day_ == 30)
            CHECKED(expense(s("办公"), 9580, s("打印纸和笔")));

        // The ranking looked at on day 9: from then on the program follows the month's bills
        // through its change log, and on day 16 a price put right in place under a ranking just
        // read, by the program's own store, then by another program. On day 20 the last bill of
        // the day turns out to be a mistake.
        if (day_ == 9)
            CHECKED(check_ranking());
        if (day_ == 16) {
            CHECKED(check_ranking());
            for (const bool by_another_program : {false, true}) {
                CHECKED(price_put_right(by_another_program));
                CHECKED(check_ranking());
            }
        }
        if (day_ == 20)
            CHECKED(delete_bill(bills_.last().number));

        // The evening: the shop's books against the program's.
        CHECKED(check_expected_stock());
        CHECKED(check_receivables_page());
        if (day_ % 7 == 0 || day_ == DAYS) {
            CHECKED(check_bills());
            CHECKED(check_summary_page());
        }
        // The shop's own backup, the evening of day 23: what "the week before" will bring back.
        if (day_ == 23) {
            later(9 * 60);
            week_before_ = backup_now();
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(!week_before_.isEmpty(), "no backup made");
            week_before_dump_ = database_dump();
            week_before_bills_ = bills_;
            week_before_stock_ = expected_stock_;
        }
        CHECKED(end_step());
    }
    day_ = DAYS;
    QCOMPARE(sold, BILLS);
}
// ---- the summary of the month and the ranking -----------------------------------------------------

void TestShopMonth::summary_of_the_month()
{
    day_ = DAYS;   // also after a month cut short by a failure
    begin_step(QStringLiteral("summary of the month"));
    set_time(QDateTime(today(), QTime(19, 0, 0)));
    SummaryTab* page = w().summary_page();
    CHECKED(check_summary_page());
    const QString start = FIRST_DAY.toString(Qt::ISODate);
    const QString end = today().toString(Qt::ISODate);
    // The breakdown down to the cash: received − paid − expenses.
    const Cents received = sql_cents(QStringLiteral("SELECT COALESCE(SUM(received), 0) FROM bills WHERE bill_date BETWEEN ? AND ?"), {start, end});
    const Cents paid = sql_cents(QStringLiteral("SELECT COALESCE(SUM(paid), 0) FROM purchases WHERE purchase_date BETWEEN ? AND ?"), {start, end});
    const Cents expenses = sql_cents(QStringLiteral("SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE expense_date BETWEEN ? AND ?"), {start, end});
    Cents shop_received = 0;
    for (const ShopBill& b : std::as_const(bills_))
        shop_received += b.received;
    QCOMPARE(received, shop_received);
    const Cents cash = received - paid - expenses;
    int cash_row = -1;
    for (int r = 0; r < vnk_test::probe(page).table->rowCount(); ++r)
        if (vnk_test::probe(page).table->item(r, 0) && vnk_test::probe(page).table->item(r, 0)->text().contains(s("现金净流入")))
            cash_row = r;
    QVERIFY(cash_row >= 0);
    QCOMPARE(vnk_test::probe(page).table->item(cash_row, 1)->text(), grouped(cash));
    see(QStringLiteral("summary hint"), vnk_test::probe(page).hint_label->text());

    // The ranking, read first on day 9 and followed since through the change log.
    CHECKED(check_ranking());

    // A cost price corrected in the catalogue: the ranking by product follows it.
    {
        const qint64 id = product_ids_.value(QStringLiteral("LS-0880"));
        bool form = false;
        answer_dialog<ProductDialog>([&](ProductDialog* d) {
            form = true;
            vnk_test::retype(vnk_test::probe(d).cost_spin, QStringLiteral("0.85"));
            QTest::mouseClick(vnk_test::probe(d).save_button, Qt::LeftButton);
        });
        CHECKED(enter(PageKey::PRODUCT));
        // The page follows what the month's bills did to the stock as it is entered: the form
        // opens on the stock as stored (on a busy machine that read lands a few turns later; a
        // form opened before it asks whether to keep the change, as it must).
        const double stored_stock = sql(QStringLiteral("SELECT stock FROM products WHERE id = ?"), {id}).toDouble();
        const auto listed_stock = [&] {
            for (const RowObject& r : vnk_test::probe(w().product_page()).items)
                if (const Product* p = r.as<Product>(); p && p->id == id)
                    return p->stock;
            return -1.0;
        };
        QTRY_COMPARE(listed_stock(), stored_stock);
        ACT(w().product_page()->edit_product(QString::number(id)));
        QVERIFY(form);
        QCOMPARE(stored_cents(sql(QStringLiteral("SELECT cost_price FROM products WHERE id = ?"), {id})), Cents(85));
        CHECKED(enter(PageKey::SUMMARY));
        QTableWidget* table = vnk_test::probe(page).rank_tables.value(QStringLiteral("product"));
        Milli sold = 0;
        for (const QVariantMap& r : vnk_test::query_rows(db_file(), QStringLiteral("SELECT quantity FROM bill_items WHERE product_id = ? AND bill_date BETWEEN ? AND ?"),
                                                        {id, start, end}))
            sold += stored_milli(r.value("quantity"));
        const auto cost_follows = [&] {
            for (int r = 0; r + 1 < table->rowCount(); ++r)
                if (table->item(r, 1) && table->item(r, 1)->text() == QStringLiteral("LS-0880"))
                    return near_cents(table->item(r, 4)->text(), sold * 85);
            return false;
        };
        ACT(QTRY_VERIFY_WITH_TIMEOUT(cost_follows(), 20000));
    }
    CHECKED(end_step());
}

// A figure of a table to the cent against an exact value in 1/100,000 (cents × thousandths):
// within half a cent, either way at an exact half.
bool TestShopMonth::near_cents(const QString& shown, qint64 exact)
{
    const QString plain = QString(shown).remove(QLatin1Char(','));
    if (!QRegularExpression(QStringLiteral("^-?\\d+\\.\\d\\d$")).match(plain).hasMatch())
        return false;
    const qint64 diff = cents(plain) * 1000 - exact;
    return diff >= -500 && diff <= 500;
}

// The ranking by customer and by product against the bill lines, summed by the shop (cost: the
// product's cost price now, found by id, else by name and code, else none).
void TestShopMonth::check_ranking()
{
    SummaryTab* page = w().summary_page();
    CHECKED(enter(PageKey::SUMMARY));
    CHECKED(choose_this_month());
    const QString start = QDate(today().year(), today().month(), 1).toString(Qt::ISODate);
    const QString end = today().toString(Qt::ISODate);
    const QString cost = QStringLiteral(
        "COALESCE((SELECT p.cost_price FROM products p WHERE p.id = bi.product_id), "
        "(SELECT p.cost_price FROM products p WHERE p.name = bi.name AND p.model = bi.model ORDER BY p.id LIMIT 1), '0')");
    struct Ranked {
        QString label;
        QSet<qint64> bills;
        Cents amount = 0;
        qint64 cost = 0;   // in 1/100,000
    };
    const auto ranked = [&](const QString& group, const QString& label) {
        QHash<QString, Ranked> by;
        QStringList order;
        for (const QVariantMap& r : vnk_test::query_rows(
                 db_file(),
                 QStringLiteral("SELECT %1 AS grp, %2 AS label, bi.bill_id, bi.amount, bi.quantity, %3 AS cost FROM bill_items bi "
                                "WHERE bi.bill_date BETWEEN ? AND ? ORDER BY bi.id")
                     .arg(group, label, cost),
                 {start, end})) {
            const QString key = r.value("grp").toString();
            if (!by.contains(key))
                order << key;
            Ranked& g = by[key];
            g.label = r.value("label").toString();
            g.bills.insert(r.value("bill_id").toLongLong());
            g.amount += stored_cents(r.value("amount"));
            g.cost += stored_milli(r.value("quantity")) * cents(r.value("cost").toString().isEmpty() ? QStringLiteral("0") : r.value("cost").toString());
        }
        QList<Ranked> out;
        for (const QString& key : order)
            out << by.value(key);
        std::stable_sort(out.begin(), out.end(), [](const Ranked& a, const Ranked& b) { return a.amount > b.amount; });
        return out;
    };
    const auto figure = [](const QTableWidget* table, int row, int column) {
        return table->item(row, column) ? table->item(row, column)->text() : QString();
    };
    Cents month = 0;
    for (const ShopBill& b : std::as_const(bills_))
        if (b.date >= start && b.date <= end)
            month += b.total;
    for (const QString& by : {QStringLiteral("customer"), QStringLiteral("product")}) {
        QTableWidget* table = vnk_test::probe(page).rank_tables.value(by);
        QVERIFY(table);
        doing(QStringLiteral("ranking by ") + by);
        ACT(vnk_test::probe(page).detail_tabs->setCurrentIndex(vnk_test::probe(page).detail_tabs->indexOf(table->parentWidget()) >= 0
                                                   ? vnk_test::probe(page).detail_tabs->indexOf(table->parentWidget())
                                                   : (by == QLatin1String("customer") ? 2 : 3));
            QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() > 0, 20000));
        see(QStringLiteral("ranking hint"), vnk_test::probe(page).rank_hints.value(by)->text());
        const QList<Ranked> rows = by == QLatin1String("customer")
                                       ? ranked(QStringLiteral("COALESCE(bi.customer_id, '') || '|' || bi.customer_name"), QStringLiteral("TRIM(bi.customer_name)"))
                                       : ranked(QStringLiteral("COALESCE(bi.product_id, '') || '|' || bi.name || '|' || bi.model"), QStringLiteral("TRIM(bi.name)"));
        const int first = by == QLatin1String("customer") ? 2 : 3;   // the sales column
        // The copy follows every bill saved and deleted since it was read: wait for its rows.
        Cents sum = 0;
        for (const Ranked& r : rows)
            sum += r.amount;
        const auto total_row_shows = [&] {
            return table->rowCount() == std::min<int>(rows.size(), summary::RANK_LIMIT) + 1 &&
                   near_cents(figure(table, table->rowCount() - 1, first), sum * 1000);
        };
        ACT(QTRY_VERIFY2_WITH_TIMEOUT(total_row_shows(),
                                      qPrintable(QStringLiteral("ranked by %1: %2 rows, total %3; the books: %4 groups, %5")
                                                     .arg(by).arg(table->rowCount())
                                                     .arg(figure(table, table->rowCount() - 1, first), QString::number(rows.size()), cents_text(sum))),
                                      20000));
        Cents total_amount = 0;
        qint64 total_cost = 0;
        for (int i = 0; i < rows.size(); ++i) {
            total_amount += rows[i].amount;
            total_cost += rows[i].cost;
            if (i >= table->rowCount() - 1)
                continue;
            QCOMPARE(table->item(i, 0)->text(), rows[i].label);
            if (by == QLatin1String("customer"))
                QCOMPARE(table->item(i, 1)->text().toLongLong(), qint64(rows[i].bills.size()));
            QVERIFY2(near_cents(figure(table, i, first), rows[i].amount * 1000),
                     qPrintable(QStringLiteral("%1 sales %2, the books %3").arg(rows[i].label, figure(table, i, first), cents_text(rows[i].amount))));
            QVERIFY2(near_cents(figure(table, i, first + 1), rows[i].cost),
                     qPrintable(QStringLiteral("%1 cost %2, the books %3").arg(rows[i].label, figure(table, i, first + 1)).arg(rows[i].cost / 1000.0)));
            // Gross profit is the shown sales less the shown cost, to the cent.
            const auto shown_cents = [&](int column) { return cents(figure(table, i, column).remove(QLatin1Char(','))); };
            QCOMPARE(shown_cents(first + 2), shown_cents(first) - shown_cents(first + 1));
        }
        const int totals = table->rowCount() - 1;
        QVERIFY2(near_cents(figure(table, totals, first + 1), total_cost), qPrintable(by));
        // The month's sales, whichever way they are ranked.
        QVERIFY2(total_amount == month, qPrintable(QStringLiteral("%1: %2 ranked, %3 sold").arg(by, cents_text(total_amount), cents_text(month))));
    }
}

// ---- the full export ------------------------------------------------------------------------------

void TestShopMonth::full_export()
{
    begin_step(QStringLiteral("full export"));
    later(10);
    const QString path = QDir(exports_).filePath(s("六月全部数据.xlsx"));
    prompt_->answer(path);
    desktop_.opened.clear();
    CHECKED(open_setting(SettingsTab::MENU_DATA, s("导出全部数据")));
    doing(QStringLiteral("export running"));
    ACT(QTRY_VERIFY_WITH_TIMEOUT(last_asked().title == s("导出完成") || last_asked().title == s("导出失败"), 60000));
    QCOMPARE(last_asked().title, s("导出完成"));
    QVERIFY(QFileInfo(path).isFile());
    const XlsxWorkbook book = XlsxWorkbook::load(path);
    QCOMPARE(book.sheet_count(), 9);
    // Each sheet holds, below its header row, one row per record of its table.
    QHash<QString, qint64> rows;
    for (int i = 0; i < book.sheet_count(); ++i)
        rows.insert(book.sheet(i).name(), book.sheet(i).max_row() - 1);
    QStringList seen_sheets = rows.keys();
    seen_sheets.sort();
    const QList<std::pair<QString, qint64>> expected = {
        {s("客户"), sql_count(QStringLiteral("SELECT COUNT(*) FROM customers"))},
        {s("商品"), sql_count(QStringLiteral("SELECT COUNT(*) FROM products"))},
        {s("供应商"), sql_count(QStringLiteral("SELECT COUNT(*) FROM suppliers"))},
        {s("销售单"), sql_count(QStringLiteral("SELECT COUNT(*) FROM bills"))},
        {s("采购单"), sql_count(QStringLiteral("SELECT COUNT(*) FROM purchases"))},
        {s("费用"), sql_count(QStringLiteral("SELECT COUNT(*) FROM expenses"))},
    };
    for (const auto& [part, count] : expected) {
        bool found = false;
        for (auto it = rows.cbegin(); it != rows.cend(); ++it)
            if (it.key() == part) {
                found = true;
                QVERIFY2(it.value() == count, qPrintable(QStringLiteral("%1: %2 rows, %3 records").arg(part).arg(it.value()).arg(count)));
            }
        QVERIFY2(found, qPrintable(part + QStringLiteral(" not among ") + seen_sheets.join(QStringLiteral(", "))));
    }
    CHECKED(end_step());
}

// ---- backup and two restores ----------------------------------------------------------------------

void TestShopMonth::restore(const QString& snapshot, const QString& why)
{
    bool dialog = false;
    bool chosen = false;
    answer_dialog<BackupSettingsDialog>([&](BackupSettingsDialog* d) {
        answer_dialog<RestoreDialog>([&](RestoreDialog* r) {
            dialog = true;
            int row = -1;
            for (int i = 0; i < r->items.size(); ++i)
                if (r->items[i].path == snapshot)
                    row = i;
            QVERIFY2(row >= 0, qPrintable(snapshot));
            r->table->selectRow(row);
            r->table->setCurrentCell(row, 0);
            chosen = r->selected_item() && r->selected_item()->path == snapshot;
            QVERIFY(chosen);
            QVERIFY(r->safety_check->isChecked());
            prompt_->answer(true);
            doing(QStringLiteral("restore: ") + why);
            QTest::mouseClick(r->restore_btn, Qt::LeftButton);
        });
        QPushButton* restore_button = button(d, s("恢复备份…"));
        QVERIFY(restore_button);
        QTest::mouseClick(restore_button, Qt::LeftButton);
    });
    CHECKED(open_setting(SettingsTab::MENU_DATA, s("备份和恢复")));
    QVERIFY(dialog && chosen);
    QVERIFY2(last_asked().title == s("恢复完成"), qPrintable(last_asked().title + QStringLiteral(": ") + last_asked().text));
}

void TestShopMonth::backup_and_two_restores()
{
    begin_step(QStringLiteral("backup and two restores"));
    later(10);
    QVERIFY2(!week_before_.isEmpty(), "no snapshot of the week before");
    const QString month_end = backup_now();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!month_end.isEmpty());
    const QByteArray now_dump = database_dump();
    const QList<ShopBill> now_bills = bills_;
    const QHash<QString, Milli> now_stock = expected_stock_;

    // The week before: everything as it was on the evening of day 23.
    later(5);
    const QStringList before_restore = snapshot_paths();
    const QList<QVariantMap> documents = vnk_test::query_rows(db_file(), QStringLiteral("SELECT path, kind, number FROM documents"));
    CHECKED(restore(week_before_, QStringLiteral("the week before")));
    QVERIFY(database_dump() == week_before_dump_);
    // The contracts and quotations of the last week stay where they are, and so do their rows.
    const QList<QVariantMap> kept = vnk_test::query_rows(db_file(), QStringLiteral("SELECT path, kind, number FROM documents"));
    for (const QVariantMap& row : documents)
        QVERIFY2(kept.contains(row), qPrintable(row.value(QStringLiteral("path")).toString()));
    bills_ = week_before_bills_;
    expected_stock_ = week_before_stock_;
    CHECKED(check_bills());
    CHECKED(check_expected_stock());
    CHECKED(check_receivables_page());
    // The bill page lists what the restored database holds.
    CHECKED(enter(PageKey::BILL));
    QCOMPARE(history_row(bills_.last().number) >= 0, true);
    QCOMPARE(history_row(now_bills.last().number), -1);
    check_stock();

    // And back: the snapshot the restore took of the current data first.
    QStringList made = snapshot_paths();
    for (const QString& p : before_restore)
        made.removeAll(p);
    QCOMPARE(made.size(), 1);
    later(5);
    CHECKED(restore(made.first(), QStringLiteral("back")));
    QVERIFY(database_dump() == now_dump);
    bills_ = now_bills;
    expected_stock_ = now_stock;
    CHECKED(check_bills());
    CHECKED(check_expected_stock());
    CHECKED(check_receivables_page());
    CHECKED(enter(PageKey::BILL));
    QVERIFY(history_row(now_bills.last().number) >= 0);
    CHECKED(check_summary_page());
    CHECKED(end_step());
}

// ---- the update check --------------------------------------------------------------------------------

void TestShopMonth::update_check()
{
    begin_step(QStringLiteral("update check"));
    later(3);
    qputenv("VNK_UPDATE_MANIFEST", manifests_->url(QStringLiteral("/valid")).toUtf8());
    bool dialog = false;
    QString shown;
    answer_dialog<UpdateDialog>([&](UpdateDialog* d) {
        dialog = true;
        doing(QStringLiteral("update: check"));
        QTest::mouseClick(d->check_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(d->check_button->isEnabled(), 20000);
        see(QStringLiteral("update state"), d->state_label->text());
        see(QStringLiteral("update notes"), d->viewer->toPlainText());
        shown = d->state_label->text() + QLatin1Char('\n') + d->viewer->toPlainText();
        QTest::mouseClick(d->close_button, Qt::LeftButton);
    });
    CHECKED(open_setting(SettingsTab::MENU_SERVICE, s("软件更新")));
    QVERIFY(dialog);
    QVERIFY2(shown.contains(QStringLiteral("9.9.9")) && shown.contains(s("修复若干问题")), qPrintable(shown));
    CHECKED(end_step());
}

// ---- a restart ----------------------------------------------------------------------------------------

void TestShopMonth::restart()
{
    if (!second_start_.isEmpty()) {
        try {
            second_start();
        } catch (const std::exception& e) {
            QFAIL(qPrintable(QStringLiteral("unexpected error: ") + QString::fromUtf8(e.what())));
        }
        return;
    }
    begin_step(QStringLiteral("restart"));
    // The shop opens again a month after two bills of consecutive days it still waits for: one
    // of them is then 30 days old, still "30 天内", the other 31, "31-60 天".
    QDate older;
    for (const ShopBill& b : std::as_const(bills_)) {
        const QDate d = QDate::fromString(b.date, Qt::ISODate);
        const bool next_owed = std::any_of(bills_.begin(), bills_.end(), [&](const ShopBill& o) {
            return o.owed() > 0 && QDate::fromString(o.date, Qt::ISODate) == d.addDays(1);
        });
        if (b.owed() > 0 && next_owed && (!older.isValid() || d < older))
            older = d;
    }
    QVERIFY2(older.isValid(), "no unpaid bills on two days in a row");
    const QDateTime when(older.addDays(31), QTime(8, 30, 0));
    doing(QStringLiteral("close"));
    ACT(QVERIFY(window_->close()));
    window_.reset();
    // The program of this process is gone with its window; what it held on the data folder (the
    // single-instance lock) goes with it, as it does when a program ends.
    wait_for_snapshot_checks();
    data_location_detail::release_all_for_tests();

    // The program starts again as a process of its own on the same folder.
    const QString state = write_state(when);
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    vnk_test::adopt_environment_in_child(env);
    env.insert(QStringLiteral("VNK_SHOP_MONTH_STATE"), state);
    env.remove(QStringLiteral("VNK_UPDATE_MANIFEST"));   // this process's loopback server does not answer while it waits
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QCoreApplication::applicationFilePath(), {QStringLiteral("restart")});
    QVERIFY2(second.waitForStarted(30000), qPrintable(second.errorString()));
    const bool ended = second.waitForFinished(600000);
    const QString out = QString::fromUtf8(second.readAll());
    if (!ended)
        second.kill();
    // Its failures (with the lines that follow them) first, then its end.
    const QStringList lines = out.split(QLatin1Char('\n'));
    QStringList failed;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(QStringLiteral("longest stall")) || lines[i].contains(QStringLiteral("second start on")))
            qInfo("second process: %s", qPrintable(lines[i].trimmed()));
        if (lines[i].startsWith(QStringLiteral("FAIL!")))
            failed << lines.mid(i, 4);
    }
    // Its whole run, to the end of its last check: a start that ends the process early (a worker
    // left running ends it at once) ends it without the totals.
    const bool whole = out.contains(QRegularExpression(QStringLiteral("^Totals: \\d+ passed, 0 failed"), QRegularExpression::MultilineOption));
    QVERIFY2(ended && second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0 && failed.isEmpty() && whole,
             qPrintable(QStringLiteral("the second process failed:\n%1\n…\n%2").arg(failed.join('\n'), out.right(3000))));
    CHECKED(check_bills());
    CHECKED(check_expected_stock());
    CHECKED(end_step());
}

// The restart's second process: the program's own start, the one its entry runs (whatever its
// order of gates, sweeps and dialogs), on the folder the first process left; then the books in
// the window it built, which is closed as the shop closes it, ending the start.
void TestShopMonth::second_start()
{
    begin_step(QStringLiteral("second start"));
    QElapsedTimer process_clock;
    process_clock.start();
    StartHooks hooks;
    // The program puts its own prompt in place first; the test's answers every question.
    hooks.before_gates = [this] { set_prompt(prompt_.get()); };
    hooks.hold_splash = false;
    bool started = false;
    hooks.started = [&](MainWindow& window) {
        started = true;
        restarted_ = &window;
        connect(window.status_bar, &QStatusBar::messageChanged, this, [this](const QString& m) { see(QStringLiteral("status bar"), m); });
        books_after_restart();
        doing(QStringLiteral("close"));
        if (!window.close())
            QCoreApplication::exit(1);
    };
    const int code = run_program(*qApp, process_clock, hooks);
    restarted_ = nullptr;
    QVERIFY2(started, "the program's start did not come to its window");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(code, 0);
    CHECKED(end_step());
}

// What the restarted program shows: nothing asked at a usual start (the agreement, the company,
// the backup folder and the guide are done), the books as the first process left them.
void TestShopMonth::books_after_restart()
{
    QVERIFY(has_accepted());   // a month ago
    QVERIFY2(prompt_->asked().isEmpty(), qPrintable(prompt_->asked().isEmpty() ? QString() : prompt_->asked().first().title));
    qInfo("second start on %s", qPrintable(today().toString(Qt::ISODate)));
    CHECKED(check_bills());
    CHECKED(check_expected_stock());
    CHECKED(check_receivables_page());
    CHECKED(enter(PageKey::BILL));
    QVERIFY(history_row(bills_.last().number) >= 0);
}

QString TestShopMonth::write_state(const QDateTime& when) const
{
    QJsonObject state{{"data", data_}, {"inbox", inbox_}, {"exports", exports_}, {"disk", disk_}, {"temp", temp_},
                      {"beside_program", beside_program_before_}, {"when", when.toString(Qt::ISODate)},
                      {"own_words", QJsonArray::fromStringList(own_words_)}};
    QJsonArray bills;
    for (const ShopBill& b : bills_) {
        QJsonArray lines;
        for (const ShopLine& l : b.lines)
            lines.append(QJsonObject{{"name", l.name}, {"code", l.code}, {"unit", l.unit}, {"price", l.price}, {"qty", l.qty}, {"typed", l.typed}});
        bills.append(QJsonObject{{"number", b.number}, {"date", b.date}, {"customer", b.customer}, {"total", b.total},
                                 {"received", b.received}, {"lines", lines}});
    }
    state.insert("bills", bills);
    QJsonObject stock;
    for (auto it = expected_stock_.cbegin(); it != expected_stock_.cend(); ++it)
        stock.insert(it.key(), it.value());
    state.insert("stock", stock);
    QJsonObject opening;
    for (auto it = opening_.cbegin(); it != opening_.cend(); ++it)
        opening.insert(QString::number(it.key()), it.value());
    state.insert("opening", opening);
    const QString path = QDir(inbox_).filePath(QStringLiteral("month.json"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(state).toJson()) < 0)
        qFatal("the month's state could not be written: %s", qPrintable(path));
    return path;
}

void TestShopMonth::read_state(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("the month's state could not be read: %s", qPrintable(path));
    const QJsonObject state = QJsonDocument::fromJson(f.readAll()).object();
    data_ = state.value("data").toString();
    inbox_ = state.value("inbox").toString();
    exports_ = state.value("exports").toString();
    disk_ = state.value("disk").toString();
    temp_ = state.value("temp").toString();
    beside_program_before_ = state.value("beside_program").toBool();
    restart_time_ = QDateTime::fromString(state.value("when").toString(), Qt::ISODate);
    day_ = int(FIRST_DAY.daysTo(restart_time_.date())) + 1;
    for (const QJsonValue& w : state.value("own_words").toArray())
        own_words_ << w.toString();
    for (const QJsonValue& v : state.value("bills").toArray()) {
        const QJsonObject o = v.toObject();
        ShopBill b{o.value("number").toString(), o.value("date").toString(), o.value("customer").toString(), {},
                   qint64(o.value("total").toDouble()), qint64(o.value("received").toDouble())};
        for (const QJsonValue& lv : o.value("lines").toArray()) {
            const QJsonObject l = lv.toObject();
            b.lines << ShopLine{l.value("name").toString(), l.value("code").toString(), l.value("unit").toString(),
                                qint64(l.value("price").toDouble()), qint64(l.value("qty").toDouble()), l.value("typed").toBool()};
        }
        bills_ << b;
    }
    const QJsonObject stock = state.value("stock").toObject();
    for (auto it = stock.begin(); it != stock.end(); ++it)
        expected_stock_.insert(it.key(), qint64(it.value().toDouble()));
    const QJsonObject opening = state.value("opening").toObject();
    for (auto it = opening.begin(); it != opening.end(); ++it)
        opening_.insert(it.key().toLongLong(), it.value().toDouble());
}

int main(int argc, char** argv)
{
    // As the program's main() does: Qt's locale Chinese before anything reads it.
    use_chinese_locale();
    vnk_test::prepare_environment();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // The restart's second process leaves them to the program's start.
    if (qEnvironmentVariableIsEmpty("VNK_SHOP_MONTH_STATE")) {
        install_translations(&app);
        install_contact_parser();
    }
    TestShopMonth tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return vnk_test::exec_failing_on_warnings(&tc, argc, argv);
}

#include "tst_shop_month.moc"
