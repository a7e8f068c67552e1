/*
 * Installs a proxy style over the application's Qt style and uses it to restyle widgets that Qt
 * creates itself. After install() has run, Qt asks HouseStyle for icons and hints and lets it
 * polish widgets. Icon requests go through house_icon(), which finds a name and a colour token and
 * has make_icon() draw them, or returns an empty icon so that the proxied style answers. Polishing
 * gives a type to the push buttons of a dialog button box and hangs one shared event filter on
 * combo boxes, which sizes their lists before they open.
 */
#include "ui/theme/house_style.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QDialogButtonBox>
#include <QLoggingCategory>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>

#include <algorithm>

#include "ui/theme/icons.h"
#include "ui/theme/styles.h"

Q_LOGGING_CATEGORY(lcHouseStyle, "house_style")

namespace {

// The house icon and theme colour token of a standard picture; an empty name keeps Qt's.
struct HouseIcon {
    const char* name;
    const char* token;
};

// The tokens are keys of the theme table in styles.cpp. A token missing there gives an empty
// colour, which make_icon() draws as the secondary text colour; a name without a usable SVG file
// gives an empty icon, so Qt's picture is shown.
HouseIcon house_icon_of(QStyle::StandardPixmap pixmap)
{
    switch (pixmap) {
    case QStyle::SP_MessageBoxInformation:
        return {"info-circle", "info"};
    case QStyle::SP_MessageBoxWarning:
        return {"alert-triangle", "warning"};
    case QStyle::SP_MessageBoxCritical:
        return {"circle-x", "danger"};
    case QStyle::SP_MessageBoxQuestion:
        return {"help-circle", "info"};
    case QStyle::SP_ArrowBack:
    case QStyle::SP_ArrowLeft:
        return {"arrow-left", "on_surface_secondary"};
    case QStyle::SP_ArrowForward:
    case QStyle::SP_ArrowRight:
        return {"arrow-right", "on_surface_secondary"};
    case QStyle::SP_FileDialogToParent:
    case QStyle::SP_ArrowUp:
        return {"arrow-up", "on_surface_secondary"};
    case QStyle::SP_FileDialogNewFolder:
        return {"folder-plus", "on_surface_secondary"};
    case QStyle::SP_FileDialogListView:
        return {"list", "on_surface_secondary"};
    case QStyle::SP_FileDialogDetailedView:
        return {"list-details", "on_surface_secondary"};
    case QStyle::SP_DirIcon:
    case QStyle::SP_DirClosedIcon:
    case QStyle::SP_DirLinkIcon:
        return {"folder", "warning"};
    case QStyle::SP_DirOpenIcon:
        return {"folder-open", "warning"};
    case QStyle::SP_DirHomeIcon:
        return {"home", "on_surface_secondary"};
    case QStyle::SP_FileIcon:
    case QStyle::SP_FileLinkIcon:
        return {"file", "on_surface_secondary"};
    case QStyle::SP_ComputerIcon:
    case QStyle::SP_DriveHDIcon:
    case QStyle::SP_DriveFDIcon:
    case QStyle::SP_DriveCDIcon:
    case QStyle::SP_DriveDVDIcon:
    case QStyle::SP_DriveNetIcon:
        return {"device-desktop", "on_surface_secondary"};
    case QStyle::SP_TrashIcon:
        return {"trash", "on_surface_secondary"};
    default:
        return {"", ""};
    }
}

// Message-box pictures are drawn at their usual size; the others at the size of a small icon.
int house_icon_size(QStyle::StandardPixmap pixmap)
{
    switch (pixmap) {
    case QStyle::SP_MessageBoxInformation:
    case QStyle::SP_MessageBoxWarning:
    case QStyle::SP_MessageBoxCritical:
    case QStyle::SP_MessageBoxQuestion:
        return 40;
    default:
        return 18;
    }
}

// Fits a drop-down's open list just before the press or key that opens it reaches the box.
class PopupFitter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress)
            return false;
        if (auto* box = qobject_cast<QComboBox*>(watched))
            house_style::fit_popup_rows(box);
        // Returning false passes the event on to the box, which then opens its list with the
        // height just set.
        return false;
    }
};

