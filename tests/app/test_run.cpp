// Compile and Run: the error bar and the caret, the success box, the locked
// window while the interpreter runs, and the elapsed time.

#include "editorfixture.h"

#include "app/editortext.h"
#include "app/platform.h"
#include "app/runconsole.h"
#include "app/runcontrol.h"

#include "host/quarn.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QPushButton>
#include <QLabel>
#include <QMenuBar>
#include <QStringEncoder>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString BadDeclaration = QStringLiteral("var x: Foo;\r\nbegin\r\nend.\r\n");

struct Diagnostic {
    bool ok;
    int row = 0, col = 0;
    QString text;
};

// What the compiler itself says about `bytes`.
Diagnostic compilerSays(const QByteArray& bytes)
{
    Diagnostic d;
    std::string text;
    d.ok = quarn::CompileCheck(bytes.toStdString(), false, d.col, d.row, text);
    d.text = QString::fromStdString(text);
    return d;
}

// A program folder holding the stand-in interpreter as "qn".
struct InterpreterFolder {
    QTemporaryDir dir;
    QString log = dir.filePath("qn.log");
    explicit InterpreterFolder(bool withInterpreter = true)
    {
        if (withInterpreter)
            QFile::copy(FAKE_QN, dir.filePath("qn"));
        qputenv("FAKE_QN_LOG", log.toLocal8Bit());
    }
    ~InterpreterFolder()
    {
        qunsetenv("FAKE_QN_LOG");
        qunsetenv("FAKE_QN_SLEEP_MS");
    }
    QString exePath() const { return dir.path() + '/'; }
};

QString runCopy()
{
    return platform::specialFolder() + "/runscript.qn";
}

bool menusEnabled(TmForm* form)
{
    bool all = true;
    // Every menu, also those added after the first three.
    for (const QAction* menu : form->menuBar()->actions())
        all = all && menu->isEnabled();
    return all;
}

bool menusDisabled(TmForm* form)
{
    bool none = true;
    for (const QAction* menu : form->menuBar()->actions())
        none = none && !menu->isEnabled();
    return none;
}

} // namespace

