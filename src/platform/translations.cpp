/*
 * Makes Qt speak Chinese in two steps. use_chinese_locale fixes the locale before the application
 * object exists; install_translations then loads the official file and puts a ButtonTextTranslator
 * on top of it. Qt asks the translator installed last first, so a text request meets the button
 * overrides, then the official file under its own context, then under a moved context. The
 * installed translators are kept in a shared list so that tests can take them out again.
 */
#include "platform/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <utility>

#include "platform/startup_env.h"

namespace {
QList<QTranslator*> g_translators;
std::optional<QStringList> g_dirs_for_tests;
}

// Lookups are exact, so the "&" that marks the keyboard shortcut is part of the key: "&Yes"
// matches and "Yes" does not.
const QHash<QPair<QString, QString>, QString>& button_overrides()
{
    static const QHash<QPair<QString, QString>, QString> table{
        {{QStringLiteral("QPlatformTheme"), QStringLiteral("&Yes")}, QStringLiteral("确认")},
        {{QStringLiteral("QPlatformTheme"), QStringLiteral("&No")}, QStringLiteral("取消")},
    };
    return table;
}

const QHash<QString, QString>& moved_contexts()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("QAbstractFileIconProvider"), QStringLiteral("QFileDialog")},
    };
    return table;
}

void use_chinese_locale()
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // LC_ALL beats the other locale variables, and a LANGUAGE list that names another language
    // beats LC_ALL; Qt reads them when the system locale is first needed.
    const std::pair<const char*, QByteArray> chinese_env[] = {{"LC_ALL", "zh_CN.UTF-8"}, {"LANGUAGE", "zh_CN"}};
    // Keeps an unset variable (nullopt) apart from one set to an empty value, so that the loop
    // below can unset the first and rewrite the second.
    QList<std::optional<QByteArray>> machine;
    for (const auto& [name, value] : chinese_env) {
        machine.append(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    }
    // This query has to sit between setting and restoring the variables: it makes Qt read them
    // while they still name Chinese.
    const QLocale system = QLocale::system();
    for (qsizetype i = 0; i < machine.size(); ++i) {
        if (machine.at(i))
            qputenv(chinese_env[i].first, *machine.at(i));
        else
            qunsetenv(chinese_env[i].first);
    }
    if (system.language() != QLocale::Chinese)
        debug_line(QStringLiteral("系统区域设置未能改为中文：") + system.name());
#endif
    QLocale::setDefault(chinese);
#ifndef Q_OS_WIN
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
#endif
}

ButtonTextTranslator::ButtonTextTranslator(QTranslator* base, QObject* parent) : QTranslator(parent), base_(base) {}

QString ButtonTextTranslator::translate(const char* context, const char* source_text, const char* disambiguation,
                                        int n) const
{
    // The overrides are looked up before base_, so they win over the official wording and still
    // work when base_ is null. Null arguments count as empty strings.
    const auto hit = button_overrides().constFind(
        qMakePair(QString::fromUtf8(context ? context : ""), QString::fromUtf8(source_text ? source_text : "")));
    if (hit != button_overrides().constEnd())
        return hit.value();
    if (!base_)
        return QString();
    QString text = base_->translate(context, source_text, disambiguation, n);
    // Only a null answer means "not found"; an empty but non-null one is returned as it is. A text
    // missing under "QAbstractFileIconProvider", for example, is asked for once more under
    // "QFileDialog".
    if (text.isNull() && context) {
        const auto moved = moved_contexts().constFind(QString::fromUtf8(context));
        if (moved != moved_contexts().constEnd())
            text = base_->translate(moved.value().toUtf8().constData(), source_text, disambiguation, n);
    }
    return text;
}

QStringList translation_dirs()
{
    if (g_dirs_for_tests)
        return *g_dirs_for_tests;
    const QString qt_dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return qt_dir.isEmpty() ? QStringList() : QStringList{qt_dir};
}

bool install_translations(QCoreApplication* app)
{
    QTranslator* official = nullptr;
    for (const QString& dir : translation_dirs()) {
        if (!QFileInfo(dir).isDir())
            continue;
        auto* candidate = new QTranslator(app);
        if (!candidate->load(QStringLiteral("qtbase_zh_CN"), dir)) {
            delete candidate;
            continue;
        }
        official = candidate;
        // Installed before the override, since the order of installation decides which translator
        // Qt asks first.
        QCoreApplication::installTranslator(official);
        g_translators.append(official);
        debug_line(QStringLiteral("已加载中文翻译: ") + QDir(dir).filePath(QStringLiteral("qtbase_zh_CN.qm")));
        break;
    }
    if (!official)
        debug_line(QStringLiteral("未找到 Qt 中文翻译文件，Qt 内置按钮将保持英文"));
    // Installed even when no official file was found: `official` is then null, the Yes and No
    // buttons still turn Chinese, and other texts get a null answer.
    auto* overrides = new ButtonTextTranslator(official, app);
    QCoreApplication::installTranslator(overrides);
    g_translators.append(overrides);
    return official != nullptr;
}

const QList<QTranslator*>& installed_translators() { return g_translators; }

void set_translation_dirs_for_tests(std::optional<QStringList> dirs) { g_dirs_for_tests = std::move(dirs); }

void remove_translations_for_tests()
{
    // Run this while the application object passed to install_translations still lives: it is the
    // translators' parent and deletes them with itself, which would leave stale pointers in this
    // list.
    for (QTranslator* t : std::as_const(g_translators)) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
    g_translators.clear();
}
