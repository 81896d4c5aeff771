/*
 * Drives one debugged run over the Debug Adapter Protocol through client_, with state_ deciding
 * which commands go through. prepare() starts listening; once the interpreter connects,
 * "initialize" and "launch" go out, and configure() sends the breakpoints and exception filters
 * when both the answer and the "initialized" event are in. After that, events from the interpreter
 * move the state between Running and Paused, and a stop is announced only after its stack has been
 * fetched. Requests return at once and their answers arrive later in lambdas. Every way out passes
 * through end(), which reports the end once.
 */
#include "app/debug/debugsession.h"

#include <QFileInfo>
#include <QJsonArray>

namespace {

// Goes with each request that must name a thread; a thread id in an incoming event is not read.
constexpr int ThreadId = 1;

QJsonObject mainThread()
{
    return {{QStringLiteral("threadId"), ThreadId}};
}

} // namespace

DebugSession::DebugSession(QObject* parent) : QObject(parent)
{
    connect(&client_, &DapClient::connected, this, &DebugSession::connected);
    connect(&client_, &DapClient::event, this, &DebugSession::onEvent);
    // The condition groups as (error given or ending_) ? error : text, so an expected close
    // without an error ends with an empty reason. After end() has already run, this does nothing.
    connect(&client_, &DapClient::disconnected, this, [this](const QString& error) {
        // Without "terminated" first, or a Stop, the script may run on
        // beyond the debugger's reach.
        end(!error.isEmpty() || ending_ ? error : QStringLiteral("связь с интерпретатором прервана"));
    });
}

// Clears what a previous run left, so one session object can serve several runs in turn. Starting
// is set only after listening succeeded; on failure the state stays as it was and isActive() does
// not turn true.
bool DebugSession::prepare(const Launch& launch, QString& error)
{
    launch_ = launch;
    frames_.clear();
    runToLine_ = 0;
    configured_ = initializedEvent_ = initializeAnswered_ = ending_ = false;
    if (!client_.listen(error))
        return false;
    setState(State::Starting);
    return true;
}

void DebugSession::setState(State state)
{
    if (state_ == state)
        return;
    // Assigned before the signal, so a directly connected slot that asks state() sees the new
    // value.
    state_ = state;
    emit stateChanged(state);
}

// For refusals the run can survive: the text goes out as error output and the session goes on.
// Refusals it cannot survive go to end() instead.
void DebugSession::failed(const QString& what, const DapResponse& response)
{
    emit output(QStringLiteral("Отладчик: %1: %2\n").arg(what, response.message), true);
}

// ---- start-up ----

void DebugSession::connected()
{
    // Lines and columns are declared to start at 1, so the numbers of breakpoints and frames pass
    // through this class unconverted.
    const QJsonObject arguments {
        {QStringLiteral("clientID"), QStringLiteral("qnedit")},
        {QStringLiteral("clientName"), QStringLiteral("Quarn Editor")},
        {QStringLiteral("adapterID"), QStringLiteral("quarn")},
        {QStringLiteral("locale"), QStringLiteral("ru")},
        {QStringLiteral("pathFormat"), QStringLiteral("path")},
        {QStringLiteral("linesStartAt1"), true},
        {QStringLiteral("columnsStartAt1"), true},
        {QStringLiteral("supportsVariableType"), true},
        {QStringLiteral("supportsVariablePaging"), true},
        {QStringLiteral("supportsRunInTerminalRequest"), false},
    };
    client_.request(QStringLiteral("initialize"), arguments, [this](const DapResponse& r) {
        if (!r.success) {
            end(QStringLiteral("Отладчик не начал работу: ") + r.message);
            return;
        }
        initializeAnswered_ = true;
        const QJsonObject launch {
            {QStringLiteral("program"), launch_.program},
            {QStringLiteral("stopOnEntry"), launch_.stopOnEntry},
            {QStringLiteral("noDebug"), false},
        };
        // Nothing waits for this answer to continue: the protocol lets an adapter hold it back
        // until configuration is done. Only a refusal matters here.
        client_.request(QStringLiteral("launch"), launch, [this](const DapResponse& r) {
            if (!r.success)
                end(QStringLiteral("Скрипт не запущен под отладчиком: ") + r.message);
        });
        // The event may come before this answer; configure() then returned without doing anything
        // and has to be called again here.
        if (initializedEvent_)
            configure();
    });
}

