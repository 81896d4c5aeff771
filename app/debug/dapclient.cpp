/*
 * Talks to a debug adapter over a local socket on which this side listens and the adapter
 * connects. Incoming bytes go through DapReader, which cuts them into JSON messages, and then to
 * handle, which emits events, refuses the adapter's own requests and matches responses to the
 * handlers waiting in pending_. Outgoing requests take a number from nextSeq_ and leave their
 * handler under it. Every end of a connection passes through lost, which fails the waiting
 * handlers before it emits disconnected. listen must come first, as it creates the folder and the
 * server.
 */
#include "app/debug/dapclient.h"

#include <QDir>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

namespace {

// A header longer than this without its blank line is no header.
constexpr qsizetype MaxHeaderBytes = 8 * 1024;

} // namespace

// ---- framing ----

void DapReader::append(const QByteArray& bytes)
{
    // An error is final for this reader: later bytes are ignored, and accept starts each
    // connection with a fresh one.
    if (error_.isEmpty())
        buffer_ += bytes;
}

std::optional<QJsonObject> DapReader::next()
{
    if (!error_.isEmpty())
        return std::nullopt;
    const qsizetype headerEnd = buffer_.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        // An unfinished header normally just waits for more bytes; the limit keeps a stream
        // without a blank line from growing the buffer endlessly.
        if (buffer_.size() > MaxHeaderBytes)
            error_ = QStringLiteral("заголовок сообщения без конца");
        return std::nullopt;
    }
    // Stays -1 when the length field is missing or is not a number, so both cases end in the same
    // error below. Lines are split at the line feed, and trimmed takes off the carriage return.
    qsizetype length = -1;
    for (const QByteArray& line : buffer_.left(headerEnd).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "content-length")
            continue;
        bool ok = false;
        length = line.mid(colon + 1).trimmed().toLongLong(&ok);
        if (!ok)
            length = -1;
    }
    if (length < 0 || length > MaxMessageBytes) {
        error_ = QStringLiteral("в заголовке нет верной длины сообщения: ")
            + QString::fromUtf8(buffer_.left(std::min<qsizetype>(headerEnd, 80)));
        return std::nullopt;
    }
    const qsizetype bodyStart = headerEnd + 4;
    // The body has not fully arrived: the buffer stays untouched and the header is parsed again
    // next time. With "Content-Length: 9" the header ends at 17, the body starts at 21, and 30
    // bytes are needed.
    if (buffer_.size() - bodyStart < length)
        return std::nullopt;
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(buffer_.mid(bodyStart, length), &parse);
    // Removed before the check, so bytes of a following message stay at the front for the next
    // call.
    buffer_.remove(0, bodyStart + length);
    if (!document.isObject()) {
        error_ = QStringLiteral("сообщение не объект JSON: ") + parse.errorString();
        return std::nullopt;
    }
    return document.object();
}

QByteArray DapReader::frame(const QJsonObject& message)
{
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // The size is that of the UTF-8 bytes, not of characters, which is what the header must state.
    return "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// ---- the connection ----

DapClient::DapClient(QObject* parent) : QObject(parent) { }

DapClient::~DapClient()
{
    // Handlers may reach objects that go with this one: they are not called.
    pending_.clear();
    blockSignals(true);
    close();
}

bool DapClient::listen(QString& error)
{
    // A second call starts afresh: an earlier connection, server and folder go first.
    close();
    // A socket path has room for about a hundred bytes, so the folder is a
    // short one in the system's temporary folder, not the cache folder.
    folder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qnedit-XXXXXX"));
    if (!folder_->isValid()) {
        error = QStringLiteral("Не удалось создать папку для связи с отладчиком\n%1").arg(folder_->errorString());
        folder_.reset();
        return false;
    }
    server_ = new QLocalServer(this);
    // Limits the socket to processes of the same user; it takes effect only when set before
    // listen.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &DapClient::accept);
    if (!server_->listen(folder_->filePath(QStringLiteral("dap")))) {
        error = QStringLiteral("Не удалось открыть сокет отладчика\n%1\n%2")
                    .arg(folder_->filePath(QStringLiteral("dap")), server_->errorString());
        close();
        return false;
    }
    return true;
}

QString DapClient::socketPath() const
{
    return server_ ? server_->fullServerName() : QString();
}

bool DapClient::isConnected() const
{
    return socket_ && socket_->state() == QLocalSocket::ConnectedState;
}

void DapClient::accept()
{
    while (QLocalSocket* incoming = server_->nextPendingConnection()) {
        // One adapter per session: a second caller is turned away.
        if (socket_) {
            incoming->abort();
            incoming->deleteLater();
            continue;
        }
        socket_ = incoming;
        reader_ = DapReader();
        connect(socket_, &QLocalSocket::readyRead, this, &DapClient::readMessages);
        connect(socket_, &QLocalSocket::disconnected, this, [this] { lost(QString()); });
        emit connected();
        // What it sent before the connection was announced.
        readMessages();
    }
}

void DapClient::readMessages()
{
    if (socket_)
        receive(socket_->readAll());
}

void DapClient::receive(const QByteArray& bytes)
{
    reader_.append(bytes);
    // A handler may close the connection: stop with it.
    const QLocalSocket* socket = socket_;
    // One read may hold several messages or a part of one, so this runs until the reader has no
    // complete message left.
    while (socket_ == socket) {
        const std::optional<QJsonObject> message = reader_.next();
        if (!message)
            break;
        handle(*message);
    }
    if (socket_ == socket && !reader_.error().isEmpty()) {
        const QString error = QStringLiteral("Отладчик нарушил протокол: ") + reader_.error();
        // Without a socket lost would return at once and say nothing, so the signal is then
        // emitted directly.
        if (socket_)
            lost(error);
        else
            emit disconnected(error);
    }
}

void DapClient::handle(const QJsonObject& message)
{
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("event")) {
        emit event(message.value(QStringLiteral("event")).toString(), message.value(QStringLiteral("body")).toObject());
        return;
    }
    if (type == QLatin1String("request")) {
        answerReverseRequest(message);
        return;
    }
    if (type != QLatin1String("response"))
        return;
    // A response whose number nobody waits for is ignored.
    const auto found = pending_.find(message.value(QStringLiteral("request_seq")).toInt());
    if (found == pending_.end())
        return;
    // Taken out of the map before it is called: the handler may send requests or close the
    // connection, both of which change pending_. It also runs only once that way.
    const ResponseHandler handler = std::move(found->second);
    pending_.erase(found);
    DapResponse response;
    response.success = message.value(QStringLiteral("success")).toBool();
    response.message = message.value(QStringLiteral("message")).toString();
    response.body = message.value(QStringLiteral("body")).toObject();
    // An error response may carry its text in body.error.format instead.
    if (!response.success && response.message.isEmpty())
        response.message
            = response.body.value(QStringLiteral("error")).toObject().value(QStringLiteral("format")).toString();
    if (handler)
        handler(response);
}

