// The freight rule dialog over a real settings file: what it shows for stored rules, what it
// stores, the freight the stored rule then gives, and the failed save.
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <cerrno>

#include "settings/config_manager.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/settings/freight_template_dialog.h"

using Values = QList<double>;   // first weight, first fee, additional weight, additional fee, threshold
using Stored = QMap<QString, QString>;

namespace {

const QStringList KEYS{"first_weight", "first_fee", "additional_weight", "additional_fee", "free_shipping_threshold"};

QList<QDoubleSpinBox*> boxes(FreightTemplateDialog& d)
{
    return {d.first_weight, d.first_fee, d.additional_weight, d.additional_fee, d.free_shipping_threshold};
}

Values shown(FreightTemplateDialog& d)
{
    Values out;
    for (QDoubleSpinBox* b : boxes(d))
        out << b->value();
    return out;
}

}  // namespace

class TestFreightTemplateDialog : public QObject {
    Q_OBJECT

    QString data_;
    std::unique_ptr<ConfigManager> config_;

    QString stored(const QString& key) const
    {
        return config_->get_setting(QStringLiteral("Shipping"), key, QStringLiteral("<none>")).toString();
    }

    // Types the values into the dialog and presses "保存".
    void save_through(FreightTemplateDialog& d, const Values& values)
    {
        const QList<QDoubleSpinBox*> b = boxes(d);
        for (int i = 0; i < b.size(); ++i)
            vnk_test::retype(b[i], QString::number(values[i]));
        QTest::mouseClick(vnk_test::button_with_text(&d, QStringLiteral("保存")), Qt::LeftButton);
    }

private slots:
    void initTestCase() { vnk_test::use_built_resources(); }
    void init()
    {
        data_ = vnk_test::make_temp_dir(QStringLiteral("freight"));
        config_ = std::make_unique<ConfigManager>(data_);
        // No snapshot before each save: the backup itself is not the subject here.
        QVERIFY(config_->set_setting(QStringLiteral("Backup"), QStringLiteral("enabled"), QStringLiteral("0")));
    }
    void cleanup() { config_.reset(); }

    void shows_the_stored_rule_data()
    {
        QTest::addColumn<Stored>("stored");
        QTest::addColumn<Values>("shown");
        QTest::newRow("no freight section") << Stored{} << Values{1, 15, 1, 5, 0};
        QTest::newRow("first fee not a number") << Stored{{"first_fee", "x"}} << Values{1, 15, 1, 5, 0};
        // A stored figure outside a box's range is shown as it is (its hint says so), never
        // brought into the range without a word.
        QTest::newRow("additional weight 0") << Stored{{"additional_weight", "0"}} << Values{1, 15, 0, 5, 0};
        QTest::newRow("outside the ranges")
            << Stored{{"first_weight", "-3"}, {"free_shipping_threshold", "1e12"}} << Values{-3, 15, 1, 5, 1e12};
        QTest::newRow("more than two decimals") << Stored{{"additional_fee", "2.345"}} << Values{1, 15, 1, 2.35, 0};
        QTest::newRow("a full rule")
            << Stored{{"first_weight", "2"}, {"first_fee", "20"}, {"additional_weight", "0.5"}, {"additional_fee", "3"},
                      {"free_shipping_threshold", "500"}}
            << Values{2, 20, 0.5, 3, 500};
    }
    void shows_the_stored_rule()
    {
        QFETCH(Stored, stored);
        QFETCH(Values, shown);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            QVERIFY(config_->set_setting(QStringLiteral("Shipping"), it.key(), it.value()));
        FreightTemplateDialog d(*config_);
        QCOMPARE(d.windowTitle(), QStringLiteral("运费设置"));
        QCOMPARE(::shown(d), shown);
        QCOMPARE(d.first_weight->suffix(), QStringLiteral(" kg"));
        QCOMPARE(d.free_shipping_threshold->suffix(), QStringLiteral(" 元"));
    }

    // The rule typed into the dialog and saved, then the freight the contract page would propose.
    void saved_rule_gives_the_freight_data()
    {
        QTest::addColumn<Values>("rule");
        QTest::addColumn<double>("weight");
        QTest::addColumn<double>("freight");
        const Values defaults{1, 15, 1, 5, 0};
        QTest::newRow("defaults, 3.2 kg") << defaults << 3.2 << 30.0;
        QTest::newRow("defaults, 0.8 kg") << defaults << 0.8 << 15.0;
        QTest::newRow("defaults, exactly the first weight") << defaults << 1.0 << 15.0;
        QTest::newRow("first weight 0") << Values{0, 15, 1, 5, 0} << 12.5 << 15.0;
        QTest::newRow("first fee 0") << Values{1, 0, 1, 5, 0} << 3.2 << 0.0;
        QTest::newRow("half-kilo units") << Values{2, 12, 0.5, 1.5, 0} << 3.1 << 16.5;
        QTest::newRow("cents") << Values{1, 8.8, 1, 2.35, 0} << 4.0 << 15.85;
    }
    void saved_rule_gives_the_freight()
    {
        QFETCH(Values, rule);
        QFETCH(double, weight);
        QFETCH(double, freight);
        ScriptedPrompt p;
        FreightTemplateDialog d(*config_);
        d.show();
        save_through(d, rule);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(p.asked().size(), 1);
        QCOMPARE(p.asked().first().title, QStringLiteral("成功"));
        QCOMPARE(p.asked().first().text, QStringLiteral("运费设置已保存"));
        const ShippingSettings saved = config_->get_shipping_settings();
        QCOMPARE((Values{saved.first_weight, saved.first_fee, saved.additional_weight, saved.additional_fee,
                         saved.free_shipping_threshold}),
                 rule);
        QCOMPARE(config_->calculate_freight(weight), freight);
    }

