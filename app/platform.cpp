/*
 * Puts desktop services behind plain functions. Folder lookups try candidates in order, creating
 * them on the way, and fall back to the temporary folder. Links go to a replaceable opener kept
 * for the life of the process, and only when none is set to xdg-open or Qt.
 */
#include "app/platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QTranslator>
#include <QStandardPaths>

namespace platform {

namespace {
    UrlOpener& opener()
    {
        static UrlOpener current;
        return current;
    }
} // namespace

bool loadQtTranslations()
{
    // The editor speaks Russian whatever the desktop's language.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(QCoreApplication::instance());
    // The application owns the translator as its parent, but a failed load would leave it idle
    // there until exit, so it is deleted at once.
    if (!translator->load(QStringLiteral("qtbase_ru"), folder)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

QString firstUsableFolder(const QStringList& candidates)
{
    for (const QString& folder : candidates) {
        // mkpath() also succeeds for a folder that already exists; the checks below then rule out
        // one that cannot be written.
        if (folder.isEmpty() || !QDir().mkpath(folder))
            continue;
        const QFileInfo info(folder);
        if (info.isDir() && info.isWritable())
            return QDir::cleanPath(info.absoluteFilePath());
    }
    return QDir::cleanPath(QDir::tempPath());
}

QString specialFolder()
{
    return firstUsableFolder({QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)});
}

QString exeFolder()
{
    return QCoreApplication::applicationDirPath() + '/';
}

bool openUrl(const QUrl& url)
{
    // An empty function counts as no opener, so setUrlOpener({}) brings back the desktop's route.
    if (opener())
        return opener()(url);
    // xdg-open picks the desktop's own opener, and works without a desktop
    // environment too; Qt's service is the fallback where it is missing.
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdgOpen.isEmpty())
        return QProcess::startDetached(xdgOpen, {url.toString(QUrl::FullyEncoded)});
    return QDesktopServices::openUrl(url);
}

void setUrlOpener(UrlOpener newOpener)
{
    opener() = std::move(newOpener);
}

} // namespace platform
