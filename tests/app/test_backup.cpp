// No lost work: the backup of a modified document, removed by Save, "No" and
// a normal close, never written for an unmodified one, and offered back at
// start-up when its editor ended abnormally.

#include "editorfixture.h"

#include "app/backup.h"
#include "app/editortext.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Answer = UserDialogs::Answer;

namespace {

// A process id that no process has now.
qint64 deadPid()
{
    QProcess process;
    process.start("true", {});
    process.waitForStarted();
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid;
}

QString infoPathOf(const DocumentBackup* backup)
{
    QString path = backup->textPath();
    return path.replace(path.size() - 3, 3, ".ini");
}

bool waitForBackup(const DocumentBackup* backup)
{
    return QTest::qWaitFor([&] { return QFileInfo::exists(infoPathOf(backup)); }, 3000);
}

} // namespace

TEST(Backup, WrittenAfterChangesAndRemovedBySave)
{
    QTemporaryDir dir;
    EditorWindow window;
    DocumentBackup* backup = window->backup();
    backup->setInterval(20);
    QTest::keyClicks(window->editor(), "x");
    ASSERT_TRUE(waitForBackup(backup));
    EXPECT_EQ(readBytes(backup->textPath()), window->documentText().toUtf8());
    // Later changes reach the backup too.
    QTest::keyClicks(window->editor(), "yz");
    EXPECT_TRUE(QTest::qWaitFor([&] { return readBytes(backup->textPath()).contains(" xyz"); }, 3000));

    window.dialogs.fileNames = {dir.filePath("saved.qn")};
    window->SaveFileQNClick();
    EXPECT_FALSE(QFileInfo::exists(backup->textPath()));
    EXPECT_FALSE(QFileInfo::exists(infoPathOf(backup)));
}

TEST(Backup, RemovedByNoInTheCloseQueryAndByANormalClose)
{
    for (const Answer answer : {Answer::No, Answer::Cancel}) {
        EditorWindow window;
        DocumentBackup* backup = window->backup();
        backup->setInterval(20);
        QTest::keyClicks(window->editor(), "x");
        ASSERT_TRUE(waitForBackup(backup));
        window.dialogs.answers = {answer};
        const bool closed = window->close();
        EXPECT_EQ(QFileInfo::exists(backup->textPath()), !closed);
    }
}

TEST(Backup, NeverWrittenForAnUnmodifiedDocument)
{
    EditorWindow window;
    DocumentBackup* backup = window->backup();
    backup->setInterval(20);
    QTest::qWait(200);
    EXPECT_FALSE(QFileInfo::exists(backup->textPath()));
    // Typed and undone: the text is the file's again.
    QTest::keyClicks(window->editor(), "x");
    ASSERT_TRUE(waitForBackup(backup));
    while (window->editor()->isModified() && window->editor()->isUndoAvailable())
        window->editor()->undo();
    ASSERT_FALSE(window->editor()->isModified());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(backup->textPath()); }, 3000));
}

TEST(Backup, TheCrashHandlerSavesAtOnce)
{
    EditorWindow window;
    QTest::keyClicks(window->editor(), "x");
    window->recoverFromError("test");
    EXPECT_TRUE(QFileInfo::exists(window->backup()->textPath()));
    EXPECT_EQ(readBytes(window->backup()->textPath()), window->documentText().toUtf8());
}

