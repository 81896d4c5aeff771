/*
 * Turns the raw bytes of a running script into coloured, clickable text and sends typed lines back
 * as signals. appendOutput decodes each stream separately; standard output is queued at once,
 * while standard error is held until a line is complete so that takeErrorLines can find positions
 * in it. Pieces wait in pending_ until batchTimer_ or flush moves them into the text widget, which
 * is then trimmed to the size limit. startRun resets the state of a run and finishRun closes it,
 * so output belongs between the two. Code that reads the widget's text must flush first to see
 * what is still queued.
 */
#include "app/runconsole.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <limits>

namespace {
// Output waits this long so that many small writes become one insertion.
constexpr int BatchMilliseconds = 40;
// The most characters one batch puts on screen before the loop runs again.
constexpr qsizetype SliceCharacters = 128 * 1024;

// The link colour is set after the error colour and wins, so a position inside a red error line
// shows blue and underlined.
QTextCharFormat pieceFormat(bool error, bool link, const QString& href)
{
    QTextCharFormat format;
    if (error)
        format.setForeground(QColor(0xB0, 0x00, 0x00));
    if (link) {
        format.setAnchor(true);
        format.setAnchorHref(href);
        format.setFontUnderline(true);
        format.setForeground(QColor(0x00, 0x33, 0xCC));
    }
    return format;
}
} // namespace

// The input controls start disabled, and startRun and finishRun switch them on and off.
RunConsole::RunConsole(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RunConsole"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    output_ = new QPlainTextEdit(this);
    output_->setObjectName(QStringLiteral("ConsoleOutput"));
    output_->setReadOnly(true);
    // Without this the widget would record undo steps for all output, and memory would grow beyond
    // what the size limit on the text allows.
    output_->setUndoRedoEnabled(false);
    output_->setLineWrapMode(QPlainTextEdit::NoWrap);
    output_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono(QStringLiteral("Courier New"));
    mono.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
        QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    mono.setStyleHint(QFont::Monospace);
    output_->setFont(mono);
    output_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(output_, &QWidget::customContextMenuRequested, this, &RunConsole::showContextMenu);
    // Mouse events of a scrolling text widget arrive at its viewport, so the filter that catches
    // link clicks has to sit there and not on output_ itself.
    output_->viewport()->installEventFilter(this);
    layout->addWidget(output_, 1);

    auto* row = new QHBoxLayout;
    inputLabel_ = new QLabel(QStringLiteral("Ввод:"), this);
    row->addWidget(inputLabel_);
    input_ = new QLineEdit(this);
    input_->setObjectName(QStringLiteral("ConsoleInput"));
    input_->setEnabled(false);
    input_->installEventFilter(this);
    connect(input_, &QLineEdit::returnPressed, this, &RunConsole::sendInput);
    row->addWidget(input_, 1);
    closeInputButton_ = new QPushButton(QStringLiteral("Закрыть ввод"), this);
    closeInputButton_->setToolTip(QStringLiteral("Конец ввода для ReadLn (Ctrl+D)"));
    closeInputButton_->setEnabled(false);
    connect(closeInputButton_, &QPushButton::clicked, this, &RunConsole::closeInput);
    row->addWidget(closeInputButton_);
    stopButton_ = new QPushButton(QStringLiteral("Остановить"), this);
    stopButton_->setObjectName(QStringLiteral("StopButton"));
    stopButton_->setToolTip(QStringLiteral("Остановить скрипт (Ctrl+F2)"));
    stopButton_->setEnabled(false);
    connect(stopButton_, &QPushButton::clicked, this, &RunConsole::stopRequested);
    row->addWidget(stopButton_);
    layout->addLayout(row);

    // One shot per batch: queue starts the timer when there is something to show, so an idle
    // console has no timer ticking.
    batchTimer_.setSingleShot(true);
    batchTimer_.setInterval(BatchMilliseconds);
    connect(&batchTimer_, &QTimer::timeout, this, &RunConsole::insertBatch);
}

void RunConsole::hideInputRow()
{
    for (QWidget* part : std::initializer_list<QWidget*> {inputLabel_, input_, closeInputButton_, stopButton_})
        part->hide();
}

