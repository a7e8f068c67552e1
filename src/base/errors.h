#pragma once
#include <QString>
#include <QUnhandledException>
#include <exception>
#include <optional>
#include <stdexcept>

// An error whose text is a Chinese message meant for the user.
class UserError : public std::runtime_error {
public:
    explicit UserError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// A change refused on purpose, not a failure (a name another record has): whoever shows it shows
// the message as a warning under `title`; a form that receives it stays open with what was typed.
class Refusal : public UserError {
public:
    Refusal(const QString& title, const QString& message) : UserError(message), title_(title) {}
    const QString& title() const noexcept { return title_; }

private:
    QString title_;
};

// The user answered a question about what a form was to save by going back to the form: nothing
// was stored and nothing more is to be told; the form stays open as it is (refilled, perhaps).
class FormKept : public std::exception {
public:
    const char* what() const noexcept override { return "the form stays open"; }
};

// The text of any error for a message or a log line: a UserError's message, else what().
inline QString error_message(const std::exception& e)
{
    if (const auto* user = dynamic_cast<const UserError*>(&e))
        return user->message();
    if (const auto* wrapped = dynamic_cast<const QUnhandledException*>(&e); wrapped && wrapped->exception()) {
        try {
            std::rethrow_exception(wrapped->exception());
        } catch (const std::exception& inner) {
            return error_message(inner);
        } catch (...) {
        }
    }
    return QString::fromUtf8(e.what());
}

// Only inside a catch handler: raises a UserError whose message is `prefix` followed directly by
// the text of the error being handled ("导出数据失败：" + ...), with that error nested in it as
// its cause (std::rethrow_if_nested reaches it).
[[noreturn]] inline void rethrow_with_prefix(const QString& prefix)
{
    QString text;
    try {
        throw;
    } catch (const std::exception& e) {
        text = error_message(e);
    } catch (...) {
        text = QStringLiteral("未知错误");
    }
    std::throw_with_nested(UserError(prefix + text));
}

// The first error of type E among `e` and the causes nested in it (outermost first), as a copy;
// nullopt when there is none. A Chinese message added around a file error still lets the caller
// tell "permission denied" apart.
template <class E>
std::optional<E> find_cause(const std::exception& e)
{
    if (const auto* hit = dynamic_cast<const E*>(&e))
        return *hit;
    try {
        // A worker's future hands its work's error on wrapped; the work's own error decides.
        if (const auto* wrapped = dynamic_cast<const QUnhandledException*>(&e)) {
            if (wrapped->exception())
                std::rethrow_exception(wrapped->exception());
            return std::nullopt;
        }
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        return find_cause<E>(inner);
    } catch (...) {
    }
    return std::nullopt;
}

// The (success, message) pair of operations that report instead of raising.
struct Result {
    bool ok = false;
    QString message;

    static Result success(const QString& msg = {}) { return {true, msg}; }
    static Result failure(const QString& msg) { return {false, msg}; }
};
