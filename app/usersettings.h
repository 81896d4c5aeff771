#pragma once
// What the editor keeps between sessions, in one INI file of the user's
// configuration folder: the window's place, the zoom, the console's choice,
// each file's encoding; the recent files list keeps its own key there.

#include <QSettings>

namespace usersettings {

// The settings file ("Quarn Editor/qnedit.ini").
QSettings open();

} // namespace usersettings
