#pragma once
// The open file as it stands on disk: noticed when another program changes,
// deletes or renames it, so that no save overwrites a change unseen.

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

class DiskWatch : public QObject {
    Q_OBJECT
public:
    enum class State { Same, Changed, Missing };

    explicit DiskWatch(QObject* parent = nullptr);

    // The document is `path`, as it is on disk now (just read or written);
    // an empty path watches nothing (a new document).
    void watch(const QString& path);
    // The disk now, against what the editor read or wrote last.
    State state() const;
    // The disk as it is now becomes what the editor knows ("keep my version").
    void acknowledge();

signals:
    // The file changed or went away since the editor read or wrote it.
    void changedOnDisk(DiskWatch::State state);

private:
    void check();

    QFileSystemWatcher watcher_;
    QString path_;
    bool existed_ = false;
    QByteArray known_; // hash of the bytes the editor read or wrote
    State reported_ = State::Same;
};
