#pragma once
// The product list page: the shop's catalogue with the list framework's search (pinyin, initials
// and merchant code), a thumbnail column loaded off the GUI thread, the product form, deletion
// (with the pictures), workbook import by template scheme with background picture downloads,
// export in the simple layout with pictures or in an ERP layout, and the entry points of the
// stock ledger and the stock take.
//
// The main window creates the page once. The bill and contract pages reach its form through
// add_product() / edit_product(); they listen to product_updated to read the catalogue again.
//
// Every change goes to the store first; the page's list follows only once the store took it.
#include <QCache>
#include <QHash>
#include <QMap>
#include <QPixmap>
#include <QSet>
#include <QThreadPool>
#include <memory>
#include <optional>

#include "database/store/sqlite_manager.h"
#include "products/product_export.h"
#include "records/product.h"
#include "ui/kit/worker_read.h"
#include "ui/lists/base_crud_tab.h"

class QPushButton;
class ProductDialog;
class StoreFollower;
struct StoreChange;

class ProductTab : public BaseCrudTab {
    Q_OBJECT
public:
    // The catalogue's search (record_searches::PRODUCTS).
    static const RecordSearch<Product>& SEARCH;
    static CrudTabSettings settings();
    static constexpr int THUMB_PX = 34;

    explicit ProductTab(QWidget* parent = nullptr);
    ~ProductTab() override;

    // ---- for the main window and the other pages ----
    // Reads every product (catalogue order) and shows them under the current search. A failure
    // shows "加载商品数据时发生错误：…" in plain Chinese (the detail goes to the log), keeps what
    // was shown, says so over an empty table, and the next showing reads again. The page reads
    // nothing while it is built: its first showing reads, and so does the first call that needs
    // the catalogue (a product's form opened from another page, import, export).
    void load_products();
    // The page's products in catalogue order (the record objects it holds; read-only).
    QList<std::shared_ptr<Product>> get_products() const { return records_of<Product>(items); }
    // The empty form; the stored product is added to the list.
    void add_product() { add_item(); }
    // The form of the product with this id (compared as text; empty: nothing), or of this record.
    void edit_product(const QString& product_id);
    void edit_product(const Product& product);
    // The import: its dialog, the sheet, then the sheet read, merged into the catalogue and the
    // new and changed products stored on a worker thread behind a progress box (the window
    // keeps painting); the page shows the stored catalogue afterwards. The pictures of the
    // sheet's links download in the background; once all of them are done, a note says how
    // many failed and why.
    void import_products() { import_items(); }
    void export_products() { export_items(); }
    // "刷新图片": the failed pictures of the ticked products (of all products when none is
    // ticked) are tried again, with every other picture still missing among them.
    void refresh_pictures();
    // Placeholder pictures and the page's own colours follow the theme.
    void apply_theme(const QString& theme_name);
    // The first showing reads the catalogue first.
    void setVisible(bool visible) override;

signals:
    // After products were added, edited, deleted or imported.
    void product_updated();

protected:
    void showEvent(QShowEvent* event) override;
    void reload_items() override { load_products(); }
    void add_item() override;
    void edit_item() override;
    void delete_item() override;
    void import_items() override;
    void export_items() override;
    void configure_columns(CrudTableView* table) override;
    void extend_toolbar(QHBoxLayout* toolbar_layout) override;
    void extend_batch_operations(QHBoxLayout* batch_layout) override;
    std::pair<QPixmap, QString> thumb_for(const RowObject& obj) override;
    QString empty_hint_text() const override;
    void on_cell_hovered(const RowObject& obj, int column) override;
    void on_table_double_clicked(int row, int column) override;
    QHash<QString, std::optional<IconEntry>> extra_icon_entries() const override;

private:
    VNK_TESTABLE(ProductTab);
    // Buttons of the page's own.
    QPushButton* stock_take_button = nullptr;
    QPushButton* stock_moves_button = nullptr;
    QPushButton* refresh_pictures_button = nullptr;

    // Thumbnails waiting for their file to be read.
    int pending_thumbnails() const { return int(_thumb_loading.size()); }
    // The catalogue (or the products a change named) is being read on a worker (the page shows
    // it once it is in).
    bool reading() const { return _catalogue_read.running() || _changed_read.running(); }
    StoreFollower* store_follower() const { return _follower; }
    void wait_for_thumbnails();

    // What the user hears before an export with pictures starts: the pictures it leaves out.
    static QString _left_out_text(const product_export::PicturePlan& plan);
    // Stock dialogs (product_tab_stock.cpp).
    void open_stock_moves(const Product& product);
    void open_stock_take();