// Refuses whatever the adapter asks for, echoing its number and command so that it can match the
// answer and does not wait.
void DapClient::answerReverseRequest(const QJsonObject& request)
{
    // The run console is the script's terminal already.
    send({{QStringLiteral("type"), QStringLiteral("response")},
        {QStringLiteral("request_seq"), request.value(QStringLiteral("seq"))},
        {QStringLiteral("command"), request.value(QStringLiteral("command"))}, {QStringLiteral("success"), false},
        {QStringLiteral("message"), QStringLiteral("not supported by this client")}});
}

int DapClient::request(const QString& command, const QJsonObject& arguments, ResponseHandler handler)
{
    // The handler then runs before this returns, so callers must be ready for an immediate
    // failure; 0 means nothing was sent.
    if (!isConnected()) {
        if (handler)
            handler({false, QStringLiteral("Нет связи с отладчиком"), {}});
        return 0;
    }
    const int seq = nextSeq_++;
    QJsonObject message {{QStringLiteral("seq"), seq}, {QStringLiteral("type"), QStringLiteral("request")},
        {QStringLiteral("command"), command}};
    if (!arguments.isEmpty())
        message.insert(QStringLiteral("arguments"), arguments);
    pending_[seq] = std::move(handler);
    send(message);
    return seq;
}

void DapClient::send(const QJsonObject& message)
{
    if (isConnected())
        socket_->write(DapReader::frame(message));
}

void DapClient::failPending(const QString& reason)
{
    // A handler may send another request: take the list first.
    std::map<int, ResponseHandler> pending;
    pending.swap(pending_);
    for (auto& [seq, handler] : pending)
        if (handler)
            handler({false, reason, {}});
}

void DapClient::lost(const QString& error)
{
    if (!socket_)
        return;
    QLocalSocket* socket = socket_;
    // Cleared before anything else runs: a nested call returns early, and requests made by the
    // failing handlers see no connection and fail at once.
    socket_ = nullptr;
    // Keeps the abort below from reporting this same disconnection through the socket's own
    // signal.
    socket->disconnect(this);
    socket->abort();
    // Deletion is put off because this may be running inside a signal of that very socket.
    socket->deleteLater();
    failPending(error.isEmpty() ? QStringLiteral("Связь с отладчиком прервана") : error);
    emit disconnected(error);
}

// Waits for queued bytes to be written, up to the given time. lost aborts the socket and drops
// what is unsent, so a last request needs this before close.
void DapClient::flush(int milliseconds)
{
    if (isConnected())
        socket_->waitForBytesWritten(milliseconds);
}

void DapClient::close()
{
    if (socket_)
        lost(QString());
    if (server_) {
        server_->close();
        server_->deleteLater();
        server_ = nullptr;
    }
    // Comes last because the socket's file lies in this folder, which is deleted along with the
    // object.
    folder_.reset();
}
