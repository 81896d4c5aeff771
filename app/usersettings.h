#pragma once
// What the editor keeps between sessions, in one INI file of the user's
// configuration folder: the window's place, the zoom, the console's choice,
// each file's encoding; the recent files list keeps its own key there.

#include "app/documentfile.h"

#include <QSettings>

#include <optional>

namespace usersettings {

// The settings file ("Quarn Editor/qnedit.ini").
QSettings open();

// The encoding a file was last opened or saved with.
void rememberFormat(const QString& path, const TextFormat& format);
std::optional<TextFormat> rememberedFormat(const QString& path);

} // namespace usersettings
