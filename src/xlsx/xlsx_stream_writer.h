#pragma once
// Workbooks too large to hold in memory. The workbook model keeps everything that is small
// (styles, sheets, their header rows, column widths, frozen panes, filters, a total line
// below the data); the data rows of each sheet go straight into that sheet's compressed part
// as they come (texts inline; only the rare text that needs escapes goes to the shared
// strings), so memory stays flat however many rows are written.
//
//   XlsxStreamWriter out;
//   XlsxSheet& ws = out.workbook().sheet(0);   // header row, widths, panes as usual
//   out.begin_rows(0, 2);                      // data from row 2 on
//   for (...) out.write_row(cells);
//   out.end_rows();
//   out.save(path);
//
// Rows from `first_row` on belong to the stream until end_rows(); cells the model holds in
// that range are refused at save. Cells of the model below the streamed rows follow them.
// Pictures placed on the streaming sheet go to temporary files as they come too (their bytes
// stored as they are, their anchors and links compressed), so a sheet of many thousand pictures
// takes no more memory than one.
// Text is always written as text, also text that begins with "=". save() writes atomically:
// a failure leaves a file already at the path as it was.
#include <QString>
#include <memory>
#include <vector>

#include "xlsx/xlsx_style.h"
#include "xlsx/xlsx_value.h"

class XlsxWorkbook;

class XlsxStreamWriter {
public:
    struct Cell {
        XlsxValue value;
        XlsxStyleId style = 0;
    };

    XlsxStreamWriter();   // a new workbook with one empty sheet "Sheet1"
    ~XlsxStreamWriter();
    XlsxStreamWriter(const XlsxStreamWriter&) = delete;
    XlsxStreamWriter& operator=(const XlsxStreamWriter&) = delete;

    XlsxWorkbook& workbook();

    // Starts the rows of sheet `sheet_index` at row `first_row`. One sheet streams at a time,
    // each at most once; raises std::logic_error otherwise.
    void begin_rows(int sheet_index, int first_row);
    // Writes the next row, its cells from column A (an empty value without style is left
    // out), `height_pt` points high when above 0. Raises std::out_of_range past the last row a
    // sheet holds or past its last column, std::invalid_argument for a formula or an unknown
    // style.
    void write_row(const std::vector<Cell>& cells, double height_pt = 0);
    // Places a picture (the bytes of a PNG, JPEG or GIF file, kept as they are) on the sheet
    // streaming now, its top-left corner at the top-left of cell (row, col), drawn width × height
    // pixels. Raises std::logic_error when no sheet streams or another sheet has pictures,
    // std::invalid_argument for other bytes or a size below 1, std::length_error past
    // MAX_PICTURES.
    void add_picture(int row, int col, const QByteArray& image, int width_px, int height_px);
    // Pictures a workbook written here holds at most (a zip archive without its large-file
    // records counts its parts in 16 bits).
    static constexpr int MAX_PICTURES = 60000;
    int picture_count() const;
    // The row the next write_row() fills.
    int next_row() const;
    void end_rows();

    // Raises UserError (with the FileError nested) when the file cannot be written.
    void save(const QString& path);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
