#pragma once
// The hosts a script runs on over ssh: the list as the user writes it (one
// `user@host[:port]` a line), the hosts of a group in an Ansible inventory,
// and the choices of the last run, kept in the settings.

#include <QList>
#include <QString>
#include <QStringList>

struct RemoteHost {
    QString user; // empty: ssh's own choice (its configuration, the login name)
    QString host; // a name, an address, or an alias of the ssh configuration
    int port = 0; // 0: ssh's own choice
    // "user@host:port" as shown in the summary.
    QString name() const;
    // What ssh is given for it: ["-p", "2222", "user@host"].
    QStringList sshArguments() const;
};

namespace remotehosts {

// One host a line; blank lines and lines starting with '#' are skipped. A
// line that names no host is listed in `errors` as "line N: ...".
QList<RemoteHost> parseList(const QString& text, QStringList& errors);

// Quotes `argument` for the remote shell: ssh hands the command line to it.
QString shellQuoted(const QString& argument);

// True when `ansible-inventory` is on the PATH.
bool inventoryAvailable();
// The groups of `inventoryFile`, and the hosts of `group` in it (with the
// ansible_host, ansible_port and ansible_user it gives them). On failure
// `error` says why.
QStringList inventoryGroups(const QString& inventoryFile, QString& error);
QList<RemoteHost> inventoryHosts(const QString& inventoryFile, const QString& group, QString& error);

} // namespace remotehosts

// What the dialog asks, kept between runs.
struct RemoteRunSettings {
    static constexpr int DefaultParallel = 10;
    static constexpr int DefaultTimeLimit = 600; // seconds per host

    bool fromInventory = false;
    QString hostList; // one host a line
    QString inventoryFile;
    QString inventoryGroup;
    int parallel = DefaultParallel;
    int timeLimit = DefaultTimeLimit;
    QString arguments; // the script's arguments, as typed (split like a shell does)

    static RemoteRunSettings load();
    void save() const;
};
