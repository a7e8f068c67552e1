// The product export in the simple layout with pictures over a large catalogue (100,000
// products, one in five with a picture of its own: 20,000 distinct thumbnails of 120 x 120):
// the look at the pictures before it starts, the export itself (one pass, rows and pictures),
// the file's size, the peak resident memory, and reading the file back as the product import
// reads it. Run on two cores: taskset -c 0,1 build/bench/bench_product_export [products] [pictures]
#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

#include "common/bench_util.h"
#include "products/image_utils.h"
#include "products/product_export.h"
#include "products/product_import.h"

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir data;
    qputenv("VNK_HOME", data.path().toUtf8());
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int pictures = argc > 2 ? std::atoi(argv[2]) : 20000;

    // Thumbnails as the picture store leaves them: a PNG of 120 x 120 beside each picture name.
    QElapsedTimer t;
    t.start();
    QStringList names;
    QRandomGenerator rng(7);
    QImage thumb(image_utils::THUMB_SIZE, image_utils::THUMB_SIZE, QImage::Format_RGB32);
    for (int i = 0; i < pictures; ++i) {
        {
            // Blocks of colour, so each picture compresses as a photo's thumbnail about does.
            QPainter paint(&thumb);
            for (int y = 0; y < thumb.height(); y += 8)
                for (int x = 0; x < thumb.width(); x += 8)
                    paint.fillRect(x, y, 8, 8, QColor(int(rng.bounded(256)), (x + i) % 256, (y * 3) % 256));
        }
        const QString name = QStringLiteral("p%1.jpg").arg(i, 6, 10, QLatin1Char('0'));
        const QString path = image_utils::get_product_thumb_path(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        thumb.save(path, "PNG");
        names << name;
    }
    QList<Product> products;
    products.reserve(n);
    const int every = pictures > 0 ? std::max(1, n / pictures) : 0;
    for (int i = 0; i < n; ++i) {
        Product p;
        p.name = QStringLiteral("不锈钢花洒 %1号").arg(i);
        p.model = QStringLiteral("SKU%1").arg(i, 7, 10, QLatin1Char('0'));
        p.unit = QStringLiteral("个");
        p.price = QStringLiteral("%1.50").arg(i % 900 + 1);
        p.stock = i % 50;
        if (every && i % every == 0 && i / every < pictures)
            p.image = names.at(i / every);
        products.append(p);
    }
    std::printf("%d products, %d pictures (set-up %.1f s)\n", n, pictures, bench::ms_since(t) / 1000);

    t.restart();
    const product_export::PicturePlan plan = product_export::plan_pictures(products);
    bench::print_row("looking at the pictures before the export", bench::ms_since(t), "ms");
    std::printf("    %d placed, %d missing, %d over the limit, %.1f MiB\n", plan.placed, plan.missing, plan.over_limit,
                plan.bytes / 1048576.0);

    const QString out = QDir(data.path()).filePath(QStringLiteral("export.xlsx"));
    t.restart();
    const product_export::ExportOutcome outcome = product_export::export_products(products, out, {}, QStringLiteral("vnk"), &plan);
    bench::print_row("export, simple layout with pictures (target 30 s)", bench::ms_since(t) / 1000, "s");
    std::printf("    %d pictures written, %d unreadable\n", outcome.pictures, outcome.unreadable);
    bench::print_row("file size", QFileInfo(out).size() / 1048576.0, "MiB");
    bench::print_row("peak resident memory", bench::peak_rss_mib(), "MiB");

    t.restart();
    try {
        const product_import::ReadOutcome again = product_import::read_products(out);
        bench::print_row("read back as the product import reads it", bench::ms_since(t) / 1000, "s");
        std::printf("    %lld products read back, %d with a picture in their row\n",
                    static_cast<long long>(again.products.size()), again.pictures);
        bench::print_row("peak resident memory", bench::peak_rss_mib(), "MiB");
        // The pictures brought back as an import into a catalogue without them takes them.
        QHash<int, std::shared_ptr<Product>> wanted;
        for (const product_import::SheetProduct& p : again.products)
            if (p.pictures > 0)
                wanted.insert(p.row, p.product);
        t.restart();
        const product_import::StoredPictures taken = product_import::take_sheet_pictures(out, wanted);
        bench::print_row("pictures brought back into the picture store", bench::ms_since(t) / 1000, "s");
        std::printf("    %lld stored, %d unreadable\n", static_cast<long long>(taken.names.size()), taken.unreadable);
    } catch (const std::exception& e) {
        std::printf("    not read back: %s\n", e.what());
    }
    bench::print_row("peak resident memory", bench::peak_rss_mib(), "MiB");
    return 0;
}
