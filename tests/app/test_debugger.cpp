// The debugger in the editor: breakpoints in the margin that follow the
// text and are kept per file, the protocol reader, a debugged run of the
// real interpreter (stop, step, variables, watches, stop and unlock), and
// adapters that break the protocol.

#include "editorfixture.h"

#include "app/debug/breakpointlist.h"
#include "app/debug/breakpoints.h"
#include "app/debug/callstackview.h"
#include "app/debug/dapclient.h"
#include "app/debug/debugger.h"
#include "app/debug/evaluatedialog.h"
#include "app/debug/valuetree.h"
#include "app/editorsetup.h"
#include "app/editortext.h"
#include "app/runconsole.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>

namespace {

const QString BinDir = QStringLiteral(QUARN_BIN_DIR "/");

QList<int> lines(const QList<Breakpoint>& list)
{
    QList<int> result;
    for (const Breakpoint& b : list)
        result << b.line;
    return result;
}

// A window whose Run starts `interpreter` as its qn, active so that its
// shortcuts reach it.
struct DebugWindow {
    QTemporaryDir folder;
    std::unique_ptr<EditorWindow> window;

    explicit DebugWindow(const QString& interpreter, const QString& script, const QString& file = {})
    {
        QFile::copy(interpreter, folder.filePath("qn"));
        QString path = file;
        if (path.isEmpty()) {
            path = folder.filePath("script.qn");
            writeBytes(path, script.toUtf8());
        }
        window = std::make_unique<EditorWindow>(QStringList {path}, folder.path() + '/');
        form()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form()));
        form()->editor()->setFocus();
    }
    ~DebugWindow()
    {
        // Nothing of a run may outlive the test.
        if (window->form && form()->isRunning()) {
            form()->StopRunClick();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !form()->isRunning(); }, 5000));
        }
    }
    TmForm* form() const { return window->form.get(); }
    QString editortext() const { return form()->documentText(); }
    Debugger* debugger() const { return form()->debugger(); }
    QsciScintilla* editor() const { return form()->editor(); }
    // A key as the user presses it, in the window's editor.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        if (QApplication::activeWindow() != form()) {
            form()->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(form()));
        }
        QTest::keyClick(editor(), key, modifiers);
    }
    void caretTo(int line) { editortext::setCaret(editor(), line, 1); }
    bool waitPaused(int ms = 10000)
    {
        return QTest::qWaitFor([&] { return debugger()->isPaused() && !viewsLoading(); }, ms);
    }
    bool viewsLoading() const { return debugger()->variables()->loading() || debugger()->watches()->loading(); }
    bool waitEnd(int ms = 10000)
    {
        return QTest::qWaitFor([&] { return !form()->isRunning(); }, ms);
    }
    QString console() const
    {
        form()->runConsole()->flush();
        return form()->runConsole()->text();
    }
};

bool menusEnabled(TmForm* form)
{
    bool all = true;
    for (const QAction* menu : form->menuBar()->actions())
        all = all && menu->isEnabled();
    return all;
}

} // namespace

// ---- breakpoints in the editor ----

TEST(Breakpoints, F5AndAMarginClickToggleAndTheyFollowTheText)
{
    EditorWindow window;
    window->setDocumentText("begin\r\n  a;\r\n  b;\r\n  c;\r\nend.\r\n");
    QsciScintilla* editor = window->editor();
    Breakpoints* breakpoints = window->debugger()->breakpoints();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.form.get()));
    editor->setFocus();

    editortext::setCaret(editor, 3, 1);
    QTest::keyClick(editor, Qt::Key_F5);
    EXPECT_EQ(lines(breakpoints->all()), QList<int> {3});
    EXPECT_TRUE(editor->markersAtLine(2) & (1 << Breakpoints::EnabledMarker));
    EXPECT_TRUE(editor->markersAtLine(2) & (1 << Breakpoints::LineTint));
    emit editor->marginClicked(Breakpoints::Margin, 3, Qt::NoModifier); // line 4
    EXPECT_EQ(lines(breakpoints->all()), (QList<int> {3, 4}));
    // A click in another margin does nothing.
    emit editor->marginClicked(0, 1, Qt::NoModifier);
    EXPECT_EQ(lines(breakpoints->all()), (QList<int> {3, 4}));

    // Two lines inserted above: both move down.
    editortext::setCaret(editor, 1, 1);
    editor->insert("// one\r\n// two\r\n");
    EXPECT_EQ(lines(breakpoints->all()), (QList<int> {5, 6}));
    // The line of the first is deleted: the two meet on one line, one stays.
    editor->setSelection(4, 0, 5, 0);
    editor->removeSelectedText();
    EXPECT_EQ(lines(breakpoints->all()), QList<int> {5});
    // F5 on it removes it.
    editortext::setCaret(editor, 5, 1);
    QTest::keyClick(editor, Qt::Key_F5);
    EXPECT_TRUE(breakpoints->all().isEmpty());
    EXPECT_FALSE(editor->markersAtLine(4) & (1 << Breakpoints::LineTint));
}

