// The run console with the real interpreter: live output, input for ReadLn,
// Stop of a looping script and of the programs it started, the exit status,
// a run-time error shown at its place, and a large output arriving whole.

#include "editorfixture.h"

#include "app/editortext.h"
#include "app/runconsole.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <csignal>
#include <fstream>
#include <sstream>

namespace {

// The closing slash lets a program name be appended directly, as in BinDir + "qn".
const QString BinDir = QStringLiteral(QUARN_BIN_DIR "/");

bool haveInterpreter()
{
    return QFileInfo(BinDir + "qn").isExecutable();
}

// Runs `script` (CR LF lines) in a window that uses the built qn.
struct ConsoleRun {
    // No arguments, and BinDir as the program path. As a member initializer this builds and shows
    // the window before the constructor body sets the text and starts the run.
    EditorWindow window {{}, BinDir};
    explicit ConsoleRun(const QString& script)
    {
        window->setDocumentText(script);
        window->RunQNClick();
    }
    RunConsole* console() const { return window->runConsole(); }
    bool waitEnd(int ms = 10000)
    {
        // qWaitFor keeps processing events while it polls, so the window can notice the end of the
        // run; a plain sleep would block that. False means the time ran out.
        return QTest::qWaitFor([&] { return !window->isRunning(); }, ms);
    }
    bool waitText(const QString& part, int ms = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                // Flushed at each poll, so output that has arrived but is not yet in the text
                // counts too.
                console()->flush();
                return console()->text().contains(part);
            },
            ms);
    }
};

// Processes whose command line holds `marker`.
int processesWith(const std::string& marker)
{
    int count = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        // Entries of /proc that are not processes, and processes that ended since the listing,
        // give an empty string here and match nothing.
        std::ifstream f("/proc/" + pid.toStdString() + "/cmdline", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string cmd = ss.str();
        // The kernel separates the arguments with NUL bytes. As blanks they let a marker span
        // several arguments: "sleep", "987.654" becomes "sleep 987.654".
        for (char& c : cmd)
            if (c == '\0')
                c = ' ';
        if (cmd.find(marker) != std::string::npos && cmd.find("qn_console_marker_test") == std::string::npos)
            ++count;
    }
    return count;
}

} // namespace

// A macro and not a function, because GTEST_FAIL returns from the function it stands in: it has to
// leave the test body itself, before a ConsoleRun starts anything.
#define NEED_QN()                                                                                                      \
    if (!haveInterpreter())                                                                                            \
    GTEST_FAIL() << "qn is not built in " << BinDir.toStdString()

TEST(Console, OutputAppearsWhileTheScriptStillRuns)
{
    NEED_QN();
    ConsoleRun run("begin\r\n  WriteLn('first');\r\n  ScriptSleep(1500);\r\n  WriteLn('second');\r\nend.\r\n");
    ASSERT_TRUE(run.window->isRunning());
    EXPECT_TRUE(run.window->consoleDock()->isVisible());
    ASSERT_TRUE(run.waitText("first\n", 5000));
    // The script sleeps 1.5 seconds between its two lines. If output were held back until the end,
    // "first" would arrive together with the end of the run and this check would fail.
    EXPECT_TRUE(run.window->isRunning()) << "the first line came only at the end";
    EXPECT_FALSE(run.console()->text().contains("second"));
    ASSERT_TRUE(run.waitEnd());
    EXPECT_TRUE(run.console()->text().contains("second\n"));
    EXPECT_TRUE(run.console()->text().contains("Скрипт завершён, код выхода 0"));
}

