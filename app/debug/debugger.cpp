/*
 * Drives the debugging of one script in the editor window, joining the debug session to markers,
 * docks, menu commands and tooltips. A run starts through the window's startDebuggedRun callback;
 * begin() then hands the breakpoints and any pending stop request to the session. From there the
 * session's signals lead: a pause fills the call stack, places the markers and loads the variables
 * and watches of one frame, while a resume or an end takes the markers away and marks the views
 * stale. The chosen frame is shared state: frameId() gives it to evaluation, hovering and
 * assignment, and falls to 0 when nothing is paused. Breakpoints and watches are stored per
 * document path, and an empty path turns storing off.
 */
#include "app/debug/debugger.h"

#include "app/debug/breakpointlist.h"
#include "app/debug/callstackview.h"
#include "app/debug/debugstore.h"
#include "app/debug/evaluatedialog.h"
#include "app/debug/linetint.h"
#include "app/debug/valuetree.h"
#include "app/dialogs.h"
#include "app/editortext.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QDockWidget>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QRegularExpression>
#include <QToolTip>

#include <memory>

namespace {

// One step of a path to a variable: a name, or an index in brackets.
struct PathPart {
    // For an index this is the text between the brackets, sign included: [3] gives "3" and [-1]
    // gives "-1".
    QString name;
    bool index = false;
};

// "A.B[3].C" -> A, B, [3], C; nothing for anything else.
QList<PathPart> variablePath(const QString& expression)
{
    // \G ties each match to the offset it starts from, so stray characters between two parts make
    // the match fail instead of being skipped. Group 1 is the dot, group 2 a name, group 3 an
    // index.
    static const QRegularExpression part(
        QStringLiteral(R"(\G\s*(?:(\.)?\s*([A-Za-z_][A-Za-z0-9_]*)|\[\s*(-?\d+)\s*\]))"));
    QList<PathPart> path;
    qsizetype at = 0;
    // Trimmed because the pattern takes spaces just before a part; trailing ones would be left
    // over and fail the whole path.
    const QString text = expression.trimmed();
    while (at < text.size()) {
        const QRegularExpressionMatch m = part.match(text, at);
        if (!m.hasMatch() || m.capturedLength() == 0)
            return {};
        const bool dot = !m.captured(1).isEmpty();
        // The comparison rejects two cases at once: a dot on the first name (".A") and a later
        // name without a dot ("A B"). An index needs no dot but cannot come first, so "[3]" alone
        // gives an empty path.
        if (!m.captured(2).isEmpty()) {
            // A name follows a dot, except the first.
            if (path.isEmpty() == dot)
                return {};
            path << PathPart {m.captured(2), false};
        } else {
            if (path.isEmpty())
                return {};
            path << PathPart {m.captured(3), true};
        }
        at = m.capturedEnd();
    }
    return path;
}

// Names are compared without regard to case. For an index the brackets are stripped from the
// child's name, so children called "[3]" and "3" both match part "3"; the comparison is by text,
// so "03" does not match "3".
bool matches(const DebugValue& value, const PathPart& part)
{
    if (!part.index)
        return value.name.compare(part.name, Qt::CaseInsensitive) == 0;
    QString name = value.name;
    name.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    return name.trimmed() == part.name;
}

} // namespace

