#pragma once
// The menu bar from the keyboard: Alt with the key of a menu's underlined
// letter opens that menu on a Latin and a Russian layout alike ("Ф" of
// "&Файл" is on the Latin A key), and F10 opens the first menu.

class QKeyEvent;
class QMenuBar;

namespace menukeys {

// Opens the enabled menu whose underlined letter is on the pressed key;
// false when there is none.
bool openMenuOfKey(QMenuBar* bar, const QKeyEvent* key);

// Opens the first enabled menu.
void openFirstMenu(QMenuBar* bar);

} // namespace menukeys