TEST(Console, ALineTypedInTheInputReachesReadLn)
{
    NEED_QN();
    ConsoleRun run("var s: string;\r\nbegin\r\n  WriteLn('name?');\r\n  s := ReadLn;\r\n"
                   "  WriteLn('hello, ' + s);\r\n  s := ReadLn;\r\n  WriteLn('[' + s + ']');\r\nend.\r\n");
    // The prompt shows that the script has got past its first WriteLn, so the line typed next is
    // meant for the first ReadLn.
    ASSERT_TRUE(run.waitText("name?"));
    QLineEdit* input = run.console()->input();
    ASSERT_TRUE(input->isEnabled());
    input->insert("Мир"); // (QTest types Latin keys only)
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(run.waitText("hello, Мир"));
    // Ctrl+D closes the input: the next ReadLn sees the end and gives ''.
    QTest::keyClick(input, Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(run.waitEnd());
    // s still held the typed name before the second ReadLn, so empty brackets show that the end of
    // input replaced it with ''.
    EXPECT_TRUE(run.console()->text().contains("[]\n"));
}

TEST(Console, StopEndsALoopingScriptAndTheProgramsItStarted)
{
    NEED_QN();
    struct Case {
        const char* name;
        QString script;
    } cases[] = {
        {"loop", "begin\r\n  while True do ScriptSleep(100);\r\nend.\r\n"},
        {"child", "begin\r\n  WriteLn('starting');\r\n  Execute('sleep', '987.654', '');\r\nend.\r\n"},
    };
    for (const Case& c : cases) {
        ConsoleRun run(c.script);
        ASSERT_TRUE(run.window->isRunning()) << c.name;
        // Gives the "child" script time to start its sleep program, so that Stop has a child to
        // end. The check after it shows that the script did not end by itself.
        QTest::qWait(500);
        ASSERT_TRUE(run.window->isRunning()) << c.name;
        run.console()->stopButton()->click();
        EXPECT_TRUE(run.waitEnd(5000)) << c.name;
        EXPECT_TRUE(run.console()->text().contains("Скрипт остановлен")) << c.name;
        EXPECT_TRUE(run.window->editor()->isEnabled());
        // The odd duration makes the command line easy to tell from other sleeps, and at over 16
        // minutes it cannot run out during the test. Polled, since the process may leave /proc a
        // little after the run has ended.
        EXPECT_TRUE(QTest::qWaitFor([] { return processesWith("sleep 987.654") == 0; }, 3000)) << c.name;
    }
}

TEST(Console, Ctrl_F2StopsTheRun)
{
    NEED_QN();
    ConsoleRun run("begin\r\n  while True do ScriptSleep(50);\r\nend.\r\n");
    ASSERT_TRUE(run.window->isRunning());
    // The key goes to the console's input line, not to the editor, so the shortcut has to work
    // with the focus there.
    QTest::keyClick(run.console()->input(), Qt::Key_F2, Qt::ControlModifier);
    EXPECT_TRUE(run.waitEnd(5000));
}

TEST(Console, TheExitStatusIsShown)
{
    NEED_QN();
    ConsoleRun run("begin\r\n  ExitScript(3);\r\nend.\r\n");
    ASSERT_TRUE(run.waitEnd());
    run.console()->flush();
    EXPECT_TRUE(run.console()->text().contains("Скрипт завершён, код выхода 3")) << run.console()->text().toStdString();
}

TEST(Console, ARunTimeErrorPutsTheCaretOnItsCharacterAndTheMessageInTheBar)
{
    NEED_QN();
    // A UTF-8 file: the interpreter counts bytes, the caret characters.
    QTemporaryDir dir;
    const QString path = dir.filePath("Деление.qn");
    writeBytes(path,
        "var s: string; i: Integer;\r\nbegin\r\n"
        "  s := 'привет'; i := 0; i := 10 div i;\r\nend.\r\n");
    EditorWindow window({path}, BinDir);
    ASSERT_EQ(window->fileName(), path);
    window->RunQNClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isRunning(); }, 10000));
    ASSERT_TRUE(window->errorPanel()->isVisible());
    const QString bar = window->errorLabel()->text();
    // The bar counts characters, as the caret does, in a UTF-8 document.
    EXPECT_TRUE(bar.contains("Деление.qn:3:26:")) << bar.toStdString();
    EXPECT_TRUE(bar.contains("division by zero")) << bar.toStdString();
    EXPECT_EQ(editortext::caretLine(window->editor()), 3);
    // "  s := 'привет'; i := 0; " is 25 characters: the statement starts at 26.
    EXPECT_EQ(editortext::caretColumn(window->editor()), 26);
    window->runConsole()->flush();
    EXPECT_TRUE(window->runConsole()->text().contains("Деление.qn:3:"));
    EXPECT_FALSE(window->runConsole()->text().contains("runscript.qn"));
}

TEST(Console, FiftyMegabytesOfOutputArriveWhole)
{
    NEED_QN();
    // 500 000 lines of 100 bytes.
    ConsoleRun run("var i: Integer; s: string;\r\nbegin\r\n  s := StringOfChar('x', 99);\r\n"
                   "  for i := 1 to 500000 do WriteLn(s);\r\nend.\r\n");
    ASSERT_TRUE(run.waitEnd(120000));
    // All 500 000 lines are counted although the text keeps only part of them. The console's own
    // closing line is not in the count.
    EXPECT_EQ(run.console()->receivedLines(), 500000);
    run.console()->flush();
    // 50 million characters arrive, but the text stays near MaxCharacters; the extra 1000 is
    // tolerance. The exit line checked next must survive the trimming, so the newest output is
    // what is kept.
    EXPECT_LE(run.console()->text().size(), RunConsole::MaxCharacters + 1000);
    EXPECT_TRUE(run.console()->text().contains("код выхода 0"));
}
