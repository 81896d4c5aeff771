#include "app/remoterun.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

namespace {

constexpr qsizetype ErrTailBytes = 4096;
// After Stop, ssh that has not ended on SIGTERM gets SIGKILL.
constexpr int StopKillMs = 2000;

// What qn says about the script on standard error: a run-time error
// "stdin:ROW:COL: run-time error: TEXT (Kind)", a compile error in either
// form it has used, "stdin:ROW:COL: error: TEXT" or "stdin: [Error] (ROW:COL): TEXT".
bool parseQnError(const QString& line, int& row, int& column)
{
    static const QRegularExpression located(QStringLiteral("^stdin:(\\d+):(\\d+): (?:run-time )?error: "));
    static const QRegularExpression bracketed(QStringLiteral("^stdin: \\[Error\\] \\((\\d+):(\\d+)\\): "));
    QRegularExpressionMatch match = located.match(line);
    if (!match.hasMatch())
        match = bracketed.match(line);
    if (!match.hasMatch())
        return false;
    row = match.captured(1).toInt();
    column = match.captured(2).toInt();
    return true;
}

// The remote shell's word for a command it cannot find, from sh, bash or env.
bool saysQnIsMissing(const QByteArray& errors)
{
    static const QRegularExpression missing(
        QStringLiteral("(^|\\n)[^\\n]*\\bqn'?: (command )?not found|'qn': No such file or directory"));
    return missing.match(QString::fromLocal8Bit(errors)).hasMatch();
}

QString lastLine(const QByteArray& bytes)
{
    const QStringList lines = QString::fromLocal8Bit(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (!lines[i].trimmed().isEmpty())
            return lines[i].trimmed();
    return {};
}

QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QString RemoteRun::stateText(State state)
{
    switch (state) {
    case State::Waiting:
        return QStringLiteral("waiting");
    case State::Running:
        return QStringLiteral("running");
    case State::Done:
        return QStringLiteral("done");
    case State::Failed:
        return QStringLiteral("failed");
    case State::Unreachable:
        return QStringLiteral("unreachable");
    case State::NoInterpreter:
        return QStringLiteral("no qn");
    case State::TimedOut:
        return QStringLiteral("timed out");
    case State::Stopped:
        return QStringLiteral("stopped");
    }
    return {};
}

RemoteRun::RemoteRun(QObject* parent) : QObject(parent) { }

RemoteRun::~RemoteRun()
{
    for (Run& run : hosts_)
        if (run.process) {
            run.process->disconnect(this);
            run.process->kill();
            run.process->waitForFinished(1000);
        }
}

void RemoteRun::start(const QList<RemoteHost>& hosts, const QByteArray& script, const QStringList& arguments,
    int parallel, int timeLimitSeconds)
{
    Q_ASSERT(!isRunning());
    for (Run& run : hosts_)
        if (run.process)
            run.process->disconnect(this);
    hosts_.clear();
    hosts_.resize(static_cast<std::size_t>(hosts.size()));
    for (qsizetype i = 0; i < hosts.size(); ++i)
        hosts_[static_cast<std::size_t>(i)].summary.host = hosts[i];
    script_ = script;
    // QN_LINE_BUFFERED: output goes out line by line, so each console is live.
    remoteCommand_ = QStringList {QStringLiteral("env"), QStringLiteral("QN_LINE_BUFFERED=1"), QStringLiteral("qn"),
        QStringLiteral("--no-gui"), QStringLiteral("-")};
    for (const QString& argument : arguments)
        remoteCommand_ << remotehosts::shellQuoted(argument);
    parallel_ = qMax(1, parallel);
    timeLimitMs_ = qMax(1, timeLimitSeconds) * 1000;
    next_ = 0;
    active_ = 0;
    stopping_ = false;
    launchNext();
    if (hosts_.empty())
        QTimer::singleShot(0, this, &RemoteRun::finished);
}

bool RemoteRun::isRunning() const
{
    return active_ > 0 || (!stopping_ && next_ < count());
}

void RemoteRun::stop()
{
    const bool wasRunning = isRunning();
    stopping_ = true;
    for (int i = next_; i < count(); ++i)
        setState(i, State::Stopped);
    next_ = count();
    for (Run& run : hosts_) {
        if (!run.process || run.process->state() == QProcess::NotRunning)
            continue;
        run.stopped = true;
        run.process->terminate();
        QProcess* process = run.process.get();
        QTimer::singleShot(StopKillMs, process, [process] { process->kill(); });
    }
    if (wasRunning && active_ == 0)
        emit finished();
}

void RemoteRun::launchNext()
{
    while (!stopping_ && active_ < parallel_ && next_ < count())
        launch(next_++);
}

void RemoteRun::launch(int index)
{
    Run& run = hosts_[static_cast<std::size_t>(index)];
    ++active_;
    run.process = std::make_unique<QProcess>();
    run.limit = std::make_unique<QTimer>();
    QProcess* process = run.process.get();
    connect(process, &QProcess::readyReadStandardOutput, this, [this, index, process] {
        const QByteArray bytes = process->readAllStandardOutput();
        hosts_[static_cast<std::size_t>(index)].outBytes += bytes.size();
        emit output(index, bytes, false);
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, index, process] {
        const QByteArray bytes = process->readAllStandardError();
        takeError(index, bytes);
        emit output(index, bytes, true);
    });
    connect(process, &QProcess::finished, this, [this, index] { ended(index); });
    connect(process, &QProcess::errorOccurred, this, [this, index, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        Run& failed = hosts_[static_cast<std::size_t>(index)];
        failed.summary.error = QStringLiteral("%1 cannot be started: %2").arg(sshProgram_, process->errorString());
        ended(index);
    });
    run.limit->setSingleShot(true);
    connect(run.limit.get(), &QTimer::timeout, this, [this, index, process] {
        hosts_[static_cast<std::size_t>(index)].timedOut = true;
        process->kill();
    });

    QStringList arguments {QStringLiteral("-T"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes")};
    arguments << run.summary.host.sshArguments() << remoteCommand_;
    run.clock.start();
    setState(index, State::Running);
    process->start(sshProgram_, arguments);
    if (process->state() == QProcess::NotRunning)
        return; // errorOccurred has ended it
    run.limit->start(timeLimitMs_);
    process->write(script_);
    process->closeWriteChannel();
}

void RemoteRun::takeError(int index, const QByteArray& bytes)
{
    Run& run = hosts_[static_cast<std::size_t>(index)];
    run.errTail += bytes;
    if (run.errTail.size() > ErrTailBytes)
        run.errTail = run.errTail.right(ErrTailBytes);
    if (!run.summary.error.isEmpty())
        return;
    run.errLine += bytes;
    qsizetype end;
    while (run.summary.error.isEmpty() && (end = run.errLine.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(run.errLine.left(end)).trimmed();
        run.errLine.remove(0, end + 1);
        int row = 0, column = 0;
        if (parseQnError(line, row, column)) {
            run.summary.error = line;
            run.summary.errorRow = row;
            run.summary.errorColumn = column;
        }
    }
    if (!run.summary.error.isEmpty() || run.errLine.size() > ErrTailBytes)
        run.errLine.clear();
}

void RemoteRun::ended(int index)
{
    Run& run = hosts_[static_cast<std::size_t>(index)];
    if (run.summary.state != State::Running)
        return; // a failed start reports both an error and (sometimes) the end
    run.limit->stop();
    Host& host = run.summary;
    host.elapsedMs = run.clock.elapsed();
    const bool normal
        = run.process->exitStatus() == QProcess::NormalExit && run.process->error() != QProcess::FailedToStart;
    host.exitCode = normal ? run.process->exitCode() : -1;
    State state;
    if (run.timedOut) {
        state = State::TimedOut;
        if (host.error.isEmpty())
            host.error = QStringLiteral("no end within %1 s").arg(timeLimitMs_ / 1000);
    } else if (run.stopped) {
        state = State::Stopped;
    } else if (!normal) {
        state = State::Failed;
        if (host.error.isEmpty())
            host.error = QStringLiteral("ssh ended abnormally");
    } else if (host.exitCode == 0) {
        state = State::Done;
    } else if (host.exitCode == 127 && host.errorRow == 0 && saysQnIsMissing(run.errTail)) {
        state = State::NoInterpreter;
        host.error = QStringLiteral("qn is not installed on %1").arg(host.host.name());
    } else if (host.exitCode == 255 && run.outBytes == 0 && host.errorRow == 0) {
        // ssh's own failure: refused, unknown host, host key, authentication.
        state = State::Unreachable;
        host.error = lastLine(run.errTail);
        if (host.error.isEmpty())
            host.error = QStringLiteral("ssh could not reach %1").arg(host.host.name());
    } else {
        state = State::Failed;
    }
    --active_;
    run.process->disconnect(this);
    // The process object may not go while its own signal is being delivered.
    run.process.release()->deleteLater();
    setState(index, state);
    launchNext();
    if (active_ == 0 && next_ >= count())
        emit finished();
}

void RemoteRun::setState(int index, State state)
{
    hosts_[static_cast<std::size_t>(index)].summary.state = state;
    emit hostChanged(index);
}

QString RemoteRun::csv() const
{
    QString text = QStringLiteral("host,state,exit status,elapsed s,error,row,column\r\n");
    for (const Run& run : hosts_) {
        const Host& h = run.summary;
        const bool ended = h.state != State::Waiting && h.state != State::Running;
        text += QStringList {csvField(h.host.name()), csvField(stateText(h.state)),
            h.exitCode >= 0 ? QString::number(h.exitCode) : QString(),
            ended && h.state != State::Stopped ? QString::number(h.elapsedMs / 1000.0, 'f', 3) : QString(),
            csvField(h.error), h.errorRow ? QString::number(h.errorRow) : QString(),
            h.errorColumn ? QString::number(h.errorColumn) : QString()}
                    .join(QLatin1Char(','));
        text += QStringLiteral("\r\n");
    }
    return text;
}

bool RemoteRun::saveCsv(const QString& path, QString& error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(csv().toUtf8()) < 0 || !file.commit()) {
        error = QStringLiteral("Cannot save %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
