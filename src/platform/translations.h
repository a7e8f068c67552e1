#pragma once
// Qt's own texts in Chinese: the official "qtbase_zh_CN" translation of the Qt library, and in
// front of it a small translator that shows "确认" and "取消" on the standard Yes and No buttons.
// Installed once, right after the application object exists, so every box of the run (the
// start-up gates' included) speaks Chinese.

#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTranslator>
#include <optional>

class QCoreApplication;

// The standard-button overrides, keyed by (translation context, source text).
const QHash<QPair<QString, QString>, QString>& button_overrides();

// Answers the overrides itself and passes every other request to the official translator. It
// answers a null string (never an empty one) when it has nothing, so that Qt goes on to the next
// translator or keeps its own English text.
class ButtonTextTranslator : public QTranslator {
    Q_OBJECT
public:
    explicit ButtonTextTranslator(QTranslator* base = nullptr, QObject* parent = nullptr);
    QString translate(const char* context, const char* source_text, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

private:
    QTranslator* base_;
};

// Texts Qt 6 asks for under a context that Qt's Chinese translation still keeps under its older
// name ("Folder" of the file dialogs' type column): new context → the context to ask instead.
const QHash<QString, QString>& moved_contexts();

// Qt's locale in Chinese whatever the machine's language settings: the default locale that
// widgets and Qt's own dialogs use (calendars, numbers, file types), and on Unix also the system
// locale, which Qt's own file dialog uses for dates and sizes and which Qt reads once from
// LC_ALL, LC_TIME, LANG and LANGUAGE; the environment is put back at once, so programs started
// later (the office conversion) see the machine's settings. Outside Windows, where the
// desktop's own dialogs would follow the machine's language, Qt's own dialogs are used. Call
// first in main(), before any other use of QLocale and before the application object exists.
void use_chinese_locale();

// Folders searched for "qtbase_zh_CN.qm", in order: Qt's own translations folder (none when the
// library reports an empty path).
QStringList translation_dirs();
// Installs the official translation (first folder that has it) and then the override; returns
// whether the official translation was found.
bool install_translations(QCoreApplication* app);
// Every translator installed, in the order of installation.
const QList<QTranslator*>& installed_translators();

// Tests: the folders to search instead of Qt's (nullopt returns to Qt's), and removal of every
// translator installed so far.
void set_translation_dirs_for_tests(std::optional<QStringList> dirs);
void remove_translations_for_tests();
