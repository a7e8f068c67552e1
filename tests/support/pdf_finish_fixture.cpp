/*
 * Draws small PDFs and seal pictures to disk and reads page boxes, placed images and coloured
 * areas back from finished documents. QPdfWriter does the drawing, and qpdf then rewrites boxes or
 * walks the objects, so a test can combine a simple drawn page with a media box the writer would
 * not give. The functions that write a file return the path they were given, which lets calls
 * nest. Reading opens the file afresh and shares no state with the drawing side; only
 * StepLogCapture keeps something between calls, the messages its log has received.
 */
#include "support/pdf_finish_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QProcess>
#include <QTransform>
#include <QtTest>
#include <cmath>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "pdf/drawing/pdf_fonts.h"
#include "platform/runtime_paths.h"
#include "support/db_fixture.h"
#include "support/external_readers.h"
#include "support/test_env.h"

namespace vnk_test {

QString prepare_document_environment()
{
    const QString data = make_data_folder();
    reset_runtime_paths_for_tests();
    set_resource_base_dir_for_tests(bin_dir());
    return data;
}

QString make_pdf(const QString& path, const QList<QSizeF>& pages)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QPdfWriter writer(path);
    // At 72 dpi one painter unit is one point, so the coordinates below are points from the
    // top-left corner.
    writer.setResolution(72);
    QPainter painter;
    const QFont font = pdf_fonts::make_font(pdf_fonts::register_fonts().body, 14);
    for (int i = 0; i < pages.size(); ++i) {
        // The layout counts for the page started next, so it is set before begin() or newPage().
        // ExactMatch keeps the size from being snapped to a standard paper that is nearly the
        // same.
        writer.setPageLayout(QPageLayout(QPageSize(pages[i], QPageSize::Point, QString(), QPageSize::ExactMatch),
                                         QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        // begin() itself opens the first page; calling newPage() for it as well would leave a
        // blank sheet in front.
        if (i == 0)
            painter.begin(&writer);
        else
            writer.newPage();
        painter.setPen(QPen(Qt::black, 2));
        painter.drawRect(QRectF(10, 10, pages[i].width() - 20, pages[i].height() - 20));
        painter.setFont(font);
        painter.drawText(QPointF(30, 40), QStringLiteral("第%1页").arg(i + 1));
    }
    painter.end();
    return path;
}

// Pages past the end of `boxes` keep their box, and surplus boxes are ignored. For QRectF(100, 50,
// 400, 600) the page gets the box [100 50 500 650] and its content is shifted by 100 and 50;
// QRectF's top() is the lower edge here, because PDF's y axis points up.
QString set_media_boxes(const QString& path, const QList<QRectF>& boxes)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (size_t i = 0; i < pages.size() && qsizetype(i) < boxes.size(); ++i) {
        const QRectF& b = boxes[qsizetype(i)];
        if (b.left() != 0 || b.top() != 0) {
            const std::string move = "q 1 0 0 1 " + QUtil::double_to_string(b.left(), 4) + " " +
                                 QUtil::double_to_string(b.top(), 4) + " cm\n";
            // One stream goes before the existing content and one after it, so q and Q enclose it
            // and the shift ends with it. The newline before Q keeps the operator apart from the
            // last token of the page.
            pages[i].addPageContents(pdf.newStream(move), true);
            pages[i].addPageContents(pdf.newStream("\nQ\n"), false);
        }
        pages[i].getObjectHandle().replaceKey(
            "/MediaBox", QPDFObjectHandle::newFromRectangle(
                             QPDFObjectHandle::Rectangle(b.left(), b.top(), b.right(), b.bottom())));
    }
    // qpdf reads objects from the source file as it needs them, so the result goes to a
    // neighbouring file and the source stays whole until write() is done. The remove comes first
    // because QFile::rename does not replace an existing file.
    const QString temp = path + QStringLiteral(".boxes");
    QPDFWriter w(pdf, QFile::encodeName(temp).constData());
    w.write();
    QFile::remove(path);
    QFile::rename(temp, path);
    return path;
}

QImage make_seal(int w, int h, const QColor& color, bool full)
{
    QImage img(w, h, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the ground is filled in both cases. The antialiased
    // disc then has partly transparent pixels along its rim.
    img.fill(full ? color : QColor(Qt::transparent));
    if (!full) {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(w * 0.05, h * 0.05, w * 0.9, h * 0.9));
    }
    return img;
}

QString save_png(const QImage& image, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path, "PNG"))
        qWarning() << "could not save" << path;
    return path;
}

