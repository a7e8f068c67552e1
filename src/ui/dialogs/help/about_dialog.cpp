/*
 * Shows the program's identity, its description and a table of measured response times in a modal
 * box. STRESS_ROWS feeds both the table and body_text, and both pass the figures through
 * format_seconds and format_feel, so the window and the plain text agree. The constructor stacks
 * header, scrolling body, footer note and buttons; only the body scrolls, which keeps the other
 * three in view. The manual and notices buttons first close the box and then work through its
 * parent, so the parent given to the constructor decides where the next window opens.
 */
#include "ui/dialogs/help/about_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "base/guard.h"
#include "base/version.h"
#include "platform/runtime_paths.h"
#include "text/text_util.h"
#include "ui/dialogs/help/manual_dialog.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/layout/screen_room.h"

namespace about {

const QString INTRO_TEXT = QStringLiteral(
    "开单、合同与报价、应收账款（四种视图 + 账龄 + 对账单）、采购与付款、经营汇总（收入 / 采购 / 费用 / 净利四项与费用明细）、"
    "档案批量导入（旺店通 / 聚水潭 / 简洁模板三选一）、Word/Excel 转 PDF、PDF 转图片。业务数据全部在本机，不上传、没有云端账号。"
    "不限行业：把自家的货品或服务建成档案，报价、开单、对账、算账就走同一套流程。");
const QString STRESS_SETUP = QStringLiteral(
    "测试库：100 万张单据（其中 30 万笔未结清）/ 200 万条明细 / 3 万客户 / 10 万条费用（数据库 594 MB，单文件）。");
const QString STRESS_HARDWARE = QStringLiteral(
    "测试环境：Intel Core i7-14700KF（20 核 28 线程）· 64 GB 内存 · Windows 11 专业版 · NVMe 固态硬盘。");
const QString TABLE_NOTE = QStringLiteral(
    "同一台测试机、同一个数据库对比；您的数据量与硬件不同，实际数值会有差异。日常使用（几千到几万张单据）远低于上述规模，只会更快。");

// Several scene names quote sizes that STRESS_SETUP also states (1,000,000 documents, 300,000
// unsettled, 30,000 customers), so a new measurement has to change both. Rows can be added or
// removed freely as far as the table and body_text go: both take their length from this list.
const QList<QPair<QString, double>> STRESS_ROWS{
    {QStringLiteral("打开软件"), 2186},
    {QStringLiteral("保存一张单"), 84},
    {QStringLiteral("翻看历史单据（100 万张）"), 88},
    {QStringLiteral("打开应收账款（30 万笔未结清）"), 1160},
    {QStringLiteral("登记一笔收款"), 24},
    {QStringLiteral("打开经营汇总（100 万张单据）"), 108},
    {QStringLiteral("再翻回看过的排行"), 70},
    {QStringLiteral("搜索 3 万个客户"), 25},
    {QStringLiteral("拼音搜索（第一次用）"), 1550},
};

namespace {
// Fixed-point text of the binary value: the C library rounds an exact half to the even digit.
QString fixed(double value, int decimals) { return fixed_text(value, decimals); }
}  // namespace

// The branch is chosen on the unrounded value. 2186 ms gives 2.186 and prints as 2.2, 84 ms gives
// 0.084 and prints as 0.08, while 999 ms stays in the two-decimal branch and prints as 1.00.
QString format_seconds(double ms)
{
    const double seconds = ms / 1000.0;
    if (seconds >= 1.0)
        return fixed(seconds, 1) + QStringLiteral(" 秒");
    // Under this limit two decimals could print 0.00, as for 4 ms, so a phrase replaces the
    // number.
    if (seconds >= 0.01)
        return fixed(seconds, 2) + QStringLiteral(" 秒");
    return QStringLiteral("不到 0.01 秒");
}

// The limit itself is not instant: 1000 ms gives 1 second, so the number shown is never 0. Of the
// rows above, 1160 ms becomes 1 and 1550 and 2186 ms become 2; the other six are instant.
QString format_feel(double ms)
{
    const double seconds = ms / 1000.0;
    if (seconds * 1000.0 < FEEL_THRESHOLD_MS)
        return FEEL_INSTANT;
    // nearbyint follows the current rounding mode, by default halves to even: 2500 ms gives 2 and
    // 3500 ms gives 4.
    return QStringLiteral("约 ") + QString::number(static_cast<qint64>(std::nearbyint(seconds))) + QStringLiteral(" 秒");
}

// Ten fixed lines come first, then three for each row: 10 + 9 × 3 = 37. The order is not that of
// the window. The headings and column titles are typed again in _build_body and
// _build_stress_table, so a changed wording has to be changed in both places.
QString body_text()
{
    QStringList lines{INTRO_TEXT,
                      STRESS_SETUP,
                      STRESS_HARDWARE,
                      TABLE_NOTE,
                      QStringLiteral("能做什么"),
                      QStringLiteral("压力测试实测"),
                      QStringLiteral("场景"),
                      QStringLiteral("打开速度"),
                      QStringLiteral("体感"),
                      FEEL_INSTANT};
    for (const auto& [scene, ms] : STRESS_ROWS)
        lines << scene << format_seconds(ms) << format_feel(ms);
    return lines.join(QLatin1Char('\n'));
}

// Takes the first candidate that both exists and decodes; a damaged file is passed over like an
// absent one. The aspect ratio is kept, so the result can be smaller than the square on one side:
// a 256 x 128 image asked for at 88 comes back as 88 x 44.
QPixmap find_logo(int size)
{
    const QDir folder(QDir(get_resource_base_dir()).filePath(QStringLiteral("resources")));
    // The PNGs first: the ICO holds only a 16 px frame, which blurs when enlarged.
    for (const char* name : {"icon_256.png", "icon_128.png", "icon.png", "icon.ico"}) {
        const QString path = folder.filePath(QLatin1String(name));
        if (!QFileInfo(path).isFile())
            continue;
        const QPixmap pixmap(path);
        if (pixmap.isNull())
            continue;
        return pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return QPixmap();
}

}  // namespace about

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("关于 ") + QString::fromUtf8(APP_NAME));
    // 780 x 750 where the screen has room; on a laptop's screen (1280 x 720, or 1366 x 768 with a
    // task bar) the box keeps within it and its body scrolls.
    screen_room::open_within(this, {780, 750}, {620, 520});
    setModal(true);
    // Every part is made in the widget it is laid out in: under the program's style sheet a
    // part moved into its place is restyled, with everything inside it (the labels with a style
    // sheet of their own most of all).
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(12);
    layout->addWidget(_build_header());
    // The stretch factor gives spare height to the body alone; the parts around it keep their
    // natural height.
    layout->addWidget(_build_scrollable_body(), 1);
    layout->addWidget(_build_footer_note());
    layout->addLayout(_build_buttons());
}

