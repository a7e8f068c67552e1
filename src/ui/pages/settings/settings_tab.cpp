/*
 * Joins a fixed menu on the left to a stack of sub-pages on the right. The constructor walks the
 * menu table once, adding one list item and one page per entry, so a list row and a stack index
 * mean the same menu. Navigation by click or by code goes through the list's current row, whose
 * signal switches the stack. Requests from a sub-page leave as this widget's own signals, while
 * theme marking and icon refreshes go the other way, from here into the pages.
 */
#include "ui/pages/settings/settings_tab.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QStackedWidget>
#include <stdexcept>

#include "ui/theme/icons.h"
#include "ui/theme/styles.h"

// The order here is the order of the list rows and of the stack. Each key needs an entry in
// SECTIONS or a branch of its own in _build_page, otherwise construction throws.
const QList<SettingsMenu> SettingsTab::MENUS{
    {MENU_COMPANY, QStringLiteral("公司与单据"), QStringLiteral("id")},
    {MENU_DATA, QStringLiteral("数据与备份"), QStringLiteral("device-floppy")},
    {MENU_SERVICE, QStringLiteral("软件更新"), QStringLiteral("key")},
    {MENU_HELP, QStringLiteral("帮助与关于"), QStringLiteral("info-circle")},
    {MENU_THEME, QStringLiteral("外观"), QStringLiteral("background")},
    {MENU_PAGES, QStringLiteral("全部页面"), QStringLiteral("layout-dashboard")},
};

// The freight tooltip names regions although the rule is by weight only; the text stays as the
// shop knows it.
const QList<std::pair<QString, SettingsSection>> SettingsTab::SECTIONS{
    {MENU_COMPANY,
     {QStringLiteral("单子上印谁的名字、按什么规则算"),
      {
          {"company", "公司设置", "公司名称、地址、电话、开户行、印章图片", "id"},
          {"template", "合同 / 报价模板", "导入、导出、设为默认、删除模板", "template"},
          {"freight", "运费设置", "按地区或重量计算的运费模板", "truck"},
          {"print", "打印设置", "打印机、纸张、份数、页边距", "printer"},
      }}},
    {MENU_DATA,
     {QStringLiteral("数据在哪、怎么备份、怎么拿走"),
      {
          {"system", "系统设置", "界面字体（跟随系统 / 思源黑体）", "adjustments"},
          {"backup", "备份和恢复", "备份位置、自动备份、保留份数、还原", "device-floppy"},
          {"data_location", "数据位置", "数据存在哪个文件夹、换到别的盘", "folder"},
          {"data_dir", "打开数据文件夹", "数据库与本机数据所在位置", "folder-open"},
          {"output_dir", "打开合同文件夹", "生成的合同、报价单 PDF 存放位置", "files"},
          {"export", "导出全部数据", "客户、商品、单据等 9 张表导成一张 Excel", "file-spreadsheet"},
      }}},
    {MENU_SERVICE,
     {QStringLiteral("看看有没有新版本、这次更新了什么"),
      {
          {"update", "软件更新", "检查是否有新版本，查看更新内容", "refresh"},
      }}},
    {MENU_HELP,
     {QStringLiteral("说明、协议、版权信息"),
      {
          {"help", "使用帮助", "完整使用说明书（也可随时按 F1 打开）", "file-text"},
          {"eula", "用户协议", "软件许可与使用条款", "clipboard-list"},
          {"licenses", "开源许可声明", "第三方组件与各自许可证", "file-check"},
          {"about", "关于", "版本号、能力概述、压力测试对比", "info-circle"},
      }}},
};