    // A stored unit of 0 is kept as it is when the rest is saved (the freight rule charges the
    // first fee alone then), never turned into a hundred steps a kilo; typing 0 is refused.
    void additional_weight_zero_is_kept_as_stored()
    {
        QVERIFY(config_->set_setting(QStringLiteral("Shipping"), QStringLiteral("additional_weight"), QStringLiteral("0")));
        ScriptedPrompt p;
        FreightTemplateDialog d(*config_);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QLabel* hint = vnk_test::label_with_text(&d, QStringLiteral("原来的续重单位低于可填的 0.01，不改就按原样保存"));
        QVERIFY(hint && hint->isVisible());
        QPushButton* save = vnk_test::button_with_text(&d, QStringLiteral("保存"));
        vnk_test::retype(d.additional_weight, QStringLiteral("-1"));
        QVERIFY(!save->isEnabled());
        QVERIFY(vnk_test::label_with_text(&d, QStringLiteral("续重单位最少可填 0.01")));
        vnk_test::retype(d.first_fee, QStringLiteral("16"));
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(p.asked().size(), 0);
        QCOMPARE(stored(QStringLiteral("first_fee")), QStringLiteral("<none>"));
        d.additional_weight->setValue(0.5);
        d.additional_weight->setValue(0);   // typed back to what was stored: the stored figure again
        QVERIFY(save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(stored(QStringLiteral("additional_weight")).toDouble(), 0.0);
        QCOMPARE(stored(QStringLiteral("first_fee")).toDouble(), 16.0);
        for (const QString& key : KEYS)
            QVERIFY2(stored(key) != QStringLiteral("<none>"), qPrintable(key));
    }

    // A second program on the same data folder changed the rule while the dialog was open: the
    // figures changed here are stored, the others keep what the second program stored.
    void save_keeps_what_another_program_stored_data()
    {
        QTest::addColumn<int>("changed_here");    // index into KEYS
        QTest::addColumn<int>("changed_there");
        QTest::newRow("threshold here, first fee there") << 4 << 1;
        QTest::newRow("first weight here, additional fee there") << 0 << 3;
        QTest::newRow("the same figure on both") << 2 << 2;
    }
    void save_keeps_what_another_program_stored()
    {
        QFETCH(int, changed_here);
        QFETCH(int, changed_there);
        QVERIFY(config_->save_shipping_settings(
            {{"first_weight", 2}, {"first_fee", 10}, {"additional_weight", 1}, {"additional_fee", 5}, {"free_shipping_threshold", 500}}));
        ScriptedPrompt p;
        FreightTemplateDialog d(*config_);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const Values opened = shown(d);
        ConfigManager other(data_);
        QVERIFY(other.set_setting(QStringLiteral("Shipping"), KEYS[changed_there], QStringLiteral("7.5")));
        vnk_test::retype(boxes(d)[changed_here], QStringLiteral("3"));
        QTest::mouseClick(vnk_test::button_with_text(&d, QStringLiteral("保存")), Qt::LeftButton);
        QVERIFY(!d.isVisible());
        for (int i = 0; i < KEYS.size(); ++i) {
            const double want = i == changed_here ? 3.0 : i == changed_there ? 7.5 : opened[i];
            QVERIFY2(stored(KEYS[i]).toDouble() == want, qPrintable(KEYS[i] + QLatin1Char(' ') + stored(KEYS[i])));
        }
    }

    void failed_save_keeps_the_dialog_open()
    {
        ScriptedPrompt p;
        FreightTemplateDialog d(*config_);
        d.show();
        const QString settings = config_->settings_file();
        vnk_test::FaultGuard fault([settings](FileOp op, const QString& path) {
            return op == FileOp::Write && QFileInfo(path).dir() == QFileInfo(settings).dir() ? ENOSPC : 0;
        });
        vnk_test::ExpectedWarnings logged;
        save_through(d, {3, 18, 1, 6, 0});
        QVERIFY(d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(p.asked().size(), 1);
        QCOMPARE(p.asked().first().title, QStringLiteral("错误"));
        QCOMPARE(p.asked().first().text, QStringLiteral("保存运费设置失败"));
        QCOMPARE(p.asked().first().icon, Prompt::Icon::Warning);
        QCOMPARE(shown(d), (Values{3, 18, 1, 6, 0}));   // as entered, to try again
        QCOMPARE(stored(QStringLiteral("first_fee")), QStringLiteral("<none>"));
    }

    // The fees read commas as written: one before two digits is a decimal comma.
    void fees_read_commas_as_written()
    {
        FreightTemplateDialog d(*config_);
        d.show();
        vnk_test::retype(d.first_fee, QStringLiteral("12,50"));
        QCOMPARE(d.first_fee->value(), 12.5);
        vnk_test::retype(d.additional_fee, QStringLiteral("1,200"));
        QCOMPARE(d.additional_fee->value(), 1200.0);
    }

    void cancel_writes_nothing()
    {
        const QByteArray before = vnk_test::read_file(config_->settings_file());
        ScriptedPrompt p;
        FreightTemplateDialog d(*config_);
        d.show();
        vnk_test::retype(d.first_fee, QStringLiteral("99"));
        p.answer(1);   // 不保存
        QTest::mouseClick(vnk_test::button_with_text(&d, QStringLiteral("取消")), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(!d.isVisible());
        QCOMPARE(vnk_test::read_file(config_->settings_file()), before);
        QCOMPARE(p.asked().size(), 1);   // the typed fee was not dropped without a word
    }
};

VNK_WIDGET_TEST_MAIN(TestFreightTemplateDialog)
#include "tst_freight_template_dialog.moc"