// The editor that wrote the backup is gone: the next start offers it back.
TEST(Backup, OfferedBackAfterAnAbnormalEnd)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("work.qn");
    writeBytes(path, "begin\r\nend.\r\n");
    for (const bool yes : {true, false}) {
        QString textPath;
        QString typed;
        {
            EditorWindow crashed({path});
            crashed->backup()->setInterval(20);
            QTest::keyClicks(crashed->editor(), "// unsaved ");
            ASSERT_TRUE(waitForBackup(crashed->backup()));
            typed = crashed->documentText();
            textPath = crashed->backup()->textPath();
            QSettings(infoPathOf(crashed->backup()), QSettings::IniFormat).setValue("pid", deadPid());
        }
        ASSERT_TRUE(QFileInfo::exists(textPath));
        EditorWindow next({}, {}, [&](FakeDialogs& dialogs) { dialogs.yesNoAnswers = {yes}; });
        ASSERT_EQ(next.dialogs.yesNoQuestions.size(), 1) << yes;
        const QString question = next.dialogs.yesNoQuestions[0];
        EXPECT_TRUE(question.startsWith("Внимание!|Восстановить несохранённый текст?")) << question.toStdString();
        EXPECT_TRUE(question.contains("Файл: " + path)) << question.toStdString();
        EXPECT_TRUE(question.contains("Записан: " + QDate::currentDate().toString("dd.MM.yyyy")))
            << question.toStdString();
        // Offered once: answered either way, it is gone.
        EXPECT_FALSE(QFileInfo::exists(textPath));
        if (yes) {
            EXPECT_EQ(next->documentText(), typed);
            EXPECT_EQ(next->fileName(), path);
            EXPECT_FALSE(next->isUntitled());
            EXPECT_TRUE(next->isModified());
            EXPECT_EQ(next->windowTitle(), "QNEdit - work.qn");
        } else {
            EXPECT_EQ(next->fileName(), "NoName.qn");
            EXPECT_FALSE(next->isModified());
        }
    }
}

// A description whose text is gone is cleaned away, not offered.
TEST(Backup, HalfABackupIsRemoved)
{
    EditorWindow window;
    const QString folder = window->backup()->folder();
    const QString text = folder + "/backup-1-1.qn";
    const QString info = folder + "/backup-1-1.ini";
    ASSERT_TRUE(DocumentBackup::write(text, info, {"x", "a.qn", false, {}}, deadPid(), "qnedit"));
    QFile::remove(text);
    EXPECT_TRUE(DocumentBackup::abandoned(folder).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(info));
}

// A backup of an editor still at work is its own business.
TEST(Backup, ABackupOfARunningEditorIsNotOffered)
{
    EditorWindow first;
    first->backup()->setInterval(20);
    QTest::keyClicks(first->editor(), "x");
    ASSERT_TRUE(waitForBackup(first->backup()));
    EditorWindow second;
    EXPECT_TRUE(second.dialogs.yesNoQuestions.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(first->backup()->textPath()));
    first.dialogs.answers = {Answer::No};
    first->close();
}

// Unsaved text may hold a password: the backup is the user's alone, even
// under a umask that would let everyone read it.
TEST(Backup, OnlyItsOwnerCanReadIt)
{
    const mode_t oldMask = ::umask(022);
    EditorWindow window;
    window->backup()->setInterval(20);
    QTest::keyClicks(window->editor(), "password");
    ASSERT_TRUE(waitForBackup(window->backup()));
    ::umask(oldMask);
    const auto mode = [](const QString& path) {
        struct stat st { };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 01000u;
    };
    EXPECT_EQ(mode(window->backup()->textPath()), 0600u);
    EXPECT_EQ(mode(infoPathOf(window->backup())), 0600u);
    EXPECT_EQ(mode(window->backup()->folder()), 0700u);
    window.dialogs.answers = {Answer::No};
    window->close();
}

// An editor that ended but whose parent has not collected it yet (a zombie)
// is gone: its backup is offered.
TEST(Backup, ABackupOfAZombieEditorIsOffered)
{
    QTemporaryDir dir;
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    // Not waited for: it stays a zombie until the end of the test.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return readBytes(QStringLiteral("/proc/%1/stat").arg(child)).contains(") Z "); }, 3000));
    const QString program = QString::fromLocal8Bit(readBytes(QStringLiteral("/proc/%1/comm").arg(child))).trimmed();
    ASSERT_TRUE(DocumentBackup::write(
        dir.filePath("backup-9-1.qn"), dir.filePath("backup-9-1.ini"), {"x", "a.qn", false, {}}, child, program));
    EXPECT_EQ(DocumentBackup::abandoned(dir.path()).size(), 1);
    ::waitpid(child, nullptr, 0);
}
