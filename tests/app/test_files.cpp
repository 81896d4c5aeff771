// Opening and saving through the window: files come back byte for byte, and a
// save that fails keeps the old file, the modified flag and tells the user.

#include "editorfixture.h"

#include "app/editortext.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTest>

#include <sys/mount.h>
#include <unistd.h>

namespace {

QByteArray allHighBytes()
{
    QByteArray bytes("x := '");
    for (int b = 0x80; b <= 0xFF; ++b)
        bytes += char(b);
    return bytes + "';\r\n";
}

// Opens `path`, makes an edit and undoes it, and saves: nothing may change.
void openAndSave(EditorWindow& window, const QString& path)
{
    ASSERT_TRUE(window->OpenWithCommantLine(path));
    window->editor()->insert(QStringLiteral("zz"));
    window->editor()->undo();
    window->SaveFileQNClick();
}

} // namespace

TEST(RoundTrip, FilesOpenedAndSavedComeBackByteForByte)
{
    const std::pair<const char*, QByteArray> cases[] = {
        {"lf", "begin\n  WriteLn('a');\nend.\n"},
        {"crlf", "begin\r\n  WriteLn('a');\r\nend.\r\n"},
        {"mixed", "begin\r\n  a;\n  b;\r  c;\r\nend."},
        {"no final line end", "begin end."},
        {"empty", ""},
        {"windows-1251 0x80..0xFF", allHighBytes()},
        {"utf-8", "// \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\nbegin end.\r\n"},
        {"utf-8 with bom", "\xEF\xBB\xBF// \xD0\x9F\xD1\x80\xD0\xB8\nbegin end.\n"},
        {"nul byte", QByteArray("a\0b\r\nc", 6)},
        {"tabs and trailing blanks", "\tbegin  \r\n\t\tend.\t\r\n"},
    };
    QTemporaryDir dir;
    EditorWindow window;
    for (const auto& [name, bytes] : cases) {
        const QString path = dir.filePath(QString::fromLatin1(name).replace(' ', '_') + ".qn");
        writeBytes(path, bytes);
        openAndSave(window, path);
        EXPECT_EQ(readBytes(path).toHex().toStdString(), bytes.toHex().toStdString()) << name;
        EXPECT_FALSE(window->isModified()) << name;
        EXPECT_TRUE(window.dialogs.messages.empty()) << name;
    }
}

// A new script is a list of lines: each, the last too, ends with CR LF,
// also on the saves after the first; the file holds the lines the user saw.
TEST(RoundTrip, NewDocumentsAreWrittenWithCrLf)
{
    QTemporaryDir dir;
    EditorWindow window;
    window.dialogs.fileNames = {dir.filePath("new")};
    window->SaveFileQNClick();
    const QByteArray saved = readBytes(dir.filePath("new.qn"));
    EXPECT_TRUE(saved.startsWith("// ****"));
    EXPECT_EQ(saved.count("\r\n"), 13);
    EXPECT_EQ(saved.count('\n'), 13);
    EXPECT_TRUE(saved.endsWith("begin\r\n\r\nend.\r\n"));

    editortext::setCaret(window->editor(), 13, 5);
    QTest::keyClicks(window->editor(), " // done");
    window->SaveFileQNClick();
    EXPECT_TRUE(readBytes(dir.filePath("new.qn")).endsWith("begin\r\n\r\nend. // done\r\n"));

    // The empty line the user made at the end is the one line end.
    QTest::keyClick(window->editor(), Qt::Key_Return);
    window->SaveFileQNClick();
    EXPECT_TRUE(readBytes(dir.filePath("new.qn")).endsWith("\r\nend. // done\r\n"));
    EXPECT_EQ(readBytes(dir.filePath("new.qn")).count('\n'), 13);
}

TEST(FailedOpen, AFileThatCannotBeReadIsReportedAndTheDocumentStays)
{
    QTemporaryDir dir;
    EditorWindow window;
    const QString before = window->documentText();
    window.dialogs.fileNames = {dir.path()}; // a folder: it exists but reads fail
    EXPECT_FALSE(window->CanOpen());
    ASSERT_EQ(window.dialogs.messages.size(), 1u);
    EXPECT_TRUE(window.dialogs.messages[0].text.contains(dir.path()));
    EXPECT_EQ(window->documentText(), before);
    EXPECT_EQ(window->fileName(), "NoName.qn");
    EXPECT_TRUE(window->isUntitled());
}

// Run as an ordinary user by the test below: root may replace read-only files.
TEST(ReadOnlyHelper, DISABLED_SaveToReadOnlyFileKeepsFlagAndFile)
{
    const QString path = qEnvironmentVariable("QNEDIT_READONLY_FILE");
    ASSERT_FALSE(path.isEmpty());
    ASSERT_NE(geteuid(), 0u);
    const QByteArray before = readBytes(path);
    EditorWindow window;
    ASSERT_TRUE(window->OpenWithCommantLine(path));
    window->editor()->append(QStringLiteral("// typed\r\n"));
    ASSERT_TRUE(window->isModified());
    window->SaveFileQNClick();
    EXPECT_TRUE(window->isModified());
    EXPECT_EQ(window->statusText(1), "Modified");
    ASSERT_EQ(window.dialogs.messages.size(), 1u);
    EXPECT_TRUE(window.dialogs.messages[0].text.contains(path));
    EXPECT_EQ(readBytes(path), before);
    EXPECT_TRUE(window->documentText().contains("// typed"));
}

