#pragma once
// Calls back when keys or the mouse may have moved a widget's caret, for
// the window's position panel.

#include <QEvent>
#include <QObject>

#include <functional>

class CaretWatch : public QObject {
public:
    CaretWatch(std::function<void()> moved, QObject* parent) : QObject(parent), moved_(std::move(moved)) { }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyRelease:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
            moved_();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> moved_;
};
