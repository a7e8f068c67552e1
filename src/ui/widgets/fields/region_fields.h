#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;

// The province and city picker of the customer and supplier forms. The province comes from
// the fixed list of 34 (a stored name that cannot be recognised is shown as stored, never
// cleared); the city is an editable list of the province's prefecture-level cities, where a
// county-level city can be typed by hand. Bound to the form's address field, it fills itself
// from the address; between typing the address and choosing by hand the last edit wins: an
// address is read again only when its text differs from the text read (or shown) last.
class RegionFields : public QWidget {
    Q_OBJECT
public:
    explicit RegionFields(QWidget* parent = nullptr);

    // The chosen province's full name (or an unrecognised stored name), "" for none.
    QString province() const;
    // The city as typed, cleaned to the table's name where it is one ("苏州" → "苏州市").
    QString city() const;
    // Shows a stored province and city. Fill the address field first: the address shown with
    // the record counts as read, so saving unchanged keeps the stored pair.
    void set_region(const QString& province, const QString& city);
    // Reads the address whenever the field's editing finishes.
    void bind_address(QLineEdit* line_edit);
    // Reads the bound address and applies what it names; true when it was read this time.
    bool apply_from_address(bool force = false);
    // Both lists at exactly `height` (the form's line edit height, to line up with its fields).
    void set_field_height(int height);
    // The compact form below an address row: no inline labels, narrower lists, the hint shown.
    void set_compact();
    void hide_inline_labels();

    QComboBox* province_combo = nullptr;
    QComboBox* city_combo = nullptr;
    QLabel* province_label = nullptr;
    QLabel* city_label = nullptr;
    QLabel* hint_label = nullptr;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The city list is never narrower than its hint "先选省份，或直接输入" needs, in the font and
    // style in force (a form on a laptop's screen showed "先选省份…").
    void _fit_city_hint();
    QString _address_text() const;
    void _on_province_changed(int index);
    void _reload_cities(const QString& province, const QString& keep = QString());

    QPointer<QLineEdit> _address_input;
    int _city_min_width = 150;   // the list's own minimum, before the hint's need
    QString _applied_address;
};