// A tint is mixed into the background so the text stays readable, also
// when the colours change after the breakpoint was drawn (they are loaded
// once the window is up, after a file's breakpoints are restored).
TEST(Breakpoints, TheLineTintFollowsTheBackground)
{
    EditorWindow window;
    window->setDocumentText("begin\r\n  a;\r\nend.\r\n");
    QsciScintilla* editor = window->editor();
    window->debugger()->breakpoints()->toggle(2);
    const auto pixelOfLine = [&](int line) {
        QApplication::processEvents();
        editor->viewport()->repaint();
        const QImage image = editor->viewport()->grab().toImage();
        const long position = editor->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line - 1);
        const int y = int(editor->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, position)) + 2;
        return QColor(image.pixel(image.width() - 5, y));
    };
    const auto mixed = [](const QColor& back) {
        return QColor((back.red() * 165 + 255 * 90) / 255, (back.green() * 165 + 40 * 90) / 255,
            (back.blue() * 165 + 40 * 90) / 255);
    };
    for (const QColor& paper : {QColor(0, 0, 128), QColor(255, 255, 255)}) {
        window->highlighter()->setPaper(paper, -1);
        window->highlighter()->setDefaultPaper(paper);
        EXPECT_EQ(pixelOfLine(1), paper) << paper.name().toStdString();
        EXPECT_EQ(pixelOfLine(2), mixed(paper)) << paper.name().toStdString();
    }
}

TEST(Breakpoints, TheMarginMenuSetsConditionHitCountLogMessageAndEnabled)
{
    EditorWindow window;
    window->setDocumentText("begin\r\n  a;\r\nend.\r\n");
    Debugger* debugger = window->debugger();
    debugger->breakpoints()->toggle(2);
    const auto trigger = [&](const QString& caption) {
        std::unique_ptr<QMenu> menu(debugger->breakpointMenu(2, window.form.get()));
        for (QAction* action : menu->actions())
            if (action->text() == caption) {
                action->trigger();
                return true;
            }
        return false;
    };
    window.dialogs.texts = {"I = 5", ">= 3", "I is {I}"};
    ASSERT_TRUE(trigger("Условие..."));
    ASSERT_TRUE(trigger("Число проходов..."));
    ASSERT_TRUE(trigger("Сообщение в журнал..."));
    ASSERT_TRUE(trigger("Включена"));
    // Cancelling a question changes nothing.
    ASSERT_TRUE(trigger("Условие..."));
    const Breakpoint b = *debugger->breakpoints()->at(2);
    EXPECT_EQ(b.condition, "I = 5");
    EXPECT_EQ(b.hitCondition, ">= 3");
    EXPECT_EQ(b.logMessage, "I is {I}");
    EXPECT_FALSE(b.enabled);
    EXPECT_TRUE(window.dialogs.textQuestions.last().endsWith("|I = 5"));
    EXPECT_TRUE(window->editor()->markersAtLine(1) & (1 << Breakpoints::DisabledMarker));
    EXPECT_FALSE(window->editor()->markersAtLine(1) & (1 << Breakpoints::LineTint));
    // A disabled breakpoint does not make F9 a debugged run.
    EXPECT_FALSE(debugger->wantsDebugger());

    // The list shows the same, and edits there reach the breakpoint.
    BreakpointList* list = debugger->breakpointList();
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(list->item(0, BreakpointList::ConditionColumn)->text(), "I = 5");
    EXPECT_EQ(list->item(0, BreakpointList::LineColumn)->checkState(), Qt::Unchecked);
    list->item(0, BreakpointList::HitColumn)->setText("% 2");
    list->item(0, BreakpointList::LineColumn)->setCheckState(Qt::Checked);
    QTest::qWait(0);
    QApplication::processEvents();
    EXPECT_EQ(debugger->breakpoints()->at(2)->hitCondition, "% 2");
    EXPECT_TRUE(debugger->breakpoints()->at(2)->enabled);
    EXPECT_TRUE(trigger("Удалить точку останова"));
    EXPECT_EQ(list->rowCount(), 0);
}

