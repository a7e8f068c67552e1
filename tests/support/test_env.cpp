#include "support/test_env.h"

#include "platform/runtime_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <memory>

namespace vnk_test {
namespace {
std::unique_ptr<QTemporaryDir> g_root;
QString g_adopted;   // the parent's folder, in a second process of a test
int g_counter = 0;
constexpr const char ADOPT_ROOT[] = "VNK_TEST_PARENT_ROOT";

void set_env(const char* name, const QString& value)
{
    qputenv(name, value.toUtf8());
}
}  // namespace

void prepare_environment()
{
    if (g_root || !g_adopted.isEmpty())
        return;
    if (const QString parent = qEnvironmentVariable(ADOPT_ROOT); !parent.isEmpty() && QFileInfo(parent).isDir()) {
        // The parent set up HOME, the XDG folders, the fonts and VNK_HOME: they are inherited.
        g_adopted = parent;
        set_resource_base_dir_for_tests(bin_dir());
        return;
    }
    g_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vnk-test-XXXXXX"));
    const QString root = g_root->path();
    for (const char* sub : {"home", "config", "data", "cache", "runtime", "tmp"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    set_env("HOME", root + QStringLiteral("/home"));
    set_env("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
    set_env("XDG_DATA_HOME", root + QStringLiteral("/data"));
    set_env("XDG_CACHE_HOME", root + QStringLiteral("/cache"));
    set_env("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
    // The system's temporary folder of this process alone: the program keeps fixed names there
    // (its merged copies, its private folders), which tests running side by side would share.
    set_env("TMPDIR", system_temp());
    qunsetenv("VNK_HOME");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        set_env("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    set_env("VNK_NO_CRASH_BOX", QStringLiteral("1"));
    // The program's read-only resources are those of the built program (the sample seal, the
    // fonts and icons are laid out there by the build), not the folder the test runs from.
    set_resource_base_dir_for_tests(bin_dir());

    // Only the program's own fonts, so results do not depend on the machine.
    const QString fonts = bin_dir() + QStringLiteral("/resources/fonts");
    const QString cache = QStringLiteral(VNK_TEST_BUILD_DIR "/fontconfig-cache");
    QDir().mkpath(cache);
    QFile conf(root + QStringLiteral("/fonts.conf"));
    if (conf.open(QIODevice::WriteOnly)) {
        conf.write(QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                  "<fontconfig><dir>%1</dir><cachedir>%2</cachedir></fontconfig>\n")
                       .arg(fonts, cache)
                       .toUtf8());
        conf.close();
        set_env("FONTCONFIG_FILE", conf.fileName());
    }
}

QString temp_root()
{
    prepare_environment();
    return g_adopted.isEmpty() ? g_root->path() : g_adopted;
}

QString system_temp() { return temp_root() + QStringLiteral("/tmp"); }

void adopt_environment_in_child(QProcessEnvironment& env)
{
    env.insert(QString::fromLatin1(ADOPT_ROOT), temp_root());
}

QString make_temp_dir(const QString& prefix)
{
    // A second process numbers its folders apart from those of the process that started it.
    const QString own = g_adopted.isEmpty() ? QString() : QStringLiteral("child%1-").arg(QCoreApplication::applicationPid());
    const QString path = temp_root() + QStringLiteral("/%1%2-%3").arg(own, prefix).arg(++g_counter);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

QString bin_dir() { return QStringLiteral(VNK_TEST_BIN_DIR); }

}  // namespace vnk_test

namespace vnk_test {
namespace {
QMap<QString, TestRunner>& registry()
{
    static QMap<QString, TestRunner> tests;
    return tests;
}
}  // namespace

bool register_test(const char* source_file, TestRunner run)
{
    registry().insert(QFileInfo(QString::fromUtf8(source_file)).completeBaseName(), run);
    return true;
}

int run_registered_test(int argc, char** argv)
{
    const QString name = argc >= 2 ? QString::fromLocal8Bit(argv[1]) : QString();
    const TestRunner run = registry().value(name);
    if (!run) {
        std::fprintf(stderr, "usage: %s <test> [Qt Test options]\ntests:", argv[0]);
        for (const QString& t : registry().keys())
            std::fprintf(stderr, " %s", qPrintable(t));
        std::fprintf(stderr, "\n");
        return 2;
    }
    // The test sees the program name and its own options only.
    std::vector<char*> args{argv[0]};
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    return run(static_cast<int>(args.size()) - 1, args.data());
}
}  // namespace vnk_test