// editor_ is read from host_ and not from the parameter, which has been moved from by then.
Debugger::Debugger(Window window, QObject* parent) : QObject(parent), host_(std::move(window)), editor_(host_.editor)
{
    // Created before the other steps because createDocks() hands it to the breakpoint list, and
    // the connections below need it too.
    breakpoints_ = new Breakpoints(editor_, this);
    setUpMarkers();
    createDocks();
    createActions();

    connect(breakpoints_, &Breakpoints::changed, this, &Debugger::breakpointsChanged);
    connect(breakpoints_, &Breakpoints::menuRequested, this, &Debugger::showBreakpointMenu);
    connect(&session_, &DebugSession::paused, this, &Debugger::onPaused);
    connect(&session_, &DebugSession::resumed, this, &Debugger::onResumed);
    connect(&session_, &DebugSession::ended, this, &Debugger::onEnded);
    connect(&session_, &DebugSession::stateChanged, this, &Debugger::updateActions);
    // The window's callbacks for output, caret and errors are optional and tested before each
    // call.
    connect(&session_, &DebugSession::output, this, [this](const QString& text, bool error) {
        if (host_.consoleOutput)
            host_.consoleOutput(text, error);
    });
    connect(&session_, &DebugSession::breakpointsVerified, this,
        [this](const QList<Breakpoint>& sent, const QList<Breakpoint>& verdicts) {
            // Verdicts are paired with the sent breakpoints by position. The sent line finds the
            // breakpoint, since the verdict may carry another line; the shorter list sets the
            // limit.
            for (int i = 0; i < sent.size() && i < verdicts.size(); ++i)
                breakpoints_->verify(sent[i].line, verdicts[i].verified, verdicts[i].line, verdicts[i].message);
        });
    // The dwell coordinates are relative to the viewport, while a tooltip needs screen
    // coordinates.
    connect(editor_, &QsciScintilla::SCN_DWELLSTART, this,
        [this](int position, int x, int y) { hover(position, editor_->viewport()->mapToGlobal(QPoint(x, y))); });
}

Debugger::~Debugger()
{
    // The window goes too: nothing the session says may reach it now.
    session_.blockSignals(true);
    // The client is a separate object from the session, so it is silenced as well before close(),
    // and signals raised while closing reach no slot.
    session_.client().blockSignals(true);
    session_.client().close();
}

void Debugger::setUpMarkers()
{
    // The new bits are added to the margin's present mask; setting them alone would hide the
    // symbols already shown there. Each marker is one bit, at the position of its number.
    editor_->setMarginMarkerMask(Breakpoints::Margin,
        editor_->marginMarkerMask(Breakpoints::Margin) | (1 << ExecutionMarker) | (1 << FrameMarker));
    editor_->markerDefine(QsciScintilla::RightArrow, ExecutionMarker);
    editor_->setMarkerBackgroundColor(QColor(255, 210, 0), ExecutionMarker);
    editor_->setMarkerForegroundColor(QColor(90, 70, 0), ExecutionMarker);
    // Drawn over a breakpoint's tint.
    LineTints::of(editor_)->define(ExecutionTint, QColor(255, 220, 0), 110);
    // The top frame and a chosen caller get different markers, so both can be seen at once when
    // the user looks further down the stack.
    editor_->markerDefine(QsciScintilla::RightArrow, FrameMarker);
    editor_->setMarkerBackgroundColor(QColor(60, 170, 60), FrameMarker);
    editor_->setMarkerForegroundColor(QColor(0, 80, 0), FrameMarker);
    LineTints::of(editor_)->define(FrameTint, QColor(60, 220, 60), 90);
}

