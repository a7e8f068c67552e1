#pragma once
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pugi {
class xml_document;
class xml_node;
}

// Cell formatting of the workbook engine. Every part compares by value; an unset field means
// "not specified" (the application's default).

struct XlsxColor {
    QString rgb;        // "FF4472C4" (ARGB); a six-digit "4472C4" is accepted and stored with FF
    int theme = -1;     // theme colour index, -1 when unset
    int indexed = -1;   // legacy palette index, -1 when unset
    double tint = 0;
    bool automatic = false;

    bool is_set() const { return !rgb.isEmpty() || theme >= 0 || indexed >= 0 || automatic; }
    static XlsxColor from_rgb(const QString& rgb);
    bool operator==(const XlsxColor&) const = default;
};

struct XlsxFont {
    QString name;          // "宋体"; empty: unset
    double size = 0;       // points; 0: unset
    bool bold = false;
    bool italic = false;
    bool strike = false;
    QString underline;     // "", "single", "double", "singleAccounting", "doubleAccounting"
    XlsxColor color;
    QString vert_align;    // "", "superscript", "subscript"
    int family = -1;
    int charset = -1;
    QString scheme;        // "", "minor", "major"
    bool operator==(const XlsxFont&) const = default;
};

struct XlsxFill {
    QString pattern;       // "", "none", "solid", "gray125", ...
    XlsxColor fg;
    XlsxColor bg;
    QString raw;           // a gradient fill, kept as written (XML)
    static XlsxFill solid(const QString& rgb);
    bool operator==(const XlsxFill&) const = default;
};

struct XlsxBorderSide {
    QString style;         // "", "thin", "medium", "dashed", "double", ...
    XlsxColor color;
    bool operator==(const XlsxBorderSide&) const = default;
};

struct XlsxBorder {
    XlsxBorderSide left, right, top, bottom, diagonal;
    bool diagonal_up = false;
    bool diagonal_down = false;
    // Thin lines on the four sides, without a colour of their own.
    static XlsxBorder thin_box();
    bool operator==(const XlsxBorder&) const = default;
};

struct XlsxAlignment {
    QString horizontal;    // "", "left", "center", "right", "fill", "justify", ...
    QString vertical;      // "", "top", "center", "bottom", ...
    bool wrap = false;
    bool shrink = false;
    int indent = 0;
    int rotation = 0;
    int reading_order = 0;
    bool operator==(const XlsxAlignment&) const = default;
};

struct XlsxProtection {
    bool locked = true;
    bool hidden = false;
    bool operator==(const XlsxProtection&) const = default;
};

// The complete format of a cell.
struct XlsxStyle {
    XlsxFont font;
    XlsxFill fill;
    XlsxBorder border;
    XlsxAlignment alignment;
    XlsxProtection protection;
    QString number_format = QStringLiteral("General");
    QString named_style;   // a named cell style ("header_style"); empty: the normal style
    bool quote_prefix = false;
    bool operator==(const XlsxStyle&) const = default;
};

// Index of a cell format in a workbook (the xf index). 0 is the workbook's default format.
using XlsxStyleId = unsigned;

// True for number formats that show dates or times (built-in ids or format codes).
bool is_date_format(int num_fmt_id, const QString& code);
// The code of a built-in number format id; empty when it has none.
QString builtin_number_format(int id);

// The style sheet of one workbook: fonts, fills, borders, number formats and cell formats.
// Entries read from a file are written back exactly as read; new entries are composed from
// the model and deduplicated.
class XlsxStyleStore {
public:
    XlsxStyleStore();
    ~XlsxStyleStore();
    XlsxStyleStore(const XlsxStyleStore&) = delete;
    XlsxStyleStore& operator=(const XlsxStyleStore&) = delete;

    // Replaces the store with the content of styles.xml (throws std::runtime_error).
    void load(const std::string& xml);
    std::string save_xml();

    XlsxStyle style(XlsxStyleId id) const;
    XlsxStyleId intern(const XlsxStyle& style);
    size_t size() const;
    bool valid(XlsxStyleId id) const { return id < size(); }
    QString number_format(XlsxStyleId id) const;
    bool is_date(XlsxStyleId id) const;

    // Named cell styles.
    bool has_named_style(const QString& name) const;
    void add_named_style(const QString& name, const XlsxStyle& style);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