void DebugSession::configure()
{
    // Reached from the "initialized" event and from the "initialize" answer. Whichever comes
    // second gets past this check, and a repeated event is stopped by configured_.
    if (configured_ || !initializeAnswered_)
        return;
    configured_ = true;
    sendBreakpoints();
    QJsonArray filters;
    // With stopOnUncaught off the request still goes out, with an empty list, which turns all
    // exception filters off.
    if (launch_.stopOnUncaught)
        filters << QStringLiteral("uncaught");
    client_.request(QStringLiteral("setExceptionBreakpoints"), {{QStringLiteral("filters"), filters}},
        [this](const DapResponse& r) {
            if (!r.success)
                failed(QStringLiteral("остановка на исключениях"), r);
        });
    // Has to come last: it tells the adapter that configuration is complete, so breakpoints sent
    // after it could miss the first lines of the script.
    client_.request(QStringLiteral("configurationDone"), {}, [this](const DapResponse& r) {
        if (!r.success)
            end(QStringLiteral("Отладчик не запустил скрипт: ") + r.message);
    });
    setState(State::Running);
}

// ---- breakpoints ----

void DebugSession::setBreakpoints(const QList<Breakpoint>& breakpoints)
{
    // Kept even when it cannot be sent yet: before configure() has run, the new list simply waits
    // in launch_ and goes out with the start-up.
    launch_.breakpoints = breakpoints;
    if (configured_ && isActive())
        sendBreakpoints();
}

// The breakpoints go out ahead of "continue", so the extra line is set before the script moves. If
// start-up is not finished, the line waits in runToLine_ for configure(), and resume() does
// nothing because the state is not Paused.
void DebugSession::runToLine(int line)
{
    runToLine_ = line;
    if (configured_ && isActive())
        sendBreakpoints();
    resume();
}

// Sends the complete list each time, since "setBreakpoints" replaces all earlier ones of that
// source. Leaving a disabled breakpoint out is therefore what removes it from the interpreter.
void DebugSession::sendBreakpoints()
{
    QList<Breakpoint> sent;
    QJsonArray list;
    for (const Breakpoint& b : launch_.breakpoints) {
        if (!b.enabled)
            continue;
        QJsonObject o {{QStringLiteral("line"), b.line}};
        if (!b.condition.trimmed().isEmpty())
            o.insert(QStringLiteral("condition"), b.condition);
        if (!b.hitCondition.trimmed().isEmpty())
            o.insert(QStringLiteral("hitCondition"), b.hitCondition);
        if (!b.logMessage.isEmpty())
            o.insert(QStringLiteral("logMessage"), b.logMessage);
        list << o;
        sent << b;
    }
    const bool extra = runToLine_ > 0 && std::none_of(sent.begin(), sent.end(), [this](const Breakpoint& b) {
        return b.line == runToLine_ && b.condition.isEmpty() && b.hitCondition.isEmpty() && b.logMessage.isEmpty();
    });
    // Appended last and left out of `sent`, so the indexes of `sent` and of the answers still
    // match and no verdict is reported for it.
    if (extra)
        list << QJsonObject {{QStringLiteral("line"), runToLine_}};
    const QJsonObject arguments {
        {QStringLiteral("source"),
            QJsonObject {{QStringLiteral("path"), launch_.program},
                {QStringLiteral("name"), QFileInfo(launch_.program).fileName()}}},
        {QStringLiteral("breakpoints"), list},
        {QStringLiteral("sourceModified"), false},
    };
    // `sent` is captured by value: launch_.breakpoints may have changed by the time the answer
    // comes, and the verdicts belong to the list that was sent.
    client_.request(QStringLiteral("setBreakpoints"), arguments, [this, sent](const DapResponse& r) {
        if (!r.success) {
            failed(QStringLiteral("точки останова"), r);
            return;
        }
        QList<Breakpoint> verdicts;
        const QJsonArray answers = r.body.value(QStringLiteral("breakpoints")).toArray();
        for (int i = 0; i < sent.size(); ++i) {
            // If the answer has fewer entries than were sent, at() gives an undefined value, which
            // becomes an empty object: the breakpoint counts as unverified and keeps its line.
            const QJsonObject a = answers.at(i).toObject();
            Breakpoint verdict = sent[i];
            verdict.verified = a.value(QStringLiteral("verified")).toBool();
            verdict.line = a.value(QStringLiteral("line")).toInt(sent[i].line);
            verdict.message = a.value(QStringLiteral("message")).toString();
            verdicts << verdict;
        }
        emit breakpointsVerified(sent, verdicts);
    });
}

