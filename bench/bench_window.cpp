// The whole window of a large shop, as a user goes through it: the real main window over a data
// folder of 100,000 products (20,000 with a picture), 20,000 customers, 300,000 sales bills with
// 600,000 lines, 15,000 purchase orders and a product with over 5,000 stock moves. It enters every
// page for the first time and again, opens and closes every dialog of every page, types into
// every search box, switches the theme (entering every page after each switch), exports the
// products with their pictures and opens the update dialog over release notes holding a table of
// 2,000 rows, both from the settings and from the badge of the background check, which reads a
// newer version from a loopback server of the bench's own.
//
// Every figure is the user's clock: the wall clock on the window's thread, the time the thread
// was ready but had no processor included. For a click (a page, a dialog, a theme) it is the
// longest the window could not paint or take a click from the click until the view shows what
// it was for; for a keystroke it is the time from the key (or from the end of the typing pause
// the page waits for by design) until the list's answer is painted, the row being the 95th
// percentile of the keys. A row whose premise did not happen (no dialog, no badge, no answer
// shown) misses.
//
//   bench_window [--runs N]        lays out the large shop (a few minutes), then goes through
//                                  the window N times (3 by default), each in a fresh process
//                                  over a fresh copy, and prints how many rows met in each run
//                                  and every row that missed in any: the goal holds only when
//                                  every row met in every run
//   bench_window [--runs N] DIR    the same over a data folder laid out by --make-store (or by
//                                  bench_startup --make-store), copied and opened once by this
//                                  build first (an older build's folder is brought up to date at
//                                  its first start only), then copied for each run
//   bench_window --make-store DIR  only lays out the folder, pictures and long ledger included
//   bench_window --one-run DIR     one run over a copy of DIR
//
// Runs headless (offscreen) unless a platform is given; on two cores: taskset -c 0,1.
// BENCH_NOTES_ROWS=N gives the release notes a table of N rows instead; BENCH_WINDOW_STEPS names
// the parts to run (of pages,dialogs,theme,search,export,update,held; all but held by default);
// part "held" (not in the default run) goes through the window while another program keeps the
// database to itself: every page entered for the first time and again, the refresh of each and
// the dialogs the pages open on their data, each stall beside the target and what the window
// said (BENCH_HELD_STALL_TARGET; the store waits its busy time on every read it starts), then
// the saves and deletes of the customer, supplier and product pages (part "held-saves" runs
// only these, target 50 ms: the write waits off the window's thread, then fails as locked).
// Part "follow" (not in the default run) puts each page of records in view in turn and makes
// the store change underneath it: a sale booked elsewhere (two products' stock), a payment and
// another program's write; each row is the longest stall until the page shows the change.
// BENCH_WINDOW_SHOP=small lays out a shop of a hundredth the size;
// BENCH_WINDOW_SIZE=1366x768 sizes the window (1920x1080 by default); BENCH_SHOTS=DIR saves a
// picture of each page and dialog there, as it opens (its loading state) and once it is ready;
// BENCH_THEME=dark goes through the window in that theme; BENCH_DETAIL=1 prints the time of
// every keystroke to its result.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QGuiApplication>
#include <QListWidget>
#include <QMutex>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "common/bench_prompt.h"
#include "common/bench_util.h"
#include "common/large_store.h"
#include "common/window_clock.h"
#include "database/store/schema_guard.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/data_location.h"
#include "platform/runtime_paths.h"
#include "platform/translations.h"
#include "products/image_utils.h"
#include "records/bill.h"
#include "services/backup/backup_service.h"
#include "services/bills/bill_service.h"
#include "settings/config_manager.h"
#include "support/sql_trace.h"
#include "support_ui/page_probes.h"
#include "ui/dialogs/help/eula_text.h"
#include "ui/dialogs/parties/party_form.h"
#include "ui/kit/page_keys.h"
#include "ui/kit/store_follow.h"
#include "ui/lists/base_crud_tab.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/products/product_dialog.h"
#include "ui/pages/products/product_tab.h"
#include "ui/pages/purchases/purchase_tab.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/pages/settings/settings_tab.h"
#include "ui/shell/main_window.h"
#include "ui/shell/startup_steps.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"
#include "ui/widgets/fields/wheel_guard.h"
#include "update/update_endpoints.h"
#include "update/update_prefs.h"

namespace {

constexpr double PAGE_TARGET_MS = 50;
constexpr double DIALOG_TARGET_MS = 50;
constexpr double KEY_TARGET_MS = 8;      // a keystroke with its repaint, p95
constexpr double THEME_TARGET_MS = 200;
constexpr double START_TARGET_MS = 300;
// While another program holds the database: the window waits on it no longer than a moment.
constexpr double HELD_TARGET_MS = 100;
constexpr int PICTURES = 20000;
constexpr int LONG_LEDGER = 6000;
constexpr int NOTES_ROWS = 2000;
// The longest the bench waits for one step to settle before it calls the step stuck.
constexpr int SETTLE_LIMIT_MS = 120000;
// How long a click may take to bring its dialog before the bench says none came.
constexpr int NO_DIALOG_MS = 15000;
// How long the background check may take to show its badge (its first attempt is due 3 s after
// it starts).
constexpr int BADGE_LIMIT_MS = 30000;
// A window that has not served its event loop for this long is frozen: the bench says so and ends.
constexpr int FROZEN_S = 120;

// ---- the shop -------------------------------------------------------------------------------

// Every fifth product of the first 100,000 gets a picture of its own (with its thumbnail), as
// the picture store keeps them; the product sold most gets a long ledger of stock counts.
void add_pictures_and_ledger(const QString& data)
{
    const QString db_file = QDir(data).filePath(QStringLiteral("data/vnk.db"));
    Connection c = Connection::open(db_file);
    // Every fifth product has a picture, up to PICTURES.
    const int pictures = int(std::min<qint64>(PICTURES, c.scalar(QStringLiteral("SELECT COUNT(*) FROM products")).toLongLong() / 5));
    if (c.scalar(QStringLiteral("SELECT COUNT(*) FROM products WHERE image <> ''")).toLongLong() < pictures) {
        const QString dir = image_utils::product_image_dir(data);
        QDir().mkpath(dir);
        QList<int> numbers;
        for (int i = 0; i < pictures; ++i)
            numbers << i;
        QtConcurrent::blockingMap(numbers, [&dir](int i) {
            QImage picture(240, 240, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv((i * 37) % 360, 120 + i % 100, 150 + i % 100));
            const QString stem = QStringLiteral("bench%1").arg(i, 6, 10, QLatin1Char('0'));
            picture.save(QDir(dir).filePath(stem + QStringLiteral(".jpg")), "JPG", 85);
            picture.scaled(image_utils::THUMB_SIZE, image_utils::THUMB_SIZE)
                .save(QDir(dir).filePath(stem + QStringLiteral("_thumb.png")), "PNG");
        });
        Statement ids = c.prepare(QStringLiteral("SELECT id FROM products ORDER BY sort_order, id"));
        QList<qint64> all;
        while (ids.step())
            all << ids.int64(0);
        Statement set = c.prepare(QStringLiteral("UPDATE products SET image = ? WHERE id = ?"));
        for (int i = 0; i < pictures && i * 5 < all.size(); ++i) {
            set.bind_all({QStringLiteral("bench%1.jpg").arg(i, 6, 10, QLatin1Char('0')), all[i * 5]}).run();
            set.reset();
        }
    }
    const QVariant busiest = c.scalar(QStringLiteral(
        "SELECT product_id FROM stock_moves WHERE product_id IS NOT NULL GROUP BY product_id ORDER BY COUNT(*) DESC LIMIT 1"));
    const qint64 id = busiest.toLongLong();
    const qint64 moves = c.scalar(QStringLiteral("SELECT COUNT(*) FROM stock_moves WHERE product_id = ?"), {id}).toLongLong();
    if (moves < LONG_LEDGER) {
        const QString name = c.scalar(QStringLiteral("SELECT name FROM products WHERE id = ?"), {id}).toString();
        double stock = c.scalar(QStringLiteral("SELECT stock FROM products WHERE id = ?"), {id}).toDouble();
        Statement move = c.prepare(QStringLiteral(
            "INSERT INTO stock_moves (product_id, product_name, move_date, kind, quantity, balance_after, ref_type, "
            "ref_id, ref_number, remark, created_at) VALUES (?,?,?,'adjust',?,?,'manual',NULL,'','手工盘点调整',?)"));
        for (qint64 i = moves; i < LONG_LEDGER; ++i) {
            const double qty = (i % 2) ? 1 : -1;
            stock += qty;
            const QString day = QDate(2025, 12, 31).toString(Qt::ISODate);
            move.bind_all({id, name, day, qty, stock, day + QStringLiteral(" 18:00:00")}).run();
            move.reset();
        }
        c.exec(QStringLiteral("UPDATE products SET stock = %1 WHERE id = %2").arg(stock).arg(id));
    }
    c.commit();
}

void accept_agreement(const QString& data)
{
    QFile ini(data + QStringLiteral("/app.ini"));
    if (ini.open(QIODevice::WriteOnly))
        ini.write(QByteArray("[eula]\nversion=") + EULA_VERSION + "\naccepted_at=2026-01-01T00:00:00\n");
}

// BENCH_WINDOW_SHOP=small: a shop of a hundredth the size, for figures that do not grow with the
// shop (the held database).
bench::LargeStoreOptions shop_size()
{
    bench::LargeStoreOptions o;
    if (qEnvironmentVariable("BENCH_WINDOW_SHOP") == QStringLiteral("small")) {
        o.products /= 100;
        o.customers /= 100;
        o.bills /= 100;
        o.lines /= 100;
        o.suppliers /= 10;
        o.purchases /= 100;
        o.purchase_lines /= 100;
        o.expenses /= 100;
    }
    return o;
}

QString lay_out_shop(const QString& dir)
{
    const bench::LargeStore store = bench::make_large_store(dir, shop_size());
    accept_agreement(dir);
    add_pictures_and_ledger(dir);
    return store.data_dir;
}

// ---- the manifest server ---------------------------------------------------------------------

// Serves one update manifest over loopback HTTP from a thread of its own, so that answering
// never counts as a stall of the window.
class ManifestServer : public QThread {
public:
    explicit ManifestServer(QByteArray body) : body_(std::move(body)) {}
    ~ManifestServer() override
    {
        quit();
        wait();
    }
    quint16 start_serving()
    {
        start();
        while (port_ == 0)
            QThread::msleep(1);
        return port_;
    }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                             + QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        port_ = server.serverPort();
        exec();
    }

private:
    QByteArray body_;
    std::atomic<quint16> port_{0};
};