// Text from an earlier run stays on screen. It is flushed first so that leftovers land ahead of
// anything the new run prints.
void RunConsole::startRun(const QString& documentName, const QString& runFilePath)
{
    flush();
    documentName_ = documentName;
    runFilePath_ = runFilePath;
    // Fresh decoders drop any half-received UTF-8 character of the previous run, which would
    // otherwise corrupt the first character of this one.
    outDecoder_ = QStringDecoder(QStringDecoder::Utf8);
    errDecoder_ = QStringDecoder(QStringDecoder::Utf8);
    errLine_.clear();
    running_ = true;
    errorReported_ = false;
    receivedLines_ = 0;
    if (!output_->document()->isEmpty())
        queue({QStringLiteral("\n"), false, false, {}});
    input_->setEnabled(true);
    closeInputButton_->setEnabled(true);
    stopButton_->setEnabled(true);
    input_->setFocus();
}

void RunConsole::showRunHeader(const QString& header)
{
    queue({header + QLatin1Char('\n'), false, false, {}});
    flush();
    // Even when the user had scrolled up to read an older run: the new one's
    // output and its ReadLn prompt are what matter now.
    output_->verticalScrollBar()->setValue(output_->verticalScrollBar()->maximum());
}

// The decoders keep state between calls, so a character split over two writes survives: if the two
// bytes of a Cyrillic letter come in separate calls, the letter appears with the second. Each
// stream needs its own decoder because their writes can interleave.
void RunConsole::appendOutput(const QByteArray& bytes, bool error)
{
    // Counts line ends in the raw bytes of both streams, so "a\nb" adds one and an unfinished last
    // line is not counted.
    receivedLines_ += bytes.count('\n');
    QString text = (error ? errDecoder_ : outDecoder_).decode(bytes);
    // The script's Beep writes BEL; the desktop sounds it.
    if (text.contains(QChar(7))) {
        text.remove(QChar(7));
        QApplication::beep();
    }
    if (!error) {
        queue({text, false, false, {}});
        return;
    }
    // Standard error is taken line by line, so that run-time errors and
    // their traceback become links.
    errLine_ += text;
    // Only complete lines are taken; the rest waits in errLine_ for more bytes or for finishRun.
    takeErrorLines(false);
}

// Splits the held error text into lines, renames the run copy to the document and queues the
// pieces. With "a\nbc" held, the first pass takes "a\n" and start becomes 2; then, if all is
// false, "bc" stays for later, and if all is true it is taken as a last line without a line end.
void RunConsole::takeErrorLines(bool all)
{
    qsizetype start = 0;
    for (;;) {
        qsizetype end = errLine_.indexOf(QLatin1Char('\n'), start);
        if (end < 0) {
            if (!all || start == errLine_.size())
                break;
            end = errLine_.size() - 1;
        }
        QString line = errLine_.mid(start, end - start + 1);
        start = end + 1;
        const Position error = parseErrorLine(line);
        // The check matters: replacing an empty string in a QString inserts the new text around
        // each character. Remote runs pass an empty path here.
        if (!runFilePath_.isEmpty())
            line.replace(runFilePath_, documentName_);
        line.replace(QStringLiteral("runscript.qn:"), documentName_ + QLatin1Char(':'));
        // Only the first error of a run is announced, so later ones do not pull the user away from
        // it. The text sent is the whole trimmed line with names already replaced, not just the
        // part after "run-time error: ".
        if (error.found && !errorReported_) {
            errorReported_ = true;
            QString shown = line.trimmed();
            emit runtimeError(error.row, error.column, shown);
        }
        // Every "NAME:ROW:COL" of the document is a link.
        const QRegularExpression position(QRegularExpression::escape(documentName_) + QStringLiteral(":(\\d+):(\\d+)"));
        qsizetype at = 0;
        auto match = position.globalMatch(line);
        while (match.hasNext()) {
            const auto m = match.next();
            if (m.capturedStart() > at)
                queue({line.mid(at, m.capturedStart() - at), true, false, {}});
            queue({m.captured(), true, true, m.captured(1) + QLatin1Char(':') + m.captured(2)});
            at = m.capturedEnd();
        }
        // The remainder after the last link, or the whole line when there was none; it carries the
        // line end.
        queue({line.mid(at), true, false, {}});
    }
    // Drops what was handled in one go; start is the first character not yet taken.
    errLine_.remove(0, start);
}

