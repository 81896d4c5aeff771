/*
 * Keeps the breakpoints and watches of all remembered files in one JSON object under a single
 * settings key. load() picks out one file's entry; save() reads the whole object, changes that
 * entry and writes everything back. Nothing is cached between calls.
 */
#include "app/debug/debugstore.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace {

const QString Key = QStringLiteral("debugger/files");

QSettings settings()
{
    // QSettings cannot be copied; returning it unnamed builds it directly in the caller.
    return QSettings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarn Editor"), QStringLiteral("qnedit"));
}

// Every file's state, keyed by its absolute path, as JSON: readable in the
// settings file and free of the key rules of the settings format.
QJsonObject files()
{
    // A missing value or text that does not parse gives an empty object, as if no file were
    // remembered.
    return QJsonDocument::fromJson(settings().value(Key).toString().toUtf8()).object();
}

QString key(const QString& path)
{
    // A relative path is resolved against the current directory. Symbolic links are not followed,
    // so a file reached through a link has its own entry.
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

namespace debugstore {

FileDebugState load(const QString& path)
{
    FileDebugState state;
    const QJsonObject file = files().value(key(path)).toObject();
    for (const QJsonValue& value : file.value(QStringLiteral("breakpoints")).toArray()) {
        const QJsonObject b = value.toObject();
        Breakpoint breakpoint;
        breakpoint.line = b.value(QStringLiteral("line")).toInt();
        // Defaults to true because save() writes this key only for disabled breakpoints.
        breakpoint.enabled = b.value(QStringLiteral("enabled")).toBool(true);
        breakpoint.condition = b.value(QStringLiteral("condition")).toString();
        breakpoint.hitCondition = b.value(QStringLiteral("hitCondition")).toString();
        breakpoint.logMessage = b.value(QStringLiteral("logMessage")).toString();
        // Lines start at 1; an entry without a usable line reads as 0 and is dropped.
        if (breakpoint.line >= 1)
            state.breakpoints << breakpoint;
    }
    for (const QJsonValue& value : file.value(QStringLiteral("watches")).toArray())
        state.watches << value.toString();
    return state;
}

void save(const QString& path, const FileDebugState& state)
{
    QJsonObject all = files();
    if (state.isEmpty()) {
        // Nothing to forget, so the settings are left unwritten.
        if (!all.contains(key(path)))
            return;
        all.remove(key(path));
    } else {
        QJsonArray breakpoints;
        for (const Breakpoint& b : state.breakpoints) {
            QJsonObject o {{QStringLiteral("line"), b.line}};
            if (!b.enabled)
                o.insert(QStringLiteral("enabled"), false);
            if (!b.condition.isEmpty())
                o.insert(QStringLiteral("condition"), b.condition);
            if (!b.hitCondition.isEmpty())
                o.insert(QStringLiteral("hitCondition"), b.hitCondition);
            if (!b.logMessage.isEmpty())
                o.insert(QStringLiteral("logMessage"), b.logMessage);
            breakpoints << o;
        }
        all.insert(key(path),
            QJsonObject {{QStringLiteral("breakpoints"), breakpoints},
                {QStringLiteral("watches"), QJsonArray::fromStringList(state.watches)},
                {QStringLiteral("touched"), QDateTime::currentMSecsSinceEpoch()}});
        // An entry without "touched" reads as 0 and goes first. With 201 entries one is removed;
        // the entry just stamped is normally the newest and stays.
        while (all.size() > MaxFiles) {
            auto oldest = all.begin();
            for (auto it = all.begin(); it != all.end(); ++it)
                if (it.value()[QStringLiteral("touched")].toInteger()
                    < oldest.value()[QStringLiteral("touched")].toInteger())
                    oldest = it;
            all.erase(oldest);
        }
    }
    QSettings s = settings();
    s.setValue(Key, QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact)));
}

} // namespace debugstore
