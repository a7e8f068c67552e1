/*
 * Checks a province box and an editable city box that can be filled in three ways: by setting a
 * region, by choosing a province by hand, or by reading a bound address field. What happens to the
 * city on a change of province is the main rule: a city listed under another province is dropped,
 * while one in no list is kept as typed. Reading the address depends on state, as the text last
 * read is remembered and an unchanged address is skipped unless forced. Tests of that path
 * therefore bind the field first and then follow a fixed order of edits and calls.
 */
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include "support_ui/widget_test_main.h"
#include "text/regions.h"
#include "ui/theme/styles.h"
#include "ui/widgets/fields/region_fields.h"

namespace {
// Counts the rows beyond the blank one and the known provinces. An empty widget has 35 rows, which
// gives 35 - 1 - 34 = 0; one unknown province added to the list gives 1.
int extra_items(const RegionFields& f) { return f.province_combo->count() - 1 - int(provinces().size()); }
}  // namespace

class TestRegionFields : public QObject {
    Q_OBJECT
private slots:
    void starts_empty()
    {
        RegionFields f;
        QCOMPARE(f.province_combo->count(), 35);
        QCOMPARE(f.province(), QString());
        QCOMPARE(f.city_combo->count(), 0);
        QCOMPARE(f.city(), QString());
        // Asks isHidden() and not isVisible(), because the widget is never shown here and
        // isVisible() would be false for every label.
        QVERIFY(f.hint_label->isHidden());
        // A city typed by hand must not become a new entry of the list when Enter is pressed.
        QCOMPARE(f.city_combo->insertPolicy(), QComboBox::NoInsert);
        QCOMPARE(f.city_combo->lineEdit()->placeholderText(), QStringLiteral("先选省份，或直接输入"));
        QCOMPARE(f.province_combo->toolTip(), QStringLiteral("按省份筛档案用；填了地址自动带出"));
    }

    void set_region_data()
    {
        QTest::addColumn<QString>("province");
        QTest::addColumn<QString>("city");
        QTest::addColumn<QString>("shown_province");
        QTest::addColumn<QString>("shown_city");
        QTest::addColumn<int>("extra");
        QTest::newRow("short province name") << "浙江" << "宁波市" << "浙江省" << "宁波市" << 0;
        // 宁波市 is listed under 浙江省, so it contradicts the province given and is dropped; the
        // province wins.
        QTest::newRow("city of another province") << "江苏省" << "宁波市" << "江苏省" << "" << 0;
        // 余姚市 is in no province's list, so nothing contradicts it and it stays as free text.
        QTest::newRow("county-level city") << "浙江省" << "余姚市" << "浙江省" << "余姚市" << 0;
        QTest::newRow("short city name") << "江苏省" << "苏州" << "江苏省" << "苏州市" << 0;
        QTest::newRow("no province") << "" << "宁波市" << "" << "宁波市" << 0;
        // A province that is not known is still shown, by adding one row for it, so a stored value
        // is not lost.
        QTest::newRow("unknown province") << "火星省" << "" << "火星省" << "" << 1;
        QTest::newRow("nothing") << "" << "" << "" << "" << 0;
    }
    void set_region()
    {
        QFETCH(QString, province);
        QFETCH(QString, city);
        QFETCH(QString, shown_province);
        QFETCH(QString, shown_city);
        QFETCH(int, extra);
        RegionFields f;
        f.set_region(province, city);
        QCOMPARE(f.province(), shown_province);
        QCOMPARE(f.province_combo->currentText(), shown_province);
        QCOMPARE(f.city(), shown_city);
        QCOMPARE(extra_items(f), extra);
        // The list follows the province as shown, after a short name such as 浙江 has become 浙江省.
        QCOMPARE(f.city_combo->count(), int(cities_of(shown_province).size()));
        // Showing it again adds nothing.
        f.set_region(province, city);
        QCOMPARE(extra_items(f), extra);
    }

    void choosing_a_province_by_hand_data()
    {
        QTest::addColumn<QString>("typed_city");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("city_after");
        QTest::newRow("county-level city stays") << "余姚市" << "江苏省" << "余姚市";
        QTest::newRow("listed city of another province goes") << "宁波市" << "江苏省" << "";
        QTest::newRow("blank province keeps the text") << "宁波市" << "" << "宁波市";
    }
    void choosing_a_province_by_hand()
    {
        QFETCH(QString, typed_city);
        QFETCH(QString, chosen);
        QFETCH(QString, city_after);
        RegionFields f;
        f.set_region("浙江省", typed_city);
        // Setting the index emits currentIndexChanged but not activated, so the refresh of the
        // city list must not depend on the latter.
        f.province_combo->setCurrentIndex(f.province_combo->findData(chosen));
        QCOMPARE(f.city_combo->currentText(), city_after);
        QCOMPARE(f.city_combo->count(), int(cities_of(chosen).size()));
    }

    void reading_the_address_data()
    {
        QTest::addColumn<QString>("start_province");
        QTest::addColumn<QString>("start_city");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("province");
        QTest::addColumn<QString>("city");
        QTest::newRow("city without province") << "" << "" << "宁波市海曙区中山西路 8 号" << "浙江省" << "宁波市";
        // A municipality fills both boxes with the same name.
        QTest::newRow("municipality") << "" << "" << "北京市朝阳区建国路 88 号" << "北京市" << "北京市";
        // The address names a province but no known city. The city already there survives if it
        // does not belong elsewhere: 余姚市 stays, while 苏州市 in the next row goes because it is
        // listed under 江苏省.
        QTest::newRow("province only keeps own city") << "浙江省" << "余姚市" << "浙江省某地" << "浙江省" << "余姚市";
        QTest::newRow("province only drops other city") << "江苏省" << "苏州市" << "浙江省某地" << "浙江省" << "";
        QTest::newRow("nothing recognised") << "江苏省" << "苏州市" << "某某路 1 号" << "江苏省" << "苏州市";
    }
    void reading_the_address()
    {
        QFETCH(QString, start_province);
        QFETCH(QString, start_city);
        QFETCH(QString, address);
        QFETCH(QString, province);
        QFETCH(QString, city);
        RegionFields f;
        QLineEdit edit;
        f.bind_address(&edit);
        // The record is set while the address is still empty, so the text entered next counts as a
        // new address.
        f.set_region(start_province, start_city);
        edit.setText(address);
        // setText() does not emit this signal; it is sent by hand to stand for the user leaving
        // the field.
        emit edit.editingFinished();
        QCOMPARE(f.province(), province);
        QCOMPARE(f.city(), city);
    }

