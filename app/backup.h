#pragma once
// No lost work: while the document differs from its file, its text is kept
// in a backup in the per-user cache folder, written through QSaveFile every
// few seconds. A normal close, Save, or "No" in the close query removes it;
// a backup whose editor ended abnormally is found at the next start-up and
// offered back.

#include "app/documentfile.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// What a backup holds besides the text.
struct BackupRecord {
    QString textPath; // the backup's text file (UTF-8)
    QString infoPath; // its description
    QString documentPath; // the file the text belonged to ("NoName.qn" when new)
    bool untitled = true;
    TextFormat format; // the encoding the document is saved in
    QDateTime written;
    qint64 pid = 0; // the editor that wrote it
    QString program; // that editor's process name
};

class DocumentBackup : public QObject {
    Q_OBJECT
public:
    struct Snapshot {
        QString text;
        QString documentPath;
        bool untitled = true;
        TextFormat format;
    };
    using SnapshotSource = std::function<Snapshot()>;
    using ModifiedCheck = std::function<bool()>;

    // Backups go to `folder`; `snapshot` gives the document, `modified`
    // whether it differs from its file.
    DocumentBackup(QString folder, SnapshotSource snapshot, ModifiedCheck modified, QObject* parent = nullptr);

    // The text changed: written at the next tick.
    void changed();
    // Writes now if the document is modified (the crash handler's way).
    bool saveNow();
    // The document is saved or dropped: the backup goes.
    void discard();

    void setInterval(int milliseconds) { timer_.setInterval(milliseconds); }
    const QString& textPath() const { return textPath_; }
    const QString& folder() const { return folder_; }

    // Backups in `folder` whose editor is no longer running, newest first.
    static QList<BackupRecord> abandoned(const QString& folder);
    static QString readText(const BackupRecord& record);
    static void remove(const BackupRecord& record);
    // Writes a backup of `snapshot` as the editor `pid` named `program`
    // would; the text and description paths are given.
    static bool write(
        const QString& textPath, const QString& infoPath, const Snapshot& snapshot, qint64 pid, const QString& program);

private:
    void tick();

    QString folder_;
    QString textPath_;
    QString infoPath_;
    SnapshotSource snapshot_;
    ModifiedCheck modified_;
    QTimer timer_;
    bool dirty_ = false;
};