TEST(Breakpoints, BreakpointsAndWatchesAreKeptPerFileAcrossRestarts)
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.qn"), second = dir.filePath("second.qn");
    writeBytes(first, "begin\r\n  a;\r\n  b;\r\nend.\r\n");
    writeBytes(second, "begin\r\n  c;\r\nend.\r\n");
    {
        EditorWindow window({first});
        Breakpoint b;
        b.line = 3;
        b.condition = "X > 1";
        window->debugger()->breakpoints()->set(b);
        window->debugger()->watches()->addWatch("X + 1");
    }
    {
        EditorWindow window({second});
        EXPECT_TRUE(window->debugger()->breakpoints()->all().isEmpty());
        EXPECT_TRUE(window->debugger()->watches()->watches().isEmpty());
        window->debugger()->breakpoints()->toggle(2);
    }
    EditorWindow window({first});
    const QList<Breakpoint> kept = window->debugger()->breakpoints()->all();
    ASSERT_EQ(lines(kept), QList<int> {3});
    EXPECT_EQ(kept[0].condition, "X > 1");
    EXPECT_EQ(window->debugger()->watches()->watches(), QStringList {"X + 1"});
    // Opening the other file shows its own; New shows none.
    window.dialogs.fileNames = {second};
    window->OpenFileQNClick();
    EXPECT_EQ(lines(window->debugger()->breakpoints()->all()), QList<int> {2});
    EXPECT_TRUE(window->debugger()->watches()->watches().isEmpty());
    window->NewFileQNClick();
    EXPECT_TRUE(window->debugger()->breakpoints()->all().isEmpty());
}

// ---- the protocol reader ----

TEST(DapReader, SplitsTheStreamIntoMessagesAndRefusesBrokenHeaders)
{
    const QByteArray one = DapReader::frame({{"seq", 1}, {"type", "event"}, {"event", "a"}});
    const QByteArray two = DapReader::frame({{"seq", 2}, {"type", "event"}, {"event", "бв"}});
    {
        // Byte by byte, then two at once: the same messages in order.
        DapReader reader;
        QStringList events;
        for (char c : one + two) {
            reader.append(QByteArray(1, c));
            while (auto m = reader.next())
                events << (*m)["event"].toString();
        }
        EXPECT_EQ(events, (QStringList {"a", "бв"}));
        EXPECT_TRUE(reader.error().isEmpty());
    }
    const std::pair<const char*, QByteArray> broken[] = {
        {"no length", "Content-Type: x\r\n\r\n{}"},
        {"length not a number", "Content-Length: ten\r\n\r\n{}"},
        {"negative length", "Content-Length: -4\r\n\r\n{}"},
        {"too long", "Content-Length: 999999999999\r\n\r\n{}"},
        {"not an object", "Content-Length: 2\r\n\r\n[]"},
        {"not JSON", "Content-Length: 3\r\n\r\n{x}"},
        {"endless header", QByteArray(9000, 'x')},
    };
    for (const auto& [what, bytes] : broken) {
        DapReader reader;
        reader.append(one + bytes);
        EXPECT_TRUE(reader.next().has_value()) << what;
        EXPECT_FALSE(reader.next().has_value()) << what;
        EXPECT_FALSE(reader.error().isEmpty()) << what;
        // Once broken, nothing more comes out.
        reader.append(two);
        EXPECT_FALSE(reader.next().has_value()) << what;
    }
}

