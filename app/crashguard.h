#pragma once
// The last line of defence: an exception that escapes an event handler is
// caught here, the unsaved script is written to a recovery file, and the user
// is told what happened and where the script went.

#include <QApplication>

#include <functional>

class QnApplication : public QApplication {
public:
    using QApplication::QApplication;

    // Called with the reason of an unexpected error; the window saves its
    // script and tells the user.
    using ErrorHandler = std::function<void(const QString& reason)>;
    void setErrorHandler(ErrorHandler handler) { handler_ = std::move(handler); }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    ErrorHandler handler_;
    bool reporting_ = false;
};

// Writes `text` to a new file in `folder` named "recovered-<time>.qn" and
// returns its path, or an empty string when that failed too.
QString writeRecoveryFile(const QString& folder, const QByteArray& text);
