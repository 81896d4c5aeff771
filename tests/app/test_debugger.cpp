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
#include "app/editortext.h"
#include "app/runconsole.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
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
        window = std::make_unique<EditorWindow>(QStringList{path}, folder.path() + '/');
        form()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form()));
        form()->editor()->setFocus();
    }
    ~DebugWindow()
    {
        // Nothing of a run may outlive the test.
        if (form()->isRunning()) {
            form()->StopRunClick();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !form()->isRunning(); }, 5000));
        }
    }
    TmForm* form() const { return window->form.get(); }
    Debugger* debugger() const { return form()->debugger(); }
    QsciScintilla* editor() const { return form()->editor(); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(editor(), key, modifiers);
    }
    void caretTo(int line) { editortext::setCaret(editor(), line, 1); }
    bool waitPaused(int ms = 10000)
    {
        return QTest::qWaitFor([&] { return debugger()->isPaused() && !viewsLoading(); }, ms);
    }
    bool viewsLoading() const
    {
        return debugger()->variables()->loading() || debugger()->watches()->loading();
    }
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
    EXPECT_EQ(lines(breakpoints->all()), QList<int>{3});
    EXPECT_TRUE(editor->markersAtLine(2) & (1 << Breakpoints::EnabledMarker));
    EXPECT_TRUE(editor->markersAtLine(2) & (1 << Breakpoints::LineTint));
    emit editor->marginClicked(Breakpoints::Margin, 3, Qt::NoModifier);  // line 4
    EXPECT_EQ(lines(breakpoints->all()), (QList<int>{3, 4}));
    // A click in another margin does nothing.
    emit editor->marginClicked(0, 1, Qt::NoModifier);
    EXPECT_EQ(lines(breakpoints->all()), (QList<int>{3, 4}));

    // Two lines inserted above: both move down.
    editortext::setCaret(editor, 1, 1);
    editor->insert("// one\r\n// two\r\n");
    EXPECT_EQ(lines(breakpoints->all()), (QList<int>{5, 6}));
    // The line of the first is deleted: the two meet on one line, one stays.
    editor->setSelection(4, 0, 5, 0);
    editor->removeSelectedText();
    EXPECT_EQ(lines(breakpoints->all()), QList<int>{5});
    // F5 on it removes it.
    editortext::setCaret(editor, 5, 1);
    QTest::keyClick(editor, Qt::Key_F5);
    EXPECT_TRUE(breakpoints->all().isEmpty());
    EXPECT_FALSE(editor->markersAtLine(4) & (1 << Breakpoints::LineTint));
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
    ASSERT_EQ(lines(kept), QList<int>{3});
    EXPECT_EQ(kept[0].condition, "X > 1");
    EXPECT_EQ(window->debugger()->watches()->watches(), QStringList{"X + 1"});
    // Opening the other file shows its own; New shows none.
    window.dialogs.fileNames = {second};
    window->OpenFileQNClick();
    EXPECT_EQ(lines(window->debugger()->breakpoints()->all()), QList<int>{2});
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
        EXPECT_EQ(events, (QStringList{"a", "бв"}));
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

// ---- adapters that break the protocol ----

// What a real interpreter never does: the editor must end the run, unlock
// and say why, rather than wait or crash.
TEST(DebugRun, AnAdapterThatBreaksTheProtocolIsStoppedAndTheWindowUnlocks)
{
    const std::pair<const char*, const char*> modes[] = {
        {"garbage", "нарушил протокол"},
        {"refuse", "no such program"},
        {"hangup", "Отладчик"},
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

// Development check against the stand-in while the real adapter is not there.
TEST(DebugRun, FakeFlow)
{
    DebugWindow run(FAKE_DAP, "var I: Integer;\r\nbegin\r\n  I := 1;\r\n  I := I + 1;\r\n  WriteLn(IntToStr(I));\r\nend.\r\n");
    run.caretTo(4);
    run.press(Qt::Key_F5);
    ASSERT_EQ(lines(run.debugger()->breakpoints()->all()), QList<int>{4});
    run.press(Qt::Key_F9);
    ASSERT_TRUE(run.debugger()->isDebugging()) << run.form()->isRunning() << run.form()->errorLabel()->text().toStdString() << run.window->dialogs.messages.size();
    ASSERT_TRUE(run.waitPaused()) << run.console().toStdString();
    EXPECT_EQ(run.debugger()->executionLine(), 4);
    EXPECT_TRUE(run.editor()->isReadOnly());
    EXPECT_EQ(run.form()->statusText(0), QString::asprintf(" %6d:%3d ", 4, 3));
    EXPECT_EQ(run.debugger()->variables()->valueAt({"Locals", "Steps"}), "1");
    run.debugger()->watches()->addWatch("Steps");
    ASSERT_TRUE(run.waitPaused());
    EXPECT_EQ(run.debugger()->watches()->valueAt({"Steps"}), "1");
    run.press(Qt::Key_F8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.debugger()->executionLine() == 5; }, 5000));
    ASSERT_TRUE(run.waitPaused());
    EXPECT_EQ(run.debugger()->watches()->valueAt({"Steps"}), "2");
    run.press(Qt::Key_F9);
    EXPECT_TRUE(run.waitEnd());
    EXPECT_TRUE(run.console().contains("fake script done")) << run.console().toStdString();
    EXPECT_FALSE(run.editor()->isReadOnly());
}
