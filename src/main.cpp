#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>

#include "database/schema_guard.h"
#include "database/sqlite_manager.h"
#include "ui/widget_prompt.h"
#include "utils/runtime_paths.h"
#include "utils/version.h"

int main(int argc, char** argv)
{
    // Before anything else, so that relative paths never land in the program folder. A data
    // folder that is not usable yet only moves the process into a private start-up folder.
    try {
        set_working_directory();
    } catch (const std::exception&) {
        // start-up goes on with the working directory it had
    }

    QApplication app(argc, argv);
    WidgetPrompt widget_prompt;
    set_prompt(&widget_prompt);
    const QString title = QStringLiteral("%1 %2").arg(QString::fromUtf8(APP_NAME), get_version());

    QString base;
    try {
        base = ensure_writable_layout();
    } catch (const DataDirError& e) {
        QMessageBox::critical(nullptr, QStringLiteral("数据目录不可用"), e.message());
        return 0;
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("数据目录不可用"),
                              QStringLiteral("数据目录无法建立：\n") + QString::fromUtf8(e.what()));
        return 1;
    }

    // A database written by a newer version is refused before anything opens it for writing.
    if (!ensure_schema_compatible())
        return 0;
    SQLiteManager* db = nullptr;
    try {
        db = &get_shared_manager();   // creates or upgrades the database
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("数据库无法打开"),
                              QStringLiteral("数据库无法打开：\n") + QString::fromUtf8(e.what()));
        return 1;
    }

    QMainWindow window;
    window.setWindowTitle(title);
    auto* body = new QLabel(QStringLiteral("数据目录：%1\n客户 %2 个，商品 %3 个")
                                .arg(QDir::toNativeSeparators(base))
                                .arg(db->count_rows(QStringLiteral("customers")))
                                .arg(db->count_rows(QStringLiteral("products"))),
                            &window);
    body->setAlignment(Qt::AlignCenter);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    window.setCentralWidget(body);
    window.resize(1024, 700);
    window.show();
    return app.exec();
}