QWidget* AboutDialog::_build_header()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* logo = new QLabel(header);
    logo->setObjectName(QStringLiteral("aboutLogo"));
    const QPixmap pixmap = about::find_logo(88);
    // Without a logo the label is hidden rather than left empty, and the layout then reserves no
    // room for it, so the name starts at the left edge.
    if (pixmap.isNull()) {
        logo->hide();
    } else {
        logo->setPixmap(pixmap);
        // The same 88 as requested from find_logo, so nothing is cropped; centring matters for a
        // logo that is not square.
        logo->setFixedSize(88, 88);
        logo->setAlignment(Qt::AlignCenter);
    }
    row->addWidget(logo);
    auto* column = new QWidget(header);
    auto* text = new QVBoxLayout(column);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(4);
    auto* name = new QLabel(QString::fromUtf8(APP_NAME), column);
    name->setStyleSheet(QStringLiteral("font-size:22px; font-weight:600;"));
    text->addWidget(name);
    auto* version = new QLabel(QString::fromUtf8(APP_NAME_EN) + QStringLiteral("\u3000\u00B7\u3000版本 ")
                               + QString::fromUtf8(VERSION), column);
    version->setProperty("type", QStringLiteral("muted"));
    text->addWidget(version);
    // Keeps the name and version at the top of the column when the logo beside them is taller.
    text->addStretch(1);
    row->addWidget(column, 1);
    return header;
}

QWidget* AboutDialog::_build_scrollable_body()
{
    // The body scrolls, so the fixed-height table never overlaps the text below it whatever the
    // window height, scaling or font size.
    auto* area = new QScrollArea(this);
    // Lets the body follow the width of the viewport, so its wrapping labels break anew when the
    // box is resized. With the horizontal bar switched off, a body wider than the viewport could
    // not be scrolled into view.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }QScrollArea > QWidget > QWidget { background: transparent; }"));
    // The body is made where the area shows it (under the area's style sheet), then handed over.
    area->setWidget(_build_body(area->viewport()));
    return area;
}

QWidget* AboutDialog::_build_body(QWidget* parent)
{
    auto* body = new QWidget(parent);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Each call also appends the label to the layout, so the order of the calls below is the order
    // on screen, with the table placed between them.
    auto label = [&](const QString& text, const QString& style, bool wrap, bool muted) {
        auto* l = new QLabel(text, body);
        l->setWordWrap(wrap);
        // Set while the label is being built: Qt does not re-evaluate style sheet selectors on a
        // dynamic property when the property changes later.
        if (muted)
            l->setProperty("type", QStringLiteral("muted"));
        if (!style.isEmpty())
            l->setStyleSheet(style);
        layout->addWidget(l);
    };
    const QString small = QStringLiteral("font-size:12px;");
    label(QStringLiteral("能做什么"), QStringLiteral("font-weight:600;"), false, false);
    label(about::INTRO_TEXT, QString(), true, false);
    label(QStringLiteral("压力测试实测"), QStringLiteral("font-weight:600; margin-top:6px;"), false, false);
    label(about::STRESS_SETUP, small, true, true);
    label(about::STRESS_HARDWARE, small, true, true);
    stress_table = _build_stress_table(body);
    layout->addWidget(stress_table);
    label(about::TABLE_NOTE, small, true, true);
    layout->addStretch(1);
    return body;
}

