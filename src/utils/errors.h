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

// The (success, message) pair of operations that report instead of raising.
struct Result {
    bool ok = false;
    QString message;

    static Result success(const QString& msg = {}) { return {true, msg}; }
    static Result failure(const QString& msg) { return {false, msg}; }
};
