#include "support_ui/ui_test_util.h"

#include <QApplication>
#include <QLayout>
#include <QAbstractAnimation>
#include <QMutex>
#include <QPointer>
#include <QSettings>
#include <QWidget>

#include "support/test_env.h"
#include "utils/runtime_paths.h"

namespace vnk_test {

void set_resource_root(const QString& root) { set_resource_base_dir_for_tests(root); }

void use_built_resources() { set_resource_root(bin_dir()); }

void set_user_setting(const QString& key, const QVariant& value)
{
    QSettings s(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID));
    if (value.isValid())
        s.setValue(key, value);
    else
        s.remove(key);
    s.sync();
}

QVariant user_setting(const QString& key)
{
    return QSettings(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID)).value(key);
}

void save_theme(const QString& theme) { set_user_setting(QStringLiteral("theme"), theme); }

void clear_saved_theme() { set_user_setting(QStringLiteral("theme"), QVariant()); }

void finish_animations(QWidget* root)
{
    for (int round = 0; round < 4; ++round) {
        QList<QPointer<QAbstractAnimation>> running;
        for (QAbstractAnimation* a : root->findChildren<QAbstractAnimation*>())
            if (a->state() == QAbstractAnimation::Running && !a->group())
                running.append(a);
        if (running.isEmpty())
            break;
        for (const auto& a : running)
            if (a)
                a->setCurrentTime(a->totalDuration());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QImage render(QWidget* widget)
{
    widget->ensurePolished();
    if (widget->layout())
        widget->layout()->activate();
    return widget->grab().toImage();
}

}  // namespace vnk_test
