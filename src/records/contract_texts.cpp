/*
 * Composes the Chinese sentences of the contract and the quotation from the fields of a Contract.
 * The clause and note lists place the payment and delivery texts in fixed wording and take their
 * transport sentence from transport_clause and transport_note, which both decide by free shipping
 * first and then by the rounded freight.
 */
#include "records/contract_texts.h"

#include "base/clock.h"
#include "base/money.h"
#include "records/contract.h"
#include "text/text_util.h"

namespace contract_texts {

namespace {

// The freight the summary rows charge the buyer; 0 under free shipping or when none is set.
double charged_freight(const Contract& contract)
{
    // Rounding comes before the callers compare with 0, so a freight of 0.004 counts as none
    // instead of being printed as 0.00.
    return contract.free_shipping ? 0.0 : round2(contract.freight_fee);
}

// Carries no closing mark, since the clause ends it with a full stop and the quotation note with a
// semicolon.
QString buyer_pays(double freight) { return QStringLiteral("运费%1元由购货方承担").arg(fmt(freight)); }

}  // namespace

QString contract_number(const Contract& contract)
{
    return contract.number + contract.random_suffix.value_or(QString());
}

QString quote_number(const Contract& contract)
{
    // From three characters on, something of the number is left once two are dropped: "AB7" gives
    // "BJ7".
    if (cp_length(contract.number) < 3)
        return contract.number;
    return QStringLiteral("BJ") + cp_mid(contract.number, 2) + contract.random_suffix.value_or(QString());
}

QString transport_clause(const Contract& contract)
{
    // Tested before the freight, because charged_freight gives 0 here too and the seller's wording
    // would be chosen instead.
    if (contract.free_shipping)
        return QStringLiteral("四、运输方式：包邮。");
    const double freight = charged_freight(contract);
    if (freight > 0)
        return QStringLiteral("四、运输方式：物流（陆运），") + buyer_pays(freight) + QStringLiteral("。");
    return QStringLiteral("四、运输方式：物流（陆运），销货方负责邮费。");
}

QString transport_note(const Contract& contract)
{
    if (contract.free_shipping)
        return QStringLiteral("本单包邮");
    const double freight = charged_freight(contract);
    return freight > 0 ? buyer_pays(freight) : QStringLiteral("运输方式及费用由乙方承担");
}

QStringList contract_clauses(const Contract& contract)
{
    return {
        QStringLiteral("二、付款方式：") + contract.payment_method,
        QStringLiteral("三、交货时间：") + contract.delivery_date + QStringLiteral("。"),
        transport_clause(contract),
        QStringLiteral("五、质保条款：1年保修，维修邮寄费用各自承担。"),
        QStringLiteral("六、争议解决：甲乙双方协商，协商不成由乙方所在地仲裁机构或法院解决。"),
        QStringLiteral("七、合同生效：甲乙双方签字盖章后合同生效，合同一式两份，传真/扫描件有效。"),
    };
}

QStringList quote_notes(const Contract& contract)
{
    // The numbers are part of the texts, so inserting a note means renumbering those after it.
    return {
        QStringLiteral("1. 本报价单有效期为%1天;").arg(contract.quote_valid_days),
        QStringLiteral("2. 付款方式: ") + contract.payment_method + QStringLiteral(";"),
        QStringLiteral("3. 交货时间: ") + contract.delivery_date + QStringLiteral(";"),
        QStringLiteral("4. 报价为含税价;"),
        QStringLiteral("5. ") + transport_note(contract) + QStringLiteral(";"),
        QStringLiteral("6. 如有其他特殊要求, 请与我们联系。"),
    };
}

QString quote_footer(const QString& company_name)
{
    // The year is that of the call, not of the sign date. The company name is filled in last, so a
    // "%1" inside it stays as typed.
    return QStringLiteral("© %1 %2 - 专业服务，值得信赖").arg(clock_today().year()).arg(company_name);
}

}  // namespace contract_texts
