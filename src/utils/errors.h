#pragma once
#include <QString>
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

// The text of any error for a message or a log line: a UserError's message, else what().
inline QString error_message(const std::exception& e)
{
    if (const auto* user = dynamic_cast<const UserError*>(&e))
        return user->message();
    return QString::fromUtf8(e.what());
}

// The (success, message) pair of operations that report instead of raising.
struct Result {
    bool ok = false;
    QString message;

    static Result success(const QString& msg = {}) { return {true, msg}; }
    static Result failure(const QString& msg) { return {false, msg}; }
};