// ---- a debugged run of the real interpreter ----

namespace {

// Line numbers are those of the text below.
const QString Script = QStringLiteral("var Total: Integer;\r\n" // 1
                                      "\r\n" // 2
                                      "procedure Add(N: Integer);\r\n" // 3
                                      "var Doubled: Integer;\r\n" // 4
                                      "begin\r\n" // 5
                                      "  Doubled := N * 2;\r\n" // 6
                                      "  Total := Total + Doubled;\r\n" // 7
                                      "end;\r\n" // 8
                                      "\r\n" // 9
                                      "var I: Integer;\r\n" // 10
                                      "begin\r\n" // 11
                                      "  I := 1;\r\n" // 12
                                      "  I := I + 1;\r\n" // 13
                                      "  Add(I);\r\n" // 14
                                      "  WriteLn('Total ' + IntToStr(Total));\r\n" // 15
                                      "end.\r\n"); // 16

struct RealRun : DebugWindow {
    explicit RealRun(const QString& script = Script) : DebugWindow(BinDir + "qn", script) { }
    QString local(const QString& name) const { return debugger()->variables()->valueAt({"Locals", name}); }
    // After a step: paused again, on another line than `from`.
    bool waitMovedFrom(int from)
    {
        return QTest::qWaitFor([&] { return debugger()->executionLine() != from; }, 10000) && waitPaused();
    }
};

bool haveInterpreter()
{
    return QFileInfo(BinDir + "qn").isExecutable();
}

} // namespace

#define NEED_QN()                                                                                                      \
    if (!haveInterpreter())                                                                                            \
    GTEST_FAIL() << "qn is not built in " << BinDir.toStdString()

TEST(DebugRun, F9StopsAtTheBreakpointF8StepsAndTheDocksFollow)
{
    NEED_QN();
    RealRun run;
    run.caretTo(6);
    run.press(Qt::Key_F5);
    run.press(Qt::Key_F9);
    ASSERT_TRUE(run.debugger()->isDebugging());
    ASSERT_TRUE(run.waitPaused()) << run.console().toStdString();

    // The script in view, read-only, the line marked, the caret on it.
    EXPECT_EQ(run.debugger()->executionLine(), 6);
    EXPECT_TRUE(run.editor()->isVisible());
    EXPECT_TRUE(run.editor()->isReadOnly());
    EXPECT_FALSE(run.form()->lockPanel()->isVisible());
    EXPECT_TRUE(run.editor()->markersAtLine(5) & (1 << Debugger::ExecutionMarker));
    EXPECT_EQ(run.form()->statusText(0), QString::asprintf(" %6d:%3d ", 6, 3));
    const QString text = run.editortext();
    QTest::keyClicks(run.editor(), "x");
    EXPECT_EQ(run.editortext(), text);

    // A local and a parameter; the globals too.
    EXPECT_EQ(run.local("N"), "2");
    EXPECT_EQ(run.local("Doubled"), "0");
    EXPECT_EQ(run.debugger()->variables()->valueAt({"Globals", "I"}), "2");
    for (QDockWidget* dock : run.debugger()->docks().mid(0, 3))
        EXPECT_TRUE(dock->isVisible()) << dock->windowTitle().toStdString();

    // A watch added with Ctrl+F5 shows its value, and a new one after a step.
    run.window->dialogs.texts = {"Doubled + 1"};
    run.press(Qt::Key_F5, Qt::ControlModifier);
    ASSERT_TRUE(run.waitPaused());
    EXPECT_EQ(run.debugger()->watches()->valueAt({"Doubled + 1"}), "1");
    run.press(Qt::Key_F8);
    ASSERT_TRUE(run.waitMovedFrom(6));
    EXPECT_EQ(run.debugger()->executionLine(), 7);
    EXPECT_EQ(run.debugger()->watches()->valueAt({"Doubled + 1"}), "5");
    EXPECT_EQ(run.local("Doubled"), "4");

    // The call stack: Add, called from the main block; a click on the
    // caller shows its line.
    CallStackView* stack = run.debugger()->callStack();
    ASSERT_EQ(stack->topLevelItemCount(), 2);
    EXPECT_EQ(stack->topLevelItem(0)->text(0).toUpper(), "ADD");
    emit stack->itemClicked(stack->topLevelItem(1), 0);
    ASSERT_TRUE(run.waitPaused());
    EXPECT_EQ(editortext::caretLine(run.editor()), 14);
    EXPECT_TRUE(run.editor()->markersAtLine(13) & (1 << Debugger::FrameMarker));
    EXPECT_EQ(run.debugger()->variables()->valueAt({"Globals", "I"}), "2");
    EXPECT_TRUE(run.debugger()->variables()->findItem({"Locals", "N"}) == nullptr);

    // Ctrl+F2 ends the run and gives the editor back.
    run.press(Qt::Key_F2, Qt::ControlModifier);
    ASSERT_TRUE(run.waitEnd());
    EXPECT_FALSE(run.debugger()->isDebugging());
    EXPECT_FALSE(run.editor()->isReadOnly());
    EXPECT_TRUE(menusEnabled(run.form()));
    EXPECT_EQ(run.debugger()->executionLine(), 0);
    EXPECT_FALSE(run.console().contains("Total")) << run.console().toStdString();
    EXPECT_TRUE(run.form()->statusText(3).startsWith("Время последнего выполнения: "));
}