// ---- moving on ----

void DebugSession::resume()
{
    step(QStringLiteral("continue"));
}

void DebugSession::stepOver()
{
    step(QStringLiteral("next"));
}

void DebugSession::stepIn()
{
    step(QStringLiteral("stepIn"));
}

void DebugSession::stepOut()
{
    step(QStringLiteral("stepOut"));
}

void DebugSession::step(const QString& command)
{
    // Since the state turns to Running before the request is sent, a second command given before
    // the next stop ends here.
    if (state_ != State::Paused)
        return;
    // Frames describe only the stop being left, so they go before anyone hears of the change.
    frames_.clear();
    setState(State::Running);
    emit resumed();
    client_.request(command, mainThread(), [this, command](const DapResponse& r) {
        if (!r.success)
            failed(command, r);
    });
}

void DebugSession::pause()
{
    // Only asks; the state changes when the "stopped" event arrives and its stack is known.
    if (state_ == State::Running)
        client_.request(QStringLiteral("pause"), mainThread());
}

void DebugSession::terminate()
{
    if (!isActive())
        return;
    // Marks the coming loss of connection as expected. The session stays active until "terminated"
    // arrives, the connection closes or end() is called.
    ending_ = true;
    client_.request(QStringLiteral("terminate"));
}

void DebugSession::detach()
{
    if (!isActive())
        return;
    ending_ = true;
    client_.request(QStringLiteral("disconnect"), {{QStringLiteral("terminateDebuggee"), false}});
    // The window may be going: the request must be on its way first.
    client_.flush(1000);
    end();
}

void DebugSession::end(const QString& reason)
{
    // Several paths can lead here for the same run, such as "terminated" followed by the
    // disconnect. The first one supplies the reason; later calls return.
    if (!isActive())
        return;
    frames_.clear();
    // Ended before the connection goes, whose loss then says nothing more.
    setState(State::Ended);
    client_.close();
    emit ended(reason);
}

void DebugSession::onEvent(const QString& name, const QJsonObject& body)
{
    if (name == QLatin1String("initialized")) {
        initializedEvent_ = true;
        configure();
    } else if (name == QLatin1String("stopped")) {
        onStopped(body);
    } else if (name == QLatin1String("continued")) {
        // After a command from step() the state is already Running, so resumed() is not emitted a
        // second time; this serves a continuation the session did not start.
        if (state_ == State::Paused) {
            frames_.clear();
            setState(State::Running);
            emit resumed();
        }
    } else if (name == QLatin1String("output")) {
        const QString category = body.value(QStringLiteral("category")).toString();
        // The script's own streams reach the console directly; telemetry is
        // not for the user.
        if (category != QLatin1String("telemetry"))
            emit output(body.value(QStringLiteral("output")).toString(), category == QLatin1String("stderr"));
    } else if (name == QLatin1String("terminated")) {
        ending_ = true;
        end();
    }
}

void DebugSession::onStopped(const QJsonObject& body)
{
    if (!isActive())
        return;
    const QString reason = body.value(QStringLiteral("reason")).toString();
    const QString text = body.value(QStringLiteral("text")).toString();
    if (runToLine_ > 0) {
        runToLine_ = 0;
        sendBreakpoints();
    }
    QJsonObject arguments = mainThread();
    arguments.insert(QStringLiteral("startFrame"), 0);
    // Asks for at most 1000 frames from the innermost one, which bounds the answer for deep
    // recursion.
    arguments.insert(QStringLiteral("levels"), 1000);
    // Until this answer comes the state is still Running, so step commands are ignored. An answer
    // without frames leaves frames_ empty, and the pause is announced all the same.
    client_.request(QStringLiteral("stackTrace"), arguments, [this, reason, text](const DapResponse& r) {
        frames_.clear();
        for (const QJsonValue& value : r.body.value(QStringLiteral("stackFrames")).toArray()) {
            const QJsonObject f = value.toObject();
            frames_ << StackFrame {f.value(QStringLiteral("id")).toInt(), f.value(QStringLiteral("name")).toString(),
                f.value(QStringLiteral("source")).toObject().value(QStringLiteral("path")).toString(),
                f.value(QStringLiteral("line")).toInt(), f.value(QStringLiteral("column")).toInt()};
        }
        // Paused once everything about the stop is known.
        if (reason != QLatin1String("exception")) {
            setState(State::Paused);
            emit paused(reason, QString());
            return;
        }
        // An exception needs a second request for its text. The description is preferred, then the
        // exception's id, then the text that came with the "stopped" event.
        client_.request(QStringLiteral("exceptionInfo"), mainThread(), [this, reason, text](const DapResponse& r) {
            QString message = r.body.value(QStringLiteral("description")).toString();
            if (message.isEmpty())
                message = r.body.value(QStringLiteral("exceptionId")).toString();
            if (message.isEmpty())
                message = text;
            setState(State::Paused);
            emit paused(reason, message);
        });
    });
}

