#include "app/editorzoom.h"

#include "app/usersettings.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QWheelEvent>

#include <algorithm>

namespace {

const QString ZoomKey = QStringLiteral("editor/zoom");
// Scintilla's own limits of the zoom, in points added to the font size.
constexpr int MinZoom = -10;
constexpr int MaxZoom = 20;

} // namespace

EditorZoom::EditorZoom(QsciScintilla* editor, QWidget* window) : QObject(editor), editor_(editor)
{
    const auto action = [this, window](const QList<QKeySequence>& keys, void (EditorZoom::*handler)()) {
        auto* a = new QAction(window);
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, handler);
        window->addAction(a);
    };
    // "+" is Shift+= on most layouts: both. The number pad's keys match too
    // (Qt tries a shortcut without the keypad modifier).
    // With Shift held, X11 reports "+" itself.
    action({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal),
               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus)},
        &EditorZoom::zoomIn);
    action({QKeySequence(Qt::CTRL | Qt::Key_Minus)}, &EditorZoom::zoomOut);
    action({QKeySequence(Qt::CTRL | Qt::Key_0)}, &EditorZoom::reset);
    editor_->viewport()->installEventFilter(this);
    setZoom(usersettings::open().value(ZoomKey, 0).toInt());
    // Kept however it changed, Scintilla's own keys included.
    connect(editor_, &QsciScintilla::SCN_ZOOM, this, [this] { usersettings::open().setValue(ZoomKey, zoom()); });
}

void EditorZoom::zoomIn()
{
    setZoom(zoom() + 1);
}

void EditorZoom::zoomOut()
{
    setZoom(zoom() - 1);
}

void EditorZoom::reset()
{
    setZoom(0);
}

int EditorZoom::zoom() const
{
    return int(editor_->SendScintilla(QsciScintilla::SCI_GETZOOM));
}

void EditorZoom::setZoom(int steps)
{
    steps = std::clamp(steps, MinZoom, MaxZoom);
    editor_->zoomTo(steps);
}

bool EditorZoom::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            const int delta = wheel->angleDelta().y();
            if (delta > 0)
                zoomIn();
            else if (delta < 0)
                zoomOut();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
