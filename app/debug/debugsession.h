#pragma once
// One debugged run as the protocol sees it: the start-up handshake, the
// breakpoints of the script, the commands that move it on, and the questions
// asked while it is paused (frames, scopes, variables, expressions).

#include "app/debug/breakpoints.h"
#include "app/debug/dapclient.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

struct StackFrame {
    int id = 0;
    QString name;
    QString path; // the script file, empty when the frame has none
    int line = 0, column = 0;
};

struct DebugValue {
    QString name; // a variable's name; an expression's result has none
    QString value;
    QString type;
    int reference = 0; // > 0: has children, asked for by this number
    int indexed = 0; // how many of them are array elements
};

class DebugSession : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Starting, Running, Paused, Ended };

    struct Launch {
        QString program; // the script file the interpreter runs
        QList<Breakpoint> breakpoints;
        bool stopOnEntry = false;
        // Stops on an exception no handler takes, before anything unwinds.
        bool stopOnUncaught = true;
    };

    explicit DebugSession(QObject* parent = nullptr);

    // Opens the socket the interpreter is to connect to; the handshake
    // starts when it does.
    bool prepare(const Launch& launch, QString& error);
    QString socketPath() const { return client_.socketPath(); }
    State state() const { return state_; }
    bool isActive() const { return state_ == State::Starting || state_ == State::Running || state_ == State::Paused; }
    bool isPaused() const { return state_ == State::Paused; }
    DapClient& client() { return client_; }

    // The breakpoints changed: sends them while the script runs.
    void setBreakpoints(const QList<Breakpoint>& breakpoints);
    // Stops once at `line` (run to the cursor), besides the breakpoints.
    void runToLine(int line);

    void resume();
    void stepOver();
    void stepIn();
    void stepOut();
    void pause();
    // Asks the interpreter to end the script.
    void terminate();
    // Lets the script run on to its end without the debugger.
    void detach();
    // Forgets the connection (the run has ended).
    void end(const QString& reason = {});

    // Questions while paused; each answer comes to its callback, an error
    // as `ok` false with the message in `error`.
    using ValuesAnswer = std::function<void(bool ok, const QList<DebugValue>& values, const QString& error)>;
    using ValueAnswer = std::function<void(bool ok, const DebugValue& value, const QString& error)>;
    void scopes(int frameId, ValuesAnswer answer);
    // `count` 0: all children.
    void variables(int reference, ValuesAnswer answer, int start = 0, int count = 0);
    void evaluate(const QString& expression, int frameId, const QString& context, ValueAnswer answer);
    void setVariable(int reference, const QString& name, const QString& value, ValueAnswer answer);

    const QList<StackFrame>& frames() const { return frames_; }
    const QString& program() const { return launch_.program; }

signals:
    void stateChanged(DebugSession::State state);
    // Paused: the stack (innermost first), why, and an exception's text
    // when it stopped on one.
    void paused(const QString& reason, const QString& exceptionText);
    void resumed();
    // What the interpreter made of each breakpoint sent, in their order.
    void breakpointsVerified(const QList<Breakpoint>& sent, const QList<Breakpoint>& verdicts);
    // Text the adapter writes for the user (logpoints, its own messages).
    void output(const QString& text, bool error);
    // The session is over; `reason` says why when it was not the script's end.
    void ended(const QString& reason);

private:
    void connected();
    void configure();
    void onEvent(const QString& name, const QJsonObject& body);
    void onStopped(const QJsonObject& body);
    void sendBreakpoints();
    void step(const QString& command);
    void setState(State state);
    void failed(const QString& what, const DapResponse& response);
    static QList<DebugValue> valuesOf(const QJsonArray& array, const QString& nameKey);

    DapClient client_;
    Launch launch_;
    State state_ = State::Idle;
    QList<StackFrame> frames_;
    int runToLine_ = 0; // the one-time stop, 0: none
    bool configured_ = false;
    bool initializedEvent_ = false, initializeAnswered_ = false;
    // The end was announced or asked for: a closed connection is no surprise.
    bool ending_ = false;
};
