#include "ui/kit/seller_check.h"

#include "records/sample_rows.h"
#include "text/text_util.h"
#include "ui/kit/confirm.h"

namespace {

// The paper says the sample company: it is the untouched sample, or a company that still bears
// the sample's name (its phone or address typed into the sample row, the name left as it was).
bool is_sample(const std::optional<Company>& seller)
{
    return seller
           && (sample_rows::is_untouched(*seller) || clean_record_text(seller->name) == sample_rows::company().name);
}

// A company of the shop's own that still has the sample's seal picture (the sample row renamed,
// or the sample seal chosen from the list): a stamped document would carry the sample's name.
bool has_sample_seal(const std::optional<Company>& seller)
{
    return seller && seller->seal_image == sample_rows::SAMPLE_SEAL;
}

}  // namespace

bool seller_confirmed(QWidget* parent, const std::optional<Company>& seller, const QString& document, bool sealed)
{
    if (is_sample(seller))
        return confirm(parent, QStringLiteral("抬头还是示例公司"),
                       QStringLiteral("这份%1的抬头还是程序自带的示例公司「%2」（合同还会盖示例公章），不是您自己的公司。")
                           .arg(document, seller->name),
                       {.informative = QStringLiteral("请先到「设置 → 公司与单据 → 公司设置」填好您的公司并设为默认。"
                                                      "仍用示例公司，这份%1就会以示例公司的名义发出去。")
                                           .arg(document),
                        .ok_text = QStringLiteral("仍用示例公司"),
                        .cancel_text = QStringLiteral("先不生成"),
                        .icon = QStringLiteral("warning")});
    if (sealed && has_sample_seal(seller))
        return confirm(parent, QStringLiteral("印章还是示例公章"),
                       QStringLiteral("这份%1要盖的还是程序自带的示例公章（章上刻着「%2」），不是「%3」自己的章。")
                           .arg(document, sample_rows::company().name, seller->name),
                       {.informative = QStringLiteral("请先到「设置 → 公司与单据 → 公司设置」给「%1」上传您自己的印章，或这次不勾选盖章。"
                                                      "仍用示例公章，这份%2就会盖着示例公司的章发出去。")
                                           .arg(seller->name, document),
                        .ok_text = QStringLiteral("仍用示例公章"),
                        .cancel_text = QStringLiteral("先不生成"),
                        .icon = QStringLiteral("warning")});
    return true;
}

QString seller_caption(const std::optional<Company>& seller)
{
    if (!seller || strip_ws(seller->name).isEmpty())
        return QStringLiteral("未设置公司");
    return is_sample(seller) ? seller->name + QStringLiteral("（示例，请换成您的公司）") : seller->name;
}
