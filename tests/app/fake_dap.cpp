// A stand-in debug adapter for the editor's tests of what a real
// interpreter does not do: `fake_dap --dap-connect PATH` connects to the
// editor and, by FAKE_DAP_MODE, breaks the protocol:
//   garbage   sends a header without a length after the initialize request;
//   silent    reads everything and never answers (the script "runs" on);
//   refuse    answers launch with an error response;
//   hangup    closes the connection after the first stop, and keeps running.
// Otherwise it plays a script whose statements are the lines after "begin"
// that end with ";": it stops on breakpoints there, steps line by line, and
// has one local "Steps" holding how many statements have run.

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>

#include <cstdio>
#include <set>
#include <vector>

namespace {

QLocalSocket* socket = nullptr;
int seq = 1;
QByteArray buffer;

void send(QJsonObject message)
{
    message["seq"] = seq++;
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    socket->write("Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->flush();
}

void respond(const QJsonObject& request, const QJsonObject& body = {}, const QString& error = {})
{
    QJsonObject r{{"type", "response"},
                  {"request_seq", request["seq"]},
                  {"command", request["command"]},
                  {"success", error.isEmpty()}};
    if (!error.isEmpty())
        r["message"] = error;
    if (!body.isEmpty())
        r["body"] = body;
    send(r);
}

void event(const QString& name, const QJsonObject& body = {})
{
    send({{"type", "event"}, {"event", name}, {"body", body}});
}

QJsonObject readMessage()
{
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end >= 0) {
            const qsizetype colon = buffer.indexOf(':');
            const int length = buffer.mid(colon + 1, end - colon - 1).trimmed().toInt();
            if (buffer.size() >= end + 4 + length) {
                const QByteArray body = buffer.mid(end + 4, length);
                buffer.remove(0, end + 4 + length);
                return QJsonDocument::fromJson(body).object();
            }
        }
        if (!socket->waitForReadyRead(30000))
            return {};
        buffer += socket->readAll();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3 || QByteArray(argv[1]) != "--dap-connect")
        return 2;
    const QByteArray mode = qgetenv("FAKE_DAP_MODE");
    QLocalSocket local;
    socket = &local;
    local.connectToServer(QString::fromLocal8Bit(argv[2]));
    if (!local.waitForConnected(5000))
        return 3;

    std::vector<int> lines;       // the script's statement lines
    std::set<int> breakpoints;
    QString program;
    std::size_t at = 0;           // the statement it stands on
    bool stopOnEntry = false;
    const auto stop = [&](const char* reason) {
        event("stopped", {{"reason", reason}, {"threadId", 1}});
        if (mode == "hangup") {
            local.disconnectFromServer();
            QThread::sleep(30);
            std::exit(0);
        }
    };
    // Runs to the next breakpoint (or one statement when `step`).
    const auto run = [&](bool step) {
        if (at < lines.size() && step) {
            ++at;
        } else {
            while (++at < lines.size() && !breakpoints.count(lines[at])) {
            }
        }
        if (at >= lines.size()) {
            std::puts("fake script done");
            std::fflush(stdout);
            event("terminated");
            local.waitForBytesWritten(1000);
            std::exit(0);
        }
        stop(step ? "step" : "breakpoint");
    };

    for (;;) {
        const QJsonObject request = readMessage();
        if (request.isEmpty())
            return 0;
        if (mode == "silent")
            continue;
        const QString command = request["command"].toString();
        const QJsonObject args = request["arguments"].toObject();
        if (command == "initialize") {
            if (mode == "garbage") {
                local.write("Content-Type: nothing\r\n\r\n{}");
                local.flush();
                QThread::sleep(30);
                return 0;
            }
            respond(request, {{"supportsConfigurationDoneRequest", true}});
        } else if (command == "launch") {
            if (mode == "refuse") {
                respond(request, {}, "no such program");
                continue;
            }
            program = args["program"].toString();
            stopOnEntry = args["stopOnEntry"].toBool();
            QFile file(program);
            file.open(QIODevice::ReadOnly);
            const QList<QByteArray> text = file.readAll().split('\n');
            bool body = false;
            for (int i = 0; i < text.size(); ++i) {
                const QByteArray line = text[i].trimmed();
                if (line.toLower() == "begin")
                    body = true;
                else if (body && line.endsWith(';'))
                    lines.push_back(i + 1);
            }
            respond(request);
            event("initialized");
        } else if (command == "setBreakpoints") {
            breakpoints.clear();
            QJsonArray verdicts;
            for (const QJsonValue& b : args["breakpoints"].toArray()) {
                const int line = b["line"].toInt();
                int real = 0;
                for (int l : lines)
                    if (l >= line) {
                        real = l;
                        break;
                    }
                if (real)
                    breakpoints.insert(real);
                verdicts << (real ? QJsonObject{{"verified", true}, {"line", real}}
                                  : QJsonObject{{"verified", false}, {"message", "no statement here"}});
            }
            respond(request, {{"breakpoints", verdicts}});
        } else if (command == "configurationDone") {
            respond(request);
            at = 0;
            if (!lines.empty() && (stopOnEntry || breakpoints.count(lines[0]))) {
                stop(stopOnEntry ? "entry" : "breakpoint");
            } else {
                at = std::size_t(-1);
                run(false);
            }
        } else if (command == "continue" || command == "next" || command == "stepIn" ||
                   command == "stepOut") {
            respond(request);
            run(command != "continue");
        } else if (command == "stackTrace") {
            respond(request, {{"stackFrames", QJsonArray{QJsonObject{
                                                  {"id", 1},
                                                  {"name", "main"},
                                                  {"source", QJsonObject{{"path", program}}},
                                                  {"line", lines[at]},
                                                  {"column", 3}}}},
                              {"totalFrames", 1}});
        } else if (command == "scopes") {
            respond(request, {{"scopes", QJsonArray{QJsonObject{{"name", "Locals"}, {"variablesReference", 1}}}}});
        } else if (command == "variables") {
            respond(request, {{"variables", QJsonArray{QJsonObject{{"name", "Steps"},
                                                                   {"value", QString::number(at)},
                                                                   {"type", "Integer"},
                                                                   {"variablesReference", 0}}}}});
        } else if (command == "evaluate") {
            if (args["expression"].toString().compare("Steps", Qt::CaseInsensitive) == 0)
                respond(request, {{"result", QString::number(at)}, {"variablesReference", 0}});
            else
                respond(request, {}, "Unknown identifier");
        } else if (command == "terminate" || command == "disconnect") {
            respond(request);
            event("terminated");
            local.waitForBytesWritten(1000);
            return 0;
        } else {
            respond(request, {}, "not supported: " + command);
        }
    }
}
