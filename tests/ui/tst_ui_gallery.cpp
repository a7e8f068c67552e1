// Renders one window built from the shared parts in each theme and keeps the pictures under
// build/ui-gallery as the baseline later pages are compared with. Checks what a user would see
// as broken: style sheet errors, clipped texts, controls shorter than their text needs.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateEdit>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/kit/confirm.h"
#include "ui/kit/page_keys.h"
#include "ui/kit/widget_prompt.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"
#include "ui/widgets/fields/region_fields.h"
#include "ui/widgets/layout/flow_layout.h"
#include "ui/widgets/look/metric_card.h"
#include "ui/widgets/look/toast.h"

namespace {

// The build folder is a macro joined to the literal at compile time. Pictures are named by theme
// alone, so a new run writes over those of the last one.
QString gallery_dir() { return QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery"); }

// The property is set before the label is first shown, so a style sheet selector on `type` can
// match when the widget is polished and no repolish is needed.
QLabel* typed_label(const QString& text, const char* type)
{
    auto* l = new QLabel(text);
    l->setProperty("type", QString::fromLatin1(type));
    return l;
}

// A null `type` leaves the property unset, which gives the look of an untyped button. An empty
// `icon` adds none, and `colour` then has no effect.
QPushButton* typed_button(const QString& text, const char* type, const QString& icon = QString(),
                          const QString& colour = QString())
{
    auto* b = new QPushButton(text);
    if (type)
        b->setProperty("type", QString::fromLatin1(type));
    if (!icon.isEmpty())
        b->setIcon(make_icon(icon, 18, colour));
    return b;
}

// A page-like window made of the shared parts.
std::unique_ptr<QWidget> build_window()
{
    // Colours are read once here and end up fixed in the icons and the window's own style sheet.
    // The wanted theme must therefore be applied before this function is called.
    const ThemeColors& c = get_theme_colors(current_theme_name());
    auto window = std::make_unique<QWidget>();
    window->setObjectName("gallery");
    window->setAttribute(Qt::WA_StyledBackground, true);
    // The selector names the window's object name. A bare `background-color` would be inherited as
    // a rule by the child widgets and paint over their theme look.
    window->setStyleSheet(QStringLiteral("QWidget#gallery { background-color: %1; }").arg(c.value("background")));
    auto* root = new QVBoxLayout(window.get());
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Navigation as the main window builds it.
    auto* nav = new QTabWidget;
    nav->setObjectName("NavRoot");
    // An entry is either a group or a single page, and each kind has its own title and icon
    // tables. Looking a group key up in the page tables would give an empty title.
    for (const QString& entry : NAV_LAYOUT) {
        const bool group = is_nav_group(entry);
        const QString title = group ? NAV_GROUPS.value(entry).title : PAGE_TITLES.value(entry);
        const QString icon = group ? GROUP_ICONS.value(entry) : PAGE_ICONS.value(entry);
        QWidget* page = new QWidget;
        // Only the archive entry gets an inner tab bar, with one tab for each page key of its
        // group. Any other entry, group or not, shows an empty page.
        if (entry == QLatin1String("archive")) {
            auto* inner = new QTabWidget;
            inner->setObjectName("NavInner");
            for (const QString& key : NAV_GROUPS.value(entry).pages)
                inner->addTab(new QWidget, make_icon(PAGE_ICONS.value(key), 18, c.value("on_surface_secondary")),
                              PAGE_TITLES.value(key));
            page = inner;
        }
        nav->addTab(page, make_icon(icon, 18, c.value("on_surface_secondary")), title);
    }
    // Tabs count from zero, so this selects the fourth entry of `NAV_LAYOUT`. Reordering that list
    // changes which tab the pictures show as selected.
    nav->setCurrentIndex(3);
    nav->setFixedHeight(104);
    root->addWidget(nav);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(12);
    // The stretch gives the body all height left under the fixed navigation strip.
    root->addWidget(body, 1);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addWidget(typed_label("客户管理", "title"));
    // Without the alignment flag the label would fill the row's height and centre its text, so the
    // small text would float beside the taller title.
    heading->addWidget(typed_label("共 1,286 位客户，本月新增 12 位", "muted"), 0, Qt::AlignBottom);
    heading->addStretch(1);
    column->addLayout(heading);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    cards->addWidget(new MetricCard("销售收入", "¥128,560.00", c.value("metric_blue"), "", "cash"));
    cards->addWidget(new MetricCard("应收未收", "¥23,400.50", c.value("metric_orange"), "", "wallet"));
    cards->addWidget(new MetricCard("欠款客户", "8 家", c.value("metric_green"), "", "users"));
    cards->addWidget(new MetricCard("最久欠款", "47 天", c.value("metric_violet"), "¥", ""));
    column->addLayout(cards);

    // Buttons of every kind, in a wrapping row.
    // Not keep_height_for_width(): under a vertical Minimum policy the row's minimum height is
    // that of all buttons stacked (Qt sizes the hint at the widest item's width), which would
    // make this window far taller than a page.
    auto* buttons = new QWidget;
    auto* flow = new FlowLayout(buttons, 0, 8, 8);
    flow->addWidget(typed_button("新建合同", "primary", "file-plus", "#FFFFFF"));
    flow->addWidget(typed_button("刷新", "secondary", "refresh"));
    flow->addWidget(typed_button("导入客户", "info", "upload"));
    flow->addWidget(typed_button("保存", "success", "device-floppy", "#FFFFFF"));
    flow->addWidget(typed_button("调整库存", "warning"));
    flow->addWidget(typed_button("删除单据", "danger", "trash", "#FFFFFF"));
    flow->addWidget(typed_button("清空", "danger-ghost", "eraser", c.value("danger")));
    flow->addWidget(typed_button("", "icon", "pencil"));
    flow->addWidget(typed_button("复制文件", "ghost", "copy"));
    // The null type makes this a plain button with only the flat flag. The default button added
    // last is the same without the flag, so the two can be compared in the picture.
    auto* flat = typed_button("查看明细", nullptr);
    flat->setFlat(true);
    flow->addWidget(flat);
    auto* disabled = typed_button("生成 PDF", "primary");
    disabled->setEnabled(false);
    flow->addWidget(disabled);
    flow->addWidget(typed_button("默认按钮", nullptr));
    column->addWidget(buttons);

    auto* lower = new QHBoxLayout;
    lower->setSpacing(16);
    column->addLayout(lower, 1);

    // A form card with every input kind and the region pair under the address.
    auto* form_box = new QGroupBox("客户信息");
    form_box->setProperty("card", "true");
    auto* form = new QFormLayout(form_box);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(10);
    auto* name = new QLineEdit("宁波海曙五金 <总店>");
    form->addRow("客户名称：", name);
    auto* phone = new QLineEdit;
    phone->setPlaceholderText("手机或座机");
    form->addRow("联系电话：", phone);
    auto* address = new QLineEdit("宁波市海曙区中山西路 8 号");
    form->addRow("地址：", address);
    auto* region = new RegionFields;
    region->set_compact();
    // The height comes from the address field's own hint, so the region pair lines up with the
    // line edits when a theme changes padding or font.
    region->set_field_height(address->sizeHint().height());
    region->bind_address(address);
    // The address had its text before it was bound, so no edit follows that could fill the region.
    // This call fills it from the text already there.
    region->apply_from_address();
    form->addRow("省份城市：", region);
    auto* pay = new QComboBox;
    pay->addItems({"现金", "微信", "支付宝", "银行转账", "赊账"});
    form->addRow("付款方式：", pay);
    auto* amounts = new QHBoxLayout;
    amounts->setSpacing(8);
    auto* qty = new QSpinBox;
    qty->setRange(0, 9999);
    qty->setValue(12);
    auto* price = new QDoubleSpinBox;
    // The range has to come before the value, because `setValue` clamps. With the default maximum
    // of 99.99 the price 1234.5 would be shown as 99.99.
    price->setRange(0, 1e7);
    price->setValue(1234.5);
    auto* date = new QDateEdit(QDate(2026, 12, 17));
    date->setCalendarPopup(true);
    date->setDisplayFormat("yyyy-MM-dd");
    date->setMinimumWidth(120);
    amounts->addWidget(qty);
    amounts->addWidget(price);
    amounts->addWidget(date);
    form->addRow("数量 / 单价：", amounts);
    auto* code = new QLineEdit("KD20261217-003");
    code->setReadOnly(true);
    form->addRow("单号：", code);
    auto* checks = new QHBoxLayout;
    checks->setSpacing(16);
    auto* print = new QCheckBox("生成后打印");
    print->setChecked(true);
    checks->addWidget(print);
    checks->addWidget(new QCheckBox("加盖骑缝章"));
    // Radio buttons exclude each other among siblings. Both end up as children of `form_box`
    // through the layout, so A4 and A5 form one group, while the check boxes beside them stay
    // independent.
    auto* a4 = new QRadioButton("A4");
    a4->setChecked(true);
    checks->addWidget(a4);
    checks->addWidget(new QRadioButton("A5"));
    checks->addStretch(1);
    form->addRow("选项：", checks);
    // Spare width is shared 5 to 6 between the form and the right column.
    lower->addWidget(form_box, 5);
    auto* right = new QVBoxLayout;
    right->setSpacing(12);
    lower->addLayout(right, 6);

    // A table as list pages show it.
    auto* table = new QTableWidget(5, 5);
    table->setHorizontalHeaderLabels({"客户名称", "联系人", "电话", "地区", "欠款"});
    // The table size and both loop bounds are written as 5. A new row or column here needs all of
    // them changed, as well as the header labels.
    const QStringList rows[] = {
        {"宁波海曙五金", "王建国", "13800138000", "浙江省 宁波市", "¥3,200.00"},
        {"苏州工业园机电", "李娜", "0512-66881234", "江苏省 苏州市", "¥0.00"},
        {"北京朝阳建材", "张伟", "13911112222", "北京市 北京市", "¥12,450.50"},
        {"余姚市阀门厂", "陈红", "13566667777", "浙江省 余姚市", "¥780.00"},
        {"广州天河贸易", "刘洋", "020-88886666", "广东省 广州市", "¥6,969.00"},
    };
    for (int r = 0; r < 5; ++r)
        for (int col = 0; col < 5; ++col) {
            auto* item = new QTableWidgetItem(rows[r][col]);
            if (col == 4)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(r, col, item);
        }
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    // Widths are measured from the cell contents, so this must follow the filling loop. The last
    // column then stretches over what is left.
    table->resizeColumnsToContents();
    // Selects the third row, so the picture holds a selected row next to both alternating row
    // colours.
    table->selectRow(2);
    table->setMinimumHeight(240);
    right->addWidget(table, 1);

    // Status texts, frames and progress.
    auto* side = new QVBoxLayout;
    side->setSpacing(10);
    auto* states = new QHBoxLayout;
    states->setSpacing(14);
    states->addWidget(typed_label("已结清", "success"));
    states->addWidget(typed_label("待结算", "warning"));
    states->addWidget(typed_label("逾期 47 天", "danger"));
    states->addWidget(typed_label("3 张草稿", "info"));
    states->addStretch(1);
    states->addWidget(typed_label("合计：¥12,450.50", "amountTotal"));
    side->addLayout(states);
    side->addWidget(typed_label("提示：填了地址离开输入框时会自动带出省份和城市", "info-box"));
    auto* frames = new QHBoxLayout;
    frames->setSpacing(12);
    auto* drop = new QFrame;
    drop->setProperty("state", "drop");
    auto* drop_layout = new QHBoxLayout(drop);
    auto* drop_icon = new QLabel;
    drop_icon->setPixmap(make_pixmap("file-upload", 32, c.value("on_surface_tertiary")));
    drop_layout->addWidget(drop_icon);
    drop_layout->addWidget(new QLabel("把 Word / Excel 文件拖到这里"));
    frames->addWidget(drop, 1);
    auto* stats = new QFrame;
    stats->setProperty("type", "stats");
    auto* stats_layout = new QHBoxLayout(stats);
    stats_layout->addWidget(new QLabel("共 5 条"));
    stats_layout->addWidget(new QLabel("已选 1 条"));
    frames->addWidget(stats);
    side->addLayout(frames);
    auto* progress = new QProgressBar;
    progress->setValue(64);
    side->addWidget(progress);
    right->addLayout(side);

    window->resize(1180, 860);
    // The window is returned unshown and owned by the caller. The widgets placed in its layouts
    // are its children and go with it.
    return window;
}

// The width a combo box needs to show its current text whole.
int combo_need(QComboBox* combo)
{
    // The option is filled by hand because the combo box's own `initStyleOption` is protected. The
    // style then adds its frame and arrow to the measured text, so the result follows the theme in
    // use.
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = combo->isEditable();
    opt.frame = true;
    opt.currentText = combo->currentText();
    const QFontMetrics fm(combo->font());
    const QSize text(fm.horizontalAdvance(combo->currentText()), fm.height());
    return combo->style()->sizeFromContents(QStyle::CT_ComboBox, &opt, text, combo).width();
}

// Widgets whose text needs more room than they were given.
QStringList clipped(QWidget* root)
{
    QStringList out;
    // The search goes through all levels below `root`, but `root` itself is not measured.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // A widget is visible only when its ancestors are too, so pages behind other tabs are
        // skipped. It also means `root` must be shown first: for a hidden window the list is
        // always empty.
        if (!w->isVisible())
            continue;
        // The line edit inside a spin or combo box is sized by its owner.
        if (qobject_cast<QLineEdit*>(w) && (qobject_cast<QAbstractSpinBox*>(w->parentWidget())
                                            || qobject_cast<QComboBox*>(w->parentWidget())))
            continue;
        auto* label = qobject_cast<QLabel*>(w);
        auto* button = qobject_cast<QAbstractButton*>(w);
        auto* combo = qobject_cast<QComboBox*>(w);
        // What passes is a label with text, any button, a combo box, a free-standing line edit or
        // a spin box. Labels holding only a pixmap have no text to cut and are dropped here.
        if ((!label || label->text().isEmpty()) && !button && !combo && !qobject_cast<QLineEdit*>(w)
            && !qobject_cast<QAbstractSpinBox*>(w))
            continue;
        QSize need = w->minimumSizeHint();
        // A wrapping label can take any width, so its needed width is set to 0 and only the height
        // for its present width is compared.
        if (label && label->wordWrap())
            need = QSize(0, label->heightForWidth(label->width()));  // wraps to its width
        else if (label || button)
            need = need.expandedTo(w->sizeHint());
        // The combo box's own hint covers its longest item. Only the current text can be seen cut,
        // so the width is replaced and the height from the hint is kept.
        if (combo)
            need.setWidth(combo_need(combo));
        // One pixel of shortage is let through as rounding: with 100 needed, a width of 99 passes
        // and 98 is reported.
        if (w->width() + 1 < need.width() || w->height() + 1 < need.height()) {
            // A button of 60 by 30 that needs 72 by 30 is listed as its class name, its text and
            // `60x30 < 72x30`. Line edits and spin boxes are listed with an empty text.
            const QString text = label ? label->text() : button ? button->text() : combo ? combo->currentText()
                                                                                      : QString();
            out.append(QStringLiteral("%1 \"%2\": %3x%4 < %5x%6")
                           .arg(w->metaObject()->className(), text)
                           .arg(w->width()).arg(w->height()).arg(need.width()).arg(need.height()));
        }
    }
    return out;
}

}  // namespace

