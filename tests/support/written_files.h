#pragma once
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <utility>

// Where a program writes: the files below a set of folders with their size and change time,
// taken before and after a piece of work, compared.
//
//   vnk_test::WrittenFiles watch({home, temp, program_folder}, {data_folder, exports});
//   ... work ...
//   QCOMPARE(watch.written_since_last().join('\n'), QString());
namespace vnk_test {

class WrittenFiles {
public:
    // `roots` are walked (links not followed); anything below one of `allowed` is not looked at.
    WrittenFiles(QStringList roots, QStringList allowed);
    // Adds a folder that may be written from now on.
    void allow(const QString& folder);
    // Allows the entries directly below `folder` whose name matches `name`, with all below them.
    void allow_names(const QString& folder, const QRegularExpression& name);
    // The files and folders made, changed or removed since the construction or the last call
    // ("+ path", "~ path", "- path"), sorted; the state now becomes the reference.
    QStringList written_since_last();

private:
    struct Entry {
        qint64 size = 0;
        qint64 mtime_ns = 0;
        bool dir = false;
    };
    QHash<QString, Entry> take() const;
    bool is_allowed(const QString& path) const;

    QStringList roots_;
    QStringList allowed_;
    QList<std::pair<QString, QRegularExpression>> allowed_names_;
    QHash<QString, Entry> last_;
};

}  // namespace vnk_test
