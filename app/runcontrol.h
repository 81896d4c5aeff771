#pragma once
// Running a script through the interpreter: the launch without a shell in a
// session of its own, its output as it comes, its input, stopping it, how it
// ended, and the elapsed-time text.

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class RunControl : public QObject {
    Q_OBJECT
public:
    RunControl();
    ~RunControl() override;

    // Launches `program` with `scriptPath` as its one argument, with its
    // standard streams connected to this object (QN_LINE_BUFFERED=1, so its
    // output arrives line by line). On failure `error` names the program and
    // the reason.
    bool launch(const QString& program, const QString& scriptPath, QString& error)
    {
        return launch(program, QStringList {scriptPath}, error);
    }
    // The same with the interpreter's whole argument list.
    bool launch(const QString& program, const QStringList& arguments, QString& error);
    // True while the interpreter's process has not ended.
    bool isRunning() const;
    // Lets a running interpreter go on after the editor exits.
    void abandon();

    // The file a run's further output goes to once it is detached; set
    // before the launch (the interpreter learns it from QN_DETACH_LOG).
    void setDetachLog(const QString& path) { detachLog_ = path; }
    const QString& detachLog() const { return detachLog_; }
    // Asks the running interpreter to write the rest of its output to the
    // detach log and to read the end of input from now on, so that it goes
    // on when the editor and its pipes are gone. True once it has (the log
    // exists), waiting at most `waitMs`.
    bool detachOutput(int waitMs);

    // Sends bytes to the script's standard input; closing it gives ReadLn the
    // end of input.
    void writeInput(const QByteArray& bytes);
    void closeInput();
    bool inputOpen() const { return inputOpen_; }

    // Ends the run: SIGTERM to the interpreter's process group (so programs
    // it started end too), SIGKILL after two seconds.
    void stop();
    bool wasStopped() const { return stopped_; }

    // How the last run ended: "Скрипт завершён, код выхода 0", or the signal
    // that ended it.
    QString endText() const;
    int exitCode() const;

    // "days:hh:mm:ss:ms", hours, minutes and seconds in two digits.
    static QString elapsedText(qint64 milliseconds);

signals:
    // Output as it arrives; `error` for the standard error stream.
    void output(const QByteArray& bytes, bool error);

private:
    void signalGroup(int signal);

    std::unique_ptr<QProcess> process_;
    QTimer killTimer_;
    qint64 pid_ = 0;
    bool inputOpen_ = false;
    bool stopped_ = false;
    QString detachLog_;
};
