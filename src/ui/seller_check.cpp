/*
 * Asks before a document goes out under the sample company, and words the seller's name for
 * display; both rest on the same test of the company row.
 */
#include "ui/seller_check.h"

#include "models/sample_rows.h"
#include "ui/confirm.h"
#include "utils/text/text_util.h"

namespace {

bool is_sample(const std::optional<Company>& seller) { return seller && sample_rows::is_untouched(*seller); }

}  // namespace

// With no seller set there is nothing to ask and the answer is true, so this call doesn't prove
// that a seller exists.
bool seller_confirmed(QWidget* parent, const std::optional<Company>& seller, const QString& document)
{
    if (!is_sample(seller))
        return true;
    return confirm(parent, QStringLiteral("抬头还是示例公司"),
                   QStringLiteral("这份%1的抬头还是程序自带的示例公司「%2」（合同还会盖示例公章），不是您自己的公司。")
                       .arg(document, seller->name),
                   {.informative = QStringLiteral("请先到「设置 → 公司与单据 → 公司设置」填好您的公司并设为默认。"
                                                  "仍用示例公司，这份%1就会以示例公司的名义发出去。")
                                       .arg(document),
                    .ok_text = QStringLiteral("仍用示例公司"),
                    .cancel_text = QStringLiteral("先不生成"),
                    .icon = QStringLiteral("warning")});
}

QString seller_caption(const std::optional<Company>& seller)
{
    // Tested first, so the lines below can dereference the seller; a name of whitespace alone
    // counts as unset.
    if (!seller || strip_ws(seller->name).isEmpty())
        return QStringLiteral("未设置公司");
    return is_sample(seller) ? seller->name + QStringLiteral("（示例，请换成您的公司）") : seller->name;
}
