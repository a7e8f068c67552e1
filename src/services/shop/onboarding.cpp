#include "services/shop/onboarding.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "database/store/sqlite_manager.h"
#include "records/party.h"
#include "records/sample_rows.h"
#include "settings/app_settings.h"
#include "text/text_util.h"

namespace onboarding {
namespace {

// Any failure on the way (no manager, a database that cannot be opened or is not set up, a failed
// query) counts as nothing stored. Not logged: the workbench asks every 10 seconds.
qint64 count_or_zero(const std::function<qint64(SQLiteManager&)>& count)
{
    try {
        return count(get_shared_manager());
    } catch (...) {
        return 0;
    }
}

}  // namespace

bool company_filled()
{
    // The companies are read from the store itself rather than through a settings accessor,
    // whose construction would create a missing settings file: asking must write nothing.
    try {
        for (const Company& company : get_shared_manager().load_companies()) {
            if (!strip_ws(company_field(company, QStringLiteral("name")).toString()).isEmpty()
                && !sample_rows::is_untouched(company))
                return true;
        }
    } catch (...) {
    }
    return false;
}

qint64 own_rows(qint64 stored, qint64 samples) { return std::max<qint64>(0, stored - samples); }

qint64 product_count()
{
    return count_or_zero([](SQLiteManager& m) {
        return own_rows(m.count_rows(QStringLiteral("products")), m.untouched_sample_rows(QStringLiteral("products")));
    });
}

qint64 customer_count()
{
    return count_or_zero([](SQLiteManager& m) {
        return own_rows(m.count_rows(QStringLiteral("customers")), m.untouched_sample_rows(QStringLiteral("customers")));
    });
}

qint64 bill_count()
{
    return count_or_zero([](SQLiteManager& m) { return m.count_bills(QString(), QString(), QString()); });
}

QList<Step> steps()
{
    // Step 2 needs products only: a customer name can be typed into a bill on the spot, while
    // without products no bill can be made.
    return {
        {QStringLiteral("company"), QStringLiteral("填一次公司信息"), QStringLiteral("抬头、电话、印章会印在每张单上"),
         ACTION_COMPANY, QStringLiteral("去填写"), company_filled()},
        {QStringLiteral("archive"), QStringLiteral("录入商品和客户"),
         QStringLiteral("商品可整表导入；客户也能开单时直接输"), ACTION_PRODUCT, QStringLiteral("去录入"),
         product_count() > 0},
        {QStringLiteral("bill"), QStringLiteral("开第一张单"), QStringLiteral("搜商品、双击加入、保存并打印"), ACTION_BILL,
         QStringLiteral("去开单"), bill_count() > 0},
    };
}

std::optional<NextAction> next_action(bool company, qint64 products, qint64 customers)
{
    if (!company)
        return NextAction{ACTION_COMPANY, QStringLiteral("公司信息还没填，单据抬头会是空的"), QStringLiteral("去填写")};
    if (products <= 0)
        return NextAction{ACTION_PRODUCT, QStringLiteral("还没有商品，开单时搜不到东西"), QStringLiteral("去录入")};
    if (customers <= 0)
        return NextAction{ACTION_CUSTOMER, QStringLiteral("还没有客户，常客可以先进档案"), QStringLiteral("去录入")};
    return std::nullopt;
}

std::optional<NextAction> next_action()
{
    // The counts are asked only as far as the answer needs them.
    if (!company_filled())
        return next_action(false, 0, 0);
    const qint64 products = product_count();
    return next_action(true, products, products <= 0 ? 0 : customer_count());
}

bool is_dismissed()
{
    try {
        return app_settings()->value(KEY_DONE, QStringLiteral("0")).toString() == QLatin1String("1");
    } catch (...) {
        return false;
    }
}

void mark_dismissed()
{
    try {
        app_settings()->setValue(KEY_DONE, QStringLiteral("1"));
    } catch (...) {
    }
}

bool needs_onboarding(const std::function<QList<Step>()>& steps_of)
{
    if (is_dismissed())
        return false;
    for (const Step& step : steps_of()) {
        if (!step.done)
            return true;
    }
    return false;
}

}  // namespace onboarding