// What a real interpreter never does: the editor must end the run, unlock
// and say why, rather than wait or crash.
TEST(DebugRun, AnAdapterThatBreaksTheProtocolIsStoppedAndTheWindowUnlocks)
{
    const std::pair<const char*, const char*> modes[] = {
        {"garbage", "нарушил протокол"},
        {"refuse", "no such program"},
        {"hangup", "связь с интерпретатором прервана"},
    };
    for (const auto& [mode, said] : modes) {
        qputenv("FAKE_DAP_MODE", mode);
        DebugWindow run(FAKE_DAP, "begin\r\n  WriteLn('x');\r\nend.\r\n");
        run.debugger()->breakpoints()->toggle(2);
        run.press(Qt::Key_F9);
        ASSERT_TRUE(run.form()->isRunning()) << mode;
        EXPECT_TRUE(run.waitEnd()) << mode;
        qunsetenv("FAKE_DAP_MODE");
        EXPECT_FALSE(run.debugger()->isDebugging()) << mode;
        EXPECT_FALSE(run.editor()->isReadOnly()) << mode;
        EXPECT_TRUE(menusEnabled(run.form())) << mode;
        EXPECT_TRUE(run.console().contains(QString::fromUtf8(said))) << mode << ": " << run.console().toStdString();
    }
}

TEST(DebugRun, StopEndsARunWhoseAdapterNeverAnswers)
{
    qputenv("FAKE_DAP_MODE", "silent");
    DebugWindow run(FAKE_DAP, "begin\r\n  WriteLn('x');\r\nend.\r\n");
    run.debugger()->breakpoints()->toggle(2);
    run.press(Qt::Key_F9);
    qunsetenv("FAKE_DAP_MODE");
    ASSERT_TRUE(run.form()->isRunning());
    QTest::qWait(300);
    EXPECT_TRUE(run.form()->isRunning());
    run.press(Qt::Key_F2, Qt::ControlModifier);
    EXPECT_TRUE(run.waitEnd(5000));
    EXPECT_FALSE(run.editor()->isReadOnly());
    EXPECT_TRUE(menusEnabled(run.form()));
}

