#pragma once
#include <QByteArray>
#include <QString>

#include "platform/file_layer.h"

namespace vnk_test {
// The whole content of a file; empty when it cannot be read.
QByteArray read_file(const QString& path);
// Writes a file plainly (creating its folders); a failure fails the running test.
void write_file(const QString& path, const QByteArray& data);

// Installs a file fault hook for the scope.
struct FaultGuard {
    explicit FaultGuard(FileFaultHook hook) { set_file_fault_hook(std::move(hook)); }
    ~FaultGuard() { set_file_fault_hook({}); }
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;
};

// For the scope, the file `victim` is overwritten with bytes that are no PDF at the moment a
// writer puts the file `trigger` in place: a file another program damaged after it was made.
FileFaultHook damage_when_placed(const QString& trigger, const QString& victim);
}  // namespace vnk_test
