/*
 * Builds a purchase contract or a quotation as a grid of rows, paints that grid onto a PDF canvas
 * and saves the bytes. render calls draw_document, which calls build_grid, and that fills an empty
 * Doc through add_contract_rows or add_quote_rows; both lay out the goods and their totals with
 * add_item_table. Rows stand in the order they are added, and the index Doc::add returns is what
 * later merges, frames, styles and keeps rows together, so a row must be added before anything
 * refers to it. Failures to read a line, start the painter or write the file leave here as
 * UserError.
 */
#include "pdf/drawing/contract_pdf.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QPainter>

#include "base/errors.h"
#include "base/money.h"
#include "base/version.h"
#include "pdf/drawing/pdf_branding.h"
#include "pdf/drawing/pdf_canvas.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"
#include "records/contract_texts.h"
#include "records/party.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lcContractPdf, "contract_pdf")

namespace contract_pdf {
namespace {

using pdf_grid::Doc;

// The order matches the texts item_row_data puts in each row, so a column added or moved here has
// to change there too, and in the column numbers add_item_table uses for the summary rows.
const QStringList ITEM_HEADERS{QStringLiteral("序号"), QStringLiteral("规格名称"), QStringLiteral("商家编码"),
                               QStringLiteral("单位"), QStringLiteral("数量"), QStringLiteral("批发价(元)"),
                               QStringLiteral("小计(元)"), QStringLiteral("备注")};
// Serves both as the printed label of the total and as the mark by which add_item_table picks out
// that row for bold type.
const QString TOTAL_LABEL = QStringLiteral("合计金额");
// The logo's box above the grid: lower edge 56 pt below the page top, at most 110 × 40 pt.
constexpr double LOGO_TOP_GAP = 56.0;
constexpr double LOGO_MAX_W = 110.0;
constexpr double LOGO_MAX_H = 40.0;

// Eight cells, the named columns filled.
QStringList cells(std::initializer_list<std::pair<int, QString>> filled = {})
{
    QStringList row(pdf_grid::COLUMNS);
    for (const auto& [col, text] : filled)
        row[col] = text;
    return row;
}

QString text_of(const QVariant& value) { return value_text(value); }

QString company_text(const Contract& c, const QString& key) { return text_of(company_field(c.company, key)); }

// A contract without a customer gives empty text, so the customer's labels are still printed with
// nothing after them.
QString customer_text(const Contract& c, const QString& key)
{
    if (!c.customer)
        return {};
    return c.customer->to_dict().value(key).toString();
}

// Price or quantity of a line as a number; missing or empty counts as 0.
double line_number(const QVariant& value, int line, const QString& what)
{
    if (!value.isValid() || value.isNull())
        return 0.0;
    // An empty string is settled as 0 here, so that it cannot end in the not-a-number error below.
    if (value.typeId() == QMetaType::QString && value.toString().isEmpty())
        return 0.0;
    // The invalid QVariant passed as fallback keeps unreadable text apart from a real 0; a numeric
    // fallback would price a mistyped line at that number without a word.
    const QVariant number = to_num(value, QVariant());
    if (!number.isValid())
        throw UserError(QStringLiteral("第 %1 行的%2不是数字：%3").arg(line).arg(what, value_text(value)));
    return number.toDouble();
}

struct Line {
    double price = 0;
    double quantity = 0;
    double total = 0;
};

// Every line is read before anything is returned, so one bad price or quantity throws and no
// partial list comes back. Lines are counted from 1 in the error text, as in the printed number
// column.
QList<Line> read_lines(const QList<ContractItem>& items)
{
    QList<Line> lines;
    for (int i = 0; i < items.size(); ++i) {
        Line line;
        line.price = line_number(items.at(i).price, i + 1, QStringLiteral("单价"));
        line.quantity = line_number(items.at(i).quantity, i + 1, QStringLiteral("数量"));
        // Rounded per line, because this is the figure printed in the row: price 2.5 and quantity
        // 1.333 make 3.3325, which becomes 3.33.
        line.total = round2(line.price * line.quantity);
        lines.append(line);
    }
    return lines;
}

// Adds the totals already rounded, so the sum agrees with the printed column: three lines of
// 3.3325 print as 3.33 each and give 9.99, where rounding only the raw sum would give 10.00. The
// last round2 removes the floating-point residue of the additions.
double subtotal_of(const QList<Line>& lines)
{
    double sum = 0;
    for (const Line& line : lines)
        sum += line.total;
    return round2(sum);
}

// Rows shared by both documents: the column headers, the item rows and the four summary rows,
// all ruled. Returns the index of the header row.
struct TableRows {
    int header = -1;
    // Equals header when the contract has no items, so a range starting here is still a real row.
    int last_item = -1;
    int last_summary = -1;
};

TableRows add_item_table(Doc& doc, const Contract& contract, double row_height, double header_height)
{
    TableRows out;
    out.header = doc.add(ITEM_HEADERS, header_height, QStringLiteral("center"));
    doc.boxed(out.header);
    doc.repeat_header(out.header);
    out.last_item = out.header;
    const QList<QStringList> items = item_row_data(contract.items);
    for (const QStringList& item : items) {
        out.last_item = doc.add(item, row_height, QStringLiteral("center"));
        doc.boxed(out.last_item);
    }
    // The subtotal is worked out from the same items as the rows above, so the two cannot
    // disagree.
    for (const SummaryRow& s : summary_rows(contract, items_subtotal(contract.items))) {
        const int r = doc.add(cells({{0, s.label}, {6, s.amount}}), row_height);
        // The label is merged over columns 0 to 5, which puts the amount in column 6 directly
        // under the line totals; column 7, the remark, stays empty.
        doc.span(r, 0, 5);
        const bool total = s.label == TOTAL_LABEL;
        doc.cell_styles.insert({r, 0}, total ? QStringLiteral("bold-right") : QStringLiteral("right"));
        doc.cell_styles.insert({r, 6}, total ? QStringLiteral("bold-center") : QStringLiteral("center"));
        doc.boxed(r);
        out.last_summary = r;
    }
    return out;
}

// A row of label/value pairs: label cells right-aligned, values merged over their ranges.
void add_quote_rows(Doc& doc, const Contract& contract)
{
    const QString company_name = company_text(contract, QStringLiteral("name"));
    const auto blank = [&] { doc.add(cells(), 22); };
    blank();
    doc.span(doc.add(cells({{0, QStringLiteral("产品报价单")}}), 40, QStringLiteral("title")), 0, 7);
    blank();
    // Two pairs share one row: label in column 0, value over 1 to 3, second label in 4, second
    // value over 5 to 7. The phone row passes an empty second pair and leaves the right half
    // blank.
    const auto seller_row = [&](const QString& label, const QString& value, const QString& label2,
                                const QString& value2) {
        const int r = doc.add(cells({{0, label}, {1, value}, {4, label2}, {5, value2}}), 22);
        doc.span(r, 1, 3);
        doc.span(r, 5, 7);
        doc.cell_styles.insert({r, 0}, QStringLiteral("right"));
        if (!label2.isEmpty())
            doc.cell_styles.insert({r, 4}, QStringLiteral("right"));
    };
    seller_row(QStringLiteral("报价单位:"), company_name, QStringLiteral("报价单编号:"), contract_texts::quote_number(contract));
    seller_row(QStringLiteral("地址:"), company_text(contract, QStringLiteral("address")), QStringLiteral("报价日期:"),
               contract.sign_date);
    seller_row(QStringLiteral("联系电话:"), company_text(contract, QStringLiteral("phone")), {}, {});
    blank();
    const auto buyer_row = [&](const QString& label, const QString& value) {
        const int r = doc.add(cells({{0, label}, {1, value}}), 22);
        doc.span(r, 1, 7);
        doc.cell_styles.insert({r, 0}, QStringLiteral("right"));
    };
    buyer_row(QStringLiteral("客户名称:"), customer_text(contract, QStringLiteral("name")));
    buyer_row(QStringLiteral("联系电话:"), customer_text(contract, QStringLiteral("phone")));
    blank();
    doc.span(doc.add(cells({{0, QStringLiteral("尊敬的客户，感谢您对我们的信任。以下是我们根据您的需求提供的产品报价，"
                                               "如有任何疑问，请随时联系我们。")}}),
                     35),
             0, 7);
    blank();
    const int heading = doc.add(cells({{0, QStringLiteral("产品报价明细")}}), 25, QStringLiteral("header"));
    doc.span(heading, 0, 7);
    doc.boxed(heading);
    const TableRows table = add_item_table(doc, contract, 22, 22);
    // header + 1 is the first item row, or the first summary row when there are no items, so the
    // heading and the column headers are never left alone at the foot of a page.
    doc.keep_together(heading, table.header + 1);
    // Ties the totals to the last item, so the summary does not begin a page without any goods
    // above it.
    doc.keep_together(table.last_item, table.last_summary);

    const int notes = doc.add(cells({{0, QStringLiteral("报价说明")}}), 25, QStringLiteral("bold"));
    doc.span(notes, 0, 7);
    const QStringList note_texts = contract_texts::quote_notes(contract);
    for (const QString& note : note_texts)
        doc.span(doc.add(cells({{0, note}}), 22), 0, 7);
    blank();
    const QString footer = contract_texts::quote_footer(company_name);
    const int foot = doc.add(cells({{0, footer}}), 22, QStringLiteral("small"));
    doc.span(foot, 0, 7);
    doc.cell_styles.insert({foot, 0}, QStringLiteral("center"));
    // The notes, from their heading to the closing line, form one block that is not split between
    // pages.
    doc.keep_together(notes, foot);
}

void add_contract_rows(Doc& doc, const Contract& contract)
{
    const QString company_name = company_text(contract, QStringLiteral("name"));
    const QString customer_name = customer_text(contract, QStringLiteral("name"));
    const auto blank = [&] { doc.add(cells(), 25); };
    const auto full = [&](const QString& text, double height, const QString& style = {}) {
        const int r = doc.add(cells({{0, text}}), height, style);
        doc.span(r, 0, 7);
        return r;
    };
    blank();
    blank();
    full(QStringLiteral("购销合同"), 45, QStringLiteral("title"));
    blank();
    blank();
    doc.span(doc.add(cells({{5, QStringLiteral("合同编号：") + contract_texts::contract_number(contract)}}), 25,
                     QStringLiteral("right")),
             5, 7);
    blank();
    full(QStringLiteral("甲方（购货方）：") + customer_name, 25);
    full(QStringLiteral("乙方（销货方）：") + company_name, 25);
    blank();
    full(QStringLiteral("根据《中华人民共和国民法典》及有关法律规定，经双方友好协商，就产品购销事宜达成以下协议："), 25);
    blank();
    const int heading = doc.add(cells({{0, QStringLiteral("一、商品清单：")}}), 25, QStringLiteral("bold"));
    doc.span(heading, 0, 1);
    const TableRows table = add_item_table(doc, contract, 25, 24);
    doc.keep_together(heading, table.header + 1);
    const int tax = full(QStringLiteral("注：报价为含税价。"), 20, QStringLiteral("small"));
    // The tax note belongs to the totals, so the block runs from the last item through the summary
    // rows to this note.
    doc.keep_together(table.last_item, tax);
    blank();

    const QStringList clauses = contract_texts::contract_clauses(contract);
    // Set once, by the first clause added, and used at the end as the start of the block that
    // holds terms and signatures.
    int first_clause = -1;
    for (const QString& clause : clauses) {
        const int r = full(clause, 24);
        if (first_clause < 0)
            first_clause = r;
    }
    // Blank rows make up for a short item list: 3 items give 9 of them, and from 10 items on the
    // count stays at 2. The cast is needed because std::max takes two values of one type and
    // size() is not an int. These rows lie inside the block kept together below, so raising the
    // count makes that block taller.
    const int fillers = std::max(2, 12 - static_cast<int>(contract.items.size()));
    for (int i = 0; i < fillers; ++i)
        blank();

    const auto two_sides = [&](const QString& left, const QString& right, const QString& style) {
        const int r = doc.add(cells({{0, left}, {4, right}}), 25, style);
        doc.span(r, 0, 3);
        doc.span(r, 4, 7);
        return r;
    };
    const int seals = two_sides(QStringLiteral("甲方（盖章）：") + customer_name,
                                QStringLiteral("乙方（盖章）：") + company_name, {});
    // Each key is looked up in both the customer and the company, so it must be a name both
    // records use; the order here is the printed order.
    const QList<QPair<QString, QString>> details{
        {QStringLiteral("tax_id"), QStringLiteral("税号")},       {QStringLiteral("bank_name"), QStringLiteral("开户行")},
        {QStringLiteral("bank_account"), QStringLiteral("账号")}, {QStringLiteral("address"), QStringLiteral("地址")},
        {QStringLiteral("phone"), QStringLiteral("电话")},
    };
    for (const auto& [key, label] : details)
        two_sides(label + QStringLiteral("：") + customer_text(contract, key),
                  label + QStringLiteral("：") + company_text(contract, key), QStringLiteral("small"));
    const int date = two_sides(QStringLiteral("日期：") + contract.sign_date, QStringLiteral("日期：") + contract.sign_date,
                               QStringLiteral("small"));
    // The terms and the signatures share a page: a signature page of its own would sign nothing.
    doc.keep_together(first_clause, date);
    doc.stand_at_foot(seals);
}

}  // namespace

// The numbers come from read_lines, while the texts are taken from the item itself at the same
// index. A line with no price is printed with a price and total of zero, not with empty cells.
QList<QStringList> item_row_data(const QList<ContractItem>& items)
{
    const QList<Line> lines = read_lines(items);
    QList<QStringList> rows;
    for (int i = 0; i < items.size(); ++i) {
        const ContractItem& item = items.at(i);
        rows.append({QString::number(i + 1), item.name, item.model, item.unit, qty_text(lines.at(i).quantity),
                     fmt(lines.at(i).price), fmt(lines.at(i).total), QString()});
    }
    return rows;
}

double items_subtotal(const QList<ContractItem>& items) { return subtotal_of(read_lines(items)); }

QList<SummaryRow> summary_rows(const Contract& contract, double subtotal)
{
    // The rate is a fraction, and the minimum applies whenever the fee is enabled, even at a
    // subtotal of 0. With a rate of 0.03 and a minimum of 50, a subtotal of 1000 gives 30 and is
    // raised to 50, while 2000 gives 60. The outer round2 covers a minimum that has more than two
    // decimals.
    const double fee = contract.service_fee_enabled
                           ? round2(std::max(round2(subtotal * contract.service_fee_rate), contract.min_service_fee))
                           : 0.0;
    const double freight = contract.free_shipping ? 0.0 : round2(contract.freight_fee);
    // Adds the rounded parts, so the total matches the rows above it: 1000 + 50 + 20 freight gives
    // 1070. A disabled fee or free shipping still gets its row, with a zero amount.
    const double total = round2(subtotal + fee + freight);
    const QString fee_label = contract.service_fee_type.isEmpty() ? DEFAULT_FEE_TYPE : contract.service_fee_type;
    return {
        {QStringLiteral("设备小计"), fmt(subtotal)},
        {fee_label, fmt(fee)},
        {contract.free_shipping ? QStringLiteral("卖家承担运费") : QStringLiteral("运费"), fmt(freight)},
        {TOTAL_LABEL, fmt(total)},
    };
}

pdf_grid::Doc build_grid(const Contract& contract, const QString& doc_type)
{
    const bool quote = doc_type == DOC_QUOTE;
    Doc doc(quote ? pdf_grid::QUOTE_COLS : pdf_grid::CONTRACT_COLS);
    doc.title_color = pdf_branding::brand_color(contract.company);
    if (quote)
        add_quote_rows(doc, contract);
    else
        add_contract_rows(doc, contract);
    return doc;
}

Drawing draw_document(const Contract& contract, const QString& doc_type)
{
    const bool quote = doc_type == DOC_QUOTE;
    // The grid is built before the canvas exists, so a line that cannot be read throws before any
    // painting starts.
    const Doc doc = build_grid(contract, doc_type);
    const QString title = quote ? QStringLiteral("产品报价单") : QStringLiteral("购销合同");
    const QString company_name = company_text(contract, QStringLiteral("name"));
    Drawing out;
    // The exact A4 page; the grid is laid out from the top of a page rounded to whole points, as
    // on every writer of Qt, and keeps its positions measured from the bottom edge.
    pdf_canvas::Canvas canvas(QSizeF(pdf_grid::PAGE_W, pdf_grid::PAGE_H), 72, pdf_grid::ROUNDED_PAGE_H);
    QPainter painter;
    if (!painter.begin(&canvas))
        throw UserError(QStringLiteral("PDF 生成失败"));
    // Painted before the grid, while the painter is still on the first page, so later pages carry
    // no logo. device_y converts a height measured from the bottom edge, hence the subtraction
    // from PAGE_H. The height limit is passed before the width limit.
    pdf_branding::draw_logo(painter, contract.company, pdf_grid::ANCHOR_X,
                            pdf_grid::device_y(painter, pdf_grid::PAGE_H - LOGO_TOP_GAP), LOGO_MAX_H, LOGO_MAX_W);
    const pdf_grid::Drawn drawn = doc.draw(painter);
    // The painter has to let go of the canvas before finish collects the bytes; until then the
    // last page may be incomplete.
    painter.end();
    out.scale = drawn.scale;
    out.pages = drawn.pages;
    out.pdf = canvas.finish({.title = title,
                             .author = company_name.isEmpty() ? QString::fromUtf8(APP_NAME) : company_name,
                             .creator = QString::fromUtf8(APP_NAME)});
    return out;
}

Rendered render(const Contract& contract, const QString& doc_type, const QString& output_path)
{
    // Drawing comes first, so a document that cannot be drawn creates no folder and leaves the
    // target untouched.
    const Drawing drawing = draw_document(contract, doc_type);
    const QString target = QFileInfo(output_path).absoluteFilePath();
    try {
        make_dirs(QFileInfo(target).absolutePath());
    } catch (const FileError& e) {
        qCWarning(lcContractPdf) << e.what();
        // The user sees a short message naming the folder, while the file system's own reason goes
        // only to the log.
        throw UserError(QStringLiteral("无法创建文件夹：%1").arg(QFileInfo(target).absolutePath()));
    }
    try {
        atomic_write_bytes(target, drawing.pdf);
    } catch (const FileError& e) {
        qCWarning(lcContractPdf) << "saving the PDF failed:" << e.what();
        throw UserError(QStringLiteral("无法保存 PDF 文件：%1").arg(QFileInfo(target).fileName()));
    }
    qCInfo(lcContractPdf) << doc_type << "drawn:" << target << "scale" << drawing.scale << "pages" << drawing.pages.size();
    // Returns the path as the caller gave it, which may be relative, although the file was written
    // to its absolute form.
    return {output_path, drawing.scale, drawing.pages};
}

Rendered render_contract_pdf(const Contract& contract, const QString& output_path)
{
    return render(contract, DOC_CONTRACT, output_path);
}

Rendered render_quote_pdf(const Contract& contract, const QString& output_path)
{
    return render(contract, DOC_QUOTE, output_path);
}

}  // namespace contract_pdf
