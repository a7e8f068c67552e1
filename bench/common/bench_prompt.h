/*
 * Stands in for a person at the program's prompts, so that measured code which asks something gets
 * its answer at once; the caller sets `file` beforehand and can read `messages` afterwards.
 */
#pragma once
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "base/prompt.h"

namespace bench {

// Confirms every question, answers the file choice with one path and keeps quiet otherwise.
class BenchPrompt : public Prompt {
public:
    QString file;
    QStringList messages;
    void message(QObject*, Icon, const QString& title, const QString& text) override { messages << title + ": " + text; }
    bool confirm(QObject*, Icon, const QString&, const QString&, const QString&, const QString&, bool) override
    {
        return true;
    }
    // Returns `d` unchanged, without checking it against the list of options.
    int choose(QObject*, Icon, const QString&, const QString&, const QStringList&, int d, int) override { return d; }
    QString open_file(QObject*, const QString&, const QString&, const QString&) override { return file; }
    // The list has one entry even while `file` is empty, so a caller sees one empty path, not an
    // empty list.
    QStringList open_files(QObject*, const QString&, const QString&, const QString&) override { return {file}; }
    QString save_file(QObject*, const QString&, const QString&, const QString&) override { return file; }
    QString pick_folder(QObject*, const QString&, const QString&) override { return {}; }
    std::optional<QString> choose_item(QObject*, const QString&, const QString&, const QStringList&, int) override
    {
        return std::nullopt;
    }
    std::optional<QString> input_text(QObject*, const QString&, const QString&, const QString&) override
    {
        return std::nullopt;
    }
    // The pointer is null, so the calling code has to run without a Progress object.
    std::unique_ptr<Progress> progress(QObject*, const QString&, const QString&, int, bool) override { return {}; }
};

}  // namespace bench
