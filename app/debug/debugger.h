#pragma once
// The debugger in the editor window: the commands of "Выполнить" and their
// keys, the breakpoints of the document, the paused script shown read-only
// with its current line marked, the docks "Переменные", "Наблюдение",
// "Стек вызовов" and "Точки останова", values under the mouse, and what is
// kept per file. The run itself is the window's: the same interpreter start,
// the same console; this adds the protocol connection to it.

#include "app/debug/breakpoints.h"
#include "app/debug/debugsession.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class BreakpointList;
class CallStackView;
class EvaluateDialog;
class QAction;
class QDockWidget;
class QMainWindow;
class QMenu;
class QsciScintilla;
class UserDialogs;
class VariablesView;
class WatchView;

class Debugger : public QObject {
    Q_OBJECT
public:
    // How the window starts and stops a run; the debugger asks it to.
    struct Window {
        QMainWindow* window = nullptr;
        QsciScintilla* editor = nullptr;
        UserDialogs* dialogs = nullptr;
        std::function<bool()> startDebuggedRun;
        std::function<void()> stopRun;
        // The red bar: an exception's text at its place.
        std::function<void(int column, int row, const QString& text)> showError;
        std::function<void()> hideError;
        std::function<void()> caretMoved;
        std::function<void(const QString& text, bool error)> consoleOutput;
    };

    // Marker numbers of the current line and of a chosen outer frame.
    static constexpr int ExecutionMarker = 14;
    static constexpr int ExecutionTint = 15;
    static constexpr int FrameMarker = 16;
    static constexpr int FrameTint = 17;

    explicit Debugger(Window window, QObject* parent = nullptr);
    ~Debugger() override;

    // The commands, after `runItem` and `compileItem` of the menu.
    void addMenuItems(QMenu* menu, QAction* runItem);

    // A plain run, or one under the debugger: the file has breakpoints or
    // a step command asked for it.
    bool wantsDebugger() const;
    // Opens the connection for a run of `program` (the run copy); `name` is
    // the document's own. The interpreter is then started with
    // interpreterArguments().
    bool begin(const QString& program, QString& error);
    QStringList interpreterArguments() const;
    // The interpreter has ended (or never started).
    void runEnded();
    // While a run locks the window: the commands that apply stay usable.
    void enableDuringRun();

    bool isDebugging() const { return session_.isActive(); }
    bool isPaused() const { return session_.isPaused(); }

    // The document changed: another file (or a new one, `path` empty) was
    // loaded, or this one was saved under `path`.
    void documentLoaded(const QString& path);
    void documentSaved(const QString& path);

    // The commands.
    void resume();
    void stepIn();
    void stepOver();
    void stepOut();
    void runToCursor();
    void pause();
    void toggleBreakpoint();
    void evaluateOrModify();
    void addWatch();
    // Stop: the interpreter is asked to end the script (the window also
    // signals it).
    void terminate();
    // The window closes during a debugged run: the script runs on to its
    // end, as a plain run does, without stopping anywhere.
    void detach();
    // The frame whose line and variables are shown (0: innermost).
    void chooseFrame(int index);
    // Sets `expression` (a variable, a field or an element) to `value`.
    void assign(
        const QString& expression, const QString& value, std::function<void(bool ok, const QString& text)> answer);

    // The menu of a breakpoint's margin click, built but not shown.
    QMenu* breakpointMenu(int line, QWidget* parent);

    // What tests and the window look at.
    Breakpoints* breakpoints() const { return breakpoints_; }
    DebugSession& session() { return session_; }
    VariablesView* variables() const { return variables_; }
    WatchView* watches() const { return watches_; }
    CallStackView* callStack() const { return callStack_; }
    BreakpointList* breakpointList() const { return breakpointList_; }
    EvaluateDialog* evaluateDialog() const { return evaluate_; }
    QList<QDockWidget*> docks() const { return docks_; }
    int chosenFrame() const { return chosenFrame_; }
    // The line marked as the current one, 0 when none.
    int executionLine() const;
    // The last value shown under the mouse.
    const QString& hoverText() const { return hoverText_; }
    // Shows the value of the name at `position` under the mouse.
    void hover(int position, const QPoint& at);
    QAction* action(const QString& caption) const;

signals:
    // For status panel 3 while a debugged run lasts.
    void status(const QString& text);
    // The script paused and everything about it is on screen.
    void pausedShown();

private:
    void createDocks();
    void showDocks();
    void createActions();
    void setUpMarkers();
    void updateActions();
    void onPaused(const QString& reason, const QString& exceptionText);
    void onResumed();
    void onEnded(const QString& reason);
    void showPosition(int frameIndex);
    void clearPosition();
    void breakpointsChanged();
    void storeState();
    void showBreakpointMenu(int line, const QPoint& at);
    void editBreakpointText(int line, const QString& caption, QString Breakpoint::*field);
    QString expressionAtCaret() const;
    QString expressionAt(int position) const;
    bool isRunFile(const QString& path) const;
    int frameId() const;

    Window host_;
    QsciScintilla* editor_;
    DebugSession session_;
    Breakpoints* breakpoints_;
    VariablesView* variables_ = nullptr;
    WatchView* watches_ = nullptr;
    CallStackView* callStack_ = nullptr;
    BreakpointList* breakpointList_ = nullptr;
    EvaluateDialog* evaluate_ = nullptr;
    QList<QDockWidget*> docks_;
    QDockWidget* variablesDock_ = nullptr;
    QDockWidget* watchDock_ = nullptr;
    QDockWidget* stackDock_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* runItem_ = nullptr;
    // When a command applies.
    enum class When { Always, Paused, Running, PausedOrIdle };
    struct Command {
        QAction* action;
        When when;
    };
    std::vector<Command> commands_;

    QString documentPath_; // empty: untitled, nothing kept
    QString program_; // the run copy being debugged
    bool stopOnEntry_ = false;
    int runToLine_ = 0;
    int chosenFrame_ = 0;
    int executionMarker_ = -1, executionTint_ = -1;
    int frameMarker_ = -1, frameTint_ = -1;
    QString hoverText_;
};
