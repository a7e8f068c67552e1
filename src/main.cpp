#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "utils/version.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("%1 %2").arg(QString::fromUtf8(APP_NAME), get_version()));
    window.setCentralWidget(new QLabel(window.windowTitle()));
    window.resize(1024, 700);
    window.show();
    return app.exec();
}
