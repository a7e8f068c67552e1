/*
 * Lets a form's save leave out untouched fields whose stored value has changed since note, by
 * comparing the shown and stored values kept together under each key.
 */
#include "settings/fields_as_read.h"

void FieldsAsRead::clear()
{
    shown_.clear();
    read_.clear();
}

void FieldsAsRead::note(const QString& key, const QVariant& shown)
{
    shown_.insert(key, shown);
    read_.insert(key, stored_ ? stored_(key) : QVariant());
}

bool FieldsAsRead::may_write(const QString& key, const QVariant& now) const
{
    const auto shown = shown_.constFind(key);
    // Without a reader nothing can be compared, so the value is written.
    if (shown == shown_.cend() || now != *shown || !stored_)
        return true;
    return stored_(key) == read_.value(key);
}

void FieldsAsRead::put(QVariantMap& values, const QString& key, const QVariant& now) const
{
    if (may_write(key, now))
        values.insert(key, now);
}