void Debugger::createDocks()
{
    QMainWindow* window = host_.window;
    // Each dock starts hidden and is added to docks_, from which addMenuItems() builds the submenu
    // that can show it. The object name is what QMainWindow uses to recognise a dock when it saves
    // and restores a layout.
    const auto dock
        = [this, window](const QString& title, const QString& name, QWidget* content, Qt::DockWidgetArea area) {
              auto* d = new QDockWidget(title, window);
              d->setObjectName(name);
              d->setFeatures(
                  QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
              content->setParent(d);
              d->setWidget(content);
              window->addDockWidget(area, d);
              d->hide();
              docks_ << d;
              return d;
          };
    variables_ = new VariablesView(&session_);
    watches_ = new WatchView(&session_);
    callStack_ = new CallStackView;
    breakpointList_ = new BreakpointList(breakpoints_);
    variablesDock_
        = dock(QStringLiteral("Переменные"), QStringLiteral("VariablesDock"), variables_, Qt::RightDockWidgetArea);
    watchDock_ = dock(QStringLiteral("Наблюдение"), QStringLiteral("WatchDock"), watches_, Qt::RightDockWidgetArea);
    stackDock_
        = dock(QStringLiteral("Стек вызовов"), QStringLiteral("CallStackDock"), callStack_, Qt::RightDockWidgetArea);
    // This dock has no member of its own: showDocks() leaves it alone, and it is reached through
    // its entry in docks_.
    dock(
        QStringLiteral("Точки останова"), QStringLiteral("BreakpointsDock"), breakpointList_, Qt::BottomDockWidgetArea);

    connect(callStack_, &CallStackView::frameChosen, this, &Debugger::chooseFrame);
    connect(watches_, &WatchView::watchesChanged, this, &Debugger::storeState);
    // A watch expression may depend on the variable just edited, so the watches are computed again
    // in the chosen frame.
    connect(variables_, &VariablesView::valueChanged, this, [this] { watches_->evaluateAll(frameId()); });
    connect(variables_, &VariablesView::editFailed, this, [this](const QString& message) {
        host_.dialogs->message(host_.window, QMessageBox::Warning, QStringLiteral("Отладка"),
            QStringLiteral("Значение не изменено: ") + message);
    });
    connect(breakpointList_, &BreakpointList::lineChosen, this, [this](int line) {
        editortext::setCaret(editor_, line, 1);
        if (host_.caretMoved)
            host_.caretMoved();
        editor_->setFocus();
    });

    EvaluateDialog::Actions actions;
    // The dialog gets one text either way: the value on success, the error on failure. frameId()
    // is read when the user asks, so the frame chosen at that moment counts.
    actions.evaluate = [this](const QString& expression, EvaluateDialog::Answer answer) {
        session_.evaluate(expression, frameId(), QStringLiteral("repl"),
            [answer](bool ok, const DebugValue& value, const QString& error) { answer(ok, ok ? value.value : error); });
    };
    actions.modify = [this](const QString& expression, const QString& value, EvaluateDialog::Answer answer) {
        assign(expression, value, answer);
    };
    actions.watch = [this](const QString& expression) {
        watches_->addWatch(expression);
        watchDock_->show();
    };
    evaluate_ = new EvaluateDialog(std::move(actions), window);
}

void Debugger::createActions()
{
    // Each command is stored with the states in which it may be used, which updateActions() turns
    // into enabled or disabled. The order of the calls below is the order in the menu.
    const auto command
        = [this](const QString& caption, const QKeySequence& keys, When when, void (Debugger::*handler)()) {
              auto* action = new QAction(caption, this);
              action->setShortcut(keys);
              connect(action, &QAction::triggered, this, handler);
              commands_.push_back({action, when});
          };
    // Idle, the step commands start the script under the debugger.
    command(QStringLiteral("Шаг с заходом"), QKeySequence(Qt::Key_F7), When::PausedOrIdle, &Debugger::stepIn);
    command(QStringLiteral("Шаг в обход"), QKeySequence(Qt::Key_F8), When::PausedOrIdle, &Debugger::stepOver);
    command(QStringLiteral("Выполнить до возврата"), QKeySequence(Qt::SHIFT | Qt::Key_F8), When::Paused,
        &Debugger::stepOut);
    command(
        QStringLiteral("Выполнить до курсора"), QKeySequence(Qt::Key_F4), When::PausedOrIdle, &Debugger::runToCursor);
    command(QStringLiteral("Приостановить"), QKeySequence(), When::Running, &Debugger::pause);
    command(QStringLiteral("Точка останова"), QKeySequence(Qt::Key_F5), When::Always, &Debugger::toggleBreakpoint);
    command(QStringLiteral("Вычислить/изменить..."), QKeySequence(Qt::CTRL | Qt::Key_F7), When::Always,
        &Debugger::evaluateOrModify);
    command(QStringLiteral("Добавить наблюдение..."), QKeySequence(Qt::CTRL | Qt::Key_F5), When::Always,
        &Debugger::addWatch);
}

// The menu and the run item are kept for later: enableDuringRun() and updateActions() work on them
// and do nothing with them until this has been called.
void Debugger::addMenuItems(QMenu* menu, QAction* runItem)
{
    menu_ = menu;
    runItem_ = runItem;
    menu->addSeparator();
    // The second separator is placed by recognising the F5 command by its shortcut, so giving that
    // command another key also moves or removes the separator.
    for (const Command& command : commands_) {
        // Moving the script on, then breakpoints and values.
        if (command.action->shortcut() == QKeySequence(Qt::Key_F5))
            menu->addSeparator();
        menu->addAction(command.action);
    }
    QMenu* windows = menu->addMenu(QStringLiteral("Окна отладки"));
    for (QDockWidget* dock : docks_)
        windows->addAction(dock->toggleViewAction());
    updateActions();
}

// Finds a command by its exact caption; the result is null when none has it.
QAction* Debugger::action(const QString& caption) const
{
    for (const Command& command : commands_)
        if (command.action->text() == caption)
            return command.action;
    return nullptr;
}

// Runs on each state change of the session and after the menu is built. It sets each command
// outright from the session's state, so it can be repeated at will.
void Debugger::updateActions()
{
    const bool paused = session_.isPaused();
    const bool debugging = session_.isActive();
    const bool running = session_.state() == DebugSession::State::Running;
    for (const Command& command : commands_) {
        switch (command.when) {
        case When::Always:
            command.action->setEnabled(true);
            break;
        case When::Paused:
            command.action->setEnabled(paused);
            break;
        case When::Running:
            command.action->setEnabled(running);
            break;
        case When::PausedOrIdle:
            // Stepping needs either a paused script or no debugged run at all, in which case the
            // command starts one. In between, while the script runs, it is off.
            command.action->setEnabled(paused || !debugging);
            break;
        }
    }
    // The run item is touched just during a debugged run, where it is usable while paused; at
    // other times its state is left as it is.
    if (debugging && runItem_)
        runItem_->setEnabled(paused);
    if (evaluate_)
        evaluate_->setPaused(paused);
}

// Turns the menu, its submenus and the debug commands back on during a debugged run, for use after
// they have been disabled. updateActions() comes last to settle each command by its own rule.
void Debugger::enableDuringRun()
{
    if (!session_.isActive() || !menu_)
        return;
    menu_->menuAction()->setEnabled(true);
    for (QAction* action : menu_->actions())
        if (action->menu())
            action->setEnabled(true);
    updateActions();
}

// ---- a debugged run ----

bool Debugger::wantsDebugger() const
{
    // Disabled breakpoints do not count: with those alone and no pending step or run to cursor,
    // the answer is false.
    return stopOnEntry_ || runToLine_ > 0 || breakpoints_->anyEnabled();
}

bool Debugger::begin(const QString& program, QString& error)
{
    // Kept because isRunFile() compares the paths of stack frames with it.
    program_ = program;
    DebugSession::Launch launch;
    launch.program = program;
    launch.breakpoints = breakpoints_->all();
    launch.stopOnEntry = stopOnEntry_;
    // Both requests hold for one run. They are copied and cleared before prepare() can fail, so a
    // failed start does not leave them for the next run.
    const int runTo = runToLine_;
    stopOnEntry_ = false;
    runToLine_ = 0;
    if (!session_.prepare(launch, error))
        return false;
    if (runTo > 0)
        session_.runToLine(runTo);
    showDocks();
    // No frame exists yet, and 0 stands for that, as in frameId().
    watches_->evaluateAll(0);
    emit status(QStringLiteral("Отладка: выполнение..."));
    return true;
}

void Debugger::showDocks()
{
    // The first time at a width that leaves the script most of the window.
    const QList<QDockWidget*> shown = {variablesDock_, watchDock_, stackDock_};
    // Must be worked out before the docks are shown. It holds whenever none of the three is
    // visible, so the sizes below are not imposed on a user who still has one of them open.
    const bool first = std::none_of(shown.begin(), shown.end(), [](const QDockWidget* d) { return d->isVisible(); });
    for (QDockWidget* dock : shown)
        dock->show();
    if (!first)
        return;
    QMainWindow* window = host_.window;
    // A third of the window, but at least 220: a width of 1200 gives 400, a width of 600 gives 220
    // instead of 200. The console's height below follows the same scheme with a quarter and 120.
    window->resizeDocks({variablesDock_}, {std::max(220, window->width() / 3)}, Qt::Horizontal);
    // The console below keeps a quarter of the height, the script the rest.
    if (auto* console = window->findChild<QDockWidget*>(QStringLiteral("ConsoleDock")))
        window->resizeDocks({console}, {std::max(120, window->height() / 4)}, Qt::Vertical);
}

QStringList Debugger::interpreterArguments() const
{
    return {QStringLiteral("--dap-connect"), session_.socketPath()};
}

// Ends the session first, then removes what belonged to the run: markers, breakpoint verdicts and
// the call stack. Variables are marked stale, not cleared, and the watches are evaluated without a
// frame.
void Debugger::runEnded()
{
    session_.end();
    clearPosition();
    breakpoints_->clearVerdicts();
    callStack_->clear();
    variables_->setStale();
    watches_->evaluateAll(0);
    updateActions();
}

// An empty reason means there is nothing to report; the text and the stop below are for the other
// case. The views keep their contents but are marked stale.
void Debugger::onEnded(const QString& reason)
{
    clearPosition();
    callStack_->setStale();
    variables_->setStale();
    updateActions();
    // A connection lost while the script still runs leaves it without its
    // debugger: it is stopped, and the reason shown.
    if (!reason.isEmpty()) {
        if (host_.consoleOutput)
            host_.consoleOutput(QStringLiteral("Отладчик: ") + reason + QLatin1Char('\n'), true);
        if (host_.stopRun)
            host_.stopRun();
    }
}

void Debugger::onPaused(const QString&, const QString& exceptionText)
{
    // Each pause starts at the top frame; an index chosen at the previous stop would point into
    // another stack. It is reset before anything below can ask for frameId().
    chosenFrame_ = 0;
    const QList<StackFrame>& frames = session_.frames();
    callStack_->setFrames(frames);
    showPosition(0);
    updateActions();
    // value() gives a default frame for an empty list, where indexing would be invalid.
    const StackFrame top = frames.value(0);
    emit status(QStringLiteral("Отладка: остановка, строка %1").arg(top.line));
    // The error is placed in the editor just when the top frame lies in the script being run; a
    // line number from another file would mark the wrong text here.
    if (!exceptionText.isEmpty() && host_.showError && top.line > 0 && isRunFile(top.path))
        host_.showError(top.column, top.line, exceptionText);
    emit pausedShown();
}

void Debugger::onResumed()
{
    clearPosition();
    callStack_->setStale();
    variables_->setStale();
    watches_->setStale();
    if (host_.hideError)
        host_.hideError();
    updateActions();
    emit status(QStringLiteral("Отладка: выполнение..."));
}

bool Debugger::isRunFile(const QString& path) const
{
    // The run copy is the document; a frame without a file is in it too.
    return path.isEmpty() || QFileInfo(path) == QFileInfo(program_);
}

// The adapter's id of the chosen frame, which differs from its index in the stack. Frame ids hold
// for one stop, so without a pause the result is 0.
int Debugger::frameId() const
{
    return session_.isPaused() ? session_.frames().value(chosenFrame_).id : 0;
}

// Ignores choices that no longer apply, such as a click in a stale call stack after the script has
// moved on.
void Debugger::chooseFrame(int index)
{
    if (!session_.isPaused() || index < 0 || index >= session_.frames().size())
        return;
    chosenFrame_ = index;
    showPosition(index);
}

// Marks the top frame, and the frame at `frameIndex` too if it is a caller, then moves the caret
// and loads that frame's values. With index 2 the execution marker stays on frame 0 and the frame
// marker goes to frame 2.
void Debugger::showPosition(int frameIndex)
{
    // The old handles must be released first; the assignments below would overwrite them and leave
    // their markers in the text.
    clearPosition();
    const QList<StackFrame>& frames = session_.frames();
    const StackFrame top = frames.value(0);
    if (top.line > 0 && isRunFile(top.path)) {
        executionMarker_ = editor_->markerAdd(top.line - 1, ExecutionMarker);
        executionTint_ = editor_->markerAdd(top.line - 1, ExecutionTint);
    }
    const StackFrame shown = frames.value(frameIndex);
    if (frameIndex > 0 && shown.line > 0 && isRunFile(shown.path)) {
        frameMarker_ = editor_->markerAdd(shown.line - 1, FrameMarker);
        frameTint_ = editor_->markerAdd(shown.line - 1, FrameTint);
    }
    if (shown.line > 0 && isRunFile(shown.path)) {
        editortext::setCaret(editor_, shown.line, std::max(shown.column, 1));
        if (host_.caretMoved)
            host_.caretMoved();
    }
    // Done even when the frame has no place in this document, so its values can be inspected
    // without a marker or caret move.
    variables_->showFrame(shown.id);
    watches_->evaluateAll(shown.id);
}

void Debugger::clearPosition()
{
    // -1 means no marker, which is also what markerAdd() returns on failure. Resetting each handle
    // makes a second call harmless.
    for (int* handle : {&executionMarker_, &executionTint_, &frameMarker_, &frameTint_}) {
        if (*handle >= 0)
            editor_->markerDeleteHandle(*handle);
        *handle = -1;
    }
}

// Asks the editor where the marker is now instead of remembering a line, because markers move with
// the text. Returns a line counted from 1, or 0 when there is none.
int Debugger::executionLine() const
{
    if (executionMarker_ < 0)
        return 0;
    const long line = editor_->SendScintilla(QsciScintilla::SCI_MARKERLINEFROMHANDLE, executionMarker_);
    return line < 0 ? 0 : int(line) + 1;
}

// ---- the commands ----

void Debugger::resume()
{
    session_.resume();
}

void Debugger::stepIn()
{
    if (session_.isPaused()) {
        session_.stepIn();
    } else if (!session_.isActive()) {
        // Set before the call so that wantsDebugger() and begin() see it during the start. When
        // the run does not start it is taken back, or the next ordinary run would stop at its
        // first line.
        stopOnEntry_ = true;
        if (!host_.startDebuggedRun())
            stopOnEntry_ = false;
    }
}

void Debugger::stepOver()
{
    if (session_.isPaused()) {
        session_.stepOver();
    } else if (!session_.isActive()) {
        stopOnEntry_ = true;
        if (!host_.startDebuggedRun())
            stopOnEntry_ = false;
    }
}

void Debugger::stepOut()
{
    session_.stepOut();
}

// Paused, the session gets the line at once. Idle, it waits in runToLine_ until begin() passes it
// on, with the same withdrawal on failure as for the step commands. While the script runs, nothing
// happens.
void Debugger::runToCursor()
{
    const int line = editortext::caretLine(editor_);
    if (session_.isPaused()) {
        session_.runToLine(line);
    } else if (!session_.isActive()) {
        runToLine_ = line;
        if (!host_.startDebuggedRun())
            runToLine_ = 0;
    }
}

void Debugger::pause()
{
    session_.pause();
}

void Debugger::terminate()
{
    session_.terminate();
}

void Debugger::detach()
{
    session_.detach();
}

void Debugger::toggleBreakpoint()
{
    breakpoints_->toggle(editortext::caretLine(editor_));
}

void Debugger::evaluateOrModify()
{
    evaluate_->open(expressionAtCaret());
}

void Debugger::addWatch()
{
    const QString expression = host_.dialogs->askText(
        host_.window, QStringLiteral("Добавить наблюдение"), QStringLiteral("Выражение:"), expressionAtCaret());
    // Covers a cancelled dialog as well as blank input.
    if (expression.trimmed().isEmpty())
        return;
    watches_->addWatch(expression);
    watchDock_->show();
}

// ---- breakpoints ----

void Debugger::breakpointsChanged()
{
    // An edit during a run reaches the session as the full list, not as a difference, and is then
    // written to the store.
    session_.setBreakpoints(breakpoints_->all());
    storeState();
}

// A line without a breakpoint gets one entry, to set it. The other entries capture the line and
// not the breakpoint, and look it up again when chosen, so they do not write back an old copy.
QMenu* Debugger::breakpointMenu(int line, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const std::optional<Breakpoint> b = breakpoints_->at(line);
    if (!b) {
        menu->addAction(QStringLiteral("Поставить точку останова"), this, [this, line] { breakpoints_->toggle(line); });
        return menu;
    }
    menu->addAction(QStringLiteral("Условие..."), this, [this, line] {
        editBreakpointText(line, QStringLiteral("Условие (остановка, когда оно истинно):"), &Breakpoint::condition);
    });
    menu->addAction(QStringLiteral("Число проходов..."), this, [this, line] {
        editBreakpointText(line, QStringLiteral("Число проходов (5, >= 5, % 3):"), &Breakpoint::hitCondition);
    });
    menu->addAction(QStringLiteral("Сообщение в журнал..."), this, [this, line] {
        editBreakpointText(
            line, QStringLiteral("Сообщение вместо остановки ({выражение} — его значение):"), &Breakpoint::logMessage);
    });
    QAction* enabled = menu->addAction(QStringLiteral("Включена"));
    enabled->setCheckable(true);
    enabled->setChecked(b->enabled);
    // Connected after setChecked(), so setting the initial tick does not count as a change by the
    // user.
    connect(enabled, &QAction::toggled, this, [this, line](bool on) {
        if (std::optional<Breakpoint> now = breakpoints_->at(line)) {
            now->enabled = on;
            breakpoints_->set(*now);
        }
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Удалить точку останова"), this, [this, line] { breakpoints_->remove(line); });
    return menu;
}

void Debugger::showBreakpointMenu(int line, const QPoint& at)
{
    // exec() blocks until a choice is made, so the menu can be deleted on return. Deleting it also
    // takes it off the editor's list of children, so it is not freed twice.
    std::unique_ptr<QMenu> menu(breakpointMenu(line, editor_));
    menu->exec(at);
}

// One dialog serves the three text fields of a breakpoint; the member pointer says which is read
// and written.
void Debugger::editBreakpointText(int line, const QString& caption, QString Breakpoint::*field)
{
    std::optional<Breakpoint> b = breakpoints_->at(line);
    if (!b)
        return;
    const QString text = host_.dialogs->askText(
        host_.window, QStringLiteral("Точка останова, строка %1").arg(line), caption, (*b).*field);
    // A null text is a cancelled dialog and changes nothing, while an empty one clears the field.
    // Conditions are trimmed below, so " >= 5 " becomes ">= 5"; a log message keeps its spaces,
    // which are part of the text.
    if (text.isNull())
        return;
    (*b).*field = field == &Breakpoint::logMessage ? text : text.trimmed();
    breakpoints_->set(*b);
}

// ---- what is kept per file ----

void Debugger::documentLoaded(const QString& path)
{
    documentPath_ = path;
    const FileDebugState state = path.isEmpty() ? FileDebugState {} : debugstore::load(path);
    {
        // Restoring is not a change worth writing back.
        const QSignalBlocker quiet(watches_);
        watches_->setWatches(state.watches);
    }
    const QString kept = documentPath_;
    // Signals are not blocked here, so breakpointsChanged() can still pass the new list to the
    // session. The empty path makes storeState() skip the write meanwhile.
    documentPath_.clear();
    breakpoints_->replaceAll(state.breakpoints);
    documentPath_ = kept;
}

void Debugger::documentSaved(const QString& path)
{
    // The path is taken over first, so after saving under a new name the state goes to the new
    // file.
    documentPath_ = path;
    storeState();
}

void Debugger::storeState()
{
    if (!documentPath_.isEmpty())
        debugstore::save(documentPath_, {breakpoints_->all(), watches_->watches()});
}

// ---- values ----

QString Debugger::expressionAtCaret() const
{
    // A selection within one line is taken as it stands, so it may be any expression; otherwise
    // the dotted name at the caret is used.
    if (editor_->hasSelectedText() && !editor_->selectedText().contains(QLatin1Char('\n')))
        return editor_->selectedText().trimmed();
    return expressionAt(int(editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS)));
}

QString Debugger::expressionAt(int position) const
{
    // The name under `position`, with the names before it that a dot joins
    // ("Rec.Field" when pointing at Field).
    const long start = editor_->SendScintilla(QsciScintilla::SCI_WORDSTARTPOSITION, position, true);
    const long end = editor_->SendScintilla(QsciScintilla::SCI_WORDENDPOSITION, position, true);
    // An empty range means `position` is not on a word.
    if (start >= end)
        return {};
    long from = start;
    // Each round steps over one dot to the name before it. For "Rec.Field" with `position` in
    // Field, `from` goes from 4 to 0 and the text is the whole name. A dot at position 0 has no
    // name before it, hence the limit.
    while (from > 1 && editor_->SendScintilla(QsciScintilla::SCI_GETCHARAT, from - 1) == '.') {
        const long before = editor_->SendScintilla(QsciScintilla::SCI_WORDSTARTPOSITION, from - 1, true);
        // No word touches the dot on its left, so there is no name to join.
        if (before >= from - 1)
            break;
        from = before;
    }
    const QString text = editortext::textRange(editor_, from, end);
    // Rejects words that are no names, such as the number "3.14", so that hovering over them asks
    // the adapter nothing.
    static const QRegularExpression name(QStringLiteral(R"(^[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*$)"));
    return name.match(text).hasMatch() ? text : QString();
}

void Debugger::hover(int position, const QPoint& at)
{
    if (!session_.isPaused() || position < 0)
        return;
    const QString expression = expressionAt(position);
    if (expression.isEmpty())
        return;
    session_.evaluate(expression, frameId(), QStringLiteral("hover"),
        [this, expression, at](bool ok, const DebugValue& value, const QString&) {
            // Names that are no variables (keywords, routines) show nothing.
            if (!ok || !session_.isPaused())
                return;
            hoverText_ = expression + QStringLiteral(" = ") + value.value;
            QToolTip::showText(at, hoverText_, editor_);
        });
}

// Changes a variable by its path. The protocol sets a value by container and child name, so the
// container has to be found first. For "Rec.Items[3]" the walk looks for Rec in the scopes, Items
// in Rec and then sets child 3 in Items. The answers arrive asynchronously, and `answer` gets the
// new value or the reason for failure.
void Debugger::assign(
    const QString& expression, const QString& value, std::function<void(bool ok, const QString& text)> answer)
{
    const QList<PathPart> path = variablePath(expression);
    if (path.isEmpty()) {
        answer(false, QStringLiteral("Изменить можно переменную, её поле или элемент: %1").arg(expression));
        return;
    }
    // Walks from the scopes of the chosen frame down the path, one question
    // at a time, and sets the last part in the container that holds it.
    struct Walk {
        QList<PathPart> path;
        int step = 0;
        QList<int> containers; // where the first part may be: the scopes
    };
    // Shared by the callbacks, which run after this method has returned; step and containers must
    // be the same for all of them.
    auto walk = std::make_shared<Walk>(Walk {path, 0, {}});
    auto notFound = [answer, expression] { answer(false, QStringLiteral("Не найдено: %1").arg(expression)); };
    auto descend = std::make_shared<std::function<void(int)>>();
    // Looks for part `walk->step` among the children of `reference`. The
    // function holds itself weakly; each question on its way holds it.
    *descend = [this, walk, self = std::weak_ptr(descend), answer, value, notFound](int reference) {
        // Locking succeeds because whoever calls the function holds it strongly. The strong copy
        // goes into the callback and keeps the function alive until the answer is there; a strong
        // self-reference would keep it alive for good.
        auto descend = self.lock();
        session_.variables(reference,
            [this, walk, descend, answer, value, notFound, reference](
                bool ok, const QList<DebugValue>& children, const QString& error) {
                if (!ok) {
                    answer(false, error);
                    return;
                }
                const PathPart& part = walk->path[walk->step];
                for (const DebugValue& child : children) {
                    if (!matches(child, part))
                        continue;
                    // The last part is set in `reference`, the container being searched, under the
                    // child's own name, since the typed one may differ in case or brackets.
                    if (walk->step + 1 == walk->path.size()) {
                        session_.setVariable(reference, child.name, value,
                            [this, answer](bool ok, const DebugValue& set, const QString& error) {
                                answer(ok, ok ? set.value : error);
                                if (ok) {
                                    // The new value may show in several places, so the variables
                                    // and the watches are both read again.
                                    variables_->showFrame(frameId());
                                    watches_->evaluateAll(frameId());
                                }
                            });
                        return;
                    }
                    // A value without children cannot hold the next part. The first part is then
                    // sought in the next scope; for a later part the search ends as not found.
                    if (child.reference <= 0)
                        break;
                    // Once step is past 0, the scopes are no longer tried, so a missing field is
                    // reported and not sought in an outer variable of the same name.
                    ++walk->step;
                    (*descend)(child.reference);
                    return;
                }
                // The first part may be in the next scope.
                if (walk->step == 0 && !walk->containers.isEmpty()) {
                    (*descend)(walk->containers.takeFirst());
                    return;
                }
                notFound();
            });
    };
    session_.scopes(
        frameId(), [walk, descend, answer, notFound](bool ok, const QList<DebugValue>& scopes, const QString& error) {
            if (!ok) {
                answer(false, error);
                return;
            }
            // Scopes are queued in the adapter's order, and the first with a usable match wins. A
            // scope without a positive reference has nothing to ask for and is left out.
            for (const DebugValue& scope : scopes)
                if (scope.reference > 0)
                    walk->containers << scope.reference;
            if (walk->containers.isEmpty()) {
                notFound();
                return;
            }
            (*descend)(walk->containers.takeFirst());
        });
}
