// The contact text parser: labelled blocks, business cards, invoicing details and WeChat pastes,
// line ends, the three passes' precedence, full-width digits, and the readings that must never
// happen (an account number as tax id or phone, an address swallowed by the phone).
#include <QtTest>

#include "settings/config_manager.h"
#include "support/db_fixture.h"
#include "support/test_env.h"
#include "text/text_parser.h"

namespace {

// The literals here are UTF-8 bytes, while the parser and the comparisons work on decoded
// characters, so a full-width digit or a Chinese comma counts as one character in every row.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// The seven fields in result order; unnamed ones empty.
struct Fields {
    // The empty default on each member lets a row name just the fields it expects. Rows use
    // designated initialisers, which C++ accepts only in declaration order, so moving a member
    // here breaks the rows that name it together with one of its neighbours.
    QString name{}, contact{}, phone{}, address{}, bank_name{}, bank_account{}, tax_id{};
    // Gives a fresh map holding all seven keys, with empty strings for the fields a row did not
    // name. The spelling of the keys has to match TextParser::field_keys(), because parse() looks
    // up expected values by those keys and a missing key would read as an empty string. The order
    // written here does not matter, since QVariantMap sorts by key.
    QVariantMap map() const
    {
        return {{"name", name},           {"contact", contact},         {"phone", phone},
                {"address", address},     {"bank_name", bank_name},     {"bank_account", bank_account},
                {"tax_id", tax_id}};
    }
};

// One label per line, with six line feeds between the seven lines and none after the last. The
// CRLF row swaps exactly these line feeds, and company_settings_parse_alike() reads the same
// block, so an edit here needs the matching edit in LABELLED_FIELDS.
const char* LABELLED_BLOCK = "公司名称：某某五金有限公司\n"
                             "联系人：王某\n"
                             "联系电话：13800000000\n"
                             "公司地址：某省某市某区某路8号\n"
                             "开户银行：某某银行某某支行\n"
                             "银行账号：6200000000000000001\n"
                             "税号：91000000MA0000000X";

// Built during static initialisation, as s() runs at run time. It depends on no other file-scope
// object, so the order of initialisation across files does not affect it.
const Fields LABELLED_FIELDS{.name = s("某某五金有限公司"),
                             .contact = s("王某"),
                             .phone = s("13800000000"),
                             .address = s("某省某市某区某路8号"),
                             .bank_name = s("某某银行某某支行"),
                             .bank_account = s("6200000000000000001"),
                             .tax_id = s("91000000MA0000000X")};

}  // namespace

