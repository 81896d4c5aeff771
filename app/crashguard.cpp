/*
 * Passes events on, hands any exception that leaves a handler to the error callback, and saves
 * script text under a time-stamped name.
 */
#include "app/crashguard.h"

#include "app/documentfile.h"

#include <QDateTime>

#include <exception>

bool QnApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        // The callback may process events itself, which come back through notify: an exception
        // thrown meanwhile is dropped, so reports never nest.
        if (handler_ && !reporting_) {
            reporting_ = true;
            handler_(QString::fromLocal8Bit(error.what()));
            reporting_ = false;
        }
    } catch (...) {
        if (handler_ && !reporting_) {
            reporting_ = true;
            handler_(QStringLiteral("неизвестная ошибка"));
            reporting_ = false;
        }
    }
    return false;
}

QString writeRecoveryFile(const QString& folder, const QByteArray& text)
{
    const QString path = folder + QStringLiteral("/recovered-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmsszzz")) + QStringLiteral(".qn");
    QString error;
    return documentfile::write(path, text, error) ? path : QString();
}
