#pragma once
// Running a script through the interpreter: the temporary copy, the launch
// without a shell, the end of the process, and the elapsed-time text.

#include <QString>

#include <memory>

class QProcess;

class RunControl {
public:
    RunControl();
    ~RunControl();

    // Launches `program` with `scriptPath` as its one argument. Its output
    // goes to the editor's own streams (no pipe can fill up) and its input is
    // closed. On failure `error` names the program and the reason.
    bool launch(const QString& program, const QString& scriptPath, QString& error);
    // True while the interpreter's process has not ended.
    bool isRunning() const;
    // Lets a running interpreter go on after the editor exits.
    void abandon();

    // "days:hh:mm:ss:ms", hours, minutes and seconds in two digits.
    static QString elapsedText(qint64 milliseconds);

private:
    std::unique_ptr<QProcess> process_;
};