// The leading group is greedy, so colons in a path do no harm: "C:/a.qn:3:7: run-time error: X"
// gives row 3, column 7 and message "X". Trailing white space, including the line end, is left out
// of the message. A line of another form returns found as false with zero positions.
RunConsole::Position RunConsole::parseErrorLine(const QString& line)
{
    static const QRegularExpression form(QStringLiteral("^(.*):(\\d+):(\\d+): run-time error: (.*?)\\s*$"));
    Position p;
    const auto m = form.match(line);
    if (!m.hasMatch())
        return p;
    p.found = true;
    p.row = m.captured(2).toInt();
    p.column = m.captured(3).toInt();
    p.message = m.captured(4);
    return p;
}

// The order counts: the unfinished error line is queued first, then everything is flushed, and
// only then can the widget's text tell whether a line end is missing before the verdict.
void RunConsole::finishRun(const QString& endText, const QString& elapsed)
{
    takeErrorLines(true);
    // Output that did not end its last line gets one, so the verdict stands apart.
    flush();
    const QString shown = output_->toPlainText();
    if (!shown.isEmpty() && !shown.endsWith(QLatin1Char('\n')))
        queue({QStringLiteral("\n"), false, false, {}});
    queue({QStringLiteral("--- %1, время выполнения %2\n").arg(endText, elapsed), false, false, {}});
    flush();
    running_ = false;
    input_->setEnabled(false);
    closeInputButton_->setEnabled(false);
    stopButton_->setEnabled(false);
}

// The one way into pending_, which keeps pendingSize_ equal to the total length of the waiting
// pieces. Empty pieces are dropped, so callers need not check for them.
void RunConsole::queue(Piece piece)
{
    if (piece.text.isEmpty())
        return;
    // The size is read before the piece is moved, as the move leaves its text unspecified.
    pendingSize_ += piece.text.size();
    pending_.push_back(std::move(piece));
    // More than the console keeps is waiting: the oldest can never be shown.
    while (pendingSize_ > MaxCharacters && pending_.size() > 1) {
        pendingSize_ -= pending_.front().text.size();
        pending_.erase(pending_.begin());
    }
    // A timer already running is left alone; restarting it on each write would let steady output
    // postpone the display without end.
    if (!batchTimer_.isActive())
        batchTimer_.start(BatchMilliseconds);
}

void RunConsole::flush()
{
    while (!pending_.empty())
        insertPending(std::numeric_limits<qsizetype>::max());
    // Nothing is left for the pending timeout to do, and queue will start the timer again.
    batchTimer_.stop();
}

// Moves waiting pieces into the widget until the budget is reached. The budget is tested before a
// piece is added and pieces are not split, so it can be overshot: with a budget of 131072 and two
// pieces of 100000 characters, both go in. A positive budget thus moves at least one piece per
// call, which lets the loop in flush end.
void RunConsole::insertPending(qsizetype budget)
{
    QScrollBar* bar = output_->verticalScrollBar();
    // Measured before inserting, because new lines raise the maximum and a view at the bottom
    // would then look scrolled up. Two steps of slack still count as the bottom.
    const bool atEnd = bar->value() >= bar->maximum() - 2;
    const int keptValue = bar->value();
    QTextCursor cursor(output_->document());
    // Groups the insertions into one edit, so the document is laid out once and not after each
    // piece.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    // Neighbours of one kind go in as one insertion.
    size_t i = 0;
    qsizetype inserted = 0;
    while (i < pending_.size() && inserted < budget) {
        const Piece& first = pending_[i];
        QString text = first.text;
        size_t j = i + 1;
        while (!first.link && j < pending_.size() && !pending_[j].link && pending_[j].error == first.error
            && inserted + text.size() < budget)
            text += pending_[j++].text;
        cursor.insertText(text, pieceFormat(first.error, first.link, first.href));
        inserted += text.size();
        i = j;
    }
    cursor.endEditBlock();
    pending_.erase(pending_.begin(), pending_.begin() + qsizetype(i));
    pendingSize_ -= inserted;
    // Trimming changes the scroll range, so it has to come before the scroll bar is set.
    trimToLimit();
    // The last lines stay in view unless the user scrolled up to read.
    bar->setValue(atEnd ? bar->maximum() : std::min(keptValue, bar->maximum()));
}

