#pragma once
// What a settings form read when it was filled, for a save that writes back only what it may.
// The form shows a group of stored values and stores the group on "保存"; meanwhile another
// program on the same settings (a second window on the data folder) may store one of them
// anew. Written back as the form showed it, that value would be undone although the user never
// touched it. So a field the user changed is written, and one left as shown is written back
// only while the store still holds the text the form read.
//
//   FieldsAsRead read([&](const QString& key) { return config.get_setting("Shipping", key); });
//   read.note("first_fee", box->value());          // when the form is filled
//   ...
//   QVariantMap values;
//   read.put(values, "first_fee", box->value());   // on save: only what may be written
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>

class FieldsAsRead {
public:
    // The value the store holds now under a key (an invalid QVariant when it holds none).
    using Reader = std::function<QVariant(const QString& key)>;

    explicit FieldsAsRead(Reader stored = {}) : stored_(std::move(stored)) {}

    // Forgets what was noted (the form is filled afresh).
    void clear();
    // The form shows `shown` for `key` now; the store's value is read and kept with it.
    void note(const QString& key, const QVariant& shown);
    // Whether a save writes `now` for `key`: it was changed from what the form showed, or the
    // store still holds what the form read. A key never noted is always written.
    bool may_write(const QString& key, const QVariant& now) const;
    // Inserts `now` under `key` into `values` when may_write says so.
    void put(QVariantMap& values, const QString& key, const QVariant& now) const;

private:
    Reader stored_;
    QHash<QString, QVariant> shown_;
    QHash<QString, QVariant> read_;
};
