/*
 * Stands in for the user in tests. Most questions go through next(), which records them, runs the
 * before_answer hook and takes the next queued answer; the public methods turn that QVariant into
 * their own return type, with an invalid one meaning cancel. Progress and waiting boxes bypass the
 * queue and ask their owner whether they are cancelled.
 */
#include "support/scripted_prompt.h"

namespace {
// One class serves both progress and waiting boxes. Only a box marked by set_waiting() follows
// cancel_waits.
class ScriptedProgress : public Prompt::Progress {
public:
    explicit ScriptedProgress(ScriptedPrompt* owner) : owner_(owner) {}
    void set_value(int value) override
    {
        // Cancelling sticks: once the callback has returned true for a value, later values do not
        // undo it.
        if (owner_->cancel_progress_at && owner_->cancel_progress_at(value))
            cancelled_ = true;
    }
    void set_maximum(int) override {}
    void set_label(const QString&) override {}
    bool was_cancelled() const override { return cancelled_ || (waiting_ && owner_->cancel_waits); }
    // A cancellable waiting box: cancelled as the prompt says at the time it is looked at.
    void set_waiting() { waiting_ = true; }

private:
    // Not owned. The prompt must outlive the boxes it hands out, since they read its callback and
    // flags on each look.
    ScriptedPrompt* owner_;
    bool cancelled_ = false;
    bool waiting_ = false;
};
}  // namespace

ScriptedPrompt::ScriptedPrompt()
{
    set_prompt(this);
}

// Clears the installed prompt instead of bringing back an earlier one, so two of these should not
// be nested.
ScriptedPrompt::~ScriptedPrompt() { set_prompt(nullptr); }

// The order matters: the hook runs before the queue is looked at, so it can still add the answer
// to the very question it is shown. Messages return before that step and use up no answer.
QVariant ScriptedPrompt::next(const QString& kind, Icon icon, const QString& title,
                              const QString& text, const QStringList& buttons)
{
    asked_.append({kind, icon, title, text, buttons, {}});
    if (before_answer)
        before_answer(asked_.last());
    if (kind == QLatin1String("message"))
        return {};
    if (answers_.isEmpty()) {
        ++unexpected;
        return {};
    }
    return answers_.takeFirst();
}

void ScriptedPrompt::message(QObject*, Icon icon, const QString& title, const QString& text)
{
    next(QStringLiteral("message"), icon, title, text);
}

// A cancelled or unexpected question gives an invalid QVariant, which toBool() reads as false, the
// "no" button.
bool ScriptedPrompt::confirm(QObject*, Icon icon, const QString& title, const QString& text,
                             const QString& yes_text, const QString& no_text, bool)
{
    return next(QStringLiteral("confirm"), icon, title, text, {yes_text, no_text}).toBool();
}

int ScriptedPrompt::choose(QObject*, Icon icon, const QString& title, const QString& text,
                           const QStringList& buttons, int, int escape_index)
{
    const QVariant v = next(QStringLiteral("choose"), icon, title, text, buttons);
    // An answer of 0 is valid and picks the first button; only an invalid one falls back to
    // escape_index.
    return v.isValid() ? v.toInt() : escape_index;
}

QString ScriptedPrompt::open_file(QObject*, const QString& title, const QString& dir, const QString& filter)
{
    const QVariant v = next(QStringLiteral("open_file"), Icon::Question, title, dir);
    // Filled in after next() returns, so before_answer sees an empty filter.
    asked_.last().filter = filter;
    return v.toString();
}

QStringList ScriptedPrompt::open_files(QObject*, const QString& title, const QString& dir, const QString&)
{
    return next(QStringLiteral("open_files"), Icon::Question, title, dir).toStringList();
}

QString ScriptedPrompt::save_file(QObject*, const QString& title, const QString& path, const QString& filter)
{
    // The answer is what the user typed: the dialog adds the filter's ending as the real one does.
    return with_filter_ending(next(QStringLiteral("save_file"), Icon::Question, title, path).toString(), filter);
}

std::optional<QColor> ScriptedPrompt::pick_color(QObject*, const QString& title, const QColor& initial)
{
    const QVariant v = next(QStringLiteral("pick_color"), Icon::Question, title, initial.name());
    if (!v.isValid())
        return std::nullopt;
    return v.value<QColor>();
}

QString ScriptedPrompt::pick_folder(QObject*, const QString& title, const QString& dir)
{
    return next(QStringLiteral("pick_folder"), Icon::Question, title, dir).toString();
}

std::optional<QString> ScriptedPrompt::choose_item(QObject*, const QString& title, const QString& label,
                                                   const QStringList& items, int)
{
    const QVariant v = next(QStringLiteral("choose_item"), Icon::Question, title, label, items);
    // An empty string is still an answer and is returned as such.
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

std::optional<QString> ScriptedPrompt::input_text(QObject*, const QString& title,
                                                  const QString& label, const QString&)
{
    const QVariant v = next(QStringLiteral("input_text"), Icon::Question, title, label);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

std::unique_ptr<Prompt::Progress> ScriptedPrompt::progress(QObject*, const QString& title,
                                                           const QString& label, int, bool)
{
    // Recorded among the questions, but no answer is taken for it.
    asked_.append({QStringLiteral("progress"), Icon::Information, title, label, {}, {}});
    return std::make_unique<ScriptedProgress>(this);
}

std::unique_ptr<Prompt::Progress> ScriptedPrompt::waiting(QObject*, const QString&, const QString&, bool cancellable)
{
    ++waits;
    auto box = std::make_unique<ScriptedProgress>(this);
    // A box without a cancel button stays unmarked, so cancel_waits has no effect on it.
    if (cancellable)
        box->set_waiting();
    return box;
}
