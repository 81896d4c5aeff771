// A stand-in debug adapter for what a real interpreter never does.
// `fake_dap --dap-connect PATH` connects to the editor and, by FAKE_DAP_MODE,
// breaks the protocol:
//   garbage  answers initialize with a header that has no length;
//   silent   reads everything and never answers (the script "runs" on);
//   refuse   answers launch with an error response;
//   hangup   reports a stop after configurationDone, then closes the
//            connection and keeps running.

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>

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

void respond(const QJsonObject& request, const QString& error = {})
{
    QJsonObject r {{"type", "response"}, {"request_seq", request["seq"]}, {"command", request["command"]},
        {"success", error.isEmpty()}};
    if (!error.isEmpty())
        r["message"] = error;
    send(r);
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

// Runs on without a debugger, as a script would.
[[noreturn]] void runOn(QLocalSocket& local)
{
    local.waitForBytesWritten(1000);
    QThread::sleep(30);
    std::exit(0);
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
    for (;;) {
        const QJsonObject request = readMessage();
        if (request.isEmpty())
            return 0;
        if (mode == "silent")
            continue;
        const QString command = request["command"].toString();
        if (command == "initialize" && mode == "garbage") {
            local.write("Content-Type: nothing\r\n\r\n{}");
            runOn(local);
        }
        if (command == "launch" && mode == "refuse") {
            respond(request, "no such program");
            continue;
        }
        respond(request);
        if (command == "launch") {
            send({{"type", "event"}, {"event", "initialized"}});
        } else if (command == "configurationDone") {
            send({{"type", "event"}, {"event", "stopped"},
                {"body", QJsonObject {{"reason", "breakpoint"}, {"threadId", 1}}}});
            local.disconnectFromServer();
            runOn(local);
        }
    }
}