TEST(ElapsedTime, DaysAndMillisecondsUnpaddedTheRestInTwoDigits)
{
    const std::pair<qint64, const char*> cases[] = {
        {0, "0:00:00:00:0"},
        {1500, "0:00:00:01:500"},
        {1507, "0:00:00:01:507"},
        {61000, "0:00:01:01:0"},
        {3'600'000 + 61'005, "0:01:01:01:5"},
        {7 * 86'400'000LL + 3'723'004, "7:01:02:03:4"},
        {123 * 86'400'000LL, "123:00:00:00:0"},
        {-1500, "0:00:00:01:500"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(RunControl::elapsedText(ms), text) << ms;
}

TEST(TempFolder, FallsBackToTheSystemTemporaryFolder)
{
    EXPECT_EQ(platform::firstUsableFolder({"/proc/no/such/folder", ""}), QDir::cleanPath(QDir::tempPath()));
    QTemporaryDir dir;
    EXPECT_EQ(platform::firstUsableFolder({"/proc/no/such/folder", dir.filePath("made")}), dir.filePath("made"));
    EXPECT_TRUE(QFileInfo(dir.filePath("made")).isDir());
}

TEST(Compile, AGoodScriptShowsTheSuccessBoxAndHidesAnEarlierBar)
{
    ASSERT_TRUE(compilerSays("begin\r\nend.\r\n").ok) << "the compiler does not accept begin end.";
    EditorWindow window;
    window->setDocumentText(BadDeclaration);
    window->CompilQNClick();
    ASSERT_TRUE(window->errorPanel()->isVisible());
    window->setDocumentText("begin\r\nend.\r\n");
    window->CompilQNClick();
    EXPECT_FALSE(window->errorPanel()->isVisible());
    ASSERT_EQ(window.dialogs.messages.size(), 1u);
    const ShownMessage& box = window.dialogs.messages[0];
    EXPECT_FALSE(box.owned);
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(box.caption, "Информация");
    EXPECT_EQ(box.text, "Скрипт скомпилирован без ошибок");
}

TEST(Compile, ABadScriptPutsTheCaretOnTheErrorAndTheMessageInTheBar)
{
    const Diagnostic expected = compilerSays(BadDeclaration.toLatin1());
    ASSERT_FALSE(expected.ok);
    EditorWindow window;
    window->setDocumentText(BadDeclaration);
    window->CompilQNClick();
    EXPECT_TRUE(window.dialogs.messages.empty());
    EXPECT_TRUE(window->errorPanel()->isVisible());
    EXPECT_EQ(window->errorLabel()->text(), expected.text);
    EXPECT_TRUE(expected.text.contains("Foo")) << expected.text.toStdString();
    EXPECT_EQ(editortext::caretLine(window->editor()), expected.row);
    EXPECT_EQ(editortext::caretColumn(window->editor()), expected.col);
    EXPECT_EQ(window->statusText(3), "");
}

// The bar speaks of the document it was shown for: New and Open, which
// replace that document, take it away.
TEST(Compile, NewAndOpenHideTheBarOfTheDocumentBefore)
{
    QTemporaryDir dir;
    const QString other = dir.filePath("other.qn");
    writeBytes(other, "begin\r\nend.\r\n");
    for (const bool open : {false, true}) {
        EditorWindow window;
        window->setDocumentText(BadDeclaration);
        window->CompilQNClick();
        ASSERT_TRUE(window->errorPanel()->isVisible());
        window.dialogs.answers = {UserDialogs::Answer::No};
        window.dialogs.fileNames = {other};
        if (open)
            window->OpenFileQNClick();
        else
            window->NewFileQNClick();
        EXPECT_FALSE(window->errorPanel()->isVisible()) << open;
    }
}

// A message is shown as written, even when it looks like markup (a line
// break tag here would leave only the first half in the one-line bar).
TEST(Compile, TheBarShowsTheMessageAsWritten)
{
    EditorWindow window;
    const QString text = "[Error] (1:1): Unknown unit 'a<br>b'";
    window->ShowError(1, 1, text);
    QLabel* label = window->errorLabel();
    // Where it fits, it takes one line: "<br>" breaks nothing.
    const int oneLine = label->fontMetrics().horizontalAdvance(text) + 2 * label->margin() + 4;
    EXPECT_LT(label->heightForWidth(oneLine), 2 * label->fontMetrics().height());
    EXPECT_EQ(label->text(), text);
}

TEST(Compile, ALongMessageDoesNotWidenTheWindow)
{
    EditorWindow window;
    window->ShowError(1, 1, "[Error] (1:1): Unknown identifier '" + QString(300, 'x') + "'");
    QApplication::processEvents();
    EXPECT_EQ(window->width(), 735);
    EXPECT_TRUE(window->errorPanel()->isVisible());
}

// The bar appears under the editor: the error's line must not end up hidden
// behind it, here the last line the editor shows.
TEST(Compile, TheErrorLineStaysInViewAboveTheBar)
{
    EditorWindow window;
    QString text = "begin\r\n";
    for (int i = 0; i < 200; ++i)
        text += "  // line\r\n";
    window->setDocumentText(text + "  x := 1;\r\nend.");
    window->CompilQNClick();
    QApplication::processEvents();
    QsciScintilla* editor = window->editor();
    ASSERT_EQ(editortext::caretLine(editor), 202) << window->errorLabel()->text().toStdString();
    const long first = editor->SendScintilla(QsciScintilla::SCI_GETFIRSTVISIBLELINE);
    const long shown = editor->SendScintilla(QsciScintilla::SCI_LINESONSCREEN);
    EXPECT_LT(202 - 1, first + shown);
}

// The compiler counts bytes, the caret characters: the same error after
// Cyrillic text and a tab lands on the same character in every encoding, in
// a declaration and in a statement.
TEST(Compile, TheCaretLandsOnTheRightCharacterAfterNonAsciiText)
{
    const QString scripts[] = {
        QString::fromUtf8("// first line\r\n{ Привет }\tvar x: Foo;\r\nbegin\r\nend.\r\n"),
        QString::fromUtf8("// first line\r\nbegin WriteLn('Привет');\tCopyFile('a');\r\nend.\r\n"),
    };
    QTemporaryDir dir;
    int file = 0;
    for (const QString& script : scripts) {
        QString ascii = script;
        ascii.replace(QString::fromUtf8("Привет"), "Privet");
        const Diagnostic expected = compilerSays(ascii.toLatin1());
        ASSERT_FALSE(expected.ok);
        ASSERT_EQ(expected.row, 2) << expected.text.toStdString();
        const QString line = script.split("\r\n")[1];
        const QChar atError = line[expected.col - 1];
        EXPECT_TRUE(atError.isLetter()) << expected.text.toStdString();

        const std::pair<const char*, QByteArray> files[] = {
            {"utf-8", script.toUtf8()},
            {"windows-1251", QStringEncoder("windows-1251").encode(script)},
        };
        for (const auto& [name, bytes] : files) {
            const QString path = dir.filePath(QString::number(++file) + ".qn");
            writeBytes(path, bytes);
            EditorWindow window({path});
            window->CompilQNClick();
            const int column = editortext::caretColumn(window->editor());
            EXPECT_EQ(editortext::caretLine(window->editor()), 2) << name;
            EXPECT_EQ(column, expected.col) << name;
            EXPECT_EQ(window->editor()->text(1).mid(column - 1, 1), QString(atError)) << name;
            // The message is shown as the compiler wrote it, with its byte
            // column; single-byte text makes the two agree.
            const QString shown = window->errorLabel()->text();
            EXPECT_EQ(shown.mid(shown.indexOf("): ")), expected.text.mid(expected.text.indexOf("): "))) << name;
            if (QByteArray(name) == "windows-1251") {
                EXPECT_EQ(shown, expected.text);
            }
        }
    }
}

TEST(Run, AFailedCheckNeitherWritesNorLaunches)
{
    InterpreterFolder folder;
    EditorWindow window({}, folder.exePath());
    window->setDocumentText(BadDeclaration);
    QFile::remove(runCopy());
    window->RunQNClick();
    EXPECT_TRUE(window->errorPanel()->isVisible());
    EXPECT_FALSE(window->isRunning());
    EXPECT_FALSE(QFileInfo::exists(runCopy()));
    QTest::qWait(200);
    EXPECT_FALSE(QFileInfo::exists(folder.log));
}

TEST(Run, LocksTheWindowWhileTheInterpreterRunsAndReportsTheTime)
{
    ASSERT_TRUE(compilerSays("begin\r\nend.\r\n").ok);
    InterpreterFolder folder;
    qputenv("FAKE_QN_SLEEP_MS", "1500");
    EditorWindow window({}, folder.exePath());
    window->setDocumentText("// Привет\nbegin\nend.");
    window->RunQNClick();
    ASSERT_TRUE(window->isRunning()) << (window.dialogs.messages.empty()
            ? ""
            : window.dialogs.messages[0].text.toStdString());
    EXPECT_FALSE(window->editor()->isVisible());
    EXPECT_FALSE(window->editor()->isEnabled());
    EXPECT_TRUE(menusDisabled(window.form.get()));
    EXPECT_TRUE(window->lockPanel()->isVisible());
    EXPECT_TRUE(QRegularExpression(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d:\d{3} Идёт выполнение скрипта\.\.\.$)")
                    .match(window->lockPanel()->text())
                    .hasMatch())
        << window->lockPanel()->text().toStdString();

    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isRunning(); }, 10000));
    EXPECT_TRUE(window->editor()->isVisible());
    EXPECT_TRUE(window->editor()->isEnabled());
    EXPECT_TRUE(menusEnabled(window.form.get()));
    EXPECT_FALSE(window->lockPanel()->isVisible());
    EXPECT_TRUE(window->statusText(3).startsWith("Время последнего выполнения: 0:00:00:01:"))
        << window->statusText(3).toStdString();
    EXPECT_FALSE(QFileInfo::exists(runCopy()));

    // One argument, the copy's path, no quotes; the copy held the script with
    // CR LF line ends in the document's encoding.
    const QList<QByteArray> log = readBytes(folder.log).split('\n');
    ASSERT_GE(log.size(), 4);
    EXPECT_EQ(log[0], "1");
    EXPECT_EQ(QString::fromLocal8Bit(log[1]), runCopy());
    EXPECT_EQ(log[2], "exists");
    EXPECT_EQ(readBytes(folder.log).split('\n').mid(3).join('\n'),
        QByteArray("// \xCF\xF0\xE8\xE2\xE5\xF2\r\nbegin\r\nend.\ndone"));
}