// Fills one row for each entry of STRESS_ROWS. Both scroll bars are off and the height is fixed at
// the end, so that height has to hold all the rows; scrolling is left to the area around the body.
QTableWidget* AboutDialog::_build_stress_table(QWidget* parent)
{
    auto* table = new QTableWidget(static_cast<int>(about::STRESS_ROWS.size()), 3, parent);
    table->setHorizontalHeaderLabels({QStringLiteral("场景"), QStringLiteral("打开速度"), QStringLiteral("体感")});
    table->verticalHeader()->setVisible(false);
    table->setShowGrid(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QHeaderView* header = table->horizontalHeader();
    // The scene column takes whatever width the two fixed columns leave. The per-column modes need
    // existing columns, which the constructor call above created.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    table->setColumnWidth(1, 120);
    table->setColumnWidth(2, 128);
    header->setHighlightSections(false);
    const QColor muted(theme_color(QStringLiteral("on_surface_tertiary")));
    const QColor success(theme_color(QStringLiteral("success")));
    QFont bold = QApplication::font();
    bold.setBold(true);
    for (int row = 0; row < about::STRESS_ROWS.size(); ++row) {
        const auto& [scene, ms] = about::STRESS_ROWS[row];
        auto* scene_item = new QTableWidgetItem(scene);
        auto* speed = new QTableWidgetItem(about::format_seconds(ms));
        speed->setFont(bold);
        speed->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        const QString feel_text = about::format_feel(ms);
        auto* feel = new QTableWidgetItem(feel_text);
        feel->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The colour follows the text, so format_feel has to return FEEL_INSTANT itself for fast
        // rows: 88 ms is drawn in the success colour, 1160 ms in the muted one.
        feel->setForeground(feel_text == about::FEEL_INSTANT ? success : muted);
        for (QTableWidgetItem* item : {scene_item, speed, feel})
            item->setFlags(Qt::ItemIsEnabled);
        table->setItem(row, 0, scene_item);
        table->setItem(row, 1, speed);
        table->setItem(row, 2, feel);
        // The 26 here returns in the fixed height below; changing one without the other cuts off
        // rows or leaves a gap.
        table->setRowHeight(row, 26);
    }
    // Styled first: the header's height under its own sheet is what the fixed height must hold,
    // or the last row is cut off.
    table->setStyleSheet(QStringLiteral("QTableWidget { border: none; }QHeaderView::section { border: none;  border-bottom: 1px solid ")
                         + theme_color(QStringLiteral("border")) + QStringLiteral("; padding: 2px 0; }"));
    // Widgets are otherwise polished only when first shown. Doing it now lets the header's size
    // hint include the padding and border just set; the nine rows then add 9 × 26 = 234 px, plus 4
    // to spare.
    table->ensurePolished();
    header->ensurePolished();
    table->setFixedHeight(header->sizeHint().height() + 26 * table->rowCount() + 4);
    return table;
}

QWidget* AboutDialog::_build_footer_note()
{
    auto* note = new QLabel(QStringLiteral("业务数据只存在您自己的电脑上，不上传、没有云端账号") + QStringLiteral("。")
                                + QStringLiteral("数据位置见「设置 → 数据与备份 → 打开数据文件夹」。"),
                            this);
    note->setWordWrap(true);
    note->setProperty("type", QStringLiteral("muted"));
    note->setStyleSheet(QStringLiteral("font-size:12px;"));
    return note;
}

// A layout cannot be the parent of a widget, so the buttons get the dialog as parent directly. The
// constructor adopts the returned layout through addLayout.
QLayout* AboutDialog::_build_buttons()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* manual = new QPushButton(make_icon(QStringLiteral("file-text"), 18), QStringLiteral("使用说明书"), this);
    manual->setToolTip(QStringLiteral("打开完整使用说明书"));
    connect(manual, &QPushButton::clicked, this, [this] { guarded("AboutDialog::_open_manual", [&] { _open_manual(); }); });
    row->addWidget(manual);
    auto* licenses = new QPushButton(make_icon(QStringLiteral("file-check"), 18), QStringLiteral("开源许可声明"), this);
    connect(licenses, &QPushButton::clicked, this,
            [this] { guarded("AboutDialog::_open_licenses", [&] { _open_licenses(); }); });
    row->addWidget(licenses);
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    // This button ends with Accepted, as the other two do, so the result code does not tell which
    // was used.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    return row;
}

// accept hides the box, but under exec() its event loop returns only after this handler does, so
// the caller waits until the manual is closed too. The manual is opened on the box's parent
// because the box itself is already hidden.
void AboutDialog::_open_manual()
{
    accept();
    ManualDialog(parentWidget()).exec();
}

// LicenseHost is not a QWidget, so the cast goes sideways through the parent's actual class. It
// gives null for a parent that is no host, and also when there is no parent.
void AboutDialog::_open_licenses()
{
    accept();
    // Only the direct parent is asked; without the main window the button only closes the box.
    if (auto* window = dynamic_cast<about::LicenseHost*>(parentWidget()))
        window->show_licenses();
}
