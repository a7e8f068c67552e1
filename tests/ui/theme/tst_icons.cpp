/*
 * Checks the icon loader from file to button: names are normalised to file names, the SVG text is
 * recoloured and drawn at twice the logical size, and the results are cached until clear_cache().
 * The tests work on a private copy of the icon folder, which they extend and delete from, and they
 * judge a drawing by the colours of its opaque pixels. The saved theme and the icon cache are
 * shared by the whole process, so init() clears both. A file's text is remembered after the first
 * read, which is why tests that write files use names of their own.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QSet>
#include <QtTest>

#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/kit/page_keys.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/toast.h"

namespace {

// %1 takes the stroke colour, either currentColor or a fixed one. At 36 pixels the 2-unit strokes
// are 3 pixels wide, from 16.5 to 19.5, so pixels 17 and 18 are fully covered and give drawn_in()
// an opaque colour to find.
const char SVG[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
                   "stroke=\"%1\" stroke-width=\"2\"><path d=\"M2 12h20M12 2v20\"/></svg>";

// Partly transparent pixels are left out, because smoothed edges do not reliably keep the exact
// colour. The unpremultiplied format makes the remaining values comparable with QColor::rgba().
QSet<QRgb> opaque_colours(const QPixmap& pixmap)
{
    QSet<QRgb> out;
    const QImage img = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) == 255)
                out.insert(img.pixel(x, y) | 0xff000000u);
    return out;
}

// True when the exact colour occurs among the opaque pixels; other colours may occur beside it.
bool drawn_in(const QIcon& icon, const QString& colour)
{
    // The drawing at its own resolution (twice the logical size).
    return opaque_colours(icon.pixmap(QSize(18, 18), 2.0)).contains(QColor(colour).rgba());
}

// Every icon name the pages ask for.
const QStringList USED_ICONS{
    "adjustments", "alert-circle", "alert-triangle", "arrow-back-up", "arrows-exchange", "background",
    "calendar", "cash", "cash-banknote", "chart-bar", "chart-line", "chart-pie", "circle-check",
    "clipboard-list", "clock", "copy", "device-floppy", "download", "eraser", "file-check",
    "file-invoice", "file-plus", "file-spreadsheet", "file-text", "file-type-pdf", "file-upload",
    "files", "folder", "folder-open", "id", "info-circle", "key", "keyboard", "layout-dashboard",
    "package", "pencil", "photo", "plus", "printer", "receipt", "refresh", "shopping-cart", "square",
    "square-check", "star", "template", "trash", "truck", "upload", "user-plus", "users", "wallet",
    // the house look of Qt's own boxes and file dialog
    "help-circle", "circle-x", "arrow-left", "arrow-right", "arrow-up", "folder-plus", "list",
    "list-details", "file", "device-desktop", "home"};

}  // namespace

class TestIcons : public QObject {
    Q_OBJECT

    QString root_;
    // The folder write() puts its files in, below root_ at the path the loader expects.
    // initTestCase() checks that icon_dir() gives the same one.
    QString dir_;

    // Replaces a file of the same name. The bytes are on disk when this returns, because the QFile
    // closes as it goes out of scope.
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir_ + '/' + name + ".svg");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private slots:
    void initTestCase()
    {
        // A private copy of the icon folder, so files can be added and removed.
        root_ = vnk_test::make_temp_dir("icons");
        dir_ = root_ + "/resources/icons/tabler";
        QVERIFY(QDir().mkpath(dir_));
        // The built icons are copied in so that ordinary names such as "plus" still resolve after
        // the resource root has moved.
        const QDir built(vnk_test::bin_dir() + "/resources/icons/tabler");
        for (const QString& f : built.entryList({"*.svg"}, QDir::Files))
            QVERIFY(QFile::copy(built.filePath(f), dir_ + '/' + f));
        vnk_test::set_resource_root(root_);
        QCOMPARE(icon_dir(), dir_);
    }
    void init()
    {
        vnk_test::clear_saved_theme();
        // Needed besides clearing the theme: an icon cached in an earlier test would keep the
        // colour of the theme it was drawn under.
        clear_cache();
    }

    void every_icon_the_pages_use_is_drawn()
    {
        // The names from the page, group and toast tables are added, so a new entry there is
        // checked without a change to USED_ICONS.
        QStringList names = USED_ICONS;
        names += PAGE_ICONS.values();
        names += GROUP_ICONS.values();
        names += Toast::KIND_ICON.values();
        for (const QString& name : names) {
            const QIcon icon = make_icon(name, 18, "#123456");
            QVERIFY2(!icon.isNull(), qPrintable(name));
            QVERIFY2(drawn_in(icon, "#123456"), qPrintable(name + " is not drawn in the colour asked for"));
        }
    }

    void icon_files_share_one_recolourable_form()
    {
        // Reads the built folder and not the private copy, where other tests put files with fixed
        // colours or broken contents.
        const QDir built(vnk_test::bin_dir() + "/resources/icons/tabler");
        const QStringList files = built.entryList({"*.svg"}, QDir::Files);
        QVERIFY(files.size() >= USED_ICONS.size());
        for (const QString& f : files) {
            QFile file(built.filePath(f));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            // The loader puts the wanted colour in place of currentColor, so a file without it
            // could not be recoloured.
            QVERIFY2(text.contains("stroke=\"currentColor\""), qPrintable(f));
            QVERIFY2(text.contains("stroke-width=\"2\""), qPrintable(f));
            QVERIFY2(text.contains("viewBox=\"0 0 24 24\""), qPrintable(f));
            // This rejects a # anywhere in the file, so a reference such as url(#id) would fail as
            // well.
            QVERIFY2(!text.contains('#'), qPrintable(f + " carries a fixed colour"));
        }
    }

    void normalize_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("as is") << "file-text" << "file-text";
        QTest::newRow("capitals and underscore") << "FILE_TEXT" << "file-text";
        QTest::newRow("inner space, outer blanks") << "  File Text\t" << "file-text";
        // Each blank or underscore inside the name becomes a hyphen of its own; runs are not
        // merged.
        QTest::newRow("runs") << "a  b__c" << "a--b--c";
    }
    void normalize_names()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(normalize_icon_name(name), file);
    }

    void cache_is_keyed_by_the_arguments_as_given()
    {
        // Copies of a QIcon share their cacheKey() and a newly built one gets another, so equal
        // keys mean the icon came from the cache.
        const QIcon a = make_icon("plus");
        QCOMPARE(make_icon("plus").cacheKey(), a.cacheKey());
        // Both spellings lead to the same file, but the cache compares the name before it is
        // normalised, so this is a second icon.
        QVERIFY(make_icon("PLUS").cacheKey() != a.cacheKey());
        QVERIFY(make_icon("plus", 18, "").cacheKey() != a.cacheKey());
        QVERIFY(make_icon("plus", 16).cacheKey() != a.cacheKey());
        // An empty colour draws like no colour.
        QCOMPARE(make_icon("plus", 18, "").pixmap(18, 18).toImage(), a.pixmap(18, 18).toImage());
        clear_cache();
        QVERIFY(make_icon("plus").cacheKey() != a.cacheKey());
    }

    void a_file_is_read_once_per_process()
    {
        write("once-only", QString::fromLatin1(SVG).arg("currentColor").toUtf8());
        QVERIFY(!make_icon("once-only").isNull());
        // With the file gone, an icon for a new cache key can succeed only from remembered text.
        // The other spelling and the size 24 below make sure the key is new.
        QVERIFY(QFile::remove(dir_ + "/once-only.svg"));
        // Another spelling is a new icon, drawn from the text read before.
        QVERIFY(!make_icon("ONCE_ONLY", 24).isNull());

        // A failed read is remembered too: the file written next is valid, yet the name stays
        // empty for icons and pixmaps alike.
        QVERIFY(make_icon("late-comer").isNull());
        write("late-comer", QString::fromLatin1(SVG).arg("currentColor").toUtf8());
        QVERIFY(make_icon("late-comer").isNull());
        QVERIFY(make_pixmap("late-comer").isNull());
    }

    void theme_coloured_icons_keep_their_colour_until_the_cache_is_cleared()
    {
        vnk_test::save_theme("light");
        QVERIFY(drawn_in(make_icon("plus"), "#5C6675"));
        vnk_test::save_theme("dark");
        // The default colour is looked up when the icon is drawn and is not part of the cache key,
        // so the light grey is still served although dark is saved. A theme switch therefore has
        // to call clear_cache() as well.
        QVERIFY(drawn_in(make_icon("plus"), "#5C6675"));
        clear_cache();
        QVERIFY(drawn_in(make_icon("plus"), "#9AA4B2"));
        // An explicit colour is its own key and ignores the theme.
        QVERIFY(drawn_in(make_icon("plus", 18, "#FF0000"), "#FF0000"));
    }

    // After a switch from light to dark: an icon drawn in a colour the light theme gave (its
    // secondary or main text, danger, primary) is drawn again in the dark theme's; a colour of
    // its own (white on a filled button) stays, and so does a button whose icon the program
    // did not draw.
    void buttons_follow_a_theme_switch_data()
    {
        QTest::addColumn<QString>("color");           // as asked in the light theme; "" = default
        QTest::addColumn<QString>("disabled_color");  // "" = plain make_icon
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("disabled_after");
        QTest::addColumn<bool>("redrawn");
        QTest::newRow("default colour") << "" << "" << "#9AA4B2" << "" << true;
        QTest::newRow("main text") << "#303A48" << "" << "#E8EAEE" << "" << true;
        // The colour asked for is matched against the light theme's without regard to letter case.
        QTest::newRow("danger, lower case") << "#c05b5b" << "" << "#D98484" << "" << true;
        QTest::newRow("primary") << "#4D73CC" << "" << "#7B95DC" << "" << true;
        QTest::newRow("white stays") << "#FFFFFF" << "" << "#FFFFFF" << "" << false;
        // Normal and disabled colours are mapped separately: white stays, while the secondary grey
        // of the disabled state changes, and that alone makes the button count as redrawn.
        QTest::newRow("white, disabled in secondary") << "#FFFFFF" << "#5C6675" << "#FFFFFF" << "#9AA4B2" << true;
        QTest::newRow("literal colour stays") << "#123456" << "" << "#123456" << "" << false;
    }
    void buttons_follow_a_theme_switch()
    {
        QFETCH(QString, color);
        QFETCH(QString, disabled_color);
        QFETCH(QString, after);
        QFETCH(QString, disabled_after);
        QFETCH(bool, redrawn);
        vnk_test::save_theme("light");
        clear_cache();
        QWidget root;
        auto* made = new QPushButton(&root);
        made->setIcon(disabled_color.isEmpty() ? make_icon("plus", 18, color)
                                               : make_icon_with_disabled("plus", 18, color, disabled_color));
        // This square is filled with the light theme's secondary colour on purpose: an icon must
        // be recognised as the program's own by its origin, not by the colour of its pixels.
        auto* own = new QPushButton(&root);
        QPixmap square(36, 36);
        square.fill(QColor("#5C6675"));
        own->setIcon(QIcon(square));
        const qint64 own_key = own->icon().cacheKey();

        // The new theme has to be saved and the cache emptied before follow_theme_icons(), which
        // is told the old theme so that it can recognise colours taken from it.
        vnk_test::save_theme("dark");
        clear_cache();
        // The result is the number of buttons redrawn. It is at most 1 here, because the foreign
        // icon must not be counted.
        QCOMPARE(follow_theme_icons(&root, "light"), redrawn ? 1 : 0);
        QVERIFY(drawn_in(made->icon(), after));
        if (!disabled_after.isEmpty())
            QVERIFY(opaque_colours(made->icon().pixmap(QSize(18, 18), 2.0, QIcon::Disabled))
                        .contains(QColor(disabled_after).rgba()));
        QCOMPARE(own->icon().cacheKey(), own_key);
        vnk_test::clear_saved_theme();
    }

    void a_literal_colour_is_kept()
    {
        // The stroke is a fixed colour instead of currentColor, so there is nothing to replace and
        // the red asked for below has no effect.
        write("fixed-colour", QString::fromLatin1(SVG).arg("#00AA00").toUtf8());
        const QIcon icon = make_icon("fixed-colour", 18, "#FF0000");
        QVERIFY(drawn_in(icon, "#00AA00"));
        QVERIFY(!drawn_in(icon, "#FF0000"));
    }

    void unusable_files_give_empty_icons_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not svg") << QByteArray("hello");
        QTest::newRow("broken xml") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><path");
        // The markup is well formed apart from two bytes that cannot occur in UTF-8, so decoding
        // is what has to reject it.
        QTest::newRow("not utf-8") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\">\xff\xfe</svg>");
    }
    void unusable_files_give_empty_icons()
    {
        QFETCH(QByteArray, bytes);
        // Gives each row its own file, for example "bad-not-svg", since a shared name would return
        // the text remembered from the first row. The blanks become hyphens because the loader
        // looks for the normalised name.
        const QString name = QStringLiteral("bad-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        write(name, bytes);
        QVERIFY(make_icon(name).isNull());
        QVERIFY(make_pixmap(name).isNull());
    }

    void sizes_are_drawn_at_twice_the_logical_size_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("pixels");
        // Size 0 still gives a drawing of one pixel instead of an empty icon.
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("16") << 16 << 32;
        QTest::newRow("18") << 18 << 36;
    }
    void sizes_are_drawn_at_twice_the_logical_size()
    {
        QFETCH(int, size);
        QFETCH(int, pixels);
        const QIcon icon = make_icon("plus", size, "#000000");
        // The icon holds a single pixmap, so its one available size is the pixel size: 18 gives 36
        // by 36.
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(pixels, pixels)});
    }

    void pixmaps_scale_by_the_device_ratio()
    {
        // The ratio multiplies the logical size: 18 at 2.0 becomes 36, and the icon behind it is
        // drawn at 72 pixels. Asking for 36 without a ratio must give the same picture.
        const QPixmap p = make_pixmap("plus", 18, QString(), 2.0);
        QCOMPARE(p.size() / p.devicePixelRatio(), QSizeF(36, 36).toSize());
        // The icon was cached under the scaled size.
        const QIcon cached = make_icon("plus", 36);
        QCOMPARE(cached.availableSizes(), QList<QSize>{QSize(72, 72)});
        QCOMPARE(make_pixmap("plus", 36).toImage(), p.toImage());
    }
};

VNK_WIDGET_TEST_MAIN(TestIcons)
#include "tst_icons.moc"
