#include "ui/widgets/fields/limited_line_edit.h"

#include <QLineEdit>
#include <QString>

namespace {
const char* LIMIT_PROPERTY = "form_limit";
}  // namespace

int form_limit(const QLineEdit* edit) { return edit->property(LIMIT_PROPERTY).toInt(); }

QLineEdit* limited_line_edit(int limit)
{
    auto* edit = new QLineEdit;
    edit->setMaxLength(limit);
    edit->setProperty(LIMIT_PROPERTY, limit);
    // A stored value longer than the limit raised it (show_stored); the form's own limit
    // returns as soon as the text fits it again.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit] {
        const int own = form_limit(edit);
        if (edit->maxLength() != own && edit->text().size() <= own)
            edit->setMaxLength(own);
    });
    return edit;
}

void show_stored(QLineEdit* edit, const QString& value)
{
    if (value.size() > form_limit(edit))
        edit->setMaxLength(int(value.size()));
    edit->setText(value);
}

void show_limited(QLineEdit* edit, const QString& value)
{
    edit->setMaxLength(form_limit(edit));
    edit->setText(value);
}