PopupFitter* popup_fitter()
{
    // The application object is the parent and deletes the filter, so it must exist at the first
    // call. One filter can serve all boxes because it takes the box from `watched`.
    static auto* fitter = new PopupFitter(qApp);
    return fitter;
}

// The house icon for a standard picture; empty where Qt's own stays.
QIcon house_icon(QStyle::StandardPixmap pixmap)
{
    const HouseIcon icon = house_icon_of(pixmap);
    if (!*icon.name)
        return {};
    // The colour is looked up at each request and is part of make_icon()'s cache key, so a request
    // after a theme switch gets the new colour even while older icons are cached.
    return make_icon(QString::fromLatin1(icon.name), house_icon_size(pixmap), theme_color(QString::fromLatin1(icon.token)));
}

class HouseStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        // The platform's pictures on "确定", "取消", "是", "否" (a banknote, balls, a red cross).
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }

    QIcon standardIcon(StandardPixmap pixmap, const QStyleOption* option, const QWidget* widget) const override
    {
        const QIcon drawn = house_icon(pixmap);
        return drawn.isNull() ? QProxyStyle::standardIcon(pixmap, option, widget) : drawn;
    }

    QPixmap standardPixmap(StandardPixmap pixmap, const QStyleOption* option, const QWidget* widget) const override
    {
        const QIcon drawn = house_icon(pixmap);
        if (drawn.isNull())
            return QProxyStyle::standardPixmap(pixmap, option, widget);
        const int size = house_icon_size(pixmap);
        return drawn.pixmap(size, size);
    }

    void polish(QWidget* widget) override
    {
        QProxyStyle::polish(widget);
        if (auto* button = qobject_cast<QPushButton*>(widget))
            house_style::type_dialog_button(button);
        if (auto* box = qobject_cast<QComboBox*>(widget)) {
            // A widget can be polished more than once; taking the filter off first leaves one
            // registration per box.
            box->removeEventFilter(popup_fitter());
            box->installEventFilter(popup_fitter());
        }
    }
    using QProxyStyle::polish;
};

}  // namespace

namespace house_style {

void type_dialog_button(QPushButton* button)
{
    // A button that already has a type keeps it, whether its dialog or an earlier polish gave it.
    if (!button || button->property("type").isValid())
        return;
    auto* box = qobject_cast<QDialogButtonBox*>(button->parentWidget());
    if (!box)
        return;
    const QDialogButtonBox::ButtonRole role = box->buttonRole(button);
    const bool confirming = role == QDialogButtonBox::AcceptRole || role == QDialogButtonBox::YesRole
                            || role == QDialogButtonBox::ApplyRole;
    button->setProperty("type", QString::fromLatin1(confirming ? "success" : "secondary"));
    // Only raises the minimum: 0 x 0 becomes 88 x 32, while a button that asks for a width of 120
    // keeps it.
    button->setMinimumSize(std::max(button->minimumWidth(), 88), std::max(button->minimumHeight(), 32));
}

void fit_popup_rows(QComboBox* box)
{
    QAbstractItemView* list = box ? box->view() : nullptr;
    if (!list)
        return;
    // Three entries of 30 px in a frame of 1 px need 90 + 2 = 92 px. The minimum is written anew
    // at each call, so a list that has lost entries comes down again.
    const int rows = std::min(box->count(), box->maxVisibleItems());
    int need = 0;
    for (int row = 0; row < rows; ++row)
        need += list->sizeHintForRow(row);
    list->setMinimumHeight(need + 2 * list->frameWidth());
}

void install(QApplication* app)
{
    static bool installed = false;
    if (!app || installed)
        return;
    installed = true;
    // The platform's own look stays underneath (Fusion here), with the style sheet over both.
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    // The factory returns null for a style name it does not know, and Fusion becomes the base. The
    // proxy owns its base and the application owns the proxy, so nothing is deleted here.
    app->setStyle(new HouseStyle(base ? base : QStyleFactory::create(QStringLiteral("Fusion"))));
    qCDebug(lcHouseStyle, "house style installed");
}

}  // namespace house_style