    void the_last_edit_wins()
    {
        RegionFields f;
        QLineEdit edit;
        f.bind_address(&edit);
        edit.setText("宁波市海曙区中山西路 8 号");
        // True means that the address was read and the boxes were set from it.
        QVERIFY(f.apply_from_address());
        QCOMPARE(f.city(), QStringLiteral("宁波市"));
        // A city chosen by hand after the address was read survives the form's own call.
        f.city_combo->setEditText("余姚市");
        // The text is the same as at the last read, so the later choice by hand is left alone.
        QVERIFY(!f.apply_from_address());
        QCOMPARE(f.city(), QStringLiteral("余姚市"));
        // Clearing the address changes nothing; typing the last address again is not read again.
        edit.clear();
        // An empty address must not replace the remembered one. If it did, the old address typed
        // again below would look new and overwrite 余姚市.
        QVERIFY(!f.apply_from_address());
        edit.setText("宁波市海曙区中山西路 8 号");
        QVERIFY(!f.apply_from_address());
        QCOMPARE(f.city(), QStringLiteral("余姚市"));
        // Forced, it is read again.
        QVERIFY(f.apply_from_address(true));
        QCOMPARE(f.city(), QStringLiteral("宁波市"));
        // A changed address always applies, even when saved without leaving the field.
        edit.setText("江苏省苏州市工业园区星湖街");
        QVERIFY(f.apply_from_address());
        QCOMPARE(f.province(), QStringLiteral("江苏省"));
        QCOMPARE(f.city(), QStringLiteral("苏州市"));
    }

    void a_shown_record_counts_as_read()
    {
        RegionFields f;
        // The address points to 宁波市 while the record says 余姚市. Without the rule tested here,
        // merely opening and saving such a record would change its city.
        QLineEdit edit("宁波市海曙区中山西路 8 号");
        f.bind_address(&edit);
        f.set_region("浙江省", "余姚市");
        QVERIFY(!f.apply_from_address());
        QCOMPARE(f.city(), QStringLiteral("余姚市"));
    }

    void without_an_address_field_nothing_is_read()
    {
        RegionFields f;
        QVERIFY(!f.apply_from_address());
        QVERIFY(!f.apply_from_address(true));
    }

    // The city list's hint reads whole in both forms and under the program's style sheet, at the
    // base font sizes of laptop and desktop screens.
    void city_hint_reads_whole_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("font_pt");
        for (const int pt : {9, 10, 11}) {
            QTest::newRow(qPrintable(QStringLiteral("full, %1 pt").arg(pt))) << false << pt;
            QTest::newRow(qPrintable(QStringLiteral("compact, %1 pt").arg(pt))) << true << pt;
        }
    }
    void city_hint_reads_whole()
    {
        QFETCH(bool, compact);
        QFETCH(int, font_pt);
        // Set before the form is built and measured, since the sheet decides the fonts and
        // paddings. The loop above makes six rows, three font sizes in two forms.
        qApp->setStyleSheet(get_global_qss(QStringLiteral("light"), font_pt));
        QWidget form;
        auto* layout = new QHBoxLayout(&form);
        auto* f = new RegionFields;
        layout->addWidget(f);
        if (compact)
            f->set_compact();
        form.adjustSize();
        form.show();
        // The widths are final only once the window has been laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QLineEdit* edit = f->city_combo->lineEdit();
        QCOMPARE(edit->placeholderText(), QStringLiteral("先选省份，或直接输入"));
        // Measured with the edit's own font, which the style sheet may have changed.
        const int text = edit->fontMetrics().horizontalAdvance(edit->placeholderText());
        // Asks for 4 px to spare: a hint 140 px wide needs an edit of at least 144 px.
        QVERIFY2(edit->width() >= text + 4,
                 qPrintable(QStringLiteral("%1 px for a hint of %2 px").arg(edit->width()).arg(text)));
        // The sheet belongs to the application and would outlast this test, and the next one
        // compares sizes in pixels.
        qApp->setStyleSheet(QString());
    }

    void compact_form_and_field_height()
    {
        RegionFields f;
        f.set_compact();
        QVERIFY(f.province_label->isHidden());
        QVERIFY(f.city_label->isHidden());
        QVERIFY(!f.hint_label->isHidden());
        QCOMPARE(f.hint_label->text(), QStringLiteral("自动识别，可修改"));
        QCOMPARE(f.province_combo->minimumWidth(), 104);
        // Narrower, but never narrower than the city list's hint needs.
        QVERIFY(f.city_combo->minimumWidth() >= 124);
        // The widget is never shown, so these heights come from a size set on the boxes directly
        // and not from a layout pass.
        QCOMPARE(f.province_combo->height(), 26);
        f.set_field_height(36);
        QCOMPARE(f.province_combo->height(), 36);
        QCOMPARE(f.city_combo->height(), 36);
    }
};

VNK_WIDGET_TEST_MAIN(TestRegionFields)
#include "tst_region_fields.moc"