void RunConsole::insertBatch()
{
    // A flood goes in by slices, so the window keeps answering between them.
    insertPending(SliceCharacters);
    // A zero delay returns to the event loop, so input and painting get their turn before the next
    // slice.
    if (!pending_.empty())
        batchTimer_.start(0);
    else
        batchTimer_.setInterval(BatchMilliseconds);
}

// Removes whole lines from the top once the limit is passed. Cutting slightly below the limit
// leaves room for about 105000 more characters before the next cut, instead of trimming on each
// batch.
void RunConsole::trimToLimit()
{
    QTextDocument* document = output_->document();
    const int count = document->characterCount();
    if (count <= MaxCharacters)
        return;
    // Cut to 99 %, at a line start: short cuts keep the window answering.
    const int cut = count - int(MaxCharacters / 100 * 99);
    QTextCursor cursor(document);
    cursor.setPosition(std::min(cut, count - 1));
    cursor.movePosition(QTextCursor::NextBlock);
    cursor.movePosition(QTextCursor::Start, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

// Waiting pieces are discarded too, or the next batch would bring back output from before the
// clearing. The line count of the run and a partly received error line are kept.
void RunConsole::clear()
{
    pending_.clear();
    pendingSize_ = 0;
    output_->clear();
}

QString RunConsole::text() const
{
    return output_->toPlainText();
}

// Echoes the typed line among the output, since the script does not see a terminal that would do
// so. The echo is on screen before the signal goes out, so a reply to it appears below.
void RunConsole::sendInput()
{
    if (!input_->isEnabled())
        return;
    const QString line = input_->text();
    input_->clear();
    flush();
    queue({line + QLatin1Char('\n'), false, false, {}});
    flush();
    emit inputLine(line.toUtf8() + '\n');
}

// Disabling the field also makes sendInput refuse further lines, so none can follow the end of
// input.
void RunConsole::closeInput()
{
    input_->setEnabled(false);
    closeInputButton_->setEnabled(false);
    emit inputClosed();
}

void RunConsole::saveText()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Сохранить вывод"), QString(), QStringLiteral("Текст (*.txt);;Все файлы (*)"));
    if (path.isEmpty())
        return;
    // text() reads only what the widget holds, so waiting output has to be put there first or it
    // would be missing from the file.
    flush();
    QSaveFile file(path);
    const QByteArray bytes = text().toUtf8();
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // open or write leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        file.cancelWriting();
        QMessageBox::warning(this, QStringLiteral("Ошибка"),
            QStringLiteral("Не удалось сохранить вывод\n%1\n%2").arg(path, file.errorString()));
    }
}

void RunConsole::showContextMenu(const QPoint& at)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Копировать"), output_, &QPlainTextEdit::copy);
    copy->setEnabled(output_->textCursor().hasSelection());
    menu.addAction(QStringLiteral("Выделить всё"), output_, &QPlainTextEdit::selectAll);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Очистить"), this, &RunConsole::clear);
    menu.addAction(QStringLiteral("Сохранить..."), this, &RunConsole::saveText);
    menu.exec(output_->mapToGlobal(at));
}

// Watches two widgets: Ctrl+D in the input field ends the input, and a left click on a link jumps
// to its position. Handled events return true and go no further; the rest pass on to the widgets
// as usual.
bool RunConsole::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == input_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_D && key->modifiers() == Qt::ControlModifier) {
            closeInput();
            return true;
        }
    }
    if (watched == output_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QTextCursor at = output_->cursorForPosition(mouse->position().toPoint());
        const QString href = at.charFormat().anchorHref();
        // Releasing the button after dragging over a link leaves a selection, and that is meant
        // for copying, not as a click.
        if (mouse->button() == Qt::LeftButton && !href.isEmpty() && !output_->textCursor().hasSelection()) {
            // The target holds row and column as pieceFormat received them, so "12:5" becomes
            // jumpTo(12, 5).
            const QStringList parts = href.split(QLatin1Char(':'));
            emit jumpTo(parts.value(0).toInt(), parts.value(1).toInt());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