// The interpreter writes to the editor's own standard output and error, so
// nothing piles up in a pipe or in the editor's memory.
TEST(Run, TheInterpretersOutputGoesToTheConsoleWhateverItsSize)
{
    ASSERT_TRUE(compilerSays("begin\r\nend.\r\n").ok);
    InterpreterFolder folder;
    qputenv("FAKE_QN_OUTPUT_BYTES", "200000");
    EditorWindow window({}, folder.exePath());
    window->setDocumentText("begin\r\nend.\r\n");
    window->RunQNClick();
    qunsetenv("FAKE_QN_OUTPUT_BYTES");
    ASSERT_TRUE(window->isRunning());
    // More than a pipe holds: the editor must read as it comes, or both wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isRunning(); }, 10000));
    EXPECT_TRUE(window->consoleDock()->isVisible());
    EXPECT_TRUE(window->runConsole()->text().contains(QString(400000, ' ')));
    EXPECT_TRUE(readBytes(folder.log).endsWith("done"));
}

TEST(Run, AScriptWaitingForInputWaitsUntilTheConsoleClosesIt)
{
    ASSERT_TRUE(compilerSays("begin\r\nend.\r\n").ok);
    InterpreterFolder folder;
    qputenv("FAKE_QN_READ_STDIN", "1");
    EditorWindow window({}, folder.exePath());
    window->setDocumentText("begin\r\nend.\r\n");
    window->RunQNClick();
    qunsetenv("FAKE_QN_READ_STDIN");
    ASSERT_TRUE(window->isRunning());
    QTest::qWait(300);
    EXPECT_TRUE(window->isRunning());
    window->runConsole()->closeInputButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isRunning(); }, 5000));
    EXPECT_TRUE(readBytes(folder.log).endsWith("done"));
}

