#pragma once
// The run console: a script's output as it comes (standard error in another
// colour), an input line for its ReadLn, the Stop button, and the positions of
// a run-time error as links into the document.

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QTimer>
#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class RunConsole : public QWidget {
    Q_OBJECT
public:
    // The console keeps at most this many characters of output.
    static constexpr qsizetype MaxCharacters = 10 * 1024 * 1024;

    explicit RunConsole(QWidget* parent = nullptr);

    // A run begins: `documentName` replaces the name of the run copy
    // `runFilePath` in what the interpreter says.
    void startRun(const QString& documentName, const QString& runFilePath);
    // The line that heads a run's output ("--- Запуск ..."), shown at once,
    // with the view following the run from there.
    void showRunHeader(const QString& header);
    // Bytes the interpreter wrote, as they arrive.
    void appendOutput(const QByteArray& bytes, bool error);
    // The run ended: shows `endText` and the elapsed time.
    void finishRun(const QString& endText, const QString& elapsed);
    bool running() const { return running_; }
    // For runs whose standard input is not the user's (a remote run sends the
    // script there) and that are stopped elsewhere: no input row, no Stop.
    void hideInputRow();

    // Puts what is waiting on screen now instead of at the next batch.
    void flush();
    void clear();
    QString text() const;
    // Lines of output received in the current run (all of them, also those the
    // size limit has dropped from the screen).
    qint64 receivedLines() const { return receivedLines_; }

    QPlainTextEdit* output() const { return output_; }
    QLineEdit* input() const { return input_; }
    QPushButton* stopButton() const { return stopButton_; }
    QPushButton* closeInputButton() const { return closeInputButton_; }

    // A message the interpreter wrote as "FILE:ROW:COL: run-time error: TEXT".
    struct Position {
        bool found = false;
        int row = 0, column = 0; // column in bytes, as the interpreter counts
        QString message; // after "run-time error: "
    };
    static Position parseErrorLine(const QString& line);

public slots:
    void closeInput();
    // Saves the console's text to a file the user picks.
    void saveText();

signals:
    void inputLine(const QByteArray& bytesWithLineEnd);
    void inputClosed();
    void stopRequested();
    // The first run-time error of a run, and a click on a position link.
    void runtimeError(int row, int byteColumn, const QString& message);
    void jumpTo(int row, int byteColumn);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Piece {
        QString text;
        bool error;
        bool link;
        QString href;
    };
    void queue(Piece piece);
    void takeErrorLines(bool all);
    void trimToLimit();
    void insertPending(qsizetype budget);
    void insertBatch();
    void sendInput();
    void showContextMenu(const QPoint& at);

    QPlainTextEdit* output_;
    QLabel* inputLabel_;
    QLineEdit* input_;
    QPushButton* closeInputButton_;
    QPushButton* stopButton_;
    QTimer batchTimer_;
    std::vector<Piece> pending_;
    qsizetype pendingSize_ = 0;
    QStringDecoder outDecoder_ {QStringDecoder::Utf8};
    QStringDecoder errDecoder_ {QStringDecoder::Utf8};
    QString errLine_; // standard error up to its next line end
    QString documentName_, runFilePath_;
    bool running_ = false;
    bool errorReported_ = false;
    qint64 receivedLines_ = 0;
};
