#pragma once
// The text layer of the documents the program draws: every character a page prints can be
// copied, searched and read out of the PDF, those outside the basic plane (𠮷, the rarer
// characters of names and of numbers typed by hand) included.
//
// Qt's PDF writer gives each font a text map (/ToUnicode) that knows only the characters of the
// basic plane: a glyph of any other character copies out as nothing. So a document notes what it
// draws of those characters; before it ends, each one is drawn again alone, on a page of its own
// at the end, in the font and after the character it followed; the finished file then tells each
// font's map which glyph such a page showed, and those pages go.
//
//   pdf_text_layer::Recorder layer(&writer);                          // while drawing on writer
//   pdf_text_layer::note(painter, font, text);                        // wherever text is drawn
//   layer.draw_probe_pages(painter, [&] { writer.newPage(); });      // before painter.end()
//   layer.apply(pdf);                                                 // on the finished file
//
// A document without such characters draws and changes nothing. Safe on any thread: a recorder
// is known on the thread that made it.

#include <QFont>
#include <QList>
#include <QString>
#include <QStringView>
#include <functional>

class QPDF;
class QPainter;
class QPaintDevice;

namespace pdf_text_layer {

class Recorder {
public:
    // Notes what is drawn on `device` (through note()) on this thread until it is destroyed.
    explicit Recorder(const QPaintDevice* device);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The characters outside the basic plane of `text`, each with the one before it, in `font`.
    void note(const QFont& font, QStringView text);
    bool empty() const { return probes_.isEmpty(); }
    // Draws each noted character on a page of its own after the document's pages; `new_page`
    // ends the current page and starts the next.
    void draw_probe_pages(QPainter& painter, const std::function<void()>& new_page) const;
    // In `pdf`, the finished drawing with those pages last: each character joins the text map of
    // the font its glyph was shown in (where that map does not know the glyph yet), and the pages
    // are removed. Without noted characters nothing changes.
    void apply(QPDF& pdf) const;

private:
    struct Probe {
        QFont font;
        QString before;   // the character it followed, or ""
        char32_t code = 0;
    };
    const QPaintDevice* device_ = nullptr;
    QList<Probe> probes_;
};

// Notes `text` drawn in `font` with `painter` for the recorder of the painter's device, when
// there is one.
void note(const QPainter& painter, const QFont& font, QStringView text);

}  // namespace pdf_text_layer
