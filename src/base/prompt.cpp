/*
 * Routes each question to the installed prompt, or to a fallback that has no window and gives the
 * cancelling answer. prompt() picks between them on every call through one shared atomic pointer,
 * so a set_prompt call affects the next lookup, while a reference already handed out keeps
 * pointing at the earlier object. The detail variants fold their second text into the plain calls,
 * so a prompt that implements only those still shows it. The two filter functions at the end are
 * independent of this and work on text alone.
 */
#include "base/prompt.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <atomic>

Q_LOGGING_CATEGORY(lcPrompt, "prompt")

namespace {

// Stands in for a progress box so that callers get a usable handle, not null; it never reports a
// cancel, so work polling it runs to its end.
class NullProgress : public Prompt::Progress {
public:
    void set_value(int) override {}
    void set_maximum(int) override {}
    void set_label(const QString&) override {}
    bool was_cancelled() const override { return false; }
};

// Used before the desktop installs its prompt, and by tools without a window.
class LoggingPrompt : public Prompt {
public:
    void message(QObject*, Icon, const QString& title, const QString& text) override
    {
        qCWarning(lcPrompt).noquote() << title << ":" << text;
    }
    bool confirm(QObject*, Icon, const QString& title, const QString& text, const QString&,
                 const QString&, bool) override
    {
        qCWarning(lcPrompt).noquote() << "unanswered question" << title << ":" << text;
        // False even when `default_yes` is set: with nobody there to answer, nothing counts as
        // confirmed.
        return false;
    }
    int choose(QObject*, Icon, const QString& title, const QString& text, const QStringList&,
               int, int escape_index) override
    {
        qCWarning(lcPrompt).noquote() << "unanswered question" << title << ":" << text;
        // The caller's own index for a closed box, handed back unchecked against the buttons.
        return escape_index;
    }
    QString open_file(QObject*, const QString&, const QString&, const QString&) override { return {}; }
    QStringList open_files(QObject*, const QString&, const QString&, const QString&) override { return {}; }
    QString save_file(QObject*, const QString&, const QString&, const QString&) override { return {}; }
    QString pick_folder(QObject*, const QString&, const QString&) override { return {}; }
    std::optional<QString> choose_item(QObject*, const QString& title, const QString& label,
                                       const QStringList&, int) override
    {
        qCWarning(lcPrompt).noquote() << "unanswered question" << title << ":" << label;
        return std::nullopt;
    }
    std::optional<QString> input_text(QObject*, const QString&, const QString&, const QString&) override
    {
        return std::nullopt;
    }
    std::unique_ptr<Progress> progress(QObject*, const QString&, const QString&, int, bool) override
    {
        return std::make_unique<NullProgress>();
    }
};

QString with_detail(const QString& text, const QString& informative)
{
    return informative.isEmpty() ? text : text + QStringLiteral("\n\n") + informative;
}

LoggingPrompt g_fallback;
// Atomic for the pointer only; the prompt it points to must outlive every use of a reference from
// prompt().
std::atomic<Prompt*> g_prompt{nullptr};

}  // namespace

Prompt& prompt()
{
    Prompt* p = g_prompt.load();
    return p ? *p : g_fallback;
}

void set_prompt(Prompt* p) { g_prompt.store(p); }

std::optional<QColor> Prompt::pick_color(QObject*, const QString& title, const QColor&)
{
    qCWarning(lcPrompt).noquote() << "unanswered question" << title;
    return std::nullopt;
}

void Prompt::message_with_detail(QObject* parent, Icon icon, const QString& title,
                                 const QString& text, const QString& informative)
{
    message(parent, icon, title, with_detail(text, informative));
}

bool Prompt::confirm_with_detail(QObject* parent, Icon icon, const QString& title,
                                 const QString& text, const QString& informative,
                                 const QString& yes_text, const QString& no_text, bool default_yes)
{
    return confirm(parent, icon, title, with_detail(text, informative), yes_text, no_text,
                   default_yes);
}

QStringList filter_endings(const QString& filter)
{
    QStringList out;
    // The lookahead makes an ending count only when a space, ")", ";" or the end follows, so
    // "*.tar.gz" yields nothing rather than "tar".
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)(?=[\\s);]|$)"));
    for (auto it = pattern.globalMatch(filter.section(QStringLiteral(";;"), 0, 0)); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

QString with_filter_ending(const QString& path, const QString& filter)
{
    const QStringList endings = filter_endings(filter);
    // suffix() is the text after the last dot, so under "*.xlsx" the name "report.2024" becomes
    // "report.2024.xlsx".
    if (path.isEmpty() || endings.isEmpty() || endings.contains(QFileInfo(path).suffix(), Qt::CaseInsensitive))
        return path;
    return path + QLatin1Char('.') + endings.first();
}