QByteArray manifest_with_large_notes()
{
    QString notes = QStringLiteral("## 本次更新\n\n新增了商品对照表：\n\n| 编号 | 商品 | 说明 |\n|---|---|---|\n");
    const int rows = qEnvironmentVariableIsSet("BENCH_NOTES_ROWS") ? qEnvironmentVariableIntValue("BENCH_NOTES_ROWS") : NOTES_ROWS;
    for (int i = 1; i <= rows; ++i)
        notes += QStringLiteral("| %1 | 不锈钢角阀 %1 号 | 调整了规格名称与单位 |\n").arg(i);
    QJsonObject m;
    m.insert(QStringLiteral("version"), QStringLiteral("99.0.0"));
    m.insert(QStringLiteral("notes"), notes);
    m.insert(QStringLiteral("published"), QStringLiteral("2026-01-01"));
    m.insert(QStringLiteral("download_url"), QStringLiteral("https://example.invalid/vnk/"));
    return QJsonDocument(m).toJson(QJsonDocument::Compact);
}

// Confirms, answers a file choice with `file`, a list choice with its preselected entry.
class WindowPrompt : public bench::BenchPrompt {
public:
    std::optional<QString> choose_item(QObject*, const QString&, const QString&, const QStringList& items,
                                       int current) override
    {
        return items.value(current);
    }
    // Kept as a message is; while `escape` is set answered with the escape button (a retry
    // offered while the database is held would only be refused again).
    int choose(QObject*, Icon, const QString& title, const QString& text, const QStringList&, int chosen,
               int escape_button) override
    {
        messages << title + ": " + text;
        return escape ? escape_button : chosen;
    }
    bool escape = false;
};

// Ends the bench when the window has not served its event loop for FROZEN_S seconds: a step
// that freezes it for minutes would otherwise hold every later figure back.
class FrozenWatch : public QThread {
public:
    FrozenWatch()
    {
        QObject::connect(&beat_, &QTimer::timeout, [this] { last_.store(QDateTime::currentMSecsSinceEpoch()); });
        beat_.start(100);
        last_.store(QDateTime::currentMSecsSinceEpoch());
        start();
    }
    ~FrozenWatch() override
    {
        requestInterruption();
        wait();
    }
    void set_step(const QString& what)
    {
        QMutexLocker lock(&mutex_);
        step_ = what.toUtf8();
    }

protected:
    void run() override
    {
        while (!isInterruptionRequested()) {
            QThread::msleep(200);
            if (QDateTime::currentMSecsSinceEpoch() - last_.load() > FROZEN_S * 1000) {
                QMutexLocker lock(&mutex_);
                std::printf("  %-10s %-44s  frozen over %d s  missed (the bench ends here)\n", "frozen", step_.constData(), FROZEN_S);
                std::fflush(stdout);
                std::_Exit(3);
            }
        }
    }

private:
    QTimer beat_;
    std::atomic<qint64> last_{0};
    QMutex mutex_;
    QByteArray step_;
};