// Runs three picture tests once for each theme name: the window, the confirmation box and the icon
// sheet. The pictures are only saved, not compared with earlier ones; what can fail a test is a
// style sheet warning, a clipped text, a wrong answer from the box or a picture that cannot be
// made or saved.
class TestUiGallery : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests. The folder must exist by then, because `QImage::save` does not
    // create folders and would return false in each test.
    void initTestCase()
    {
        vnk_test::use_built_resources();
        font_manager::init_fonts();
        QVERIFY(QDir().mkpath(gallery_dir()));
    }

    // Makes one row per theme, named after it, so a failure names the theme. The other two tests
    // call this for their own rows, so a new theme is covered by all three.
    void render_each_theme_data()
    {
        QTest::addColumn<QString>("theme");
        for (const QString& t : theme_names())
            QTest::newRow(qPrintable(t)) << t;
    }
    void render_each_theme()
    {
        QFETCH(QString, theme);
        // Created before the theme is applied, so that warnings from setting the style sheet are
        // caught as well as those from building and showing the window.
        vnk_test::WarningCatcher warnings;
        ThemeManager themes(qApp, 10);
        // The name that comes back must be the one asked for; otherwise the picture would be saved
        // under the name of a theme it does not show.
        QCOMPARE(themes.apply_theme(theme), theme);
        // Cleared after the theme change and before `build_window` asks for its icons, so that
        // none drawn for the previous row is reused.
        clear_icon_cache();

        QCursor::setPos(4000, 4000);  // no tab under the pointer: nothing drawn hovered
        auto window = build_window();
        window->show();
        // Sizes are settled and widgets count as visible only once the window is up. Both `render`
        // and `clipped` below depend on that.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        show_toast(window.get(), "已复制 报价单.pdf，到微信窗口右键粘贴即可发送");
        show_toast(window.get(), "客户资料已保存", "info");
        // Has to come after both toasts and before the rendering, or the picture could catch them
        // half way through an animation and differ from run to run.
        vnk_test::finish_animations(window.get());

        const QImage image = vnk_test::render(window.get());
        QVERIFY(image.save(gallery_dir() + '/' + theme + ".png"));
        // Other warnings are let through. Qt reports a bad sheet with texts such as "Could not
        // parse stylesheet", which either word matches whatever its case.
        for (const QString& m : warnings.messages())
            QVERIFY2(!m.contains("stylesheet", Qt::CaseInsensitive) && !m.contains("parse", Qt::CaseInsensitive),
                     qPrintable(m));
        // Checked after the picture is saved, so a failed run still leaves the image that shows
        // the clipped text.
        const QStringList cut = clipped(window.get());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join('\n')));
    }

    // A confirmation box as pages ask it, grabbed while it is up.
    void confirm_box_data() { render_each_theme_data(); }
    void confirm_box()
    {
        QFETCH(QString, theme);
        ThemeManager themes(qApp, 10);
        themes.apply_theme(theme);
        install_widget_prompt();
        QImage picture;
        QStringList cut;
        // `confirm` blocks until the box is answered, so the grab is queued beforehand and runs in
        // the box's own event loop. The captured references stay valid because this function is
        // still waiting in `confirm` at that point.
        QTimer::singleShot(0, [&picture, &cut] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box)
                return;
            // Picture and measurements must be taken before Escape, since closing hides the box
            // and `clipped` skips hidden widgets.
            picture = vnk_test::render(box);
            cut = clipped(box);
            QTest::keyClick(box, Qt::Key_Escape);
        });
        // The angle brackets in the customer name have to appear as typed. Text read as HTML would
        // lose them, which would show in the saved picture.
        const bool answer = confirm(nullptr, "删除客户", "确定删除客户「宁波海曙五金 <总店>」吗？",
                                    {.informative = "删除后不能恢复，已开的单据保留。", .ok_text = "删除"});
        // Reset before the checks: a failing `QVERIFY` returns at once and would leave the prompt
        // installed for the tests that follow.
        set_prompt(nullptr);
        // The box was closed with Escape, which must count as a refusal and never as consent to
        // delete.
        QVERIFY(!answer);
        // Still null if the timer found no modal box to grab.
        QVERIFY(!picture.isNull());
        QVERIFY(picture.save(gallery_dir() + '/' + theme + "-confirm.png"));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join('\n')));
    }

    // Every icon file in the theme's colour, for a look at the set as a whole.
    void icon_sheet_data() { render_each_theme_data(); }
    void icon_sheet()
    {
        QFETCH(QString, theme);
        // Colours are taken straight from the named theme, so this test does not need to apply it.
        const ThemeColors& c = get_theme_colors(theme);
        const QStringList names = QDir(icon_dir()).entryList({"*.svg"}, QDir::Files, QDir::Name);
        const int cols = 8, cell = 120;
        // The row count is rounded up: 20 icons give (20 + 7) / 8 = 3 rows, a sheet of 960 by 216.
        // With no icons the height is 0, the image is null and the save at the end fails the test.
        QImage sheet(cols * cell, ((names.size() + cols - 1) / cols) * 72, QImage::Format_ARGB32);
        sheet.fill(QColor(c.value("surface")));
        QPainter p(&sheet);
        p.setPen(QColor(c.value("on_surface_secondary")));
        QFont small = QApplication::font();
        small.setPointSize(8);
        p.setFont(small);
        for (int i = 0; i < names.size(); ++i) {
            // Cuts off the four characters of ".svg", leaving the name that `make_pixmap` takes
            // and that is printed below the icon.
            const QString name = names[i].chopped(4);
            // Fills row by row: icon 10 lands in column 2 of row 1, at (240, 72).
            const QPoint at((i % cols) * cell, (i / cols) * 72);
            // The 24 pixel icon is centred in its 120 pixel cell, starting 60 - 12 = 48 from the
            // left. It covers heights 10 to 34, and the name below takes 42 to 62 of the 72 pixel
            // row.
            p.drawPixmap(at + QPoint(cell / 2 - 12, 10), make_pixmap(name, 24, c.value("on_surface"), 1.0));
            p.drawText(QRect(at + QPoint(0, 42), QSize(cell, 20)), Qt::AlignCenter, name);
        }
        // The painter has to let go of the image before it is saved.
        p.end();
        QVERIFY(sheet.save(gallery_dir() + '/' + theme + "-icons.png"));
    }
};

VNK_WIDGET_TEST_MAIN(TestUiGallery)
#include "tst_ui_gallery.moc"