    bool _load(bool report);
    // What a read of the catalogue on a worker brings; `error` (for the user) when it failed.
    // The catalogue's rows are made on the worker: wrapping 100,000 records took the window's
    // thread 17 ms as the read landed.
    struct CatalogueRead {
        RowList products;
        QHash<qint64, SQLiteManager::ImageFailure> failures;
        QString error;
    };
    void _start_catalogue_read();
    void _catalogue_landed(CatalogueRead&& read);
    // A change of the catalogue elsewhere (a bill's or a purchase's stock, a stock take, another
    // program, a restore): the products it names read again on a worker and shown in place (new
    // ones at the end, deleted ones gone), or, when it names none or many, the whole catalogue;
    // the search, the ticks, the current row and the place in the list are kept. A read under
    // way may predate the change: the change is read after it.
    void _follow(const StoreChange& change);
    struct ChangedRead {
        QList<qint64> asked;
        QList<Product> products;
        QHash<qint64, SQLiteManager::ImageFailure> failures;
        bool read = false;
    };
    void _changed_landed(ChangedRead&& read);
    // The change that came while a read was under way.
    void _follow_after_read();
    WorkerRead<ChangedRead> _changed_read{this};
    std::unique_ptr<StoreChange> _follow_due;
    StoreFollower* _follower = nullptr;
    // A read that failed: said once (when `report`), over an empty list, read again next time.
    void _read_failed(const QString& reason, bool report);
    void _tell_read_failure(const QString& reason);
    WorkerRead<CatalogueRead> _catalogue_read{this};
    // The list shows these products as the store holds them now, in place of the records it
    // showed for them (by id; products it does not show are passed over).
    void _show_stored(const QList<Product>& stored);
    // More products counted than this: the catalogue is read again instead of each product.
    static constexpr int RECOUNT_READ_LIMIT = 2000;
    // The page shows `catalogue` (the store's, in catalogue order) with the failures of its
    // pictures.
    void _show_catalogue(RowList&& catalogue, QHash<qint64, SQLiteManager::ImageFailure>&& failures);
    // Reads the catalogue unless it was read already (waiting for a read in flight).
    void _read_if_unread();
    bool _read_once = false;
    // Why the last read failed, for the user; empty after a read that worked.
    QString _load_error;
    // The sheet read, merged and stored on workers, the result told.
    void _import_sheet(const QString& path, const QString& key, bool pictures, bool reorder);
    // The page follows an import: the written products (as stored) in place of the records it
    // showed for them, the new ones behind the rest, and the sheet's order when one was taken.
    void _show_import(QList<Product>&& written, const std::optional<QList<qint64>>& sheet_order);
    void _edit_record(const std::shared_ptr<Product>& record);
    // Runs the product form: it opens with the preset units at once, the stored ones read on a
    // worker meanwhile and offered when they land (another program holding the database never
    // holds the window before the form is up).
    void _run_form(ProductDialog& dialog);
    // The catalogue a form needs (its duplicate check) and the list: a read in flight, or one
    // started now when none succeeded yet, is waited for a moment, then behind a box the user
    // can cancel. False when cancelled or when it could not be read (the user is told why).
    bool _await_catalogue();
    // A product of the list (other than `self`) that `candidate` would duplicate: the same
    // non-empty merchant code, or the same name and code.
    const Product* _duplicate_of(const Product& candidate, const Product* self) const;
    // The page's record of `record`: itself, else (the catalogue was read again) the record of
    // its id; null when the page holds neither.
    std::shared_ptr<Product> _listed(const std::shared_ptr<Product>& record) const;
    // Once the store holds `stored`: the picture `picked` in the form (if any) copied into the
    // picture store and named in its row, then the picture `before` removed unless the row still
    // names it. A picture that cannot be stored leaves the product without it and says so.
    void _store_picked_picture(Product& stored, const QString& picked, const QString& before);
    void _thumb_loaded(const QString& name, const QImage& image);
    // A background download finished: the product's picture fields follow the store's. While a
    // worker reads the page's records (an export copying them), the change waits for it.
    void _on_picture_done(qint64 id, const QString& name, bool ok);
    // Runs `work` on a worker that reads the listed records themselves (an export copying a
    // catalogue of 100,000 products takes a tenth of a second), the window answering meanwhile;
    // the one change written into a listed record in place (a download's picture fields) waits.
    void _read_records_apart(const QString& title, const QString& label, const std::function<void()>& work);
    // The downloads an import or "刷新图片" started: once the last is done, a note tells how many
    // failed, counted by reason.
    void _watch_pictures(const QList<qint64>& ids);
    void _picture_batch_step(qint64 id, const QString& failure, bool retried);
    // What hovering a failed picture says.
    QString _failure_tooltip(const Product& product) const;
    QPixmap _placeholder(const QString& text) const;

    QCache<QString, QPixmap> _thumbs;
    QSet<QString> _thumb_loading;
    QSet<QString> _thumb_missing;
    QThreadPool _thumb_pool;
    QString _theme;
    QPixmap _failed_pixmap;
    // Failed downloads of the catalogue shown: id → reason.
    QHash<qint64, SQLiteManager::ImageFailure> _picture_failures;
    // Set while a worker reads the records; the downloads finished meanwhile, in order.
    bool _records_read_apart = false;
    struct PictureDone {
        qint64 id;
        QString name;
        bool ok;
    };
    QList<PictureDone> _pictures_held;
    struct PictureBatch {
        QSet<qint64> waiting;
        int total = 0;
        // reason → (failed, of them tried again at the next start)
        QMap<QString, std::pair<int, int>> failed;
    };
    PictureBatch _picture_batch;
};