// ---- questions while paused ----

QList<DebugValue> DebugSession::valuesOf(const QJsonArray& array, const QString& nameKey)
{
    // Keys that are absent become empty strings or 0, so scopes, which have no value or type of
    // their own, fit the same structure.
    QList<DebugValue> values;
    for (const QJsonValue& item : array) {
        const QJsonObject o = item.toObject();
        values << DebugValue {o.value(nameKey).toString(), o.value(QStringLiteral("value")).toString(),
            o.value(QStringLiteral("type")).toString(), o.value(QStringLiteral("variablesReference")).toInt(),
            o.value(QStringLiteral("indexedVariables")).toInt()};
    }
    return values;
}

// Each scope comes back as a DebugValue whose reference is passed to variables() to get its
// contents.
void DebugSession::scopes(int frameId, ValuesAnswer answer)
{
    client_.request(QStringLiteral("scopes"), {{QStringLiteral("frameId"), frameId}}, [answer](const DapResponse& r) {
        answer(
            r.success, valuesOf(r.body.value(QStringLiteral("scopes")).toArray(), QStringLiteral("name")), r.message);
    });
}

void DebugSession::variables(int reference, ValuesAnswer answer, int start, int count)
{
    QJsonObject arguments {{QStringLiteral("variablesReference"), reference}};
    // Paging covers array elements only: start 100 with count 50 asks for elements 100 to 149.
    // With count 0, `start` is not sent and named and indexed children come together.
    if (count > 0) {
        arguments.insert(QStringLiteral("filter"), QStringLiteral("indexed"));
        arguments.insert(QStringLiteral("start"), start);
        arguments.insert(QStringLiteral("count"), count);
    }
    client_.request(QStringLiteral("variables"), arguments, [answer](const DapResponse& r) {
        answer(r.success, valuesOf(r.body.value(QStringLiteral("variables")).toArray(), QStringLiteral("name")),
            r.message);
    });
}

void DebugSession::evaluate(const QString& expression, int frameId, const QString& context, ValueAnswer answer)
{
    QJsonObject arguments {{QStringLiteral("expression"), expression}, {QStringLiteral("context"), context}};
    // Without a frame the protocol evaluates in the global scope, so 0 is a usable argument here.
    if (frameId > 0)
        arguments.insert(QStringLiteral("frameId"), frameId);
    client_.request(QStringLiteral("evaluate"), arguments, [answer](const DapResponse& r) {
        DebugValue value;
        value.value = r.body.value(QStringLiteral("result")).toString();
        value.type = r.body.value(QStringLiteral("type")).toString();
        value.reference = r.body.value(QStringLiteral("variablesReference")).toInt();
        value.indexed = r.body.value(QStringLiteral("indexedVariables")).toInt();
        answer(r.success, value, r.message);
    });
}

// `reference` is that of the container holding the variable, not the variable's own. The answer
// carries no name, so the lambda keeps it for the result.
void DebugSession::setVariable(int reference, const QString& name, const QString& value, ValueAnswer answer)
{
    const QJsonObject arguments {{QStringLiteral("variablesReference"), reference}, {QStringLiteral("name"), name},
        {QStringLiteral("value"), value}};
    client_.request(QStringLiteral("setVariable"), arguments, [answer, name](const DapResponse& r) {
        DebugValue result;
        result.name = name;
        result.value = r.body.value(QStringLiteral("value")).toString();
        result.type = r.body.value(QStringLiteral("type")).toString();
        result.reference = r.body.value(QStringLiteral("variablesReference")).toInt();
        answer(r.success, result, r.message);
    });
}
