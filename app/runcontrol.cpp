#include "app/runcontrol.h"

#include <QProcess>

RunControl::RunControl() = default;

RunControl::~RunControl() = default;

bool RunControl::launch(const QString& program, const QString& scriptPath, QString& error)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments({scriptPath});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start();
    // On Unix this returns as soon as the program was executed or failed to be.
    if (!process->waitForStarted()) {
        error = QStringLiteral("Не удалось запустить интерпретатор\n%1\n%2")
                    .arg(program, process->errorString());
        return false;
    }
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
    if (isRunning())
        (void)process_.release();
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
