#include "app/recordfields.h"

#include <QHash>
#include <QRegularExpression>

namespace recordfields {

namespace {

    // The script without comments and with empty strings, so that neither can
    // look like a declaration.
    QString codeOnly(const QString& script)
    {
        static const QRegularExpression noise(
            QStringLiteral(R"re(\{[^}]*\}?|\(\*.*?(\*\)|$)|//[^\r\n]*|'[^'\r\n]*'?)re"),
            QRegularExpression::DotMatchesEverythingOption);
        QString code = script;
        return code.replace(noise, QStringLiteral(" "));
    }

    // "a, b: Integer; c: string" -> the fields, in order.
    QList<Field> parseFields(const QString& body)
    {
        QList<Field> fields;
        for (const QString& group : body.split(QLatin1Char(';'))) {
            const qsizetype colon = group.indexOf(QLatin1Char(':'));
            if (colon < 0)
                continue;
            const QString type = group.mid(colon + 1).simplified();
            for (const QString& name : group.left(colon).split(QLatin1Char(','))) {
                const QString trimmed = name.trimmed();
                if (!trimmed.isEmpty())
                    fields.append({trimmed, type});
            }
        }
        return fields;
    }

} // namespace

QList<Field> fieldsOf(const QString& script, const QString& name)
{
    const QString code = codeOnly(script);
    // TName = [packed] record ... end
    static const QRegularExpression recordType(
        QStringLiteral(R"re(\b(\w+)\s*=\s*(?:packed\s+)?record\b(.*?)\bend\b)re"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QHash<QString, QList<Field>> records;
    for (auto it = recordType.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        records.insert(m.captured(1).toLower(), parseFields(m.captured(2)));
    }
    // NAME[, NAME]: TYPE, or NAME: record ... end, in var sections and
    // parameter lists alike.
    const QRegularExpression declaration(
        QStringLiteral(
            R"re((?:^|[;(\s]|\bvar\b)((?:\w+\s*,\s*)*\w+)\s*:\s*(?:(?:packed\s+)?record\b(.*?)\bend\b|(\w+)))re"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QList<Field> found;
    for (auto it = declaration.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        bool named = false;
        for (const QString& declared : m.captured(1).split(QLatin1Char(',')))
            named = named || declared.trimmed().compare(name, Qt::CaseInsensitive) == 0;
        if (!named)
            continue;
        // The last declaration before the place counts (a local hides a global).
        found = m.capturedLength(2) > 0 || m.captured(3).isEmpty() ? parseFields(m.captured(2))
                                                                   : records.value(m.captured(3).toLower());
    }
    return found;
}

} // namespace recordfields
