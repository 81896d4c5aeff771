/*
 * Adds the meaning and the remedy of a message code to the message's text, and finds the code's
 * anchor in the help. Both come from a Markdown table in the program's resources, which entries
 * parses on first use and keeps for the rest of the run. An unknown code is no error: entry
 * returns empty fields, explained the message unchanged, and anchor the general anchor of the
 * messages.
 */
#include "app/messagehelp.h"

#include "host/quarn.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace messagehelp {

namespace {

    // Markdown of a table cell as plain text: code spans lose their backticks.
    QString plain(QString cell)
    {
        return cell.remove(QLatin1Char('`')).trimmed();
    }

    // "| <span id="CODE"></span>message | meaning | fix |" rows, by code.
    const QHash<QString, Entry>& entries()
    {
        static const QHash<QString, Entry> table = [] {
            QHash<QString, Entry> byCode;
            QFile file(QStringLiteral(":/doc/messages.md"));
            // The empty table is kept as well, so a failed open is not tried again.
            if (!file.open(QIODevice::ReadOnly))
                return byCode;
            // Cells end at " | " with its spaces. The heading and divider rows have no span and do
            // not match; the trailing \s* admits a carriage return.
            static const QRegularExpression row(
                QStringLiteral(R"re(^\| <span id="(\w+)"></span>.*? \| (.*?) \| (.*?) \|\s*$)re"));
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QRegularExpressionMatch m = row.match(QString::fromUtf8(line));
                if (m.hasMatch())
                    byCode.insert(m.captured(1), {plain(m.captured(2)), plain(m.captured(3))});
            }
            return byCode;
        }();
        return table;
    }

} // namespace

Entry entry(const QString& code)
{
    // value() gives a default Entry for a missing code and, unlike operator[] on a mutable hash,
    // adds nothing to the table.
    return entries().value(code);
}

QString explained(const QString& message, const QString& code)
{
    const Entry found = entry(code);
    QString text = message;
    if (!found.meaning.isEmpty())
        text += QStringLiteral("\nЗначение: ") + found.meaning;
    // "—" stands in the chapter where there is nothing to fix.
    if (!found.fix.isEmpty() && found.fix != QStringLiteral("—"))
        text += QStringLiteral("\nКак исправить: ") + found.fix;
    return text;
}

QString anchor(const QString& code)
{
    return entries().contains(code) ? code : QString::fromLatin1(quarn::kMessagesAnchor);
}

QString runtimeErrorsAnchor()
{
    return QStringLiteral("run-time-errors");
}

} // namespace messagehelp
