/*
 * Checks the editor's text in the background and marks the message it gets back. Each change
 * raises version_ and restarts delay_; on its timeout, start hands copies of the text, format and
 * checker to a worker, and finished compares checkedVersion_ with version_ to decide between
 * showing the result and checking again. The editor and all members are touched on the object's
 * own thread only, so no locks are needed. show keeps the underline, the margin mark and shown_ in
 * step, and the tooltip relies on that.
 */
#include "app/livecheck.h"

#include "app/editortext.h"
#include "app/messagehelp.h"

#include <Qsci/qsciscintilla.h>

#include <QToolTip>
#include <QtConcurrent/QtConcurrentRun>

LiveCheck::LiveCheck(QsciScintilla* editor, std::function<TextFormat()> format, QObject* parent)
    : QObject(parent),
      editor_(editor),
      format_(std::move(format)),
      checker_(&scriptcheck::check)
{
    delay_.setSingleShot(true);
    delay_.setInterval(DelayMs);
    connect(&delay_, &QTimer::timeout, this, &LiveCheck::start);
    connect(&watcher_, &QFutureWatcher<CheckResult>::finished, this, &LiveCheck::finished);
    connect(editor_, &QsciScintilla::textChanged, this, &LiveCheck::textChanged);

    editor_->indicatorDefine(QsciScintilla::SquiggleIndicator, Indicator);
    editor_->setIndicatorForegroundColor(QColor(255, 40, 40), Indicator);
    editor_->setIndicatorDrawUnder(false, Indicator);
    editor_->setMarginType(1, QsciScintilla::SymbolMargin);
    editor_->setMarginWidth(1, 12);
    // The mask has one bit per marker number: 1 << 1 is 2, so this margin shows this marker and no
    // other.
    editor_->setMarginMarkerMask(1, 1 << Marker);
    editor_->markerDefine(QsciScintilla::Circle, Marker);
    editor_->setMarkerBackgroundColor(QColor(230, 30, 30), Marker);
    editor_->setMarkerForegroundColor(QColor(120, 0, 0), Marker);
    // Scintilla sends no dwell notifications until a dwell time is set; without this line the
    // tooltip would never appear.
    editor_->SendScintilla(QsciScintilla::SCI_SETMOUSEDWELLTIME, 400);
    connect(editor_, &QsciScintilla::SCN_DWELLSTART, this, &LiveCheck::showTooltip);
    connect(editor_, &QsciScintilla::SCN_DWELLEND, this, [] { QToolTip::hideText(); });
}

LiveCheck::~LiveCheck()
{
    // The worker owns copies of everything it reads; its result is not wanted.
    disconnect(&watcher_, nullptr, this, nullptr);
}

void LiveCheck::textChanged()
{
    ++version_;
    // Starting a running timer begins the wait anew: with 300 ms, changes at 0, 200 and 400 ms
    // lead to one timeout, at 700 ms.
    delay_.start();
}

void LiveCheck::start()
{
    // One check at a time; the newer text is checked once this one is done.
    if (watcher_.isRunning())
        return;
    checkedVersion_ = version_;
    const QString text = editortext::text(editor_);
    const TextFormat format = format_();
    const Checker checker = checker_;
    // Captured by value, so neither further typing nor setChecker can alter what the running check
    // reads.
    watcher_.setFuture(QtConcurrent::run([checker, text, format] { return checker(text, format); }));
}

void LiveCheck::finished()
{
    if (checkedVersion_ != version_) {
        emit checked(false);
        // An active delay will call start by itself. If it ran out during the check, start
        // returned early then, and without this call the newest text would stay unchecked until
        // the next change.
        if (!delay_.isActive())
            start();
        return;
    }
    show(watcher_.result());
    emit checked(true);
}

void LiveCheck::show(const CheckResult& result)
{
    // Comes before the test of the result, so that a text that now compiles loses its old marks
    // too.
    clearMarks();
    if (result.ok) {
        shown_.reset();
        return;
    }
    shown_ = result;
    const int line = std::clamp(result.line, 1, editor_->lines()) - 1;
    const long lineStart = editor_->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line);
    const long lineEnd = editor_->SendScintilla(QsciScintilla::SCI_GETLINEENDPOSITION, line);
    const long characters = editor_->SendScintilla(QsciScintilla::SCI_COUNTCHARACTERS, lineStart, lineEnd);
    // The column is counted in characters, but Scintilla positions are bytes: in UTF-8, column 3
    // after two Cyrillic letters is lineStart + 4, not + 2.
    long start = result.column - 1 < characters
        ? editor_->SendScintilla(QsciScintilla::SCI_POSITIONRELATIVE, lineStart, result.column - 1)
        : lineEnd;
    // Past the end of the line (a missing "end." at the end of the text):
    // the last character before it carries the mark.
    if (start >= lineEnd && lineEnd > lineStart)
        start = editor_->SendScintilla(QsciScintilla::SCI_POSITIONBEFORE, lineEnd);
    // Yields start itself when no word character stands there, as at ";". The mark then covers
    // that one character, cut off at lineEnd to stay out of the line break. On an empty line the
    // range has length 0 and only the margin mark shows.
    long end = editor_->SendScintilla(QsciScintilla::SCI_WORDENDPOSITION, start, true);
    if (end <= start)
        end = std::min(lineEnd, long(editor_->SendScintilla(QsciScintilla::SCI_POSITIONAFTER, start)));
    markStart_ = start;
    markEnd_ = end;
    markedLine_ = line;
    editor_->SendScintilla(QsciScintilla::SCI_SETINDICATORCURRENT, Indicator);
    editor_->SendScintilla(QsciScintilla::SCI_INDICATORFILLRANGE, start, end - start);
    editor_->markerAdd(line, Marker);
}

void LiveCheck::clearMarks()
{
    // The clear call below works on the current indicator, so ours has to be selected first.
    editor_->SendScintilla(QsciScintilla::SCI_SETINDICATORCURRENT, Indicator);
    editor_->SendScintilla(
        QsciScintilla::SCI_INDICATORCLEARRANGE, 0, editor_->SendScintilla(QsciScintilla::SCI_GETLENGTH));
    editor_->markerDeleteAll(Marker);
    markStart_ = markEnd_ = -1;
    markedLine_ = -1;
}

QString LiveCheck::tooltipText() const
{
    return shown_ ? messagehelp::explained(shown_->text, shown_->code) : QString();
}

void LiveCheck::showTooltip(int position, int x, int y)
{
    // Scintilla passes position -1 when the mouse rests away from any text.
    if (!shown_ || position < 0)
        return;
    const long line = editor_->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, position);
    // The whole marked line answers, not just the underlined part.
    if (line != markedLine_)
        return;
    QToolTip::showText(editor_->viewport()->mapToGlobal(QPoint(x, y)), tooltipText(), editor_);
}