TEST(Run, WithoutAnInterpreterUnlocksAtOnceAndSaysWhatFailed)
{
    ASSERT_TRUE(compilerSays("begin\r\nend.\r\n").ok);
    for (const bool present : {false, true}) {
        InterpreterFolder folder(false);
        if (present) // there, but not executable
            writeBytes(folder.dir.filePath("qn"), "not a program");
        EditorWindow window({}, folder.exePath());
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.form.get()));
        window->setDocumentText("begin\r\nend.\r\n");
        window->RunQNClick();
        EXPECT_FALSE(window->isRunning()) << present;
        EXPECT_TRUE(window->editor()->isVisible());
        // The user can type on at once.
        EXPECT_EQ(QApplication::focusWidget(), window->editor());
        EXPECT_TRUE(menusEnabled(window.form.get()));
        EXPECT_FALSE(window->lockPanel()->isVisible());
        EXPECT_FALSE(QFileInfo::exists(runCopy()));
        ASSERT_EQ(window.dialogs.messages.size(), 1u);
        EXPECT_EQ(window.dialogs.messages[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(window.dialogs.messages[0].text.contains(folder.dir.filePath("qn")))
            << window.dialogs.messages[0].text.toStdString();
    }
}

TEST(Run, ClosingTheWindowAsksFirstAndLeavesTheInterpreterRunning)
{
    ASSERT_TRUE(compilerSays("begin\r\nend.\r\n").ok);
    InterpreterFolder folder;
    qputenv("FAKE_QN_SLEEP_MS", "800");
    EditorWindow window({}, folder.exePath());
    window->setDocumentText("begin\r\nend.\r\n");
    window->RunQNClick();
    ASSERT_TRUE(window->isRunning());
    window.dialogs.answers = {UserDialogs::Answer::Cancel};
    EXPECT_FALSE(window->close());
    EXPECT_EQ(window.dialogs.questions.size(), 1);
    EXPECT_TRUE(window->isRunning());

    window.dialogs.answers = {UserDialogs::Answer::No};
    EXPECT_TRUE(window->close());
    window.form.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return readBytes(folder.log).endsWith("done"); }, 5000))
        << readBytes(folder.log).toStdString();
}