// Another program keeping the database to itself while alive: a connection of its own in
// exclusive mode with a write transaction open, which keeps out even the readers of the WAL file
// (each statement of the window waits the store's busy time, then fails as locked).
class HeldLock {
public:
    explicit HeldLock(const QString& db_file) : c_(Connection::open(db_file))
    {
        // A read of the window still under way is waited for, as another program would.
        sqlite3_busy_timeout(c_.handle(), 20000);
        c_.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
        // A write takes the lock for good in exclusive mode; the open transaction keeps it taken.
        c_.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        c_.execute(QStringLiteral("UPDATE db_meta SET value = value WHERE 0"));
        c_.exec(QStringLiteral("COMMIT"));
        c_.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~HeldLock() { c_.rollback(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    Connection c_;
};

// ---- the bench -------------------------------------------------------------------------------

struct Row {
    QString group;
    QString what;
    double stall = -1;   // ms; -1: the step's premise did not happen (a miss)
    double target = 0;
    QString note;
};

// Where a run writes its rows for the runs' summary (BENCH_ROWS_FILE), one a line:
// group, what, figure, target, met, separated by tabs.
void append_row_line(const Row& r, bool met)
{
    static const QString path = qEnvironmentVariable("BENCH_ROWS_FILE");
    if (path.isEmpty())
        return;
    QFile f(path);
    if (!f.open(QIODevice::Append))
        return;
    f.write(QStringList{r.group, r.what, QString::number(r.stall, 'f', 2), QString::number(r.target),
                        met ? QStringLiteral("met") : QStringLiteral("missed")}
                .join(QLatin1Char('\t'))
                .toUtf8()
            + '\n');
}

class Bench {
public:
    Bench(MainWindow& w, FrozenWatch& watch, WindowPrompt& prompt) : w_(w), watch_(watch), prompt_(prompt) {}

    void record(const QString& group, const QString& what, double stall, double target, const QString& note = {})
    {
        rows_.append({group, what, stall, target, note});
        // A step whose premise did not happen (no dialog, no badge, no search box) is a miss.
        const bool met = stall >= 0 && stall <= target;
        append_row_line(rows_.last(), met);
        std::printf("  %-10s %-44s %9.1f ms  (target %4.0f)  %s%s%s\n", qPrintable(group), qPrintable(what), stall,
                    target, stall < 0 ? "missed (did not happen)" : met ? "met" : "missed", note.isEmpty() ? "" : "  ",
                    qPrintable(note));
        std::fflush(stdout);
    }

    // Saves a picture of `w` under `name` when pictures are asked for (BENCH_SHOTS).
    static void shot(const QString& name, QWidget* w)
    {
        static const QString dir = qEnvironmentVariable("BENCH_SHOTS");
        if (dir.isEmpty() || !w)
            return;
        QDir().mkpath(dir);
        QString file = name;
        file.replace(QRegularExpression(QStringLiteral("[/\\\\:* ]")), QStringLiteral("_"));
        // On a real X server the picture is what the screen shows (a page being built keeps its
        // area's old pixels there, which a grab of the widget would paint black), when the screen
        // shows all of it.
        QPixmap picture;
        QScreen* screen = w->screen();
        const QRect on_screen(w->mapToGlobal(QPoint(0, 0)), w->size());
        if (QGuiApplication::platformName() == u"xcb" && w->window()->isVisible() && screen
            && screen->geometry().contains(on_screen)) {
            const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
            picture = screen->grabWindow(w->window()->winId(), at.x(), at.y(), w->width(), w->height());
        }
        if (picture.isNull())
            picture = w->grab();
        picture.save(QDir(dir).filePath(file + QStringLiteral(".png")));
    }

    void summary() const
    {
        int met = 0;
        int missed = 0;
        for (const Row& r : rows_)
            (r.stall >= 0 && r.stall <= r.target ? met : missed) += 1;
        std::printf("\n%d met, %d missed of %d rows (load average %s)\n", met, missed, met + missed,
                    qPrintable(bench::load_average()));
    }

    // The longest the window could not answer during `work` (which returns once what it started
    // is done), by the wall clock.
    double stall_of(const QString& label, const std::function<void()>& work)
    {
        watch_.set_step(label);
        meter_.reset();
        const double waited_before = bench::thread_run_delay_ms();
        meter_.measure(label, work);
        // BENCH_DETAIL=1: how long the window's thread was ready but had no processor meanwhile.
        if (qEnvironmentVariableIsSet("BENCH_DETAIL"))
            std::printf("    %s: ready but waiting %.1f ms in all\n", qUtf8Printable(label),
                        bench::thread_run_delay_ms() - waited_before);
        return meter_.worst_ms();
    }

    // True while something the window started is still being worked on: a pool thread, a
    // page's reader thread, or a text saying it is being read or worked out.
    static bool busy(QWidget* root)
    {
        if (QThreadPool::globalInstance()->activeThreadCount() > 0)
            return true;
        if (!root)
            return false;
        for (QThread* t : root->findChildren<QThread*>())
            if (t->isRunning())
                return true;
        for (QLabel* label : root->findChildren<QLabel*>())
            if (label->isVisible() && label->text().startsWith(QStringLiteral("正在")))
                return true;
        for (QTimer* timer : root->findChildren<QTimer*>())
            if (timer->isActive() && timer->isSingleShot() && timer->interval() <= 600)
                return true;
        return false;
    }

    // Serves the event loop until `root` has nothing left in flight (three looks in a row, 2 ms
    // apart). Between looks the thread waits for events as the program's own loop does, so the
    // bench takes no processor from the program's workers.
    bool settle(QWidget* root, const std::function<bool()>& also_ready = {})
    {
        QElapsedTimer t;
        t.start();
        int idle = 0;
        qint64 looked = 0;
        while (idle < 3) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (t.nsecsElapsed() - looked < 2000000)
                continue;
            looked = t.nsecsElapsed();
            // The bench's own look at the window is no stall of the window (over the widgets of a
            // large page it takes a few milliseconds).
            bool in_flight = false;
            meter_.unmeasured([&] { in_flight = busy(root) || (also_ready && !also_ready()); });
            idle = in_flight ? 0 : idle + 1;
            if (t.elapsed() > SETTLE_LIMIT_MS)
                return false;
        }
        return true;
    }

    // ---- navigation ----

    QTabWidget* container(const QString& key) const { return w_._page_containers.value(key, nullptr); }

    void click_tab(QTabWidget* tabs, int index)
    {
        QTabBar* bar = tabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }

    // One click that enters the page of `key`: the group's tab when its bar already shows the page.
    void enter(const QString& key)
    {
        const auto [outer, inner] = w_._locate(key);
        if (w_.tab_widget->currentIndex() != outer)
            click_tab(w_.tab_widget, outer);
        if (inner >= 0 && container(key)->currentIndex() != inner)
            click_tab(container(key), inner);
    }

    // Leaves for a page that costs nothing to enter, with the group of `key` already showing it.
    void park_before(const QString& key)
    {
        const QString parking = key == PageKey::SETTINGS ? PageKey::WORD_PDF : PageKey::SETTINGS;
        w_.goto_page(parking);
        settle(w_.page(parking));
        if (QTabWidget* group = container(key)) {
            group->setCurrentIndex(w_._locate(key).second);
            settle(w_.page(parking));
        }
    }

    // Every page in the order of the navigation.
    static QStringList page_order()
    {
        QStringList order;
        for (const QString& entry : NAV_LAYOUT) {
            if (is_nav_group(entry))
                order << NAV_GROUPS[entry].pages;
            else
                order << entry;
        }
        return order;
    }

    void pages()
    {
        std::printf("\npages\n");
        const QStringList order = page_order();
        for (const QString& key : order) {
            if (key == w_.current_page_key())
                continue;   // the start page, built with the window
            bool shown_loading = false;
            const double s = stall_of(QStringLiteral("enter ") + key, [&] {
                enter(key);
                QCoreApplication::processEvents();
                if (!std::exchange(shown_loading, true))
                    shot(QStringLiteral("page-%1-entered").arg(key), &w_);
                settle(w_.page(key));
            });
            record(QStringLiteral("first"), PAGE_TITLES.value(key), s, PAGE_TARGET_MS);
            shot(QStringLiteral("page-%1").arg(key), &w_);
        }
        for (const QString& key : order) {
            double worst = 0;
            for (int round = 0; round < 3; ++round) {
                park_before(key);
                worst = std::max(worst, stall_of(QStringLiteral("re-enter ") + key, [&] {
                                     enter(key);
                                     settle(w_.page(key));
                                 }));
            }
            record(QStringLiteral("again"), PAGE_TITLES.value(key), worst, PAGE_TARGET_MS, QStringLiteral("worst of 3"));
        }
    }

    // ---- following the store ----

    void follow(const QString& data)
    {
        std::printf("\nfollowing the store\n");
        const QString db_file = QDir(data).filePath(QStringLiteral("data/vnk.db"));
        SQLiteManager& db = get_shared_manager();
        QList<qint64> products;
        qint64 unpaid = 0;
        {
            Connection c = Connection::open(db_file, Connection::Mode::ReadOnly);
            Statement st = c.prepare(QStringLiteral("SELECT id FROM products ORDER BY id LIMIT 2"));
            while (st.step())
                products << st.int64(0);
            unpaid = c.scalar(QStringLiteral("SELECT MAX(id) FROM bills WHERE unpaid > 0")).toLongLong();
        }
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        int n = 0;
        const QList<std::pair<QString, std::function<void()>>> changes = {
            {QStringLiteral("sale"),
             [&] {
                 Bill bill({.bill_date = today, .customer_name = QStringLiteral("散客")});
                 for (qint64 id : products)
                     bill.items << ContractItem{.name = QStringLiteral("商品"), .price = 1.0, .quantity = 1.0, .product_id = id};
                 bill.recalc();
                 BillService(&db).save(bill);
             }},
            {QStringLiteral("payment"), [&] { db.settle_bill(unpaid, (++n % 2) ? 0.5 : 0.0); }},
            {QStringLiteral("other program"),
             [&] {
                 Connection c = Connection::open(db_file);
                 sqlite3_busy_timeout(c.handle(), 5000);
                 c.execute(QStringLiteral("UPDATE products SET weight = weight + 1 WHERE id = ?"), {products.value(0)});
                 c.commit();
             }},
        };
        for (const QString& key : {PageKey::PRODUCT, PageKey::CUSTOMER, PageKey::BILL, PageKey::RECEIVABLE,
                                   PageKey::SUMMARY, PageKey::DASHBOARD}) {
            w_.goto_page(key);
            settle(w_.page(key));
            for (const auto& [what, change] : changes) {
                const double s = stall_of(QStringLiteral("follow ") + key + QLatin1Char(' ') + what, [&] {
                    // Written on a worker, as the pages write; then the burst's pause and the
                    // page's reads.
                    QFuture<void> written = QtConcurrent::run(change);
                    while (!written.isFinished())
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    QElapsedTimer pause;
                    pause.start();
                    while (pause.elapsed() < StoreFollow::QUIET_MS + 2 * StoreFollow::LOOK_MS)
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    settle(w_.page(key));
                });
                record(QStringLiteral("follow"), PAGE_TITLES.value(key) + QStringLiteral(" · ") + what, s, PAGE_TARGET_MS);
            }
        }
    }

    // ---- dialogs ----

    static QPushButton* button(QWidget* root, const QString& text)
    {
        for (QPushButton* b : root->findChildren<QPushButton*>()) {
            QString t = b->text();
            t.remove(QLatin1Char('&'));
            if (t.trimmed() == text && b->isVisible())
                return b;
        }
        return nullptr;
    }

    static void click(QAbstractButton* b)
    {
        if (b)
            QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }

    static void double_click_row(QAbstractItemView* view, int row, int column = 1)
    {
        const QRect r = view->visualRect(view->model()->index(row, column));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, r.center());
    }

    static void click_cell(QAbstractItemView* view, int row, int column)
    {
        const QRect r = view->visualRect(view->model()->index(row, column));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    }

    // Selects the first row of `view` one of whose cells reads `text` (row 0 when none does).
    static void select_row_with(QTableView* view, const QString& text)
    {
        QAbstractItemModel* m = view->model();
        int found = 0;
        for (int r = 0; r < m->rowCount() && r < 5000; ++r) {
            bool hit = false;
            for (int c = 0; c < m->columnCount() && !hit; ++c)
                hit = m->index(r, c).data().toString().contains(text);
            if (hit) {
                found = r;
                break;
            }
        }
        view->setCurrentIndex(m->index(found, 1));
        view->selectRow(found);
    }

    // The dialog the window shows now on top of everything (a modal one first).
    static QWidget* top_dialog(QWidget* before)
    {
        if (QWidget* m = QApplication::activeModalWidget(); m && m != before && m->isVisible())
            return m;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != before && top->isVisible() && qobject_cast<QDialog*>(top))
                return top;
        return nullptr;
    }

    struct DialogStep {
        QString group{};
        QString what{};
        std::function<void()> open{};               // the click that brings the dialog (may run it)
        std::function<bool(QWidget*)> ready{};      // besides nothing in flight
        std::function<void(QWidget*)> close{};      // default: reject
        QWidget* page = nullptr;                    // settled after the close
        std::function<void(QWidget*)> inside{};     // done in the open dialog between the figures
        // After `inside`: why what it was for did not happen (empty when it did); the inside row
        // then misses.
        std::function<QString(QWidget*)> premise{};
        double target = DIALOG_TARGET_MS;
        bool may_not_open = false;                  // a box in its place is an answer too: timed all the same
    };