TEST(DebugRun, EachStepKeyAndRunToTheCursor)
{
    NEED_QN();
    RealRun run;
    // F7 with nothing running starts under the debugger, stopped at once.
    run.press(Qt::Key_F7);
    ASSERT_TRUE(run.waitPaused()) << run.console().toStdString();
    EXPECT_EQ(run.debugger()->executionLine(), 12);
    run.press(Qt::Key_F8);
    ASSERT_TRUE(run.waitMovedFrom(12));
    EXPECT_EQ(run.debugger()->executionLine(), 13);
    run.press(Qt::Key_F8);
    ASSERT_TRUE(run.waitMovedFrom(13));
    EXPECT_EQ(run.debugger()->executionLine(), 14);
    // Into the routine, and out of it again.
    run.press(Qt::Key_F7);
    ASSERT_TRUE(run.waitMovedFrom(14));
    EXPECT_EQ(run.debugger()->executionLine(), 6);
    EXPECT_EQ(run.debugger()->callStack()->topLevelItemCount(), 2);
    run.press(Qt::Key_F8, Qt::ShiftModifier);
    ASSERT_TRUE(run.waitMovedFrom(6));
    EXPECT_GE(run.debugger()->executionLine(), 14);
    EXPECT_EQ(run.debugger()->callStack()->topLevelItemCount(), 1);
    EXPECT_EQ(run.debugger()->variables()->valueAt({"Globals", "TOTAL"}), "4");
    // F4 runs to the line of the caret; no breakpoint is left there.
    run.caretTo(15);
    const int before = run.debugger()->executionLine();
    if (before != 15) {
        run.press(Qt::Key_F4);
        ASSERT_TRUE(run.waitMovedFrom(before));
    }
    EXPECT_EQ(run.debugger()->executionLine(), 15);
    EXPECT_TRUE(run.debugger()->breakpoints()->all().isEmpty());
    run.press(Qt::Key_F9);
    ASSERT_TRUE(run.waitEnd());
    EXPECT_TRUE(run.console().contains("Total 4")) << run.console().toStdString();
    EXPECT_TRUE(run.console().contains("код выхода 0")) << run.console().toStdString();
}

TEST(DebugRun, F9WithoutBreakpointsRunsAsBefore)
{
    NEED_QN();
    RealRun run("begin\r\n  ScriptSleep(300);\r\n  WriteLn('plain');\r\nend.\r\n");
    run.press(Qt::Key_F9);
    ASSERT_TRUE(run.form()->isRunning());
    EXPECT_FALSE(run.debugger()->isDebugging());
    EXPECT_TRUE(run.form()->lockPanel()->isVisible());
    EXPECT_FALSE(run.editor()->isVisible());
    ASSERT_TRUE(run.waitEnd());
    EXPECT_TRUE(run.console().contains("plain"));
    EXPECT_TRUE(run.editor()->isVisible());
    EXPECT_TRUE(menusEnabled(run.form()));
}

// The run console is the script's own while it is debugged: its output as
// it comes, its input line for ReadLn.
TEST(DebugRun, TheConsoleKeepsWorkingUnderTheDebugger)
{
    NEED_QN();
    RealRun run("var S: string;\r\n"
                "begin\r\n"
                "  WriteLn('name?');\r\n"
                "  S := ReadLn;\r\n"
                "  WriteLn('got ' + S);\r\n"
                "end.\r\n");
    run.caretTo(5);
    run.press(Qt::Key_F5);
    run.press(Qt::Key_F9);
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.console().contains("name?"); }, 10000)) << run.console().toStdString();
    EXPECT_FALSE(run.debugger()->isPaused());
    QLineEdit* input = run.form()->runConsole()->input();
    input->setText("Anna");
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(run.waitPaused());
    EXPECT_EQ(run.debugger()->executionLine(), 5);
    EXPECT_EQ(run.debugger()->variables()->valueAt({"Globals", "S"}), "'Anna'");
    run.press(Qt::Key_F9);
    ASSERT_TRUE(run.waitEnd());
    EXPECT_TRUE(run.console().contains("got Anna")) << run.console().toStdString();
}