SettingsTab::SettingsTab(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    nav = new QListWidget;
    nav->setObjectName(QStringLiteral("SettingsNav"));
    nav->setFixedWidth(NAV_WIDTH);
    nav->setIconSize(QSize(18, 18));
    nav->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    nav->setFrameShape(QFrame::NoFrame);
    connect(nav, &QListWidget::currentRowChanged, this, &SettingsTab::_on_menu_changed);
    layout->addWidget(nav);

    stack = new QStackedWidget;
    layout->addWidget(stack, 1);

    for (const SettingsMenu& menu : MENUS) {
        QWidget* sub_page = _build_page(menu.key);
        auto* item = new QListWidgetItem(menu.title);
        item->setSizeHint(QSize(0, 42));
        nav->addItem(item);
        // Added in the same pass as the list item to keep row and index equal; the stack also
        // becomes the owner of the page, which was made without a parent.
        stack->addWidget(sub_page);
        _pages.insert(menu.key, sub_page);
        _items.insert(menu.key, item);
    }
    // List and stack are both full by now, so the row change this causes finds its page.
    nav->setCurrentRow(0);
    refresh_icons();
}

QWidget* SettingsTab::_build_page(const QString& menu_key)
{
    for (const auto& [key, section] : SECTIONS) {
        if (key != menu_key)
            continue;
        // No column count is passed, so the default of 3 applies: the last of the four company
        // entries stands alone on a second line.
        auto* page = new SettingsActionPage(section.hint, section.entries);
        // One signal is tied directly to the other, so the key passes through unchanged.
        connect(page, &SettingsActionPage::action_requested, this, &SettingsTab::action_requested);
        return page;
    }
    if (menu_key == MENU_THEME) {
        auto* page = new SettingsThemePage;
        connect(page, &SettingsThemePage::theme_requested, this, &SettingsTab::theme_requested);
        return page;
    }
    if (menu_key == MENU_PAGES) {
        auto* page = new SettingsPagesPage;
        connect(page, &SettingsPagesPage::page_requested, this, &SettingsTab::page_requested);
        return page;
    }
    throw std::out_of_range(("设置菜单 " + menu_key + " 没有对应的页面实现").toStdString());
}

void SettingsTab::_on_menu_changed(int row)
{
    // The list reports row -1 when nothing is current; the page on show then stays.
    if (row >= 0 && row < stack->count())
        stack->setCurrentIndex(row);
}

QString SettingsTab::current_menu() const
{
    const int row = nav->currentRow();
    // Without a current row the first menu is reported, so the result is a key from MENUS in
    // either case.
    if (row >= 0 && row < MENUS.size())
        return MENUS[row].key;
    return MENUS.first().key;
}

void SettingsTab::goto_menu(const QString& menu_key)
{
    for (int row = 0; row < MENUS.size(); ++row) {
        if (MENUS[row].key == menu_key) {
            // Changing the row is enough, as its signal moves the stack; an unknown key ends the
            // loop with nothing changed.
            nav->setCurrentRow(row);
            return;
        }
    }
}

void SettingsTab::set_theme(const QString& theme)
{
    // A missing page comes back as null, the cast keeps it null, and the call is skipped.
    if (auto* page = qobject_cast<SettingsThemePage*>(_pages.value(MENU_THEME)))
        page->apply_theme(theme);
}

QString SettingsTab::marked_theme() const
{
    auto* page = qobject_cast<SettingsThemePage*>(_pages.value(MENU_THEME));
    return page ? page->checked_theme() : QString();
}

// To be called after a theme change: the menu icons are remade here in the new colour, and the
// sub-pages that have icons remake their own.
void SettingsTab::refresh_icons()
{
    const QString color = theme_color(QStringLiteral("on_surface_secondary"));
    for (const SettingsMenu& menu : MENUS)
        if (QListWidgetItem* item = _items.value(menu.key))
            item->setIcon(make_icon(menu.icon, 18, color));
    // The page list has no icons.
    for (const SettingsMenu& menu : MENUS) {
        QWidget* page = _pages.value(menu.key);
        if (auto* entries = qobject_cast<SettingsActionPage*>(page))
            entries->refresh_icons();
        else if (auto* themes = qobject_cast<SettingsThemePage*>(page))
            themes->refresh_icons();
    }
}
