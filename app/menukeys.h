#pragma once
// The menu bar from the keyboard: Alt with the key of a menu's underlined
// letter opens that menu on a Latin and a Russian layout alike ("Ф" of
// "&Файл" is on the Latin A key), and F10 opens the first menu.

#include <QObject>

class QKeyEvent;
class QMainWindow;
class QMenuBar;

namespace menukeys {

// Opens the enabled menu whose underlined letter is on the pressed key;
// false when there is none.
bool openMenuOfKey(QMenuBar* bar, const QKeyEvent* key);

// Opens the first enabled menu.
void openFirstMenu(QMenuBar* bar);

} // namespace menukeys

// Alt with a printable key never types: it opens the menu of that letter,
// if there is one. Installed on every widget that takes text (the editor,
// the console's input line), so that Alt+X during a run types nothing.
class AltMenuKeys : public QObject {
public:
    AltMenuKeys(QMenuBar* bar, QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenuBar* bar_;
};

// The shortcuts of the window and of its menus win over a widget's own use
// of a key: the editor claims plain keys such as F1 and F9 for itself.
class WindowShortcutsFirst : public QObject {
public:
    explicit WindowShortcutsFirst(QMainWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMainWindow* window_;
};
