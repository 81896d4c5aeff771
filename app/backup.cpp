/*
 * Keeps a recovery copy of a modified document as a pair of files, the text (.qn) and its
 * description (.ini). An edit reported through changed() starts the timer; each tick either writes
 * the pair through saveNow() and write(), or discards it when the document matches its file again.
 * At a later start abandoned() reads the descriptions back, leaves out those of live editors and
 * returns the rest for readText() and remove(). The description marks a complete backup, so it is
 * written after the text, and the keys used in write() and abandoned() must stay the same.
 */
#include "app/backup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <unistd.h>

namespace {

constexpr int IntervalMs = 5000;

// Empty when the process is gone or cannot be read. The kernel shortens long names, but saveNow()
// stores a name obtained here too, so both sides of the comparison are cut alike.
QString processName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

// A process that has ended but is not collected yet: state Z, the field
// after the name in parentheses (which may itself hold ") ").
bool isZombie(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // Searching from the end copes with a name that holds ")": in "12 (a) b) Z 1" the rest after
    // the last one is " Z 1", which gives Z.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 1).trimmed().startsWith('Z');
}

// The editor that wrote a backup is still at work: the process lives (a
// zombie does not) and is the same program (a process id may be reused).
bool stillRunning(const BackupRecord& record)
{
    // A missing or unreadable pid is read back as 0, and kill() takes 0 and negative numbers as
    // process groups, not as one process.
    if (record.pid <= 0)
        return false;
    // Signal 0 sends nothing and just tests for existence. EPERM means the process exists but
    // belongs to another user, so it counts as alive.
    if (::kill(pid_t(record.pid), 0) != 0 && errno != EPERM)
        return false;
    return !isZombie(record.pid) && processName(record.pid) == record.program;
}

int instanceNumber()
{
    static int next = 0;
    return ++next;
}

} // namespace

DocumentBackup::DocumentBackup(QString folder, SnapshotSource snapshot, ModifiedCheck modified, QObject* parent)
    : QObject(parent),
      folder_(std::move(folder)),
      snapshot_(std::move(snapshot)),
      modified_(std::move(modified))
{
    // The process id keeps editors apart, the instance number the documents within one editor:
    // "backup-4321-1", "backup-4321-2". Both files share this base name because abandoned()
    // derives the text path from the description's.
    const QString name = QStringLiteral("backup-%1-%2").arg(QCoreApplication::applicationPid()).arg(instanceNumber());
    textPath_ = folder_ + '/' + name + QStringLiteral(".qn");
    infoPath_ = folder_ + '/' + name + QStringLiteral(".ini");
    timer_.setInterval(IntervalMs);
    connect(&timer_, &QTimer::timeout, this, &DocumentBackup::tick);
}

void DocumentBackup::changed()
{
    dirty_ = true;
    // A running timer is not restarted, so steady typing cannot put the backup off: the tick comes
    // one interval after the first change.
    if (!timer_.isActive())
        timer_.start();
}

void DocumentBackup::tick()
{
    if (!modified_()) {
        // Changed back to what the file holds: nothing to lose.
        discard();
        return;
    }
    // The timer runs on after a write, so that a later return to the file's content is still
    // noticed above.
    if (dirty_)
        saveNow();
}

bool DocumentBackup::saveNow()
{
    if (!modified_())
        return false;
    // On failure dirty_ keeps its value, so a pending change is tried again at the next tick.
    if (!write(textPath_, infoPath_, snapshot_(), QCoreApplication::applicationPid(),
            processName(QCoreApplication::applicationPid())))
        return false;
    dirty_ = false;
    return true;
}

void DocumentBackup::discard()
{
    timer_.stop();
    dirty_ = false;
    // Text first: if this is cut short, the lone description is cleared away by abandoned().
    QFile::remove(textPath_);
    QFile::remove(infoPath_);
}