// Closing the window does not stop the script: it goes on with its output in
// a log file the message names, and its next WriteLn does not end it.
TEST(Run, AfterTheWindowClosesTheScriptRunsOnWritingToTheNamedLog)
{
    QTemporaryDir dir;
    const QString steps = dir.filePath("steps.log");
    EditorWindow window({}, QStringLiteral(QUARN_BIN_DIR "/"));
    window->setDocumentText(QStringLiteral("var i: Integer;\r\nbegin\r\n  for i := 1 to 12 do begin\r\n"
                                           "    AddLineToFile('%1', 'step ' + IntToStr(i));\r\n"
                                           "    WriteLn('line ' + IntToStr(i));\r\n    ScriptSleep(100);\r\n"
                                           "  end;\r\nend.\r\n")
                                .arg(steps));
    window->RunQNClick();
    ASSERT_TRUE(window->isRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->runConsole()->text().contains("line 2"); }, 5000));
    window.dialogs.answers = {UserDialogs::Answer::No};
    ASSERT_TRUE(window->close());
    ASSERT_EQ(window.dialogs.messages.size(), 1u);
    const QString said = window.dialogs.messages[0].text;
    const QString log = said.mid(said.lastIndexOf('\n') + 1);
    EXPECT_TRUE(log.startsWith(platform::specialFolder() + "/run-") && log.endsWith(".log")) << said.toStdString();
    window.form.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return readBytes(steps).contains("step 12"); }, 8000))
        << readBytes(steps).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return readBytes(log).contains("line 12\n"); }, 2000))
        << readBytes(log).toStdString();
    EXPECT_FALSE(readBytes(log).contains("line 1\n")) << "written before the close";
}

// Each run starts with a header line naming the script, the time and the
// folder it runs in, and the view goes to it even when the user scrolled
// up; with the setting on, the console starts empty.
TEST(Run, EachRunStartsWithItsHeaderInView)
{
    InterpreterFolder folder;
    EditorWindow window({}, folder.exePath());
    window->setDocumentText("begin\r\nend.\r\n");
    const QRegularExpression header(
        QStringLiteral("^--- Запуск runscript\\.qn, \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d, "
                       "папка: %1$")
            .arg(QRegularExpression::escape(QDir::currentPath())),
        QRegularExpression::MultilineOption);
    QAction* clearing = nullptr;
    for (QAction* menu : window->menuBar()->actions())
        for (QAction* action : menu->menu()->actions())
            if (action->text() == "Очищать консоль перед запуском")
                clearing = action;
    ASSERT_TRUE(clearing);
    EXPECT_FALSE(clearing->isChecked());
    RunConsole* console = window->runConsole();
    for (const bool clear : {false, true}) {
        console->clear();
        clearing->setChecked(clear);
        for (int run = 0; run < 3; ++run) {
            // A long output of the run before, and the user scrolled up to read it.
            console->appendOutput(QByteArray("old output\n").repeated(200), false);
            console->flush();
            console->output()->verticalScrollBar()->setValue(0);
            window->RunQNClick();
            QScrollBar* bar = console->output()->verticalScrollBar();
            EXPECT_TRUE(clear || bar->maximum() > 0);
            EXPECT_EQ(bar->value(), bar->maximum()) << clear;
            ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isRunning(); }, 10000));
        }
        console->flush();
        EXPECT_EQ(console->text().count(header), clear ? 1 : 3) << console->text().right(300).toStdString();
    }
    clearing->setChecked(false);
}
