// The check while typing: the first message underlined at its row and column
// after the pause, with a margin mark and its text; a result for an older
// text is dropped; typing goes on while a check runs.

#include "editorfixture.h"

#include "app/editortext.h"
#include "app/livecheck.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

bool underlinedAt(QsciScintilla* editor, long position)
{
    return editor->SendScintilla(QsciScintilla::SCI_INDICATORVALUEAT, LiveCheck::Indicator, position) != 0;
}

bool markedLine(QsciScintilla* editor, int line)
{
    return editor->markersAtLine(line - 1) & (1 << LiveCheck::Marker);
}

// Lets the check that opening the window started finish first, so that its
// result is not taken for the one a test waits for (a slow machine may still
// be running it when the test types).
void settle(LiveCheck* check)
{
    QSignalSpy first(check, &LiveCheck::checked);
    first.wait(LiveCheck::DelayMs * 4);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !check->isChecking(); }, 5000));
}

} // namespace

TEST(LiveCheck, TheFirstMessageIsUnderlinedAtItsRowAndColumnAfterThePause)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray file;
        int line, column;
        QString word;
    };
    const Case cases[] = {
        {"plain", "begin\r\n  x := 1;\r\nend.\r\n", 2, 3, "x"},
        {"UTF-8 with Cyrillic before", QString::fromUtf8("begin\r\n  WriteLn('Привет'); Foo;\r\nend.\r\n").toUtf8(), 2,
            22, "Foo"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::number(++n) + ".qn");
        writeBytes(path, c.file);
        EditorWindow window({path});
        LiveCheck* check = window->liveCheck();
        settle(check);
        QSignalSpy shown(check, &LiveCheck::checked);
        QElapsedTimer clock;
        clock.start();
        editortext::setCaret(window->editor(), 3, 5);
        QTest::keyClicks(window->editor(), " ");
        EXPECT_FALSE(check->isChecking()) << c.name;
        ASSERT_TRUE(shown.wait(5000)) << c.name;
        EXPECT_GE(clock.elapsed(), LiveCheck::DelayMs - 20) << c.name;
        ASSERT_TRUE(check->hasMessage()) << c.name;
        EXPECT_EQ(check->message().line, c.line) << c.name;
        EXPECT_EQ(check->message().column, c.column) << c.name;
        EXPECT_TRUE(check->message().text.startsWith("[Error]")) << c.name;
        EXPECT_EQ(check->message().code, "ecUnknownIdentifier") << c.name;
        // The tooltip explains the message as the help's entry does.
        EXPECT_TRUE(check->tooltipText().startsWith(check->message().text + "\nЗначение: no variable"))
            << check->tooltipText().toStdString();
        QsciScintilla* editor = window->editor();
        const long lineStart = editor->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, c.line - 1);
        const long at = editor->SendScintilla(QsciScintilla::SCI_POSITIONRELATIVE, lineStart, c.column - 1);
        EXPECT_EQ(check->markStart(), at) << c.name;
        EXPECT_EQ(editortext::textRange(editor, check->markStart(), check->markEnd()), c.word) << c.name;
        EXPECT_TRUE(underlinedAt(editor, at)) << c.name;
        EXPECT_FALSE(underlinedAt(editor, lineStart)) << c.name;
        EXPECT_TRUE(markedLine(editor, c.line)) << c.name;
        EXPECT_FALSE(markedLine(editor, 1)) << c.name;
    }
}

TEST(LiveCheck, AMendedScriptLosesItsMarks)
{
    EditorWindow window;
    LiveCheck* check = window->liveCheck();
    settle(check);
    QSignalSpy shown(check, &LiveCheck::checked);
    window->setDocumentText("begin\r\n  Foo;\r\nend.");
    ASSERT_TRUE(shown.wait(5000));
    ASSERT_TRUE(check->hasMessage());
    window->setDocumentText("begin\r\n  Beep;\r\nend.");
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_FALSE(check->hasMessage());
    EXPECT_FALSE(markedLine(window->editor(), 2));
    EXPECT_FALSE(underlinedAt(window->editor(), 10));
}

// A script the compiler once crashed on (and the editor with it): a chain of
// a million operators is checked like any other text.
TEST(LiveCheck, AMillionTermChainIsCheckedWithoutTakingTheEditorDown)
{
    EditorWindow window;
    LiveCheck* check = window->liveCheck();
    settle(check);
    QSignalSpy shown(check, &LiveCheck::checked);
    QString chain = "var a: Integer;\r\nbegin\r\n  a := a";
    chain.reserve(2100000);
    for (int k = 1; k < 1000000; ++k)
        chain += "+a";
    window->setDocumentText(chain + ";\r\n  Foo;\r\nend.");
    ASSERT_TRUE(shown.wait(30000));
    ASSERT_TRUE(check->hasMessage());
    EXPECT_EQ(check->message().line, 4);
    EXPECT_TRUE(check->message().text.contains("Unknown identifier 'Foo'")) << check->message().text.toStdString();
}

// The compiler is held until the test lets it go: typing goes on meanwhile,
// and the result for the text it was given is dropped.
TEST(LiveCheck, AResultForAnOlderTextIsDroppedAndTypingNeverWaits)
{
    EditorWindow window;
    LiveCheck* check = window->liveCheck();
    settle(check);
    std::atomic<bool> release {false};
    std::mutex mutex;
    QStringList checkedTexts;
    check->setChecker([&](const QString& text, TextFormat) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            checkedTexts << text;
        }
        for (int i = 0; i < 5000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CheckResult result;
        result.ok = !text.contains("old");
        result.text = "[Error] (1:1): old";
        return result;
    });
    QSignalSpy results(check, &LiveCheck::checked);
    window->setDocumentText("old");
    ASSERT_TRUE(QTest::qWaitFor([&] { return check->isChecking(); }, 3000));
    QTest::keyClicks(window->editor(), " new");
    EXPECT_EQ(window->documentText(), "old new");
    EXPECT_TRUE(check->isChecking());
    window->setDocumentText("fresh");
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() >= 2; }, 5000));
    EXPECT_FALSE(results[0][0].toBool()); // "old": dropped
    EXPECT_TRUE(results[1][0].toBool());
    EXPECT_FALSE(check->hasMessage());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(checkedTexts, QStringList({"old", "fresh"}));
}