TEST(DebugRun, AStopOnAnExceptionShowsItsTextInTheRedBar)
{
    NEED_QN();
    RealRun run("var I: Integer;\r\n"
                "begin\r\n"
                "  I := 0;\r\n"
                "  WriteLn(IntToStr(10 div I));\r\n"
                "end.\r\n");
    run.caretTo(3);
    run.press(Qt::Key_F5);
    run.press(Qt::Key_F9);
    ASSERT_TRUE(run.waitPaused());
    EXPECT_FALSE(run.form()->errorPanel()->isVisible());
    run.press(Qt::Key_F9);
    ASSERT_TRUE(run.waitMovedFrom(3)) << run.console().toStdString();
    EXPECT_EQ(run.debugger()->executionLine(), 4);
    EXPECT_TRUE(run.form()->errorPanel()->isVisible());
    const QString bar = run.form()->errorLabel()->text();
    EXPECT_TRUE(bar.contains("zero", Qt::CaseInsensitive) || bar.contains("нол", Qt::CaseInsensitive))
        << bar.toStdString();
    // The locals are still there to look at.
    EXPECT_EQ(run.debugger()->variables()->valueAt({"Globals", "I"}), "0");
    run.press(Qt::Key_F2, Qt::ControlModifier);
    ASSERT_TRUE(run.waitEnd());
}

// Changing what the script holds: in the variables dock, in the evaluate
// dialog, and the value under the mouse.
TEST(DebugRun, ValuesAreShownUnderTheMouseAndCanBeChanged)
{
    NEED_QN();
    RealRun run;
    run.caretTo(7);
    run.press(Qt::Key_F5);
    run.press(Qt::Key_F9);
    ASSERT_TRUE(run.waitPaused());
    ASSERT_EQ(run.local("Doubled"), "4");

    // A double click on the value edits it.
    VariablesView* view = run.debugger()->variables();
    const auto edit = [&](const QString& typed) {
        QTreeWidgetItem* doubled = view->findItem({"Locals", "Doubled"});
        ASSERT_TRUE(doubled);
        emit view->itemDoubleClicked(doubled, 1);
        QApplication::processEvents();
        auto* editor = view->viewport()->findChild<QLineEdit*>();
        ASSERT_TRUE(editor);
        editor->setText(typed);
        QTest::keyClick(editor, Qt::Key_Return);
        // The item view takes the value at its next turn.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->viewport()->findChild<QLineEdit*>(); }, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->loading(); }, 5000));
    };
    edit("10");
    EXPECT_EQ(run.local("Doubled"), "10");
    // A value that does not fit is refused with the reason, and kept.
    edit("'text'");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run.window->dialogs.messages.empty(); }, 5000))
        << run.local("Doubled").toStdString();
    EXPECT_TRUE(run.window->dialogs.messages[0].text.startsWith("Значение не изменено: "));
    EXPECT_EQ(run.local("Doubled"), "10");

    // Under the mouse.
    const long at = run.editor()->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, 6) + 12;
    run.debugger()->hover(int(at), QPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run.debugger()->hoverText().isEmpty(); }, 5000));
    EXPECT_EQ(run.debugger()->hoverText(), "Total = 0");

    // Ctrl+F7: evaluate, an error, and a new value for a global.
    run.caretTo(7);
    run.press(Qt::Key_F7, Qt::ControlModifier);
    EvaluateDialog* dialog = run.debugger()->evaluateDialog();
    ASSERT_TRUE(dialog->isVisible());
    const auto result = [&](const QString& expression) {
        dialog->expression()->setCurrentText(expression);
        dialog->result()->clear();
        dialog->evaluate();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->result()->toPlainText().isEmpty(); }, 5000));
        return dialog->result()->toPlainText();
    };
    EXPECT_EQ(result("N * 3 + Doubled"), "16");
    EXPECT_FALSE(result("Nope + 1").isEmpty());
    dialog->expression()->setCurrentText("Total");
    dialog->newValue()->setText("100");
    dialog->result()->clear();
    dialog->modify();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->result()->toPlainText().isEmpty(); }, 5000));
    EXPECT_EQ(dialog->result()->toPlainText(), "100");
    dialog->close();

    run.press(Qt::Key_F9);
    ASSERT_TRUE(run.waitEnd());
    EXPECT_TRUE(run.console().contains("Total 110")) << run.console().toStdString();
}

