#include "app/remotehosts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSet>
#include <QStandardPaths>

QString RemoteHost::name() const
{
    QString shown = user.isEmpty() ? host : user + QLatin1Char('@') + host;
    if (port != 0)
        shown += QLatin1Char(':') + QString::number(port);
    return shown;
}

QStringList RemoteHost::sshArguments() const
{
    QStringList arguments;
    if (port != 0)
        arguments << QStringLiteral("-p") << QString::number(port);
    // "--" is not needed: a host that starts with '-' is refused when parsed.
    arguments << (user.isEmpty() ? host : user + QLatin1Char('@') + host);
    return arguments;
}

namespace remotehosts {

namespace {

    // A host name, an IPv4 address or an alias: nothing ssh would read as an
    // option or that a shell would split.
    bool validHost(const QString& host)
    {
        static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.%-]+$"));
        return !host.isEmpty() && !host.startsWith(QLatin1Char('-')) && pattern.match(host).hasMatch();
    }

    bool validUser(const QString& user)
    {
        static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]+$"));
        return !user.startsWith(QLatin1Char('-')) && pattern.match(user).hasMatch();
    }

    // "user@host:port", "host", "[::1]:2222", "user@[fe80::1]"; false with the
    // reason in `error`.
    bool parseHost(const QString& line, RemoteHost& host, QString& error)
    {
        QString rest = line;
        const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            host.user = rest.left(at);
            rest = rest.mid(at + 1);
            if (!validUser(host.user)) {
                error = QStringLiteral("bad user name \"%1\"").arg(host.user);
                return false;
            }
        }
        QString portText;
        if (rest.startsWith(QLatin1Char('['))) {
            const qsizetype close = rest.indexOf(QLatin1Char(']'));
            if (close < 0) {
                error = QStringLiteral("no closing ']'");
                return false;
            }
            host.host = rest.mid(1, close - 1);
            const QString after = rest.mid(close + 1);
            if (!after.isEmpty()) {
                if (!after.startsWith(QLatin1Char(':'))) {
                    error = QStringLiteral("unexpected \"%1\" after ']'").arg(after);
                    return false;
                }
                portText = after.mid(1);
            }
            static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f:.%A-Za-z]+$"));
            if (host.host.isEmpty() || !ipv6.match(host.host).hasMatch()) {
                error = QStringLiteral("bad address \"%1\"").arg(host.host);
                return false;
            }
        } else {
            const qsizetype colon = rest.indexOf(QLatin1Char(':'));
            host.host = colon < 0 ? rest : rest.left(colon);
            if (colon >= 0)
                portText = rest.mid(colon + 1);
            if (!validHost(host.host)) {
                error = host.host.isEmpty() ? QStringLiteral("no host")
                                            : QStringLiteral("bad host \"%1\"").arg(host.host);
                return false;
            }
        }
        if (!portText.isNull()) {
            bool ok = false;
            const int port = portText.toInt(&ok);
            if (!ok || port < 1 || port > 65535) {
                error = QStringLiteral("bad port \"%1\"").arg(portText);
                return false;
            }
            host.port = port;
        }
        return true;
    }

    // ansible-inventory's view of the file, as JSON; empty with `error` on failure.
    QJsonObject inventoryJson(const QString& inventoryFile, QString& error)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("ansible-inventory"));
        if (program.isEmpty()) {
            error = QStringLiteral("ansible-inventory is not installed");
            return {};
        }
        QProcess process;
        process.start(program, {QStringLiteral("-i"), inventoryFile, QStringLiteral("--list")});
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            process.kill();
            process.waitForFinished(1000);
            const QString said = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
            error = QStringLiteral("ansible-inventory failed on %1%2")
                        .arg(inventoryFile, said.isEmpty() ? QString() : QStringLiteral(": ") + said);
            return {};
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(process.readAllStandardOutput(), &parseError);
        if (!document.isObject()) {
            error = QStringLiteral("ansible-inventory gave no inventory: ") + parseError.errorString();
            return {};
        }
        return document.object();
    }

    void collectHosts(const QJsonObject& inventory, const QString& group, QStringList& hosts, QSet<QString>& seenGroups)
    {
        if (seenGroups.contains(group))
            return;
        seenGroups.insert(group);
        const QJsonObject entry = inventory.value(group).toObject();
        for (const QJsonValue& host : entry.value(QStringLiteral("hosts")).toArray())
            if (!hosts.contains(host.toString()))
                hosts << host.toString();
        for (const QJsonValue& child : entry.value(QStringLiteral("children")).toArray())
            collectHosts(inventory, child.toString(), hosts, seenGroups);
    }

} // namespace