    // Opens a dialog, waits until it shows its data, closes it and waits until the page has
    // followed; two figures: the opening and the closing.
    void dialog(const DialogStep& step, QWidget* parent_dialog = nullptr)
    {
        double open_ms = -1;
        double inside_ms = -1;
        QString premise_failed;
        bool seen = false;
        QTimer poll;
        poll.setInterval(2);
        QElapsedTimer waited;
        waited.start();
        bool pictured = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* d = top_dialog(parent_dialog);
            if (!d)
                return;
            if (!std::exchange(pictured, true))
                shot(QStringLiteral("dialog-%1-%2-opening").arg(step.group, step.what), d);
            const bool timed_out = waited.elapsed() > SETTLE_LIMIT_MS;
            if (!timed_out && (busy(d) || busy(step.page) || (step.ready && !step.ready(d))))
                return;
            poll.stop();
            seen = true;
            // A dialog that never showed its data in time has not opened as the user needs it.
            open_ms = timed_out ? -1 : meter_.worst_ms();
            shot(QStringLiteral("dialog-%1-%2").arg(step.group, step.what), d);
            if (step.inside) {
                meter_.reset();
                step.inside(d);
                settle(d);
                inside_ms = meter_.worst_ms();
                if (step.premise)
                    premise_failed = step.premise(d);
            }
            meter_.reset();
            if (step.close)
                step.close(d);
            else if (auto* dd = qobject_cast<QDialog*>(d))
                dd->reject();
            else
                d->close();
        });
        watch_.set_step(step.what);
        meter_.reset();
        poll.start();
        meter_.measure(step.what, [&] {
            step.open();
            QElapsedTimer t;
            t.start();
            while (!seen && t.elapsed() < (top_dialog(parent_dialog) ? SETTLE_LIMIT_MS : NO_DIALOG_MS))
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            settle(step.page);
        });
        poll.stop();
        if (!seen) {
            // What the window said instead, if anything.
            const QString said = prompt_.messages.isEmpty() ? QString() : QStringLiteral(" (said: ") + prompt_.messages.last() + ")";
            record(step.group, step.what + QStringLiteral(" open"), step.may_not_open ? meter_.worst_ms() : -1, step.target,
                   QStringLiteral("no dialog came") + said);
            return;
        }
        const double close_ms = meter_.worst_ms();
        record(step.group, step.what + QStringLiteral(" open"), open_ms, step.target);
        if (step.inside)
            record(step.group, step.what + QStringLiteral(" inside"), premise_failed.isEmpty() ? inside_ms : -1, step.target,
                   premise_failed);
        record(step.group, step.what + QStringLiteral(" close"), close_ms, step.target);
    }

    // ---- searching ----

    // One key in a search box of `page`, by the wall clock: the later of the key's echo in the
    // box (from the key) and the page's answer, the first paint of the list after the last
    // change of its rows (from the key, or, where the page waits for a pause in the typing by
    // design, a single-shot timer of the page the key started of 100 ms to 1 s, from the end of
    // that pause). The bench's own looks at the window while the echo or the list's paint was
    // due (after the key, after the rows changed) held the paint back by as long and are left
    // out; those while a worker still worked out the answer are not. Also gives the longest the
    // window could not answer meanwhile.
    struct KeyFigure {
        double to_result = -1;
        double stall = 0;
        double looks = 0;   // the bench's own looks meanwhile, ms
    };
    KeyFigure key_to_result(const QString& what, QWidget* page, QLineEdit* box, const std::function<void()>& press)
    {
        // Every list whose rows the key changed, with when it last changed (a header shows
        // titles, not the answer): the answer is shown once each has been painted since.
        qint64 changed = -1;
        std::vector<std::pair<QAbstractItemView*, qint64>> changed_views;
        std::vector<QMetaObject::Connection> links;
        for (QAbstractItemView* view : page->findChildren<QAbstractItemView*>()) {
            QAbstractItemModel* m = view->model();
            if (!m || !view->isVisible() || qobject_cast<QHeaderView*>(view))
                continue;
            const auto mark = [&changed, &changed_views, view] {
                changed = bench::now_ns();
                const auto it = std::find_if(changed_views.begin(), changed_views.end(),
                                             [view](const auto& seen) { return seen.first == view; });
                if (it == changed_views.end())
                    changed_views.emplace_back(view, changed);
                else
                    it->second = changed;
            };
            links.push_back(QObject::connect(m, &QAbstractItemModel::modelReset, mark));
            links.push_back(QObject::connect(m, &QAbstractItemModel::layoutChanged, mark));
            links.push_back(QObject::connect(m, &QAbstractItemModel::rowsInserted, mark));
            links.push_back(QObject::connect(m, &QAbstractItemModel::rowsRemoved, mark));
        }
        const auto unlink = qScopeGuard([&] {
            for (const auto& l : links)
                QObject::disconnect(l);
        });
        KeyFigure f;
        const qint64 pressed = bench::now_ns();
        qint64 start = pressed;
        f.stall = stall_of(what, [&] {
            press();
            const qint64 after = bench::now_ns();
            for (QTimer* t : page->findChildren<QTimer*>()) {
                const int remaining = t->remainingTime();
                if (t->isActive() && t->isSingleShot() && t->interval() >= 100 && t->interval() <= 1000
                    // (re)started by the key: a coarse timer is due within 5% of its interval
                    && remaining >= t->interval() * 9 / 10 - (after - pressed) / 1000000)
                    start = std::max(start, after + qint64(remaining) * 1000000);
            }
            settle(page);
        });
        const auto* app = bench::PaintedApplication::instance();
        const qint64 echoed = app->painted_after(box, pressed);
        if (echoed < 0)
            return f;   // the key itself was never shown
        double figure = (echoed - pressed) / 1e6 - meter_.unmeasured_ms_between(pressed, echoed);
        if (changed >= 0) {
            qint64 painted = -1;
            for (const auto& [view, at] : changed_views) {
                QWidget* list = view->viewport();
                QElapsedTimer waited;
                waited.start();
                while (app->painted_after(list, at) < 0 && list->isVisible() && waited.elapsed() < 5000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
                const qint64 shown = app->painted_after(list, at);
                if (shown < 0 && list->isVisible())
                    return f;   // the rows changed but were never shown
                painted = std::max(painted, shown);
            }
            if (painted < 0)
                return f;   // every list that changed was hidden meanwhile
            const qint64 due = std::max(changed, start);
            if (qEnvironmentVariableIsSet("BENCH_DETAIL_KEYS"))
                std::printf("      key: to change %.1f (looks %.1f), change to paint %.1f (looks %.1f)\n", (changed - start) / 1e6,
                            meter_.unmeasured_ms_between(start, changed), (painted - changed) / 1e6,
                            meter_.unmeasured_ms_between(due, painted));
            figure = std::max(figure, std::max<qint64>(0, painted - start) / 1e6 - meter_.unmeasured_ms_between(due, painted));
        }
        f.to_result = figure;
        f.looks = meter_.unmeasured_ms_between(pressed, bench::now_ns());
        return f;
    }

    // Types a few keys into a search box, then takes them back, each measured until the page
    // shows its answer; the row is the 95th percentile of those times.
    void keystrokes(const QString& group, const QString& what, QWidget* page, QLineEdit* box, const QString& word)
    {
        if (!box || !box->isVisible()) {
            record(group, what + QStringLiteral(" keystroke p95"), -1, KEY_TARGET_MS, QStringLiteral("no search box"));
            return;
        }
        box->setFocus();
        box->clear();
        settle(page);
        std::vector<double> times;
        std::vector<double> looks;
        double longest_stall = 0;
        bool unanswered = false;
        // BENCH_PERF_CTL=FIFO (perf record --control=fifo:FIFO -D -1) with BENCH_PERF_WHAT=box: a
        // profile of that box's keystrokes alone.
        QFile perf_ctl(qEnvironmentVariable("BENCH_PERF_CTL"));
        const bool profiled = !perf_ctl.fileName().isEmpty() && what == qEnvironmentVariable("BENCH_PERF_WHAT")
                              && perf_ctl.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        const auto key = [&](const std::function<void()>& press) {
            if (profiled)
                perf_ctl.write("enable\n");
            const KeyFigure f = key_to_result(what, page, box, press);
            if (profiled)
                perf_ctl.write("disable\n");
            unanswered = unanswered || f.to_result < 0;
            times.push_back(f.to_result);
            looks.push_back(f.looks);
            longest_stall = std::max(longest_stall, f.stall);
        };
        for (const QChar ch : word)
            key([&] { QTest::keyClick(box, ch.toLatin1()); });
        for (qsizetype i = 0; i < word.size(); ++i)
            key([&] { QTest::keyClick(box, Qt::Key_Backspace); });
        if (qEnvironmentVariableIsSet("BENCH_DETAIL")) {
            QStringList each;
            for (double ms : times)
                each << QString::number(ms, 'f', 1);
            std::printf("    %s: %s ms to the result\n", qUtf8Printable(what), qUtf8Printable(each.join(QStringLiteral(" "))));
            QStringList looked;
            for (double ms : looks)
                looked << QString::number(ms, 'f', 1);
            std::printf("    %s: %s ms of the bench's own looks meanwhile\n", qUtf8Printable(what),
                        qUtf8Printable(looked.join(QStringLiteral(" "))));
        }
        record(group, what + QStringLiteral(" keystroke p95"), unanswered ? -1 : bench::percentile(times, 95), KEY_TARGET_MS,
               QStringLiteral("%1 keys to the result, slowest %2 ms; longest stall %3 ms%4")
                   .arg(times.size())
                   .arg(bench::percentile(times, 100), 0, 'f', 1)
                   .arg(longest_stall, 0, 'f', 1)
                   .arg(unanswered ? QStringLiteral("; a key's answer was never shown") : QString()));
    }

    MainWindow& w_;
    FrozenWatch& watch_;
    WindowPrompt& prompt_;
    bench::WindowClock meter_{1};
    QList<Row> rows_;
};

// ---- the tour --------------------------------------------------------------------------------

// What the user does, part by part, over the window of the large shop.
class Tour {
public:
    Tour(MainWindow& w, Bench& b, WindowPrompt& prompt, QString data, QString work)
        : w(w), b(b), prompt(prompt), data(std::move(data)), work(std::move(work))
    {
    }

    void dialogs()
    {
        std::printf("\ndialogs\n");
        product_dialogs();
        party_dialogs();
        bill_dialogs();
        contract_dialogs();
        purchase_dialogs();
        money_dialogs();
        settings_dialogs();
    }

    void product_dialogs()
    {
        ProductTab* products = w.product_page();
        w.goto_page(PageKey::PRODUCT);
        b.settle(products);
        const QString group = QStringLiteral("products");
        b.dialog({.group = group, .what = QStringLiteral("添加商品"),
                  .open = [&] { Bench::click(Bench::button(products, QStringLiteral("添加商品"))); }, .page = products});
        b.dialog({.group = group, .what = QStringLiteral("编辑商品"),
                  .open = [&] { Bench::double_click_row(vnk_test::probe(products).table, 0); }, .page = products});
        b.dialog({.group = group, .what = QStringLiteral("库存盘点"),
                  .open = [&] { Bench::click(vnk_test::probe(products).stock_take_button); }, .page = products});
        // The product with the long ledger, found by its merchant code and ticked.
        const QString busiest = [&] {
            Connection c = Connection::open(QDir(data).filePath(QStringLiteral("data/vnk.db")));
            return c.scalar(QStringLiteral("SELECT p.model FROM products p JOIN stock_moves m ON m.product_id = p.id "
                                           "GROUP BY p.id ORDER BY COUNT(*) DESC LIMIT 1"))
                .toString();
        }();
        vnk_test::probe(products).search_input->setText(busiest);
        b.settle(products);
        vnk_test::probe(products).model->set_checked(0, true);
        b.dialog({.group = group, .what = QStringLiteral("出入库记录"),
                  .open = [&] { Bench::click(vnk_test::probe(products).stock_moves_button); }, .page = products});
        vnk_test::probe(products).model->set_checked(0, false);
        vnk_test::probe(products).search_input->clear();
        b.settle(products);
        b.dialog({.group = group, .what = QStringLiteral("导入商品"),
                  .open = [&] { Bench::click(Bench::button(products, QStringLiteral("导入"))); }, .page = products});
    }