bool DocumentBackup::write(
    const QString& textPath, const QString& infoPath, const Snapshot& snapshot, qint64 pid, const QString& program)
{
    // Unsaved text may hold a password: the folder and the files are the
    // user's alone, whatever the umask.
    const QString folder = QFileInfo(textPath).path();
    QDir().mkpath(folder);
    constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    // A folder needs the execute bit to be entered. This call also fails when mkpath() could not
    // create the folder.
    if (!QFile::setPermissions(folder, ownerOnly | QFile::ExeOwner))
        return false;
    QString error;
    if (!documentfile::write(textPath, snapshot.text.toUtf8(), error) || !QFile::setPermissions(textPath, ownerOnly))
        return false;
    // The description last: a backup counts once both are there.
    const QString temporary = infoPath + QStringLiteral(".new");
    {
        // The name ends in ".ini.new", which the "backup-*.ini" filter in abandoned() does not
        // match, so a half-written description is not picked up.
        QSettings info(temporary, QSettings::IniFormat);
        info.setValue(QStringLiteral("document"), snapshot.documentPath);
        info.setValue(QStringLiteral("untitled"), snapshot.untitled);
        info.setValue(QStringLiteral("utf8"), snapshot.format.encoding == TextFormat::Encoding::Utf8);
        info.setValue(QStringLiteral("bom"), snapshot.format.byteOrderMark);
        info.setValue(QStringLiteral("finalLineEnd"), snapshot.format.lineEndAfterLastLine);
        info.setValue(QStringLiteral("written"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
        info.setValue(QStringLiteral("pid"), pid);
        info.setValue(QStringLiteral("program"), program);
        // Forces the file out now, so that status() reports write errors and the file exists for
        // setPermissions(). The block ends the QSettings object before the rename.
        info.sync();
        if (info.status() != QSettings::NoError || !QFile::setPermissions(temporary, ownerOnly))
            return false;
    }
    // QFile::rename() does not overwrite an existing file.
    QFile::remove(infoPath);
    return QFile::rename(temporary, infoPath);
}

QList<BackupRecord> DocumentBackup::abandoned(const QString& folder)
{
    QList<BackupRecord> found;
    const QFileInfoList infos = QDir(folder).entryInfoList({QStringLiteral("backup-*.ini")}, QDir::Files);
    for (const QFileInfo& file : infos) {
        QSettings info(file.filePath(), QSettings::IniFormat);
        BackupRecord record;
        record.infoPath = file.filePath();
        record.textPath = file.path() + '/' + file.completeBaseName() + QStringLiteral(".qn");
        record.documentPath = info.value(QStringLiteral("document")).toString();
        record.untitled = info.value(QStringLiteral("untitled"), true).toBool();
        record.format.encoding = info.value(QStringLiteral("utf8")).toBool() ? TextFormat::Encoding::Utf8
                                                                             : TextFormat::Encoding::Windows1251;
        record.format.byteOrderMark = info.value(QStringLiteral("bom")).toBool();
        record.format.lineEndAfterLastLine = info.value(QStringLiteral("finalLineEnd")).toBool();
        record.written = QDateTime::fromString(info.value(QStringLiteral("written")).toString(), Qt::ISODateWithMs);
        record.pid = info.value(QStringLiteral("pid")).toLongLong();
        record.program = info.value(QStringLiteral("program")).toString();
        // Tested before the clean-up below, so the files of a live editor, this process included,
        // are neither offered nor deleted.
        if (stillRunning(record))
            continue;
        if (QFileInfo::exists(record.textPath))
            found << record;
        else
            QFile::remove(record.infoPath); // half of a backup: nothing to offer
    }
    std::sort(
        found.begin(), found.end(), [](const BackupRecord& a, const BackupRecord& b) { return a.written > b.written; });
    return found;
}

// An unreadable file and an empty text both give an empty string.
QString DocumentBackup::readText(const BackupRecord& record)
{
    QFile file(record.textPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void DocumentBackup::remove(const BackupRecord& record)
{
    QFile::remove(record.textPath);
    QFile::remove(record.infoPath);
}
