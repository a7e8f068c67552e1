/*
 * Keeps a province list and an editable city list in step and can fill both from an address field.
 * A change of province, by hand or from an address, reaches _reload_cities, which swaps the city
 * list and drops a city known to belong to another province. set_region holds that signal back and
 * reloads the cities itself. _applied_address remembers the address last read or shown, which is
 * how a choice made by hand survives leaving an unchanged address field.
 */
#include "ui/widgets/fields/region_fields.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

#include "text/regions.h"

RegionFields::RegionFields(QWidget* parent) : QWidget(parent)
{
    province_combo = new QComboBox(this);
    province_combo->setEditable(false);
    // The empty entry at index 0 stands for no province; set_region falls back to it.
    province_combo->addItem(QString(), QString());
    for (const QString& name : provinces())
        province_combo->addItem(name, name);
    province_combo->setMinimumWidth(130);
    province_combo->setToolTip(QStringLiteral("按省份筛档案用；填了地址自动带出"));

    city_combo = new QComboBox(this);
    city_combo->setEditable(true);
    // Without this, pressing Enter on a typed city would add it to the list.
    city_combo->setInsertPolicy(QComboBox::NoInsert);
    city_combo->setMinimumWidth(_city_min_width);
    city_combo->setToolTip(QStringLiteral("下拉选地级市，也可以直接输入县级市（如余姚市）\n"
                                          "填了地址离开输入框时会自动带出"));
    city_combo->lineEdit()->setPlaceholderText(QStringLiteral("先选省份，或直接输入"));

    province_label = new QLabel(QStringLiteral("省份："), this);
    city_label = new QLabel(QStringLiteral("城市："), this);
    hint_label = new QLabel(QStringLiteral("自动识别，可修改"), this);
    hint_label->setProperty("type", QStringLiteral("muted"));
    hint_label->hide();

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(province_label);
    layout->addWidget(province_combo);
    layout->addSpacing(8);
    layout->addWidget(city_label);
    layout->addWidget(city_combo);
    layout->addWidget(hint_label);
    layout->addStretch(1);

    // Connected after the items are in, so building rebuilds nothing.
    connect(province_combo, &QComboBox::currentIndexChanged, this, &RegionFields::_on_province_changed);
    _fit_city_hint();
}

void RegionFields::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new font or style changes the room the hint takes, so the width is worked out again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        _fit_city_hint();
}

void RegionFields::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The style sheet's padding is known once the list is polished.
    _fit_city_hint();
}

void RegionFields::_fit_city_hint()
{
    city_combo->ensurePolished();
    QLineEdit* edit = city_combo->lineEdit();
    const QString hint = edit->placeholderText();
    QStyleOptionComboBox option;
    option.initFrom(city_combo);
    option.editable = true;
    option.frame = true;
    // The line edit keeps a few pixels of its own on each side of its text.
    const QSize text(edit->fontMetrics().horizontalAdvance(hint) + 8, edit->fontMetrics().height());
    // The style adds its frame, padding and arrow to the bare text size. A need of 170 gives a
    // minimum of 170, while a need of 120 leaves the list's own 150.
    const int need = city_combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, city_combo).width();
    city_combo->setMinimumWidth(std::max(_city_min_width, need));
}

QString RegionFields::province() const { return province_combo->currentData().toString(); }

QString RegionFields::city() const { return normalize_city(city_combo->currentText(), province()); }

void RegionFields::set_region(const QString& stored_province, const QString& stored_city)
{
    // An empty result means the name was not recognised, so the stored spelling is used instead.
    QString shown = normalize_province(stored_province);
    if (shown.isEmpty())
        shown = stored_province;
    {
        // Blocked so that the change of province does not reload the cities before the stored city
        // is passed on; the call after this block does that.
        const QSignalBlocker block(province_combo);
        int index = province_combo->findData(shown);
        if (index < 0 && !shown.isEmpty()) {
            // A stored name the list does not know is shown as stored, never dropped.
            province_combo->addItem(shown, shown);
            index = province_combo->count() - 1;
        }
        province_combo->setCurrentIndex(index < 0 ? 0 : index);
    }
    _reload_cities(province(), stored_city);
    _applied_address = _address_text();
}

void RegionFields::bind_address(QLineEdit* line_edit)
{
    _address_input = line_edit;
    // Leaving the field also finishes editing, so the read is not forced: an unchanged address
    // must not overwrite a choice made by hand.
    connect(line_edit, &QLineEdit::editingFinished, this, [this] { apply_from_address(false); });
}

bool RegionFields::apply_from_address(bool force)
{
    const QString address = _address_text();
    if (address.isEmpty())
        return false;
    // Unchanged since last read: a choice made by hand since then stands.
    if (!force && address == _applied_address)
        return false;
    // Noted before the lookup, so an address that names no region counts as read too and is not
    // tried again until its text changes.
    _applied_address = address;
    const Region region = region_of(address);
    if (!region.province.isEmpty()) {
        const int index = province_combo->findData(region.province);
        if (index >= 0 && index != province_combo->currentIndex())
            province_combo->setCurrentIndex(index);  // rebuilds the city list
    }
    // The province goes first because the city's name is cleaned against province(). An address
    // without a city leaves the text as the reload left it.
    if (!region.city.isEmpty())
        city_combo->setEditText(normalize_city(region.city, province()));
    return true;
}

void RegionFields::set_field_height(int height)
{
    province_combo->setFixedHeight(height);
    city_combo->setFixedHeight(height);
}

void RegionFields::set_compact()
{
    hide_inline_labels();
    province_combo->setMinimumWidth(104);
    // Must come before _fit_city_hint, which takes it as the lower bound and may still set a wider
    // minimum for the hint.
    _city_min_width = 124;
    _fit_city_hint();
    set_field_height(26);
    hint_label->show();
}

void RegionFields::hide_inline_labels()
{
    province_label->hide();
    city_label->hide();
}

QString RegionFields::_address_text() const
{
    // The guarded pointer turns null when the field is destroyed, and the address then reads as
    // empty. Trimming keeps blanks at the ends from counting as a change.
    return _address_input ? _address_input->text().trimmed() : QString();
}

void RegionFields::_on_province_changed(int) { _reload_cities(province()); }

void RegionFields::_reload_cities(const QString& for_province, const QString& keep)
{
    // Taken before clear() below, which would empty the edit text. Called without a city, as on a
    // change of province, this starts from what the box shows.
    QString city = keep.isEmpty() ? city_combo->currentText().trimmed() : keep;
    if (!city.isEmpty()) {
        // Never leave a province paired with a city of another province. A city the table does
        // not know (a county-level city typed by hand) has no owner and is kept.
        const QString owner = province_of_city(normalize_city(city));
        // With 苏州市 in the box, switching to 浙江省 clears it, since its owner is 江苏省; switching to no
        // province keeps it.
        if (!owner.isEmpty() && !for_province.isEmpty() && owner != for_province)
            city.clear();
    }
    const QSignalBlocker block(city_combo);
    city_combo->clear();
    city_combo->addItems(cities_of(for_province));
    // Comes last because adding items to an empty box selects the first one and puts its name in
    // the edit.
    city_combo->setEditText(city);
}
