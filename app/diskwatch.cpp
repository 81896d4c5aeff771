#include "app/diskwatch.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace {

QByteArray hashOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The file's hash, or empty when it cannot be read.
QByteArray hashOfFile(const QString& path, bool& exists)
{
    QFile file(path);
    exists = QFileInfo(path).isFile();
    if (!exists || !file.open(QIODevice::ReadOnly))
        return {};
    return hashOf(file.readAll());
}

} // namespace

DiskWatch::DiskWatch(QObject* parent) : QObject(parent)
{
    // A save through a temporary file replaces the watched file, and the
    // watch ends with it: each signal checks, and watches the path again.
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &DiskWatch::check);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &DiskWatch::check);
}

void DiskWatch::watch(const QString& path)
{
    if (!watcher_.files().isEmpty())
        watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty())
        watcher_.removePaths(watcher_.directories());
    path_ = path;
    acknowledge();
    if (path.isEmpty())
        return;
    watcher_.addPath(path);
    // The folder too: a file that is deleted and made again (as editors and
    // version control do) is seen through it.
    watcher_.addPath(QFileInfo(path).absolutePath());
}

DiskWatch::State DiskWatch::state() const
{
    if (path_.isEmpty())
        return State::Same;
    bool exists = false;
    const QByteArray now = hashOfFile(path_, exists);
    if (!exists)
        return existed_ ? State::Missing : State::Same;
    return now == known_ && existed_ ? State::Same : State::Changed;
}

void DiskWatch::acknowledge()
{
    reported_ = State::Same;
    if (path_.isEmpty())
        return;
    bool exists = false;
    known_ = hashOfFile(path_, exists);
    existed_ = exists;
}

void DiskWatch::check()
{
    if (path_.isEmpty())
        return;
    if (QFileInfo(path_).isFile() && !watcher_.files().contains(path_))
        watcher_.addPath(path_);
    const State now = state();
    if (now != reported_) {
        reported_ = now;
        if (now != State::Same)
            emit changedOnDisk(now);
    }
}
