/*
 * Makes four independent start-up choices, each from its argument or the resource files alone,
 * with no state kept between calls.
 */
#include "ui/startup_steps.h"

#include <QFileInfo>

#include "ui/styles.h"
#include "utils/startup_env.h"

int base_font_pt_for(int available_width)
{
    if (available_width >= 2800)
        return 11;
    if (available_width >= 2200)
        return 10;
    return 9;
}

QString theme_for_start(const QString& stored) { return is_theme(stored) ? stored : DEFAULT_THEME; }

QString window_icon_file()
{
    for (const char* name : {"icon_512.png", "icon_256.png", "icon.png", "icon.ico"}) {
        const QString path = resource_path(QString::fromLatin1(name));
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

int splash_remain_ms(double elapsed_seconds)
{
    // 1.5 s elapsed gives 3000; 5 s gives -500, left unclamped for the caller.
    return static_cast<int>((MIN_SPLASH_SECONDS - elapsed_seconds) * 1000.0);
}