TEST(FailedSave, ReadOnlyFileAsOrdinaryUser)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("locked.qn");
    writeBytes(path, "begin end.\r\n");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QStringList command;
    if (geteuid() == 0) {
        // Root could replace the file, so the check runs as "nobody", in a
        // folder that user may write (the save's temporary file goes there).
        QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
        if (QProcess::execute("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "true"}) != 0)
            GTEST_SKIP() << "cannot switch to the user nobody here";
        command << "setpriv"
                << "--reuid=nobody"
                << "--regid=nogroup"
                << "--clear-groups";
    }
    // A copy of this program in the shared folder, so that user may start it
    // wherever the build tree is.
    const QString program = dir.filePath("helper");
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), program));
    command << program << "--gtest_also_run_disabled_tests"
            << "--gtest_filter=ReadOnlyHelper.*";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QNEDIT_READONLY_FILE", path);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", dir.path());
    env.remove("XDG_RUNTIME_DIR");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(command.takeFirst(), command);
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_EQ(readBytes(path), QByteArray("begin end.\r\n"));
}

TEST(FailedSave, FullDiskKeepsTheOldFileAndTheFlag)
{
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath("small");
    QDir().mkpath(mountPoint);
    if (mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << strerror(errno);
    // Unmounted however the test ends, before the folder is removed.
    struct Unmount {
        QByteArray path;
        ~Unmount() { umount2(path.constData(), MNT_DETACH); }
    } unmount {mountPoint.toLocal8Bit()};
    const QString path = mountPoint + "/big.qn";
    const QByteArray before = QByteArray(40000, 'a') + "\r\n";
    writeBytes(path, before);
    {
        EditorWindow window;
        ASSERT_TRUE(window->OpenWithCommantLine(path));
        window->editor()->append(QString(100000, 'b'));
        window->SaveFileQNClick();
        EXPECT_TRUE(window->isModified());
        ASSERT_EQ(window.dialogs.messages.size(), 1u);
        EXPECT_TRUE(window.dialogs.messages[0].text.contains(path));
        EXPECT_EQ(readBytes(path), before);
        EXPECT_EQ(QDir(mountPoint).entryList(QDir::Files), QStringList {"big.qn"});
    }
}

// A new script is Windows-1251; saved with ASCII text only and opened again
// it stays Windows-1251, so Cyrillic typed later is saved in Windows-1251.
TEST(Encoding, ANewScriptKeepsItsEncodingAcrossSaveAndReopen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("new.qn");
    {
        EditorWindow window;
        EXPECT_EQ(window->statusText(2), "Win-1251 CRLF");
        window.dialogs.fileNames = {path};
        window->SaveFileQNClick();
        ASSERT_TRUE(QFile::exists(path));
    }
    EditorWindow window({path});
    EXPECT_EQ(window->statusText(2), "Win-1251 CRLF");
    editortext::setCaret(window->editor(), 12, 1);
    // (QTest types ASCII only.)
    window->editor()->insert(QString::fromUtf8("  WriteLn('Привет');"));
    window->SaveFileQNClick();
    EXPECT_TRUE(readBytes(path).contains("WriteLn('\xCF\xF0\xE8\xE2\xE5\xF2');")) << readBytes(path).toStdString();
}

// "Файл → Кодировка" and "Файл → Концы строк" choose what the next save
// writes, shown in status panel 2.
TEST(Encoding, TheFileMenuChoosesTheEncodingAndTheLineEnds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.qn");
    writeBytes(path, "begin\r\n  WriteLn('x');\r\nend.\r\n");
    EditorWindow window({path});
    QMenu* file = window->menuBar()->actions()[0]->menu();
    const auto choose = [&](const QString& menu, const QString& item) {
        for (QAction* action : file->actions())
            if (action->text() == menu)
                for (QAction* choice : action->menu()->actions())
                    if (choice->text() == item)
                        choice->trigger();
    };
    struct Step {
        const char* menu;
        const char* item;
        const char* status;
        QByteArray saved;
    };
    const Step steps[] = {
        {"Кодировка", "UTF-8 с BOM", "UTF-8 BOM CRLF",
            "\xEF\xBB\xBF"
            "begin\r\n  WriteLn('x');\r\nend.\r\n"},
        {"Концы строк", "LF", "UTF-8 BOM LF",
            "\xEF\xBB\xBF"
            "begin\n  WriteLn('x');\nend.\n"},
        {"Кодировка", "Windows-1251", "Win-1251 LF", "begin\n  WriteLn('x');\nend.\n"},
        {"Концы строк", "CRLF", "Win-1251 CRLF", "begin\r\n  WriteLn('x');\r\nend.\r\n"},
    };
    for (const Step& s : steps) {
        choose(s.menu, s.item);
        EXPECT_EQ(window->statusText(2), s.status) << s.item;
        EXPECT_TRUE(window->isModified()) << s.item;
        window->SaveFileQNClick();
        EXPECT_EQ(readBytes(path), s.saved) << s.item;
        EXPECT_FALSE(window->isModified()) << s.item;
    }
}
