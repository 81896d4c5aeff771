#include "app/runcontrol.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <cstring>
#include <unistd.h>
#include <vector>

RunControl::RunControl()
{
    killTimer_.setSingleShot(true);
    killTimer_.setInterval(2000);
    connect(&killTimer_, &QTimer::timeout, this, [this] { signalGroup(SIGKILL); });
}

RunControl::~RunControl() = default;

bool RunControl::launch(const QString& program, const QStringList& arguments, QString& error)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QN_LINE_BUFFERED"), QStringLiteral("1"));
    if (!detachLog_.isEmpty())
        env.insert(QStringLiteral("QN_DETACH_LOG"), detachLog_);
    process->setProcessEnvironment(env);
    // A session of its own: Stop signals the whole group, and a terminal's
    // Ctrl+C does not reach it.
    // The request to detach (SIGUSR1) waits, blocked, until the interpreter
    // has its handler: a close right after the start must not end the run.
    process->setChildProcessModifier([detach = !detachLog_.isEmpty()] {
        ::setsid();
        if (detach) {
            sigset_t usr1;
            sigemptyset(&usr1);
            sigaddset(&usr1, SIGUSR1);
            ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
        }
    });
    QProcess* p = process.get();
    connect(p, &QProcess::readyReadStandardOutput, this, [this, p] { emit output(p->readAllStandardOutput(), false); });
    connect(p, &QProcess::readyReadStandardError, this, [this, p] { emit output(p->readAllStandardError(), true); });
    connect(p, &QProcess::finished, this, [this, p] {
        killTimer_.stop();
        // Whatever arrived with the end.
        const QByteArray out = p->readAllStandardOutput();
        const QByteArray err = p->readAllStandardError();
        if (!out.isEmpty())
            emit output(out, false);
        if (!err.isEmpty())
            emit output(err, true);
    });
    process->start();
    // On Unix this returns as soon as the program was executed or failed to be.
    if (!process->waitForStarted()) {
        error = QStringLiteral("Не удалось запустить интерпретатор\n%1\n%2").arg(program, process->errorString());
        return false;
    }
    pid_ = process->processId();
    inputOpen_ = true;
    stopped_ = false;
    process_ = std::move(process);
    return true;
}

bool RunControl::isRunning() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

void RunControl::abandon()
{
    // QProcess kills its child when destroyed and Qt 6.4 cannot detach a
    // running one, so the object is left alive for the rest of the editor's
    // life; the interpreter then outlives the editor.
    if (isRunning()) {
        process_->disconnect(this);
        // Never destroyed (that would kill the child), but kept reachable,
        // so that leak checkers do not take it for a leak.
        static auto* abandoned = new std::vector<QProcess*>;
        abandoned->push_back(process_.release());
    }
}

bool RunControl::detachOutput(int waitMs)
{
    if (!isRunning() || detachLog_.isEmpty() || ::kill(pid_t(pid_), SIGUSR1) != 0)
        return false;
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(detachLog_)) {
        if (waited.elapsed() > waitMs || !isRunning())
            return false;
        QThread::msleep(5);
    }
    return true;
}

void RunControl::writeInput(const QByteArray& bytes)
{
    if (isRunning() && inputOpen_)
        process_->write(bytes);
}

void RunControl::closeInput()
{
    if (isRunning() && inputOpen_)
        process_->closeWriteChannel();
    inputOpen_ = false;
}

void RunControl::stop()
{
    if (!isRunning())
        return;
    stopped_ = true;
    signalGroup(SIGTERM);
    killTimer_.start();
}

void RunControl::signalGroup(int signal)
{
    if (pid_ > 0 && ::kill(-pid_t(pid_), signal) != 0 && isRunning())
        ::kill(pid_t(pid_), signal);
}

int RunControl::exitCode() const
{
    return process_ ? process_->exitCode() : 0;
}

QString RunControl::endText() const
{
    if (!process_)
        return {};
    if (process_->exitStatus() == QProcess::NormalExit) {
        // qn itself ends with 143 after flushing when SIGTERM reaches it.
        if (stopped_)
            return QStringLiteral("Скрипт остановлен, код выхода %1").arg(process_->exitCode());
        return QStringLiteral("Скрипт завершён, код выхода %1").arg(process_->exitCode());
    }
    // After a crash QProcess's exit code on Unix is the number of the signal.
    const int signal = process_->exitCode();
    const char* abbrev = ::sigabbrev_np(signal);
    const QString name
        = abbrev ? QStringLiteral("SIG") + QString::fromLatin1(abbrev) : QStringLiteral("сигнал %1").arg(signal);
    if (stopped_)
        return QStringLiteral("Скрипт остановлен (%1)").arg(name);
    return QStringLiteral("Скрипт завершён сигналом %1").arg(name);
}

QString RunControl::elapsedText(qint64 milliseconds)
{
    constexpr qint64 Day = 86'400'000, Hour = 3'600'000, Minute = 60'000, Second = 1000;
    qint64 r = std::abs(milliseconds);
    const qint64 days = r / Day;
    r %= Day;
    const qint64 hours = r / Hour;
    r %= Hour;
    const qint64 minutes = r / Minute;
    r %= Minute;
    const qint64 seconds = r / Second;
    const qint64 ms = r % Second;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("%1:%2:%3:%4:%5").arg(days).arg(two(hours), two(minutes), two(seconds)).arg(ms);
}