    void party_dialogs()
    {
        for (const QString& key : {PageKey::CUSTOMER, PageKey::SUPPLIER}) {
            auto* list = qobject_cast<BaseCrudTab*>(w.page(key));
            w.goto_page(key);
            b.settle(list);
            const QString group = key == PageKey::CUSTOMER ? QStringLiteral("customers") : QStringLiteral("suppliers");
            const QString add = QStringLiteral("添加") + list->config().ITEM_LABEL;
            b.dialog({.group = group, .what = add, .open = [&] { Bench::click(Bench::button(list, add)); }, .page = list});
            b.dialog({.group = group, .what = QStringLiteral("编辑") + list->config().ITEM_LABEL,
                      .open = [&] { Bench::double_click_row(vnk_test::probe(list).table, 0); }, .page = list});
            if (key == PageKey::CUSTOMER) {
                vnk_test::probe(list).model->set_checked(0, true);
                b.dialog({.group = group, .what = QStringLiteral("销售统计"),
                          .open = [&] { Bench::click(Bench::button(list, QStringLiteral("销售统计"))); }, .page = list});
                vnk_test::probe(list).model->set_checked(0, false);
            }
            if (key != PageKey::CUSTOMER)
                continue;   // the supplier page has no import or export
            prompt.file = QDir(work).filePath(group + QStringLiteral(".xlsx"));
            const double s = b.stall_of(group + QStringLiteral(" export"), [&] {
                Bench::click(Bench::button(list, QStringLiteral("导出")));
                b.settle(list);
            });
            b.record(group, QStringLiteral("导出"), s, DIALOG_TARGET_MS,
                     QFileInfo::exists(prompt.file) ? QString() : QStringLiteral("no file written"));
        }
    }

    void bill_dialogs()
    {
        BillTab* bills = w.bill_page();
        w.goto_page(PageKey::BILL);
        b.settle(bills);
        const QString group = QStringLiteral("bill");
        b.dialog({.group = group, .what = QStringLiteral("新增商品"),
                  .open = [&] { Bench::click(Bench::button(bills, QStringLiteral("新增商品"))); }, .page = bills});
        Bench::click_cell(vnk_test::probe(bills).product_table, 0, 0);
        b.dialog({.group = group, .what = QStringLiteral("商品编辑"),
                  .open = [&] { Bench::click(Bench::button(bills, QStringLiteral("商品编辑"))); }, .page = bills});
        b.dialog({.group = group, .what = QStringLiteral("手动输入"),
                  .open = [&] { Bench::click(Bench::button(bills, QStringLiteral("手动输入"))); }, .page = bills});
        // Just after entering the page, while its catalogue is read again.
        b.park_before(PageKey::BILL);
        b.dialog({.group = group, .what = QStringLiteral("手动输入 at entry"),
                  .open = [&] {
                      b.enter(PageKey::BILL);
                      QCoreApplication::processEvents();   // a hand clicks again only after the page is painted
                      Bench::click(Bench::button(bills, QStringLiteral("手动输入")));
                  },
                  .page = bills});
        Bench::click(Bench::button(bills, QStringLiteral("加入单据")));
        b.settle(bills);
        if (vnk_test::probe(bills).items_table->rowCount() > 0)
            b.dialog({.group = group, .what = QStringLiteral("编辑明细"),
                      .open = [&] { Bench::double_click_row(vnk_test::probe(bills).items_table, 0, 0); }, .page = bills});
        // The history of all days (the shop's bills end before today), then a bill still owed.
        const double all = b.stall_of(QStringLiteral("history of all days"), [&] {
            vnk_test::probe(bills).range_combo->setCurrentIndex(vnk_test::probe(bills).range_combo->findText(QStringLiteral("全部")));
            b.settle(bills);
        });
        b.record(group, QStringLiteral("历史 全部"), all, DIALOG_TARGET_MS);
        Bench::select_row_with(vnk_test::probe(bills).history_table, QStringLiteral("未结清"));
        b.dialog({.group = group, .what = QStringLiteral("登记收款"),
                  .open = [&] { Bench::click(Bench::button(bills, QStringLiteral("登记收款"))); }, .page = bills});
    }

    void contract_dialogs()
    {
        ContractTab* contract = w.contract_page();
        w.goto_page(PageKey::CONTRACT);
        b.settle(contract);
        const QString group = QStringLiteral("contract");
        b.dialog({.group = group, .what = QStringLiteral("新增客户"),
                  .open = [&] { Bench::click(Bench::button(contract, QStringLiteral("新增客户"))); }, .page = contract});
        b.dialog({.group = group, .what = QStringLiteral("新增商品"),
                  .open = [&] { Bench::click(Bench::button(contract, QStringLiteral("新增商品"))); }, .page = contract});
        Bench::click_cell(vnk_test::probe(contract).product_table, 0, 0);
        b.dialog({.group = group, .what = QStringLiteral("商品编辑"),
                  .open = [&] { Bench::click(Bench::button(contract, QStringLiteral("商品编辑"))); }, .page = contract});
        Bench::click(Bench::button(contract, QStringLiteral("添加到合同")));
        b.settle(contract);
        if (vnk_test::probe(contract).contract_items_table->rowCount() > 0) {
            Bench::click_cell(vnk_test::probe(contract).contract_items_table, 0, 0);
            b.dialog({.group = group, .what = QStringLiteral("编辑明细"),
                      .open = [&] { Bench::click(Bench::button(contract, QStringLiteral("编辑"))); }, .page = contract});
        }
    }

    void purchase_dialogs()
    {
        // The line dialog right after entering the page, then the history's amounts.
        PurchaseTab* purchases = w.purchase_page();
        const QString group = QStringLiteral("purchase");
        b.park_before(PageKey::PURCHASE);
        b.dialog({.group = group, .what = QStringLiteral("添加明细 at entry"),
                  .open = [&] {
                      b.enter(PageKey::PURCHASE);
                      QCoreApplication::processEvents();   // a hand clicks again only after the page is painted
                      Bench::click(Bench::button(purchases, QStringLiteral("添加明细")));
                  },
                  .page = purchases});
        b.dialog({.group = group, .what = QStringLiteral("添加明细"),
                  .open = [&] { Bench::click(Bench::button(purchases, QStringLiteral("添加明细"))); }, .page = purchases});
        Bench::select_row_with(vnk_test::probe(purchases).history_table, QStringLiteral("待录入"));
        b.dialog({.group = group, .what = QStringLiteral("录入金额"),
                  .open = [&] { Bench::click(Bench::button(purchases, QStringLiteral("录入金额"))); }, .page = purchases});
        Bench::select_row_with(vnk_test::probe(purchases).history_table, QStringLiteral("未付清"));
        b.dialog({.group = group, .what = QStringLiteral("登记付款"),
                  .open = [&] { Bench::click(Bench::button(purchases, QStringLiteral("登记付款"))); }, .page = purchases});
    }

    void money_dialogs()
    {
        ReceivableTab* receivables = w.receivable_page();
        w.goto_page(PageKey::RECEIVABLE);
        b.settle(receivables);
        const QString group = QStringLiteral("receivable");
        // A payment is registered in the view by bill; switching views is itself a click to time.
        const double view = b.stall_of(QStringLiteral("view by bill"), [&] {
            vnk_test::probe(receivables).view_combo->setCurrentIndex(vnk_test::probe(receivables).view_combo->findData(receivables::VIEW_BILL));
            b.settle(receivables);
        });
        b.record(group, QStringLiteral("视图 按单据"), view, DIALOG_TARGET_MS);
        Bench::select_row_with(vnk_test::probe(receivables).table, QStringLiteral("KD"));
        b.dialog({.group = group, .what = QStringLiteral("登记收款"),
                  .open = [&] { Bench::click(Bench::button(receivables, QStringLiteral("登记收款"))); }, .page = receivables});
        b.dialog({.group = group, .what = QStringLiteral("生成对账单"),
                  .open = [&] { Bench::click(Bench::button(receivables, QStringLiteral("生成对账单"))); }, .page = receivables});

        QWidget* summary = w.page(PageKey::SUMMARY);
        w.goto_page(PageKey::SUMMARY);
        b.settle(summary);
        b.dialog({.group = QStringLiteral("summary"), .what = QStringLiteral("记一笔费用"),
                  .open = [&] { Bench::click(Bench::button(summary, QStringLiteral("记一笔"))); }, .page = summary});
    }

    void settings_dialogs()
    {
        // As the settings page's entries ask for them.
        SettingsTab* settings = w.settings_page();
        w.goto_page(PageKey::SETTINGS);
        b.settle(settings);
        const QList<std::pair<QString, QString>> actions{
            {QStringLiteral("company"), QStringLiteral("乙方公司")}, {QStringLiteral("template"), QStringLiteral("合同模板")},
            {QStringLiteral("freight"), QStringLiteral("运费设置")}, {QStringLiteral("print"), QStringLiteral("打印设置")},
            {QStringLiteral("system"), QStringLiteral("系统设置")},  {QStringLiteral("backup"), QStringLiteral("备份和恢复")},
            {QStringLiteral("help"), QStringLiteral("使用帮助")},    {QStringLiteral("eula"), QStringLiteral("用户协议")},
            {QStringLiteral("licenses"), QStringLiteral("许可声明")}, {QStringLiteral("about"), QStringLiteral("关于")},
        };
        for (const auto& [key, title] : actions) {
            const QString k = key;
            b.dialog({.group = QStringLiteral("settings"), .what = title,
                      .open = [this, k] { emit w.settings_page()->action_requested(k); }, .page = settings});
        }
    }

