/*
 * Filters drag and drop events so that local files reach the open callback.
 */
#include "app/filedrop.h"

#include <QDropEvent>
#include <QMimeData>

FileDrop::FileDrop(Open open, QObject* parent) : QObject(parent), open_(std::move(open)) { }

bool FileDrop::take(QDropEvent* event, bool drop)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first URL decides; on false the event goes on to the watched widget.
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return false;
    event->acceptProposedAction();
    if (drop)
        open_(urls.first().toLocalFile());
    return true;
}

bool FileDrop::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    // Drag enter and move events derive from QDropEvent, so one cast serves all three cases.
    case QEvent::DragEnter:
    case QEvent::DragMove:
        return take(static_cast<QDropEvent*>(event), false);
    case QEvent::Drop:
        return take(static_cast<QDropEvent*>(event), true);
    default:
        return QObject::eventFilter(watched, event);
    }
}