// Qt Test runs each private slot as a test, except that parse_data() only supplies the rows for
// parse(). The other two slots need no rows: one checks the keyword table, the other the same
// parser reached through ConfigManager.
class TestTextParser : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before parse(), then runs parse() once per row and prints the row's
    // name on failure. A row with found set to false carries an empty map that parse() does not
    // look at, because the whole result must be absent there.
    void parse_data()
    {
        // Each row must stream its values in this order and with exactly these types, and QFETCH
        // in parse() finds them by these names. A mismatch is noticed at run time, not by the
        // compiler.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QVariantMap>("expected");

        QTest::newRow("labelled block") << s(LABELLED_BLOCK) << true << LABELLED_FIELDS.map();
        // The expected values are those of the plain block, so a carriage return left at the end
        // of any value would fail this row.
        QTest::newRow("labelled block with CRLF")
            << s(LABELLED_BLOCK).replace(QLatin1Char('\n'), QStringLiteral("\r\n")) << true << LABELLED_FIELDS.map();
        // Without labels or a separated list, only the phone and the address are recognised. The
        // shop's name on the first line and the person beside the number are both left out of the
        // result.
        QTest::newRow("business card")
            << s("某某五金店\n王某 13900000000\n某市某区某街8号") << true
            << Fields{.phone = s("13900000000"), .address = s("某市某区某街8号")}.map();
        // The address and phone of invoicing details come apart, and so do the bank and the
        // account written after it.
        QTest::newRow("invoicing details")
            << s("名称：某某贸易有限公司\n"
                 "纳税人识别号：91000000MA0000000X\n"
                 "地址、电话：某市某区某路1号 010-00000000\n"
                 "开户行及账号：某某银行某某支行 6200000000000000001")
            << true
            << Fields{.name = s("某某贸易有限公司"),
                      .phone = s("010-00000000"),
                      .address = s("某市某区某路1号"),
                      .bank_name = s("某某银行某某支行"),
                      .bank_account = s("6200000000000000001"),
                      .tax_id = s("91000000MA0000000X")}
                   .map();
        // The Chinese comma between the two values belongs to neither: the phone ends before it
        // and the address starts after it.
        QTest::newRow("address and phone label, phone first")
            << s("电话/地址：0571-88886666，某市某区某路2号") << true
            << Fields{.phone = s("0571-88886666"), .address = s("某市某区某路2号")}.map();
        // A label naming two fields may be followed by one value. The phone must stay empty here
        // instead of taking a piece of the address.
        QTest::newRow("address and phone label without a phone number")
            << s("地址、电话：某市某区某路1号") << true << Fields{.address = s("某市某区某路1号")}.map();
        // What a shop owner receives in WeChat: a heading with an emoji, odd spacing, CRLF, a
        // second phone after the first was found.
        QTest::newRow("wechat paste")
            << s("【开票信息】请查收👇\r\n"
                 "单位名称：杭州某某五金机电有限公司 \r\n"
                 "纳税人识别号：91330100MA2H00000X\r\n"
                 "地址、电话：浙江省杭州市西湖区某某路88号 0571-88886666\r\n"
                 "\u3000开户行及账号：中国工商银行杭州某某支行 1202020209000012345\r\n"
                 "\r\n"
                 "联系人：王经理\r\n"
                 "手机：13900000000（微信同号）\r\n")
            << true
            << Fields{.name = s("杭州某某五金机电有限公司"),
                      .contact = s("王经理"),
                      .phone = s("0571-88886666"),
                      .address = s("浙江省杭州市西湖区某某路88号"),
                      .bank_name = s("中国工商银行杭州某某支行"),
                      .bank_account = s("1202020209000012345"),
                      .tax_id = s("91330100MA2H00000X")}
                   .map();

        // Pastes as shops receive them: numbers in groups, delivery labels, several labels on a
        // line, a bank with its account after it. Accounts are kept without their spaces.
        QTest::newRow("delivery note on one line")
            << s("收货人：张三 联系电话：138 0000 0000 收货地址：浙江杭州西湖区文三路8号") << true
            << Fields{.contact = s("张三"), .phone = s("13800000000"), .address = s("浙江杭州西湖区文三路8号")}.map();
        // Hyphens inside a mobile number are dropped, so 139-0000-0000 becomes 13900000000, while
        // a landline keeps the one after its area code.
        QTest::newRow("recipient with commas")
            << s("收件人：李四，手机：139-0000-0000，地址：江苏省苏州市工业园区星湖街1号") << true
            << Fields{.contact = s("李四"), .phone = s("13900000000"), .address = s("江苏省苏州市工业园区星湖街1号")}.map();
        // One label can fill two fields: the number is taken out of the contact's value, which
        // then holds the name alone.
        QTest::newRow("recipient with the phone in the same value")
            << s("收货人：王五 13800000000") << true << Fields{.contact = s("王五"), .phone = s("13800000000")}.map();
        // Blanks in a landline are not simply removed. In 0571 8888 6666 the first becomes the
        // hyphen after the area code and the second disappears, giving 0571-88886666.
        QTest::newRow("labels without colons")
            << s("联系人 王某 电话 0571 8888 6666") << true
            << Fields{.contact = s("王某"), .phone = s("0571-88886666")}.map();
        QTest::newRow("grouped account under its label")
            << s("开户银行：中国农业银行杭州分行\n银行账号：6228 4800 0000 0000 123") << true
            << Fields{.bank_name = s("中国农业银行杭州分行"), .bank_account = s("6228480000000000123")}.map();
        QTest::newRow("account with hyphens")
            << s("账号：6217-0000-0000-0000") << true << Fields{.bank_account = s("6217000000000000")}.map();
        // The blank before the digits ends the bank's name, and the blanks between the groups are
        // dropped: 4+4+4+4+3 gives a 19-digit account.
        QTest::newRow("bank then grouped account, no label")
            << s("中国工商银行杭州西湖支行 6222 0210 0100 1234 567") << true
            << Fields{.bank_name = s("中国工商银行杭州西湖支行"), .bank_account = s("6222021001001234567")}.map();
        QTest::newRow("bank and account labels on one line")
            << s("开户银行：招商银行杭州分行 银行账号：5719 0000 0000 0001") << true
            << Fields{.bank_name = s("招商银行杭州分行"), .bank_account = s("5719000000000001")}.map();
        QTest::newRow("credit code label")
            << s("统一社会信用代码：91330100MA2H00000X") << true << Fields{.tax_id = s("91330100MA2H00000X")}.map();
        QTest::newRow("grouped mobile unlabelled") << s("王某 138 0000 0000") << true
                                                   << Fields{.phone = s("13800000000")}.map();
        // Both numbers are runs of digits separated by blanks, so joining groups must stop between
        // them. The first 11 digits are the mobile and the following 19 are the account; one
        // joined run of 30 would be neither.
        QTest::newRow("mobile beside a grouped account")
            << s("王某 13900000000 6222 0210 0100 1234 567") << true
            << Fields{.phone = s("13900000000"), .bank_account = s("6222021001001234567")}.map();
        // A colon alone does not make a label. The words before the colons here name no field, so
        // the result is absent altogether, not a map of empty strings.
        QTest::newRow("a label word inside a value stays in it")
            << s("备注：请联系仓库 时间：10:30") << false << QVariantMap();
        // The groups add up to 21 digits. That is over the 19 allowed where no bank or account is
        // named, and the first 19 must not be cut out as an account.
        QTest::newRow("grouped digits too many for an account")
            << s("6222 0210 0100 1234 5678 9") << false << QVariantMap();
        // 户名 names the account holder on a bank slip: the company.
        QTest::newRow("bank slip on one line")
            << s("户名：某某建材有限公司 开户行：中国银行杭州分行 账号：6222 0210 0100 1234 567") << true
            << Fields{.name = s("某某建材有限公司"),
                      .bank_name = s("中国银行杭州分行"),
                      .bank_account = s("6222021001001234567")}
                   .map();
        QTest::newRow("bank slip in lines")
            << s("户名：某某建材有限公司\n开户行：中国工商银行杭州西湖支行\n账号：1202020209000012345") << true
            << Fields{.name = s("某某建材有限公司"),
                      .bank_name = s("中国工商银行杭州西湖支行"),
                      .bank_account = s("1202020209000012345")}
                   .map();
        QTest::newRow("account holder alone") << s("户名：某某建材有限公司") << true
                                              << Fields{.name = s("某某建材有限公司")}.map();
        // A value ends where a separator is followed by the label of a number and that number.
        QTest::newRow("recipient, comma, phone label without colon")
            << s("收件人：李四，电话13800000000") << true << Fields{.contact = s("李四"), .phone = s("13800000000")}.map();
        QTest::newRow("recipient, blank, mobile label and a grouped number")
            << s("收件人：李四 手机 139 0000 0000") << true
            << Fields{.contact = s("李四"), .phone = s("13900000000")}.map();
        // A full-width semicolon ends a value in the same way as a comma, provided the label after
        // it is followed by its number.
        QTest::newRow("account label without colon after the holder")
            << s("户名：某某建材有限公司；账号6222021001001234567") << true
            << Fields{.name = s("某某建材有限公司"), .bank_account = s("6222021001001234567")}.map();
        // Compare the recipient row with 电话13800000000: there the digits after the word make it a
        // label. Here 电话 begins another word and no number follows, so the comma and the rest
        // remain part of the address.
        QTest::newRow("a label word without a number stays in the value")
            << s("地址：杭州市西湖区文三路8号，电话亭旁") << true << Fields{.address = s("杭州市西湖区文三路8号，电话亭旁")}.map();
        // The label itself contains the word for bank, which must not be mistaken for a bank's
        // name.
        QTest::newRow("account label only names no bank")
            << s("银行账号：6200000000000000001") << true << Fields{.bank_account = s("6200000000000000001")}.map();

        QTest::newRow("recipient, comma, address label and a place")
            << s("收件人：李四，地址江苏省苏州市工业园区星湖街1号") << true
            << Fields{.contact = s("李四"), .address = s("江苏省苏州市工业园区星湖街1号")}.map();
        // The counterpart of the row above: 地址 without a colon splits the value only when a place
        // follows. 不详 is none, so the contact keeps the whole text, comma included.
        QTest::newRow("an address label word without a place stays in the value")
            << s("收件人：李四，地址不详") << true << Fields{.contact = s("李四，地址不详")}.map();
        QTest::newRow("contact, 、, phone label with colon")
            << s("联系人：张三、电话：13800000000") << true << Fields{.contact = s("张三"), .phone = s("13800000000")}.map();
        // The mark 、 separates values in the row above but joins the two halves of a label here.
        // Splitting at it too early would leave 地址 without a value and put the address under the
        // phone's label.
        QTest::newRow("a two-field label after another value")
            << s("名称：某某商行 地址、电话：浙江省杭州市西湖区某某路88号 0571-88886666") << true
            << Fields{.name = s("某某商行"), .phone = s("0571-88886666"), .address = s("浙江省杭州市西湖区某某路88号")}.map();
        // A role in brackets beside a contact's name is no part of it.
        QTest::newRow("contact with a role in brackets")
            << s("联系人:王某(采购) 13800000000") << true << Fields{.contact = s("王某"), .phone = s("13800000000")}.map();
        QTest::newRow("contact with a role in full-width brackets")
            << s("联系人：李四（财务经理）\n电话：0571-88886666") << true
            << Fields{.contact = s("李四"), .phone = s("0571-88886666")}.map();
        QTest::newRow("role before the name") << s("收货人：【仓管】赵六") << true << Fields{.contact = s("赵六")}.map();
        QTest::newRow("brackets in a company name stay")
            << s("公司名称：某某(杭州)五金有限公司") << true << Fields{.name = s("某某(杭州)五金有限公司")}.map();
        // Several values after one label, separated by Chinese commas, read by their kinds.
        QTest::newRow("delivery details after one label")
            << s("收货信息：王某，13800000000，江苏省苏州市工业园区星湖街1号") << true
            << Fields{.contact = s("王某"), .phone = s("13800000000"), .address = s("江苏省苏州市工业园区星湖街1号")}.map();
        // Position in the list decides nothing: the address comes first and the contact last, and
        // each still reaches its field. The grouped mobile counts as one item in spite of its
        // blanks, and the bracketed role is dropped from a list item too.
        QTest::newRow("delivery details, address first, 、")
            << s("收件信息：浙江省杭州市西湖区文三路8号、139 0000 0000、李四(采购)") << true
            << Fields{.contact = s("李四"), .phone = s("13900000000"), .address = s("浙江省杭州市西湖区文三路8号")}.map();
        // The label names only a contact, yet the items after the first go to their own fields
        // instead of staying in the contact.
        QTest::newRow("contact label before a list")
            << s("联系人：张三，0571-88886666，杭州市西湖区某某路1号") << true
            << Fields{.contact = s("张三"), .phone = s("0571-88886666"), .address = s("杭州市西湖区某某路1号")}.map();
        // Slashes separate a list as commas do; a slash inside an address without a list stays.
        QTest::newRow("slash-separated list after a label")
            << s("联系人 张三 / 13800138000 / 广东省深圳市南山区科技园") << true
            << Fields{.contact = s("张三"), .phone = s("13800138000"), .address = s("广东省深圳市南山区科技园")}.map();
        QTest::newRow("slash list without blanks, full-width slash")
            << s("收货信息：张三／13800138000／广东省深圳市南山区科技园") << true
            << Fields{.contact = s("张三"), .phone = s("13800138000"), .address = s("广东省深圳市南山区科技园")}.map();
        QTest::newRow("a slash inside an address stays")
            << s("地址：广东省深圳市南山区科技园2/3楼") << true << Fields{.address = s("广东省深圳市南山区科技园2/3楼")}.map();
        // A line shared without any label is read by the kinds of its values, also when one
        // comma is missing; a shop's name there is no contact.
        QTest::newRow("unlabelled share line")
            << s("张三，13912345678，浙江省 杭州市 西湖区 文三路100号") << true
            << Fields{.contact = s("张三"), .phone = s("13912345678"), .address = s("浙江省 杭州市 西湖区 文三路100号")}.map();
        QTest::newRow("unlabelled share line, first comma missing")
            << s("张三 13912345678，浙江省 杭州市 西湖区 文三路100号") << true
            << Fields{.contact = s("张三"), .phone = s("13912345678"), .address = s("浙江省 杭州市 西湖区 文三路100号")}.map();
        // Blanks both separate the phone from the address and stand inside the address, so cutting
        // at every blank would be wrong. The address starts after the number and keeps its own
        // three blanks.
        QTest::newRow("unlabelled share line, second comma missing")
            << s("张三，13912345678 浙江省 杭州市 西湖区 文三路100号") << true
            << Fields{.contact = s("张三"), .phone = s("13912345678"), .address = s("浙江省 杭州市 西湖区 文三路100号")}.map();
        QTest::newRow("unlabelled shop name is no contact")
            << s("某某五金店，13800000000") << true << Fields{.phone = s("13800000000")}.map();
        // With no phone among the pieces the comma is treated as part of the address, so the text
        // is neither cut at 苏州市 nor stripped of its comma.
        QTest::newRow("an address with a comma and no phone stays whole")
            << s("收货信息：江苏省苏州市，工业园区星湖街1号") << true
            << Fields{.address = s("江苏省苏州市，工业园区星湖街1号")}.map();
        QTest::newRow("a remark with a phone is no contact")
            << s("备注：请联系仓库，13800000000") << true << Fields{.phone = s("13800000000")}.map();
        QTest::newRow("empty text") << QString() << false << QVariantMap();
        // The ideographic space U+3000 counts as blank just like a tab, so a line holding only
        // that yields nothing.
        QTest::newRow("blank lines only") << s(" \n\t\r\n\u3000\n") << false << QVariantMap();
        QTest::newRow("remark line") << s("请尽快发货谢谢") << false << QVariantMap();
        QTest::newRow("CR alone keeps one line, its labels still apart")
            << s("联系人：王某\r电话：13800000000") << true
            << Fields{.contact = s("王某"), .phone = s("13800000000")}.map();

        // Two separators compete: the blank after 开户行 and the colon further on. The value starts
        // after the colon, so the text between the two is not part of the bank's name.
        QTest::newRow("ASCII colon wins over an earlier blank")
            << s("开户行 某某银行:某某支行") << true << Fields{.bank_name = s("某某支行")}.map();
        // Three lines offer a contact, the last under a different label for the same field. The
        // first value stands, so the order of lines in the text matters.
        QTest::newRow("second label never replaces the first")
            << s("联系人：王某\n联系人：李某\n负责人：赵某") << true << Fields{.contact = s("王某")}.map();
        // A label with nothing after it does not claim its field. If it stored an empty value, the
        // address on the next line would be shut out.
        QTest::newRow("empty labelled value leaves the field to the hints")
            << s("地址：\n某市某区某街8号") << true << Fields{.address = s("某市某区某街8号")}.map();
        // The line holds 市, as an address would, but also 公司, which belongs to the company name.
        // Such a mixed line fills neither field.
        QTest::newRow("address hint with another field's word")
            << s("某某公司某市仓库") << false << QVariantMap();
        QTest::newRow("bank hint takes the next line's account")
            << s("某某银行某某支行\n账号6200001") << true
            << Fields{.bank_name = s("某某银行某某支行"), .bank_account = s("账号6200001")}.map();
        // The value starts after the colon, loses its blanks and ends before the bracketed note:
        // 6200 0000 0001 becomes the 12 digits 620000000001.
        QTest::newRow("bank hint with a colon on the next line")
            << s("某某银行某某支行\n卡号:6200 0000 0001（对公账户）") << true
            << Fields{.bank_name = s("某某银行某某支行"), .bank_account = s("620000000001")}.map();

        // An account number is never a tax id.
        QTest::newRow("account line is no tax id")
            << s("开户银行：某某银行某某支行\n账号：6200000000000000001") << true
            << Fields{.bank_name = s("某某银行某某支行"), .bank_account = s("6200000000000000001")}.map();
        // Length decides for digits without any label: these 19 make an account, while the 20
        // digits of a later row make a tax id.
        QTest::newRow("unlabelled account is no tax id")
            << s("6200000000000000001") << true << Fields{.bank_account = s("6200000000000000001")}.map();
        // Company accounts of 12 to 22 digits where a bank or an account is named on the line or
        // the line before; a stretch of digits beside a bank line is never a tax id.
        QTest::newRow("20-digit account after bank and account label")
            << s("开户行及账号：中国建设银行杭州分行 33050161234500001234") << true
            << Fields{.bank_name = s("中国建设银行杭州分行"), .bank_account = s("33050161234500001234")}.map();
        QTest::newRow("12-digit account after bank and account label")
            << s("开户行及账号：中国银行杭州分行 123456789012") << true
            << Fields{.bank_name = s("中国银行杭州分行"), .bank_account = s("123456789012")}.map();
        // The same 20 digits alone on a line are read as a tax id further down. The bank named on
        // the line before is what turns them into an account.
        QTest::newRow("20-digit account on the line below the bank")
            << s("中国建设银行杭州分行\n33050161234500001234") << true
            << Fields{.bank_name = s("中国建设银行杭州分行"), .bank_account = s("33050161234500001234")}.map();
        // The upper end of the longer range: five groups of four and one of two make 22 digits,
        // accepted because the line names an account.
        QTest::newRow("22-digit account under its label")
            << s("账号：1234 5678 9012 3456 7890 12") << true << Fields{.bank_account = s("1234567890123456789012")}.map();
        QTest::newRow("a letter tax id below a bank line stays a tax id")
            << s("开户银行：某某银行\n91330100MA2H00000X") << true
            << Fields{.bank_name = s("某某银行"), .tax_id = s("91330100MA2H00000X")}.map();
        // The lower end of the longer range needs its context: 12 digits are an account beside a
        // bank's name, but here they are too short for a plain account and one digit too long for
        // a mobile.
        QTest::newRow("twelve digits without a bank are nothing") << s("王某 123456789012") << false << QVariantMap();
        QTest::newRow("twenty digits without a bank are a tax id")
            << s("33050161234500001234") << true << Fields{.tax_id = s("33050161234500001234")}.map();
        // The rule is 16 to 19 digits: both ends.
        QTest::newRow("sixteen-digit account")
            << s("6217000000000001") << true << Fields{.bank_account = s("6217000000000001")}.map();
        QTest::newRow("sixteen digits in groups")
            << s("6217 0000 0000 0001") << true << Fields{.bank_account = s("6217000000000001")}.map();
        QTest::newRow("tax id after an account on one line")
            << s("6200000000000000001 91000000MA0000000X") << true
            << Fields{.bank_account = s("6200000000000000001"), .tax_id = s("91000000MA0000000X")}.map();
        // These 18 digits would also pass as an account by length. The tax word on the line
        // settles it, and the account must stay empty so that one number does not fill two fields.
        QTest::newRow("tax keyword line keeps a digit tax id and gives no account")
            << s("统一社会信用代码为913301001234567890") << true << Fields{.tax_id = s("913301001234567890")}.map();
        // Phone numbers and accounts stand apart from other digits.
        QTest::newRow("mobile inside an account is no phone")
            << s("账户 6228481391234567890") << true << Fields{.bank_account = s("6228481391234567890")}.map();
        // The first eleven digits would make a valid mobile, 13900000000, with a 1 left over. A
        // number may not be cut out of a longer run.
        QTest::newRow("twelve digits are no mobile")
            << s("王某 139000000001") << false << QVariantMap();
        QTest::newRow("landline with nine digits is no phone")
            << s("王某 0571-888866661") << false << QVariantMap();
        QTest::newRow("landline") << s("王某 0571-88886666") << true << Fields{.phone = s("0571-88886666")}.map();
        // A landline's extension stays with it.
        QTest::newRow("extension after a grouped landline")
            << s("电话:021-6666 8888 转 123") << true << Fields{.phone = s("021-66668888 转 123")}.map();
        QTest::newRow("ext after a landline") << s("电话：0571-88886666 ext 12") << true
                                             << Fields{.phone = s("0571-88886666 ext 12")}.map();
        QTest::newRow("hyphen extension") << s("电话：0571-88886666-123") << true
                                         << Fields{.phone = s("0571-88886666-123")}.map();
        // The extension is written in one form whatever the input: a blank is put before 分机
        // although the text has none, and the grouped landline is joined as usual.
        QTest::newRow("extension word without blank, unlabelled")
            << s("王某 0571 8888 6666分机8") << true << Fields{.phone = s("0571-88886666 分机8")}.map();
        // Only landlines have extensions, so the same -123 that stays after 0571-88886666 is
        // dropped after a mobile.
        QTest::newRow("no extension for a mobile") << s("手机：13800000000-123") << true
                                                  << Fields{.phone = s("13800000000")}.map();
        // Letters touching the number do not spoil it; only neighbouring digits do, as the
        // twelve-digit row shows.
        QTest::newRow("mobile between letters")
            << s("tel13800000000ext") << true << Fields{.phone = s("13800000000")}.map();
        // Full-width digits are digits for the account and the phone's digit runs only.
        QTest::newRow("full-width account")
            << s("６２２８４８１３９１２３４５６７８９０") << true
            << Fields{.bank_account = s("６２２８４８１３９１２３４５６７８９０")}.map();
        QTest::newRow("full-width mobile is no phone") << s("王某 １３９００００００００") << false << QVariantMap();
        // The leading 13 is in ASCII here, unlike the row above, and that is enough for a phone.
        // The full-width digits after it are kept as typed, not converted.
        QTest::newRow("mobile with full-width tail")
            << s("王某 13９００００００００") << true << Fields{.phone = s("13９００００００００")}.map();
        QTest::newRow("lower-case tax id is none")
            << s("91000000ma0000000x") << false << QVariantMap();
    }

    // Runs once per row. A failing QCOMPARE returns from the function at once, so the later checks
    // can rely on the earlier ones.
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, found);
        QFETCH(QVariantMap, expected);
        // The parser must leave the caller's text as it was. QString shares its data until one
        // copy is written to, so this copy keeps the old content if the call changes the other.
        const QString before = text;
        const std::optional<QVariantMap> info = TextParser::parse_contact_info(text);
        QCOMPARE(text, before);
        QCOMPARE(info.has_value(), found);
        // The optional is read only here: the check above has already returned if it is empty
        // while a result was expected.
        if (found) {
            // The number of keys is checked first because value() gives an empty string for a
            // missing key. Without this check, a field left out of the result would look the same
            // as an empty one.
            QCOMPARE(info->keys().size(), 7);
            for (const QString& key : TextParser::field_keys())
                QCOMPARE(info->value(key).toString(), expected.value(key).toString());
        }
        // Both entry points must agree for every row, including those where nothing is found and
        // both optionals are empty.
        QCOMPARE(TextParser::parse_customer_info(text), info);
    }

    // Collects the keywords of all fields into one list, so a word listed under two fields shows
    // up as well as one listed twice under the same field.
    void keyword_table()
    {
        // Each keyword names exactly one field: 41 keywords, none repeated.
        QStringList all;
        QStringList fields;
        for (const auto& [key, words] : TextParser::keyword_mappings()) {
            fields << key;
            all += words;
        }
        // Compares order as well as content: the mappings must run through the fields in the same
        // order as field_keys().
        QCOMPARE(fields, TextParser::field_keys());
        QCOMPARE(all.size(), 41);
        all.removeDuplicates();
        // The size is still 41 after removing duplicates, which proves that none was repeated.
        // Adding or dropping a keyword means changing both numbers.
        QCOMPARE(all.size(), 41);
    }

    // Checks that ConfigManager, once the contact parser is installed, returns the same seven
    // values for the labelled block plus two entries of its own.
    void company_settings_parse_alike()
    {
        // The data folder and the parser are set up before the ConfigManager is created and used;
        // keep this order.
        vnk_test::make_data_folder();
        install_contact_parser();
        ConfigManager config;
        const std::optional<QVariantMap> company = config.parse_company_info(s(LABELLED_BLOCK));
        QVERIFY(company);
        QVariantMap expected = LABELLED_FIELDS.map();
        // The maps are compared whole, so both extra entries must be present with these values,
        // and any further key would fail the test. The inserts change only the local map, as map()
        // builds a new one on each call.
        expected.insert("is_default", false);
        expected.insert("seal_image", QString());
        QCOMPARE(*company, expected);
        // A remark without any field gives an empty optional here too, not a map with only the two
        // extra entries.
        QVERIFY(!config.parse_company_info(s("请尽快发货")));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included after it for the test to link.
VNK_TEST_MAIN(TestTextParser)
#include "tst_text_parser.moc"