    void theme()
    {
        // A switch restyles what is in view; every other page built so far takes the new theme as
        // it is entered next, which the rows after each switch measure (one click each, the page
        // target). BENCH_SHOTS keeps a picture of each page so entered.
        std::printf("\ntheme\n");
        SettingsTab* settings = w.settings_page();
        for (const QString& name : {QStringLiteral("dark"), QStringLiteral("light")}) {
            w.goto_page(PageKey::SETTINGS);
            b.settle(settings);
            const double s = b.stall_of(QStringLiteral("theme ") + name, [&] {
                emit settings->theme_requested(name);
                b.settle(settings);
            });
            b.record(QStringLiteral("theme"), QStringLiteral("switch to ") + name, s, THEME_TARGET_MS);
            for (const QString& key : Bench::page_order()) {
                if (key == PageKey::SETTINGS || !w.built_page(key))
                    continue;
                const double entered = b.stall_of(QStringLiteral("enter ") + key + QStringLiteral(" in ") + name, [&] {
                    b.enter(key);
                    b.settle(w.page(key));
                });
                b.record(QStringLiteral("theme"), PAGE_TITLES.value(key) + QStringLiteral(" in ") + name, entered,
                         PAGE_TARGET_MS, QStringLiteral("first entry after the switch"));
                Bench::shot(QStringLiteral("theme-%1-page-%2").arg(name, key), &w);
            }
        }
    }

    void search()
    {
        std::printf("\nsearch boxes\n");
        const auto box = [](QWidget* page, const char* name) { return page->findChild<QLineEdit*>(QString::fromLatin1(name)); };
        for (const QString& key : {PageKey::PRODUCT, PageKey::CUSTOMER, PageKey::SUPPLIER, PageKey::BILL, PageKey::CONTRACT,
                                   PageKey::PURCHASE, PageKey::RECEIVABLE}) {
            QWidget* page = w.page(key);
            w.goto_page(key);
            b.settle(page);
            if (QLineEdit* library = box(page, "product_search"))
                b.keystrokes(QStringLiteral("search"), PAGE_TITLES.value(key) + QStringLiteral(" 商品库"), page, library,
                             QStringLiteral("lsg2"));
            if (QLineEdit* own = box(page, "search_input"))
                b.keystrokes(QStringLiteral("search"), PAGE_TITLES.value(key), page, own,
                             key == PageKey::PRODUCT ? QStringLiteral("lsg2") : QStringLiteral("zhang"));
            if (key == PageKey::BILL)
                history_of_all_days();
        }
    }

    // The bill history's search over every bill of the shop (a day's bills are few), then back to
    // the range it had.
    void history_of_all_days()
    {
        BillTab* bills = w.bill_page();
        const int before = vnk_test::probe(bills).range_combo->currentIndex();
        vnk_test::probe(bills).range_combo->setCurrentIndex(vnk_test::probe(bills).range_combo->findText(QStringLiteral("全部")));
        b.settle(bills);
        b.keystrokes(QStringLiteral("search"), PAGE_TITLES.value(PageKey::BILL) + QStringLiteral(" 历史 全部"), bills,
                     vnk_test::probe(bills).search_input, QStringLiteral("zhang"));
        vnk_test::probe(bills).range_combo->setCurrentIndex(before);
        b.settle(bills);
    }

