/*
 * Builds the texts and field sets for a record that changed while its form was open, and puts the
 * question to the user. Each helper walks the label list, not the maps or the set, so results
 * follow the labels and fields without a label are ignored.
 */
#include "ui/kit/edit_conflict.h"

#include "base/prompt.h"

namespace EditConflict {

namespace {

constexpr int SHOWN_CHARS = 24;

QString shown(const QVariant& value)
{
    // Line breaks collapse to spaces, so each change stays on one line of the joined list.
    QString text = value.toString().simplified();
    if (text.isEmpty())
        return QStringLiteral("（空）");
    // 24 characters pass whole; 25 become 24 plus the ellipsis.
    if (text.size() > SHOWN_CHARS)
        text = text.left(SHOWN_CHARS) + QStringLiteral("…");
    return text;
}

}  // namespace

QStringList differences(const QVariantMap& before, const QVariantMap& now, const Labels& labels)
{
    QStringList out;
    // The raw values are compared, so long texts differing only after the cut are still listed.
    for (const auto& [key, label] : labels)
        if (before.value(key) != now.value(key))
            out << QStringLiteral("%1：%2 → %3").arg(label, shown(before.value(key)), shown(now.value(key)));
    return out;
}

QStringList labels_of(const QSet<QString>& fields, const Labels& labels)
{
    QStringList out;
    for (const auto& [key, label] : labels)
        if (fields.contains(key))
            out << label;
    return out;
}

QSet<QString> changed_keys(const QVariantMap& opened, const QVariantMap& now, const Labels& labels)
{
    QSet<QString> out;
    for (const auto& [key, label] : labels)
        if (opened.value(key) != now.value(key))
            out.insert(key);
    return out;
}

Choice ask(QWidget* parent, const QString& noun, const QString& name, const QStringList& changes,
           const QStringList& mine)
{
    // One arg() call fills both places, so a "%1" inside a name stays as typed.
    QString text = QStringLiteral("%1「%2」在你打开这张表单之后，已经在别处改过了（别的页面、恢复备份或别的程序）").arg(noun, name);
    text += changes.isEmpty() ? QStringLiteral("。") : QStringLiteral("：\n") + changes.join(QLatin1Char('\n'));
    text += QStringLiteral("\n\n你改了：%1。\n\n"
                           "「保留我的修改」只写入你改的这几项，其余的保持现在的样子；"
                           "「按现在的数据重填」用现在的数据重新填这张表单，你的修改不保存。")
                .arg(mine.isEmpty() ? QStringLiteral("（没有改动）") : mine.join(QStringLiteral("、")));
    const int clicked = prompt().choose(parent, Prompt::Icon::Warning, QStringLiteral("%1已被改过").arg(noun), text,
                                        {QStringLiteral("保留我的修改"), QStringLiteral("按现在的数据重填"), QStringLiteral("返回")},
                                        0, 2);
    // The cases are positions in the button list above and must move with it; any other answer
    // saves nothing.
    switch (clicked) {
    case 0: return Choice::KeepMine;
    case 1: return Choice::StartAgain;
    default: return Choice::Back;
    }
}

}  // namespace EditConflict
