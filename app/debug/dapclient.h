#pragma once
// The editor's end of the Debug Adapter Protocol: a local socket the
// interpreter connects to (`qn --dap-connect PATH`), messages framed by a
// Content-Length header, requests matched with their responses by sequence
// number, events passed on as they come.

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QTemporaryDir;

// Splits a byte stream into protocol messages. A header without a usable
// Content-Length, or a body that is no JSON object, makes the stream
// unusable: `error` says why and no further messages come out.
class DapReader {
public:
    // Messages larger than this are refused rather than buffered.
    static constexpr qsizetype MaxMessageBytes = 64 * 1024 * 1024;

    void append(const QByteArray& bytes);
    // The next complete message, if one has arrived.
    std::optional<QJsonObject> next();
    const QString& error() const { return error_; }

    // One message as it goes on the wire.
    static QByteArray frame(const QJsonObject& message);

private:
    QByteArray buffer_;
    QString error_;
};

struct DapResponse {
    bool success = false;
    QString message; // why a request failed
    QJsonObject body;
};

class DapClient : public QObject {
    Q_OBJECT
public:
    using ResponseHandler = std::function<void(const DapResponse&)>;

    explicit DapClient(QObject* parent = nullptr);
    ~DapClient() override;

    // Listens on a fresh socket in a folder only this user can enter; false
    // with `error` when that cannot be had.
    bool listen(QString& error);
    QString socketPath() const;
    bool isConnected() const;

    // Sends a request; `handler` gets its response, or a failure when the
    // connection goes first. Nothing waits for it: an adapter that never
    // answers leaves the request pending, and Stop still ends the run.
    // Returns the sequence number, 0 when not connected.
    int request(const QString& command, const QJsonObject& arguments = {}, ResponseHandler handler = {});
    // Bytes from the adapter, handled message by message.
    void receive(const QByteArray& bytes);
    // Drops the connection and the socket; pending requests fail.
    void close();
    // Waits up to `milliseconds` for what was sent to leave.
    void flush(int milliseconds);

signals:
    void connected();
    void event(const QString& name, const QJsonObject& body);
    // The adapter closed the connection, or broke the protocol (`error`).
    void disconnected(const QString& error);

private:
    void accept();
    void readMessages();
    void handle(const QJsonObject& message);
    void answerReverseRequest(const QJsonObject& request);
    void send(const QJsonObject& message);
    void failPending(const QString& reason);
    void lost(const QString& error);

    std::unique_ptr<QTemporaryDir> folder_;
    QLocalServer* server_ = nullptr;
    QLocalSocket* socket_ = nullptr;
    DapReader reader_;
    int nextSeq_ = 1;
    std::map<int, ResponseHandler> pending_;
};
