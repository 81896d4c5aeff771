#pragma once
// Files dragged onto the window or its text are opened, never pasted as
// their names; a drag of text is left to the editor.

#include <QObject>

#include <functional>

class QDropEvent;

class FileDrop : public QObject {
public:
    using Open = std::function<void(const QString& path)>;
    FileDrop(Open open, QObject* parent);

    // Takes a drag (`drop` false) or drop of files: accepted, and on a drop
    // the first one opened. False for anything else.
    bool take(QDropEvent* event, bool drop);

protected:
    // Installed on the editor's viewport, which would insert the names.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Open open_;
};