QList<QSizeF> media_sizes(const QString& pdf_path)
{
    QList<QSizeF> out;
    QPDF pdf;
    pdf.processFile(QFile::encodeName(pdf_path).constData());
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
        out << pdf_steps::media_size(page);
    return out;
}

// Pixel rows count down from the top and PDF's y counts up, so the box is flipped. On a 200 × 100
// pt page rendered at 400 × 200, pixels 20 to 39 across and 10 to 29 down give x 10 to 20 and y 85
// to 95, returned as (10, 85, 10, 10). The + 1 is there because QRect's right() and bottom() name
// the last pixel inside.
QRectF find_pixels(const QImage& rendering, const QSizeF& page_pt, const std::function<bool(QRgb)>& test)
{
    const QRect box = pixel_box(rendering, test);
    if (box.isEmpty())
        return {};
    const double sx = page_pt.width() / rendering.width();
    const double sy = page_pt.height() / rendering.height();
    const double x0 = box.left() * sx;
    const double x1 = (box.right() + 1) * sx;
    const double y_top = page_pt.height() - box.top() * sy;
    const double y_bottom = page_pt.height() - (box.bottom() + 1) * sy;
    return QRectF(x0, y_bottom, x1 - x0, y_top - y_bottom);
}

bool is_reddish(QRgb p)
{
    // The limits on green and blue keep white out, and the one on red keeps black out; make_seal's
    // default colour (220, 30, 30) passes.
    return qRed(p) > 150 && qGreen(p) < 110 && qBlue(p) < 110;
}

bool is_bluish(QRgb p)
{
    return qBlue(p) > 150 && qRed(p) < 110 && qGreen(p) < 110;
}