    void export_pictures()
    {
        // The products with their pictures, in the layout the export preselects.
        std::printf("\nexport\n");
        ProductTab* products = w.product_page();
        w.goto_page(PageKey::PRODUCT);
        b.settle(products);
        prompt.file = QDir(work).filePath(QStringLiteral("商品资料.xlsx"));
        QElapsedTimer t;
        t.start();
        const double s = b.stall_of(QStringLiteral("export with pictures"), [&] {
            Bench::click(Bench::button(products, QStringLiteral("导出")));
            while ((!QFileInfo::exists(prompt.file) || QApplication::activeModalWidget()) && t.elapsed() < SETTLE_LIMIT_MS * 5)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            b.settle(products);
        });
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), prompt.file});
        unzip.waitForFinished(-1);
        const int media = int(QString::fromUtf8(unzip.readAllStandardOutput()).count(QStringLiteral("xl/media/")));
        b.record(QStringLiteral("export"), QStringLiteral("products with pictures"), s, DIALOG_TARGET_MS,
                 QStringLiteral("%1 s, %2 MB, %3 pictures in the file")
                     .arg(t.elapsed() / 1000.0, 0, 'f', 1)
                     .arg(QFileInfo(prompt.file).size() / 1e6, 0, 'f', 1)
                     .arg(media));
    }

    static bool shows_notes(QWidget* d)
    {
        for (QTextBrowser* c : d->findChildren<QTextBrowser*>())
            if (c->isVisible() && c->document()->characterCount() > 1000)
                return true;
        return false;
    }

    void update_from_settings()
    {
        // By hand: the dialog checks when asked, then shows the notes.
        std::printf("\nupdate\n");
        b.dialog({.group = QStringLiteral("update"), .what = QStringLiteral("软件更新 from the settings"),
                  .open = [this] { emit w.settings_page()->action_requested(QStringLiteral("update")); },
                  .page = w.settings_page(),
                  .inside = [](QWidget* d) { Bench::click(Bench::button(d, QStringLiteral("检查更新"))); },
                  .premise = [](QWidget* d) {
                      return shows_notes(d) ? QString() : QStringLiteral("the check showed no newer version's notes");
                  }});
    }

    void update_from_badge()
    {
        // The background check finds the version; its badge opens the dialog over the notes it read.
        std::printf("\nupdate\n");
        // A check by hand counts as the day's attempt: the watcher's is the next day's.
        update::set_last_check_at(0);
        const double found = b.stall_of(QStringLiteral("update check"), [&] {
            w._start_update_watch();
            QElapsedTimer t;
            t.start();
            while (!w.update_badge->isVisible() && t.elapsed() < BADGE_LIMIT_MS)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            b.settle(&w);
        });
        if (!w.update_badge->isVisible()) {
            b.record(QStringLiteral("update"), QStringLiteral("background check found the version"), -1, DIALOG_TARGET_MS,
                     QStringLiteral("no badge within %1 s").arg(BADGE_LIMIT_MS / 1000));
            b.record(QStringLiteral("update"), QStringLiteral("软件更新 from the badge open"), -1, DIALOG_TARGET_MS,
                     QStringLiteral("no badge to click"));
            return;
        }
        b.record(QStringLiteral("update"), QStringLiteral("background check found the version"), found, DIALOG_TARGET_MS,
                 w.update_badge->text());
        b.dialog({.group = QStringLiteral("update"), .what = QStringLiteral("软件更新 from the badge"),
                  .open = [this] { Bench::click(w.update_badge); }, .ready = shows_notes, .page = &w});
    }

    // ---- a database another program holds ----

    int crash_logs() const
    {
        int n = 0;
        for (QDirIterator it(data, {QStringLiteral("startup_error_*")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++n;
        return n;
    }

    // What the window said since the step began: its boxes, the visible texts of `root` that
    // tell of the held database, and a crash box (its log) if one came.
    QString said(QWidget* root, qsizetype messages_before, int crashes_before) const
    {
        QStringList parts;
        for (qsizetype i = messages_before; i < prompt.messages.size(); ++i)
            parts << QStringLiteral("box ") + prompt.messages[i];
        if (root)
            for (QLabel* label : root->findChildren<QLabel*>()) {
                const QString text = label->text();
                if (label->isVisible() && (text.contains(QStringLiteral("占用")) || text.contains(QStringLiteral("没能读"))
                                           || text.contains(QStringLiteral("locked"), Qt::CaseInsensitive)))
                    parts << text;
            }
        if (crash_logs() > crashes_before)
            parts << QStringLiteral("CRASH BOX");
        parts.removeDuplicates();
        QString all = parts.isEmpty() ? QStringLiteral("said nothing") : parts.join(QStringLiteral(" | "));
        all.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return all.size() > 110 ? all.left(110) + QStringLiteral("…") : all;
    }

    void held()
    {
        std::printf("\nheld database (another program keeps it to itself)\n");
        const double target = qEnvironmentVariableIsSet("BENCH_HELD_STALL_TARGET")
                                  ? qEnvironmentVariableIntValue("BENCH_HELD_STALL_TARGET")
                                  : HELD_TARGET_MS;
        const QString db_file = QDir(data).filePath(QStringLiteral("data/vnk.db"));
        const QStringList order = Bench::page_order();
        prompt.escape = true;
        // What the window's own thread asked of the store meanwhile: each such statement waits
        // the store's busy time.
        vnk_test::StatementLog statements;
        const auto on_window_thread = [&] {
            const QStringList gui = statements.gui_thread_statements();
            statements.clear();
            if (gui.isEmpty())
                return QString();
            return QStringLiteral(" [%1 on the window's thread: %2]").arg(gui.size()).arg(gui.first().left(60));
        };
        const auto step = [&](const QString& group, const QString& what, const QString& key, const std::function<void()>& work) {
            QWidget* root = w._place(key);
            const qsizetype before = prompt.messages.size();
            const int crashes = crash_logs();
            statements.clear();
            const double s = b.stall_of(group + QLatin1Char(' ') + what, [&] {
                work();
                b.settle(root);
            });
            b.record(group, what, s, target, said(root, before, crashes) + on_window_thread());
            Bench::shot(group + QLatin1Char('-') + key, &w);
        };
        const auto dialog = [&](const QString& key, const QString& what, const std::function<void()>& open) {
            QWidget* root = w._place(key);
            const qsizetype before = prompt.messages.size();
            const int crashes = crash_logs();
            statements.clear();
            b.dialog({.group = QStringLiteral("held box"), .what = what, .open = open, .page = root, .target = target,
                      .may_not_open = true});
            std::printf("  %-10s %-44s  %s\n", "", "", qPrintable(said(root, before, crashes) + on_window_thread()));
        };
        {
            const HeldLock held(db_file);
            statements.clear();
            for (const QString& key : order) {
                if (key != w.current_page_key())
                    step(QStringLiteral("held first"), PAGE_TITLES.value(key), key, [&] { b.enter(key); });
            }
        }
        // Free again: each page brought back (through its retry where it offers one) and read.
        for (const QString& key : order) {
            w.goto_page(key);
            Bench::click(Bench::button(w._place(key), QStringLiteral("重试")));
            b.settle(w._place(key));
        }
        const HeldLock held(db_file);
        statements.clear();
        for (const QString& key : order) {
            b.park_before(key);
            step(QStringLiteral("held again"), PAGE_TITLES.value(key), key, [&] { b.enter(key); });
        }
        // The dialogs the pages open on their data.
        w.goto_page(PageKey::PRODUCT);
        ProductTab* products = w.product_page();
        dialog(PageKey::PRODUCT, QStringLiteral("库存盘点"), [&] { Bench::click(vnk_test::probe(products).stock_take_button); });
        if (vnk_test::probe(products).model->rowCount() > 0) {
            vnk_test::probe(products).model->set_checked(0, true);
            dialog(PageKey::PRODUCT, QStringLiteral("出入库记录"), [&] { Bench::click(vnk_test::probe(products).stock_moves_button); });
            dialog(PageKey::PRODUCT, QStringLiteral("编辑商品"), [&] { Bench::double_click_row(vnk_test::probe(products).table, 0); });
            vnk_test::probe(products).model->set_checked(0, false);
        }
        dialog(PageKey::PRODUCT, QStringLiteral("添加商品"), [&] { Bench::click(Bench::button(products, QStringLiteral("添加商品"))); });
        w.goto_page(PageKey::CUSTOMER);
        auto* customers = qobject_cast<BaseCrudTab*>(w.page(PageKey::CUSTOMER));
        if (vnk_test::probe(customers).model->rowCount() > 0) {
            vnk_test::probe(customers).model->set_checked(0, true);
            dialog(PageKey::CUSTOMER, QStringLiteral("销售统计"), [&] { Bench::click(Bench::button(customers, QStringLiteral("销售统计"))); });
            vnk_test::probe(customers).model->set_checked(0, false);
            dialog(PageKey::CUSTOMER, QStringLiteral("编辑客户"), [&] { Bench::double_click_row(vnk_test::probe(customers).table, 0); });
        }
        w.goto_page(PageKey::RECEIVABLE);
        ReceivableTab* receivables = w.receivable_page();
        b.settle(receivables);
        Bench::select_row_with(vnk_test::probe(receivables).table, QStringLiteral("KD"));
        dialog(PageKey::RECEIVABLE, QStringLiteral("生成对账单"), [&] { Bench::click(vnk_test::probe(receivables).statement_button); });
        prompt.file = QDir(work).filePath(QStringLiteral("held-ledger.xlsx"));
        dialog(PageKey::RECEIVABLE, QStringLiteral("导出台账"), [&] { Bench::click(vnk_test::probe(receivables).export_button); });
        dialog(PageKey::RECEIVABLE, QStringLiteral("登记收款"), [&] { Bench::click(vnk_test::probe(receivables).settle_button); });
        w.goto_page(PageKey::BILL);
        BillTab* bills = w.bill_page();
        b.settle(bills);
        dialog(PageKey::BILL, QStringLiteral("手动输入"), [&] { Bench::click(Bench::button(bills, QStringLiteral("手动输入"))); });
        dialog(PageKey::BILL, QStringLiteral("新增商品"), [&] { Bench::click(Bench::button(bills, QStringLiteral("新增商品"))); });
        // A line of the bill (picked from the library the page still shows) and its editor.
        if (vnk_test::probe(bills).product_table->model() && vnk_test::probe(bills).product_table->model()->rowCount() > 0) {
            Bench::click_cell(vnk_test::probe(bills).product_table, 0, 0);
            Bench::click(Bench::button(bills, QStringLiteral("加入单据")));
            b.settle(bills);
        }
        if (vnk_test::probe(bills).items_table->rowCount() > 0)
            dialog(PageKey::BILL, QStringLiteral("编辑明细"), [&] { Bench::double_click_row(vnk_test::probe(bills).items_table, 0, 0); });
        Bench::select_row_with(vnk_test::probe(bills).history_table, QStringLiteral("未结清"));
        dialog(PageKey::BILL, QStringLiteral("登记收款"), [&] { Bench::click(Bench::button(bills, QStringLiteral("登记收款"))); });
        w.goto_page(PageKey::PURCHASE);
        PurchaseTab* purchases = w.purchase_page();
        b.settle(purchases);
        dialog(PageKey::PURCHASE, QStringLiteral("添加明细"), [&] { Bench::click(Bench::button(purchases, QStringLiteral("添加明细"))); });
        Bench::select_row_with(vnk_test::probe(purchases).history_table, QStringLiteral("未付清"));
        dialog(PageKey::PURCHASE, QStringLiteral("登记付款"), [&] { Bench::click(Bench::button(purchases, QStringLiteral("登记付款"))); });
        w.goto_page(PageKey::SUMMARY);
        b.settle(w._place(PageKey::SUMMARY));
        dialog(PageKey::SUMMARY, QStringLiteral("记一笔费用"), [&] { Bench::click(Bench::button(w._place(PageKey::SUMMARY), QStringLiteral("记一笔"))); });
        held_saves();
        // Last: a refresh that could not read may leave its page without its list.
        for (const QString& key : order) {
            w.goto_page(key);
            b.settle(w._place(key));
            step(QStringLiteral("held F5"), PAGE_TITLES.value(key), key, [&] { QTest::keyClick(&w, Qt::Key_F5); });
            if (QPushButton* refresh = Bench::button(w._place(key), QStringLiteral("刷新")))
                step(QStringLiteral("held 刷新"), PAGE_TITLES.value(key), key, [&] { Bench::click(refresh); });
        }
        prompt.escape = false;
    }

    // The saves and deletes of the list pages while the database is held (by the caller): the
    // form's save and the delete each wait for the store's busy time, then say it failed.
    void held_saves()
    {
        // A retry offered while the database is held would only be refused again.
        const bool escaping = std::exchange(prompt.escape, true);
        const auto restore = qScopeGuard([&] { prompt.escape = escaping; });
        const QString group = QStringLiteral("held save");
        const auto form_save = [&](const QString& key, const QString& what, const std::function<void()>& open) {
            b.dialog({.group = group, .what = what, .open = open, .page = w._place(key),
                      .inside = [](QWidget* d) {
                          if (auto* party = qobject_cast<PartyForm*>(d)) {
                              party->name_input->setText(party->name_input->text() + QStringLiteral("（改）"));
                              Bench::click(party->save_button);
                          } else if (auto* product = qobject_cast<ProductDialog*>(d)) {
                              vnk_test::probe(product).name_edit->setText(vnk_test::probe(product).name_edit->text() + QStringLiteral("（改）"));
                              if (vnk_test::probe(product).model_edit->isEnabled())
                                  vnk_test::probe(product).model_edit->setText(QStringLiteral("HELD-SAVE-1"));
                              Bench::click(vnk_test::probe(product).save_button);
                          }
                      },
                      .target = DIALOG_TARGET_MS});
        };
        for (const QString& key : {QString(PageKey::CUSTOMER), QString(PageKey::SUPPLIER), QString(PageKey::PRODUCT)}) {
            w.goto_page(key);
            auto* page = qobject_cast<BaseCrudTab*>(w.page(key));
            if (!page)
                continue;
            b.settle(page);
            const QString name = PAGE_TITLES.value(key);
            form_save(key, name + QStringLiteral(" 添加"),
                      [&] { Bench::click(Bench::button(page, QStringLiteral("添加") + page->config().ITEM_LABEL)); });
            if (vnk_test::probe(page).model->rowCount() == 0)
                continue;
            form_save(key, name + QStringLiteral(" 编辑"), [&] { Bench::double_click_row(vnk_test::probe(page).table, 0); });
            vnk_test::probe(page).model->set_checked(0, true);
            const qsizetype before = prompt.messages.size();
            const double stall = b.stall_of(group + QStringLiteral(" delete"), [&] {
                Bench::click(vnk_test::probe(page).delete_button);
                b.settle(page);
            });
            QString said = before < prompt.messages.size() ? prompt.messages.last() : QStringLiteral("said nothing");
            said.replace(QLatin1Char('\n'), QLatin1Char(' '));
            b.record(group, name + QStringLiteral(" 删除"), stall, DIALOG_TARGET_MS, said.left(110));
            vnk_test::probe(page).model->set_checked(0, false);
        }
    }

private:
    MainWindow& w;
    Bench& b;
    WindowPrompt& prompt;
    const QString data;
    const QString work;
};

// The rows of one run's file: (group + what) -> (figure, met).
struct RunRows {
    QStringList order;
    QHash<QString, std::pair<double, bool>> rows;
    int met = 0;
    QString load;
};

RunRows read_rows(const QString& path)
{
    RunRows r;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return r;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QStringList cells = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (cells.size() < 5)
            continue;
        const QString name = cells[0] + QLatin1Char(' ') + cells[1];
        if (r.rows.contains(name))
            continue;
        const bool met = cells[4] == QStringLiteral("met");
        r.order << name;
        r.rows.insert(name, {cells[2].toDouble(), met});
        r.met += met ? 1 : 0;
    }
    return r;
}

// Runs the tour `runs` times, each in a fresh process over a fresh copy of `shop`, then prints
// how many rows met in each run and every row that missed in any: the goal holds only when
// every row met in every run.
int run_tours(const QString& self, const QString& shop, int runs, const QString& work)
{
    QList<RunRows> all;
    for (int run = 1; run <= runs; ++run) {
        std::printf("\n==== run %d of %d (load average %s)\n", run, runs, qPrintable(bench::load_average()));
        std::fflush(stdout);
        const QString rows_file = QDir(work).filePath(QStringLiteral("rows-%1.tsv").arg(run));
        QFile::remove(rows_file);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BENCH_ROWS_FILE"), rows_file);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(self, {QStringLiteral("--one-run"), shop});
        child.waitForFinished(-1);
        RunRows rows = read_rows(rows_file);
        rows.load = bench::load_average();
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            std::printf("run %d ended early (exit %d): the rows it did not reach are missed\n", run, child.exitCode());
        all << rows;
    }
    // Every row any run reached; one a run did not reach misses in that run.
    QStringList names;
    for (const RunRows& r : all)
        for (const QString& n : r.order)
            if (!names.contains(n))
                names << n;
    std::printf("\n==== %d runs\n", runs);
    int missed_rows = 0;
    for (const QString& n : names) {
        QStringList figures;
        bool every = true;
        for (const RunRows& r : all) {
            const auto it = r.rows.constFind(n);
            if (it == r.rows.cend()) {
                figures << QStringLiteral("-");
                every = false;
                continue;
            }
            figures << (it->first < 0 ? QStringLiteral("did not happen") : QString::number(it->first, 'f', 1));
            every = every && it->second;
        }
        if (every)
            continue;
        ++missed_rows;
        std::printf("  missed: %-56s %s\n", qPrintable(n), qPrintable(figures.join(QStringLiteral(" / "))));
    }
    for (int i = 0; i < all.size(); ++i)
        std::printf("run %d: %d of %d rows met (load average at its end %s)\n", i + 1, all[i].met, int(names.size()),
                    qPrintable(all[i].load));
    std::printf("%s\n", missed_rows == 0 ? "every row met in every run"
                                         : qPrintable(QStringLiteral("%1 rows missed in at least one run").arg(missed_rows)));
    return missed_rows == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    use_chinese_locale();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", root.filePath(QStringLiteral("runtime")).toUtf8());
    QDir().mkpath(root.filePath(QStringLiteral("runtime")));
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("VNK_NO_CRASH_BOX", "1");
    bench::PaintedApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);

    if (args.size() >= 2 && args[0] == QStringLiteral("--make-store")) {
        const QString dir = QDir(args[1]).absolutePath();
        qputenv("VNK_HOME", dir.toUtf8());
        lay_out_shop(dir);
        std::printf("laid out %s\n", qPrintable(dir));
        return 0;
    }
    if (args.size() >= 2 && args[0] == QStringLiteral("--settle-store")) {
        // Opened once by this build, as a start does, then left.
        const QString dir = QDir(args[1]).absolutePath();
        qputenv("VNK_HOME", dir.toUtf8());
        accept_agreement(dir);
        add_pictures_and_ledger(dir);
        reset_runtime_paths_for_tests();
        set_resource_base_dir_for_tests(QStringLiteral(VNK_BENCH_RUNTIME_DIR));
        if (!ensure_ready(nullptr) || (install_backup_service(), !ensure_schema_compatible(nullptr))
            || !ensure_database_readable(nullptr))
            return 1;
        get_shared_manager();
        return 0;
    }
    if (args.value(0) != QStringLiteral("--one-run")) {
        // The runs: the shop is laid out once (or given), each run works on a copy of its own.
        int runs = 3;
        if (const qsizetype at = args.indexOf(QStringLiteral("--runs")); at >= 0) {
            runs = std::max(1, args.value(at + 1).toInt());
            args.remove(at, std::min<qsizetype>(2, args.size() - at));
        }
        // The runs start from a copy this build has opened once: a data folder opened by an
        // older build is brought up to date (its keys folded again, its log checkpointed) at its
        // first start, once in its life, which is no figure of the usual start.
        const QString shop = root.filePath(QStringLiteral("shop"));
        QElapsedTimer making;
        making.start();
        QProcess make;
        make.setProcessChannelMode(QProcess::ForwardedChannels);
        if (args.isEmpty()) {
            make.start(app.applicationFilePath(), {QStringLiteral("--make-store"), shop});
        } else {
            make.start(QStringLiteral("cp"), {QStringLiteral("-a"), QDir(args[0]).absolutePath(), shop});
        }
        make.waitForFinished(-1);
        if (make.exitCode() != 0)
            return 1;
        QProcess settle;
        settle.setProcessChannelMode(QProcess::ForwardedChannels);
        settle.start(app.applicationFilePath(), {QStringLiteral("--settle-store"), shop});
        settle.waitForFinished(-1);
        if (settle.exitCode() != 0) {
            std::printf("the data folder did not open\n");
            return 1;
        }
        std::printf("shop ready in %.0f s\n", making.elapsed() / 1000.0);
        return run_tours(app.applicationFilePath(), shop, runs, root.path());
    }
    args.removeFirst();

    const QString data = root.filePath(QStringLiteral("VNKData"));
    QElapsedTimer making;
    making.start();
    {
        // The folder is copied: the bench saves, counts and adjusts in it.
        QProcess cp;
        cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), QDir(args.value(0)).absolutePath(), data});
        cp.waitForFinished(-1);
        if (cp.exitCode() != 0) {
            std::printf("could not copy %s\n", qPrintable(args.value(0)));
            return 1;
        }
        // The copy's pages go to the disk now: the store's first commit would otherwise wait for
        // the whole file the bench just wrote, which a shop's own data folder never asks of it.
        QProcess sync;
        sync.start(QStringLiteral("sync"), {QDir(data).filePath(QStringLiteral("data/vnk.db"))});
        sync.waitForFinished(-1);
        qputenv("VNK_HOME", data.toUtf8());
        accept_agreement(data);
        add_pictures_and_ledger(data);
    }
    reset_runtime_paths_for_tests();
    set_resource_base_dir_for_tests(QStringLiteral(VNK_BENCH_RUNTIME_DIR));
    std::printf("shop ready in %.0f s (load average %s)\n", making.elapsed() / 1000.0, qPrintable(bench::load_average()));

    WindowPrompt prompt;
    set_prompt(&prompt);
    wheel_guard::install(&app);
    install_translations(&app);
    install_contact_parser();
    if (!ensure_ready(nullptr) || (install_backup_service(), !ensure_schema_compatible(nullptr))
        || !ensure_database_readable(nullptr)) {
        std::printf("the data folder did not open\n");
        return 1;
    }
    app.setProperty("baseFontPt", 9);
    font_manager::init_fonts();
    font_manager::apply(&app, QStringLiteral("light"), 9);

    ManifestServer server(manifest_with_large_notes());
    update::set_endpoint(QStringLiteral("http://127.0.0.1:%1/update.json").arg(server.start_serving()));

    std::printf("\nthe longest the window could not answer, by the wall clock (load average %s)\n",
                qPrintable(bench::load_average()));
    bench::WindowClock start_meter(1);
    std::unique_ptr<MainWindow> window;
    double start_ms = 0;
    start_meter.measure(QStringLiteral("start"), [&] {
        window = std::make_unique<MainWindow>();
        const QStringList size = qEnvironmentVariable("BENCH_WINDOW_SIZE", QStringLiteral("1920x1080")).split(QLatin1Char('x'));
        window->resize(size.value(0).toInt(), size.value(1).toInt());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            std::printf("the window was not exposed\n");
    });
    start_ms = start_meter.worst_ms();
    MainWindow& w = *window;
    FrozenWatch watch;
    Bench b(w, watch, prompt);
    b.settle(w.page(PageKey::DASHBOARD));
    b.record(QStringLiteral("start"), QStringLiteral("window built and shown"), start_ms, START_TARGET_MS);

    const QStringList steps = qEnvironmentVariableIsSet("BENCH_WINDOW_STEPS")
                                  ? qEnvironmentVariable("BENCH_WINDOW_STEPS").split(QLatin1Char(','))
                                  : QStringList{"pages", "dialogs", "theme", "search", "export", "update"};
    const auto wanted = [&](const char* part) { return steps.contains(QString::fromLatin1(part)); };
    Tour tour(w, b, prompt, data, root.path());
    if (qEnvironmentVariableIsSet("BENCH_THEME")) {
        emit w.settings_page()->theme_requested(qEnvironmentVariable("BENCH_THEME"));
        b.settle(w.settings_page());
    }
    if (wanted("pages"))
        b.pages();
    if (wanted("follow"))
        b.follow(data);
    if (wanted("dialogs"))
        tour.dialogs();
    if (wanted("theme"))
        tour.theme();
    if (wanted("search"))
        tour.search();
    if (wanted("export"))
        tour.export_pictures();
    if (wanted("held"))
        tour.held();
    if (wanted("held-saves")) {
        // The lists are read first: the saves and deletes act on their rows.
        for (const QString& key : {PageKey::CUSTOMER, PageKey::SUPPLIER, PageKey::PRODUCT}) {
            w.goto_page(key);
            b.settle(w.page(key));
        }
        const HeldLock held(QDir(data).filePath(QStringLiteral("data/vnk.db")));
        tour.held_saves();
    }
    // Last: laying out the notes may freeze the window for minutes.
    if (wanted("update") || wanted("update-settings"))
        tour.update_from_settings();
    if (wanted("update") || wanted("update-badge"))
        tour.update_from_badge();

    b.summary();
    std::printf("memory: %.0f MiB resident, %.0f MiB at the most\n", bench::rss_mib(), bench::peak_rss_mib());
    window->close();
    window.reset();
    // The data folder goes with the temporary one as main returns: its lock goes first.
    data_location_detail::release_all_for_tests();
    return 0;
}
