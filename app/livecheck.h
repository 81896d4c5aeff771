#pragma once
// The check while typing: a short pause after the last change, the text is
// compiled on a worker thread (each compilation has its own context); the
// first message is shown as a wavy underline at its row and column, a mark
// in the margin and a tooltip. A result for a text that has changed since is
// dropped; typing never waits for a check.

#include "app/documentfile.h"
#include "app/scriptcheck.h"

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class QsciScintilla;

class LiveCheck : public QObject {
    Q_OBJECT
public:
    using Checker = std::function<CheckResult(const QString& text, TextFormat format)>;
    static constexpr int DelayMs = 300;

    // `format` gives the document's encoding, which decides the byte columns.
    LiveCheck(QsciScintilla* editor, std::function<TextFormat()> format, QObject* parent = nullptr);
    ~LiveCheck() override;

    // Tests replace the compiler by one they control.
    void setChecker(Checker checker) { checker_ = std::move(checker); }
    void setDelay(int milliseconds) { delay_.setInterval(milliseconds); }

    bool isChecking() const { return watcher_.isRunning(); }
    // What is shown now: no message when the text compiles.
    bool hasMessage() const { return shown_.has_value(); }
    const CheckResult& message() const { return *shown_; }
    // The tooltip over the marked line: the message and its explanation.
    QString tooltipText() const;
    // Byte positions of the underline.
    long markStart() const { return markStart_; }
    long markEnd() const { return markEnd_; }

    static constexpr int Indicator = 8;
    static constexpr int Marker = 1;

signals:
    // A result was shown (or, for an old text, dropped: `shown` false).
    void checked(bool shown);

private:
    void textChanged();
    void start();
    void finished();
    void show(const CheckResult& result);
    void clearMarks();
    void showTooltip(int position, int x, int y);

    QsciScintilla* editor_;
    std::function<TextFormat()> format_;
    Checker checker_;
    QTimer delay_;
    QFutureWatcher<CheckResult> watcher_;
    quint64 version_ = 0; // of the editor's text
    quint64 checkedVersion_ = 0; // of the text being checked
    std::optional<CheckResult> shown_;
    long markStart_ = -1, markEnd_ = -1;
    int markedLine_ = -1;
};