namespace {

// Follows the graphics state of a content stream (q, Q, cm) and records every image drawn.
class ImageWalker : public QPDFObjectHandle::ParserCallbacks {
public:
    ImageWalker(QPDFObjectHandle resources, const QTransform& ctm, QList<PlacedImage>* out)
        : resources_(std::move(resources)), ctm_(ctm), out_(out)
    {
    }
    // In a content stream the operands precede their operator, so objects are collected until one
    // arrives. They are dropped after each operator, including those not followed here, so the
    // counts checked below belong to one operator alone.
    void handleObject(QPDFObjectHandle obj) override
    {
        if (!obj.isOperator()) {
            operands_.push_back(obj);
            return;
        }
        const std::string op = obj.getOperatorValue();
        if (op == "q") {
            stack_.push_back(ctm_);
        } else if (op == "Q" && !stack_.empty()) {
            ctm_ = stack_.back();
            stack_.pop_back();
        } else if (op == "cm" && operands_.size() == 6) {
            // Qt multiplies row vectors as PDF does, so the new matrix stands on the left. "1 0 0
            // 1 100 50 cm" followed by "40 0 0 20 0 0 cm" maps the unit square to 40 × 20 at (100,
            // 50); the reverse order would put its corner at (4000, 1000).
            ctm_ = matrix_of(operands_) * ctm_;
        } else if (op == "Do" && operands_.size() == 1) {
            draw(operands_[0].getName());
        }
        operands_.clear();
    }
    void handleEOF() override {}

private:
    static QTransform matrix_of(std::vector<QPDFObjectHandle> v)
    {
        return QTransform(v[0].getNumericValue(), v[1].getNumericValue(), v[2].getNumericValue(),
                          v[3].getNumericValue(), v[4].getNumericValue(), v[5].getNumericValue());
    }
    void draw(const std::string& name)
    {
        QPDFObjectHandle x = resources_.getKey("/XObject").getKey(name);
        if (!x.isStream())
            return;
        QPDFObjectHandle dict = x.getDict();
        const std::string subtype = dict.getKey("/Subtype").isName() ? dict.getKey("/Subtype").getName() : "";
        if (subtype == "/Image") {
            PlacedImage img;
            // PDF draws an image into the unit square of the current coordinates, so mapping that
            // square gives its place. For a rotated image this is the upright rectangle around it.
            img.box = ctm_.mapRect(QRectF(0, 0, 1, 1));
            // unparse() also copes with a filter array, which comes out in brackets, and with a
            // missing filter, which reads "null".
            img.filter = QByteArray::fromStdString(dict.getKey("/Filter").unparse());
            img.soft_mask = dict.hasKey("/SMask");
            img.pixels = QSize(int(dict.getKey("/Width").getIntValue()), int(dict.getKey("/Height").getIntValue()));
            out_->append(img);
        } else if (subtype == "/Form") {
            QTransform m = ctm_;
            // A form's own matrix applies before the matrix in force where it is drawn; without
            // one the current matrix is passed on unchanged.
            if (dict.getKey("/Matrix").isArray()) {
                std::vector<QPDFObjectHandle> v = dict.getKey("/Matrix").getArrayAsVector();
                if (v.size() == 6)
                    m = matrix_of(v) * ctm_;
            }
            QPDFObjectHandle res = dict.getKey("/Resources");
            // The inner walker has its own stack, so a q or Q inside the form cannot disturb the
            // outer state. It appends to the same list, which therefore stays in drawing order. A
            // form without resources looks names up in those of its surroundings.
            ImageWalker inner(res.isDictionary() ? res : resources_, m, out_);
            x.parseAsContents(&inner);
        }
    }

    QPDFObjectHandle resources_;
    QTransform ctm_;
    QList<PlacedImage>* out_;
    std::vector<QTransform> stack_;
    std::vector<QPDFObjectHandle> operands_;
};

}  // namespace

QList<PlacedImage> placed_images(const QString& pdf_path, int page)
{
    QList<PlacedImage> out;
    QPDF pdf;
    pdf.processFile(QFile::encodeName(pdf_path).constData());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    // `page` counts from 0, and at() throws when the document has no such page.
    QPDFPageObjectHelper& p = pages.at(size_t(page));
    // Resources may be inherited from the page tree, which getAttribute follows and a plain getKey
    // on the page would not.
    ImageWalker walker(p.getAttribute("/Resources", false), QTransform(), &out);
    p.parseContents(&walker);
    return out;
}

bool qpdf_check(const QString& pdf, QString* out)
{
    return run_program(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}, 60000, out);
}

QByteArray qdf_text(const QString& pdf)
{
    const QString out = make_temp_dir(QStringLiteral("qdf")) + QStringLiteral("/x.qdf");
    QProcess p;
    // Plain objects outside object streams can be found by a text search. The exit code is not
    // looked at: the result is whatever file qpdf left, or empty bytes when none can be opened.
    p.start(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), pdf, out});
    p.waitForFinished(60000);
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The callbacks hold `this`, so the capture must outlive the returned log and stay where it is.
// Logs from several calls feed the same two lists.
pdf_steps::StepLog StepLogCapture::log()
{
    pdf_steps::StepLog l;
    l.message = [this](const QString& m) { said << m; };
    l.record = [this](QtMsgType t, const QString& m) { noted.append({t, m}); };
    return l;
}

bool StepLogCapture::any_said(const QString& part) const
{
    for (const QString& s : said)
        if (s.contains(part))
            return true;
    return false;
}

bool StepLogCapture::any_noted(const QString& part) const
{
    for (const auto& n : noted)
        if (n.second.contains(part))
            return true;
    return false;
}

}  // namespace vnk_test
