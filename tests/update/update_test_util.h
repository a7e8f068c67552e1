#pragma once
// A record of the update check for tests: the text fields in their order (current, latest,
// notes, published, download_url), the rest left at their defaults.
#include <QString>

#include "update/update_check.h"

template <class... Texts>
update::UpdateInfo info_of(const Texts&... texts)
{
    update::UpdateInfo info;
    QString* fields[] = {&info.current, &info.latest, &info.notes, &info.published, &info.download_url};
    int n = 0;
    ((*fields[n++] = QString(texts)), ...);
    return info;
}
