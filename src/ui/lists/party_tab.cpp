/*
 * Builds the wording of a party page's boxes and toasts from one noun; a %1 left in a text is
 * filled by the page once it knows the name or count.
 */
#include "ui/lists/party_tab.h"

// `updated` and `deleted` pass through unchanged; delete_item later calls arg() on `deleted` with
// the number ticked, so it should carry a %1.
PartyTexts party_texts(const QString& noun, const QString& updated, const QString& deleted)
{
    // Texts that must keep a %1 join the noun with +, since arg(noun) would use that marker up:
    // "客户" gives "确定要删除客户「%1」吗？", and delete_item puts in the name. The initializers must follow
    // the field order of PartyTexts.
    return {.load_failed = QStringLiteral("加载%1数据时发生错误：").arg(noun),
            .save_failed = QStringLiteral("保存%1时发生错误：").arg(noun),
            .added = noun + QStringLiteral("添加成功"),
            .duplicate = QStringLiteral("已存在同名") + noun + QStringLiteral("「%1」，请修改后再保存。"),
            .gone = QStringLiteral("这个%1已不在列表里，请刷新后再修改").arg(noun),
            .updated = updated,
            .update_failed = QStringLiteral("更新%1信息时发生错误：").arg(noun),
            .delete_title = QStringLiteral("删除") + noun,
            .delete_one = QStringLiteral("确定要删除") + noun + QStringLiteral("「%1」吗？"),
            .delete_many = QStringLiteral("确定要删除选中的 %1 个") + noun + QStringLiteral("吗？"),
            .delete_note = QString(),
            .deleted = deleted,
            .delete_failed = QStringLiteral("删除%1时发生错误：").arg(noun),
            .delete_changed_title = noun + QStringLiteral("已变化"),
            .delete_changed_one = noun + QStringLiteral("「%1」在确认删除后已有变动，没有删除，请核对后再操作。"),
            .delete_changed_many = QStringLiteral("勾选的 %1 个") + noun
                                   + QStringLiteral("中有的在确认删除后已有变动，都没有删除，请核对后再操作。"),
            .save_title = QStringLiteral("保存") + noun,
            .saving = QStringLiteral("正在保存%1…").arg(noun),
            .deleting = QStringLiteral("正在删除%1…").arg(noun),
            .delete_checking = QStringLiteral("正在查看要删除的%1…").arg(noun)};
}