// What the breakpoint menu and the list set reaches the interpreter: a
// condition, a log message, and a breakpoint added while the script runs.
TEST(DebugRun, ConditionsLogMessagesAndBreakpointsAddedWhilePaused)
{
    NEED_QN();
    RealRun run("var I, Sum: Integer;\r\n"
                "begin\r\n"
                "  for I := 1 to 5 do\r\n"
                "    Sum := Sum + I;\r\n"
                "  WriteLn('Sum ' + IntToStr(Sum));\r\n"
                "end.\r\n");
    Breakpoints* breakpoints = run.debugger()->breakpoints();
    Breakpoint log;
    log.line = 4;
    log.logMessage = "I is {I}";
    breakpoints->set(log);
    Breakpoint conditional;
    conditional.line = 5;
    conditional.condition = "Sum > 100";
    breakpoints->set(conditional);
    run.caretTo(3);
    run.press(Qt::Key_F5);
    run.press(Qt::Key_F9);
    ASSERT_TRUE(run.waitPaused());
    EXPECT_EQ(run.debugger()->executionLine(), 3);
    // Off the first line; the loop's log lines come, and the condition never holds.
    run.press(Qt::Key_F5);
    run.press(Qt::Key_F9);
    ASSERT_TRUE(run.waitEnd());
    const QString console = run.console();
    EXPECT_TRUE(console.contains("I is 1") && console.contains("I is 5")) << console.toStdString();
    EXPECT_TRUE(console.contains("Sum 15")) << console.toStdString();

    // Once more, with the condition true: it stops there.
    conditional.condition = "Sum = 15";
    breakpoints->set(conditional);
    run.press(Qt::Key_F9);
    ASSERT_TRUE(run.waitPaused());
    EXPECT_EQ(run.debugger()->executionLine(), 5);
    EXPECT_EQ(run.debugger()->variables()->valueAt({"Globals", "Sum"}), "15");
}

TEST(DebugRun, PauseStopsALoopingScript)
{
    NEED_QN();
    RealRun run("var N: Integer;\r\n"
                "begin\r\n"
                "  while True do\r\n"
                "  begin\r\n"
                "    N := N + 1;\r\n"
                "    ScriptSleep(5);\r\n"
                "  end;\r\n"
                "end.\r\n");
    // A breakpoint that never stops makes F9 a debugged run.
    Breakpoint never;
    never.line = 5;
    never.condition = "N < 0";
    run.debugger()->breakpoints()->set(never);
    run.press(Qt::Key_F9);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return run.debugger()->session().state() == DebugSession::State::Running; }, 10000));
    QTest::qWait(200);
    run.debugger()->action("Приостановить")->trigger();
    ASSERT_TRUE(run.waitPaused());
    const int line = run.debugger()->executionLine();
    EXPECT_TRUE(line >= 3 && line <= 7) << line;
    EXPECT_NE(run.debugger()->variables()->valueAt({"Globals", "N"}), "0");
    run.press(Qt::Key_F2, Qt::ControlModifier);
    ASSERT_TRUE(run.waitEnd());
}

// Closing the window lets a plain run go on; a debugged one too, no longer
// stopping at its breakpoints.
TEST(DebugRun, AfterTheWindowClosesThePausedScriptRunsToItsEnd)
{
    NEED_QN();
    QTemporaryDir dir;
    const QString steps = dir.filePath("steps.log");
    RealRun run(QStringLiteral("var I: Integer;\r\nbegin\r\n  for I := 1 to 3 do\r\n"
                               "    AddLineToFile('%1', 'step ' + IntToStr(I));\r\nend.\r\n")
                    .arg(steps));
    run.caretTo(4);
    run.press(Qt::Key_F5);
    run.press(Qt::Key_F9);
    ASSERT_TRUE(run.waitPaused());
    run.window->dialogs.answers = {UserDialogs::Answer::No};
    ASSERT_TRUE(run.form()->close());
    run.window->form.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return readBytes(steps).contains("step 3"); }, 8000))
        << readBytes(steps).toStdString();
}
