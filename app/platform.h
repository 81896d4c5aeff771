#pragma once
// The thin layer over the desktop: special folders, the program's own folder,
// and opening files and links with the desktop's default application.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace platform {

// The per-user cache folder, else the per-user application-data folder, else
// the system's temporary folder; created when missing. No trailing slash.
QString specialFolder();

// The first of `candidates` that exists or can be created and is writable;
// the system's temporary folder when none is.
QString firstUsableFolder(const QStringList& candidates);

// Folder of the running executable, with a trailing slash.
QString exeFolder();

// Installs Qt's own Russian texts (standard buttons, file and print
// dialogs), so that they match the editor's. False when they are not
// installed (Debian: qt6-translations-l10n).
bool loadQtTranslations();

// Opens a file or link the way the desktop does. Tests replace the opener so
// that nothing leaves the machine.
bool openUrl(const QUrl& url);
using UrlOpener = std::function<bool(const QUrl&)>;
void setUrlOpener(UrlOpener opener);

} // namespace platform
