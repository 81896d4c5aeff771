#pragma once
// Running one script on many hosts through the system's ssh: N at once, each
// with a time limit, the script's text on ssh's standard input. ssh runs with
// BatchMode and no terminal, so the user's configuration, agent and
// known_hosts decide everything and nothing ever asks for a password. How
// each host's run ended is worked out from ssh's exit status and what qn said.

#include "app/remotehosts.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QProcess;
class QTimer;

class RemoteRun : public QObject {
    Q_OBJECT
public:
    enum class State { Waiting, Running, Done, Failed, Unreachable, NoInterpreter, TimedOut, Stopped };
    // "waiting", "running", "done", "failed", "unreachable", "no qn", "timed out", "stopped".
    static QString stateText(State state);

    struct Host {
        RemoteHost host;
        State state = State::Waiting;
        int exitCode = -1; // ssh's exit status (qn's on the host); -1 while none
        qint64 elapsedMs = 0; // from the start of its ssh to its end
        // The first error qn reported (a compile or a run-time error), or why
        // the host could not run the script.
        QString error;
        int errorRow = 0, errorColumn = 0; // its position in the script (bytes), 0 when none
    };

    explicit RemoteRun(QObject* parent = nullptr);
    ~RemoteRun() override;

    // The ssh program; "ssh" from the PATH unless set.
    void setSshProgram(const QString& program) { sshProgram_ = program; }

    // Starts `script` (the bytes as they will be compiled) on every host,
    // `parallel` at once, each stopped after `timeLimitSeconds`. `arguments`
    // reach the script's GetCmdLineParameters on each host.
    void start(const QList<RemoteHost>& hosts, const QByteArray& script, const QStringList& arguments, int parallel,
        int timeLimitSeconds);
    // Ends every run and starts no more: ssh is ended, the connection closes,
    // and qn on the host ends with it.
    void stop();
    bool isRunning() const;

    int count() const { return static_cast<int>(hosts_.size()); }
    const Host& host(int index) const { return hosts_[static_cast<std::size_t>(index)].summary; }
    // The remote command line ssh is given after the host.
    QStringList remoteCommand() const { return remoteCommand_; }

    // The summary as CSV (RFC 4180): host, state, exit status, elapsed
    // seconds, error, row, column.
    QString csv() const;
    bool saveCsv(const QString& path, QString& error) const;

signals:
    void hostChanged(int index);
    void output(int index, const QByteArray& bytes, bool error);
    void finished();

private:
    struct Run {
        Host summary;
        std::unique_ptr<QProcess> process;
        std::unique_ptr<QTimer> limit;
        QElapsedTimer clock;
        QByteArray errLine; // standard error up to its next line end
        QByteArray errTail; // the last bytes of standard error, for ssh's own messages
        qint64 outBytes = 0;
        bool timedOut = false, stopped = false;
    };
    void launchNext();
    void launch(int index);
    void takeError(int index, const QByteArray& bytes);
    void ended(int index);
    void setState(int index, State state);

    QString sshProgram_ = QStringLiteral("ssh");
    std::vector<Run> hosts_;
    QByteArray script_;
    QStringList remoteCommand_;
    int parallel_ = 1;
    int timeLimitMs_ = 0;
    int next_ = 0;
    int active_ = 0;
    bool stopping_ = false;
};
