/*
 * Holds the navigation tables and flattens the two-level layout into one page order when the
 * program starts. Page keys and group ids tie the tables together, and nothing here checks that
 * they agree: a key absent from a table gives an empty string through value(). Initializers in
 * other source files must not read these tables, since the language fixes no order between files.
 */
#include "ui/kit/page_keys.h"

// Kept in one file, in this order: PAGE_ORDER is computed from the tables above it.

const QHash<QString, NavGroup> NAV_GROUPS{
    {QStringLiteral("archive"), {QStringLiteral("基础档案"), {PageKey::CUSTOMER, PageKey::PRODUCT}}},
    {QStringLiteral("supply"), {QStringLiteral("供应管理"), {PageKey::SUPPLIER, PageKey::PURCHASE}}},
    {QStringLiteral("finance"), {QStringLiteral("财务管理"), {PageKey::RECEIVABLE, PageKey::SUMMARY}}},
    {QStringLiteral("tools"), {QStringLiteral("工具箱"), {PageKey::WORD_PDF, PageKey::PDF_IMAGE}}},
};

// The tab order is kept here because a QHash has none. Group ids must match the keys of NAV_GROUPS
// exactly.
const QStringList NAV_LAYOUT{PageKey::DASHBOARD,     PageKey::BILL,          PageKey::CONTRACT,
                             QStringLiteral("archive"), QStringLiteral("supply"), QStringLiteral("finance"),
                             QStringLiteral("tools"),   PageKey::SETTINGS};

const QHash<QString, QString> GROUP_ICONS{
    {QStringLiteral("archive"), QStringLiteral("folder-open")},
    {QStringLiteral("supply"), QStringLiteral("arrows-exchange")},
    {QStringLiteral("finance"), QStringLiteral("wallet")},
    {QStringLiteral("tools"), QStringLiteral("file-type-pdf")},
};

// Pages only; the icons of group ids are in GROUP_ICONS, so a layout entry must be sorted into
// page or group before its icon is looked up.
const QHash<QString, QString> PAGE_ICONS{
    {PageKey::DASHBOARD, QStringLiteral("layout-dashboard")},
    {PageKey::BILL, QStringLiteral("receipt")},
    {PageKey::RECEIVABLE, QStringLiteral("cash-banknote")},
    {PageKey::CONTRACT, QStringLiteral("file-text")},
    {PageKey::CUSTOMER, QStringLiteral("users")},
    {PageKey::PRODUCT, QStringLiteral("package")},
    {PageKey::SUPPLIER, QStringLiteral("truck")},
    {PageKey::PURCHASE, QStringLiteral("shopping-cart")},
    {PageKey::SUMMARY, QStringLiteral("chart-pie")},
    {PageKey::WORD_PDF, QStringLiteral("file-type-pdf")},
    {PageKey::PDF_IMAGE, QStringLiteral("photo")},
    {PageKey::SETTINGS, QStringLiteral("adjustments")},
};

namespace {
// Each group's pages stand in place of the group, in the group's own order.
QStringList expand_layout()
{
    // Eight entries, four of them groups of two pages, give 4 + 4 × 2 = 12 keys: "archive" turns
    // into customer and product, between contract and supplier.
    QStringList order;
    for (const QString& entry : NAV_LAYOUT) {
        // An entry that is no group id is taken as a page key, so a misspelt id would land in the
        // page order as it stands.
        const auto group = NAV_GROUPS.constFind(entry);
        if (group != NAV_GROUPS.constEnd())
            order += group->pages;
        else
            order.append(entry);
    }
    return order;
}
}  // namespace

// Must stay below NAV_GROUPS and NAV_LAYOUT: globals of one file are initialized from top to
// bottom, and higher up this would read tables not yet built.
const QStringList PAGE_ORDER = expand_layout();

const QHash<QString, QString> PAGE_TITLES{
    {PageKey::DASHBOARD, QStringLiteral("工作台")},
    {PageKey::BILL, QStringLiteral("快速开单")},
    {PageKey::RECEIVABLE, QStringLiteral("应收账款")},
    {PageKey::CONTRACT, QStringLiteral("合同生成")},
    {PageKey::CUSTOMER, QStringLiteral("客户管理")},
    {PageKey::PRODUCT, QStringLiteral("商品管理")},
    {PageKey::SUPPLIER, QStringLiteral("供应商管理")},
    {PageKey::PURCHASE, QStringLiteral("采购管理")},
    {PageKey::SUMMARY, QStringLiteral("经营汇总")},
    {PageKey::WORD_PDF, QStringLiteral("Word/Excel 转 PDF")},
    {PageKey::PDF_IMAGE, QStringLiteral("PDF 转图片")},
    {PageKey::SETTINGS, QStringLiteral("设置")},
};

// Several pages share a chapter, so a chapter does not lead back to one page. The supplier page
// sits in the supply group but has its help under the basic records.
const QHash<QString, QString> HELP_CHAPTERS{
    {PageKey::DASHBOARD, QStringLiteral("界面与导航")},
    {PageKey::BILL, QStringLiteral("快速开单")},
    {PageKey::RECEIVABLE, QStringLiteral("应收账款")},
    {PageKey::CONTRACT, QStringLiteral("合同与报价单")},
    {PageKey::CUSTOMER, QStringLiteral("基础档案")},
    {PageKey::PRODUCT, QStringLiteral("基础档案")},
    {PageKey::SUPPLIER, QStringLiteral("基础档案")},
    {PageKey::PURCHASE, QStringLiteral("采购管理")},
    {PageKey::SUMMARY, QStringLiteral("经营汇总")},
    {PageKey::WORD_PDF, QStringLiteral("文件工具")},
    {PageKey::PDF_IMAGE, QStringLiteral("文件工具")},
    {PageKey::SETTINGS, QStringLiteral("设置项与备份恢复")},
};
