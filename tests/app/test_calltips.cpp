// Call tips: the declaration of a built-in or SYSTEM routine after "(" or on
// Ctrl+Shift+Space, the parameter being typed in bold, from the table the
// compiler registers.

#include "editorfixture.h"

#include "app/calltips.h"
#include "app/editortext.h"

#include "host/quarn.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QTest>

TEST(CallTips, OpeningParenthesisShowsTheDeclarationAndTheCurrentParameterIsBold)
{
    EditorWindow window;
    window->setDocumentText("begin\r\n  \r\nend.");
    editortext::setCaret(window->editor(), 2, 3);
    CallTips* tips = window->callTips();
    QTest::keyClicks(window->editor(), "CopyFile(");
    ASSERT_TRUE(tips->isShown());
    EXPECT_EQ(tips->routine(), "CopyFile");
    const struct {
        const char* typed;
        int current;
        const char* bold;
    } steps[] = {
        {"", 0, "<b>Source: string</b>"},
        {"'a', ", 1, "<b>Destination: string</b>"},
        // A call among the arguments has its own tip; past its ")" the outer
        // call's comes back.
        {"Copy(x, 1, 2), ", 2, "<b>FailIfExists: Boolean</b>"},
    };
    for (const auto& step : steps) {
        QTest::keyClicks(window->editor(), step.typed);
        ASSERT_TRUE(tips->isShown()) << step.typed;
        EXPECT_EQ(tips->routine(), "CopyFile") << step.typed;
        EXPECT_EQ(tips->currentParameter(), step.current) << step.typed;
        EXPECT_TRUE(tips->text().contains(step.bold)) << tips->text().toStdString();
        EXPECT_EQ(tips->text().count("<b>"), 1);
    }
    EXPECT_TRUE(tips->text().startsWith("procedure CopyFile(")) << tips->text().toStdString();
    QTest::keyClicks(window->editor(), "Copy(");
    EXPECT_EQ(tips->routine(), "Copy");
    QTest::keyClick(window->editor(), Qt::Key_Backspace);
    EXPECT_EQ(tips->routine(), "CopyFile");
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(window->editor(), Qt::Key_Backspace);
    // The closing parenthesis ends the call and the tip.
    QTest::keyClicks(window->editor(), "True)");
    EXPECT_FALSE(tips->isShown());
}

// The completion list's "(" opens the parameter list, and the tip with it.
TEST(CallTips, CompletingWithAnOpeningParenthesisShowsTheTip)
{
    EditorWindow window;
    window->setDocumentText("");
    QTest::keyClicks(window->editor(), "LoadValueFromI");
    QTest::keyClick(window->editor(), Qt::Key_Space, Qt::ControlModifier);
    QTest::keyClicks(window->editor(), "(");
    EXPECT_EQ(window->documentText(), "LoadValueFromIni(");
    ASSERT_TRUE(window->callTips()->isShown());
    EXPECT_EQ(window->callTips()->routine(), "LoadValueFromIni");
    EXPECT_EQ(window->callTips()->currentParameter(), 0);
    QTest::keyClick(window->editor(), Qt::Key_Escape);
    EXPECT_FALSE(window->callTips()->isShown());
}

TEST(CallTips, CtrlShiftSpaceInsideTheParenthesesShowsTheTipOfThatCall)
{
    struct Case {
        const char* line;
        int column; // the caret, 1-based
        const char* routine; // "" = no tip
        int current;
    };
    const Case cases[] = {
        {"  s := Copy(s, 1, 3);", 19, "Copy", 2},
        {"  s := Copy(s, Length(s), 3);", 23, "Length", 0},
        {"  s := Copy(s, Length(s), 3);", 27, "Copy", 2},
        {"  x := StrToIntDef('7', 0);", 20, "StrToIntDef", 0},
        {"  Unknown(a, b);", 14, "", 0},
        // The "(" in the string opens no call: the tip is WriteLn's.
        {"  WriteLn('CopyFile(a, b');", 24, "WriteLn", 0},
        {"  Beep; x := 1;", 14, "", 0},
    };
    for (const Case& c : cases) {
        EditorWindow window;
        window->setDocumentText(QString("begin\r\n%1\r\nend.").arg(c.line));
        editortext::setCaret(window->editor(), 2, c.column);
        QTest::keyClick(window->editor(), Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
        CallTips* tips = window->callTips();
        EXPECT_EQ(tips->isShown(), *c.routine != 0) << c.line << " @" << c.column;
        EXPECT_EQ(tips->routine(), c.routine) << c.line << " @" << c.column;
        if (*c.routine) {
            EXPECT_EQ(tips->currentParameter(), c.current) << c.line << " @" << c.column;
        }
        // Nothing was typed.
        EXPECT_EQ(window->documentText(), QString("begin\r\n%1\r\nend.").arg(c.line));
    }
}

// The tips come from the compiler's own registration: every SYSTEM routine
// and the built-ins are there with as many parameters as declared.
TEST(CallTips, TheTableIsWhatTheCompilerRegistered)
{
    const auto& routines = CallTips::routines();
    for (const std::string& declaration : quarn::SystemDeclarations()) {
        const QString text = QString::fromStdString(declaration);
        const QString name = text.section(' ', 1).section('(', 0, 0).section(':', 0, 0).trimmed();
        ASSERT_TRUE(routines.contains(name.toUpper())) << declaration;
        // "Data1,data2: string; data3: boolean" declares three.
        const QString params = text.contains('(') ? text.section('(', 1).section(')', 0, 0) : QString();
        const int declared = params.isEmpty() ? 0 : int(params.count(',') + params.count(';') + 1);
        EXPECT_EQ(routines[name.toUpper()].params.size(), declared) << declaration;
    }
    for (const char* builtIn : {"COPY", "INTTOSTR", "LENGTH", "STRTOINTDEF", "DELETE", "INC"})
        EXPECT_TRUE(routines.contains(builtIn)) << builtIn;
    EXPECT_EQ(CallTips::tipText(routines["COPY"], 1),
        "function Copy(s: string; <b>iFrom: LongInt</b>; iCount: LongInt): string;");
    EXPECT_FALSE(routines.contains("!ASSIGNED"));
}
