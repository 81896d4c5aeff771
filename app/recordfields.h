#pragma once
// What may follow "NAME.": the fields of NAME when the script declares it as
// a variable (or parameter) of a record type, found in the text by its
// declarations; nothing for any other name.

#include <QString>
#include <QStringList>

namespace recordfields {

struct Field {
    QString name; // as declared
    QString type; // as written, "string", "TPoint"
};

// The fields of the record variable `name` declared in `script`; empty when
// `name` is no variable of a record type there.
QList<Field> fieldsOf(const QString& script, const QString& name);

} // namespace recordfields