QList<RemoteHost> parseList(const QString& text, QStringList& errors)
{
    QList<RemoteHost> hosts;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        RemoteHost host;
        QString error;
        if (parseHost(line, host, error))
            hosts << host;
        else
            errors << QStringLiteral("line %1: %2").arg(i + 1).arg(error);
    }
    return hosts;
}

QString shellQuoted(const QString& argument)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(argument).hasMatch())
        return argument;
    QString quoted = argument;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

bool inventoryAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ansible-inventory")).isEmpty();
}

QStringList inventoryGroups(const QString& inventoryFile, QString& error)
{
    const QJsonObject inventory = inventoryJson(inventoryFile, error);
    QStringList groups;
    QStringList pending {QStringLiteral("all")};
    while (!pending.isEmpty()) {
        const QString group = pending.takeFirst();
        if (groups.contains(group))
            continue;
        groups << group;
        for (const QJsonValue& child : inventory.value(group).toObject().value(QStringLiteral("children")).toArray())
            pending << child.toString();
    }
    if (inventory.isEmpty())
        return {};
    return groups;
}

QList<RemoteHost> inventoryHosts(const QString& inventoryFile, const QString& group, QString& error)
{
    const QJsonObject inventory = inventoryJson(inventoryFile, error);
    if (inventory.isEmpty())
        return {};
    if (!inventory.contains(group)) {
        error = QStringLiteral("no group \"%1\" in %2").arg(group, inventoryFile);
        return {};
    }
    QStringList names;
    QSet<QString> seenGroups;
    collectHosts(inventory, group, names, seenGroups);
    const QJsonObject hostVars
        = inventory.value(QStringLiteral("_meta")).toObject().value(QStringLiteral("hostvars")).toObject();
    QList<RemoteHost> hosts;
    for (const QString& name : names) {
        const QJsonObject vars = hostVars.value(name).toObject();
        RemoteHost host;
        host.host = vars.value(QStringLiteral("ansible_host")).toString(name);
        host.user = vars.value(QStringLiteral("ansible_user")).toString();
        const QJsonValue port = vars.value(QStringLiteral("ansible_port"));
        host.port = port.isString() ? port.toString().toInt() : port.toInt();
        if (!validHost(host.host) || (!host.user.isEmpty() && !validUser(host.user)) || host.port < 0
            || host.port > 65535) {
            error = QStringLiteral("host \"%1\" of %2 cannot be reached through ssh as given").arg(name, inventoryFile);
            return {};
        }
        hosts << host;
    }
    if (hosts.isEmpty())
        error = QStringLiteral("group \"%1\" of %2 has no hosts").arg(group, inventoryFile);
    return hosts;
}

} // namespace remotehosts

namespace {

QSettings settings()
{
    return QSettings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarn Editor"), QStringLiteral("qnedit"));
}

} // namespace

RemoteRunSettings RemoteRunSettings::load()
{
    QSettings s = settings();
    s.beginGroup(QStringLiteral("remoteRun"));
    RemoteRunSettings r;
    r.fromInventory = s.value(QStringLiteral("fromInventory"), false).toBool();
    r.hostList = s.value(QStringLiteral("hosts")).toString();
    r.inventoryFile = s.value(QStringLiteral("inventoryFile")).toString();
    r.inventoryGroup = s.value(QStringLiteral("inventoryGroup")).toString();
    r.parallel = qBound(1, s.value(QStringLiteral("parallel"), DefaultParallel).toInt(), 1000);
    r.timeLimit = qBound(1, s.value(QStringLiteral("timeLimit"), DefaultTimeLimit).toInt(), 7 * 24 * 3600);
    r.arguments = s.value(QStringLiteral("arguments")).toString();
    return r;
}

void RemoteRunSettings::save() const
{
    QSettings s = settings();
    s.beginGroup(QStringLiteral("remoteRun"));
    s.setValue(QStringLiteral("fromInventory"), fromInventory);
    s.setValue(QStringLiteral("hosts"), hostList);
    s.setValue(QStringLiteral("inventoryFile"), inventoryFile);
    s.setValue(QStringLiteral("inventoryGroup"), inventoryGroup);
    s.setValue(QStringLiteral("parallel"), parallel);
    s.setValue(QStringLiteral("timeLimit"), timeLimit);
    s.setValue(QStringLiteral("arguments"), arguments);
}
