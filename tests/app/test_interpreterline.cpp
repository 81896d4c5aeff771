// A script that starts with "#!/usr/bin/env qn": Compile and the check while
// typing leave that line out and still count rows from it.

#include "editorfixture.h"

#include "app/editortext.h"
#include "app/livecheck.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

TEST(InterpreterLine, CompileAndTheLiveCheckPointAtTheRowsBelowIt)
{
    // Leaving out the first line must not depend on whether its end is one character or two.
    for (const QString& lineEnd : {QStringLiteral("\r\n"), QStringLiteral("\n")}) {
        // The empty last string makes join put a line end after "end." too.
        const QString script = QStringList {QStringLiteral("#!/usr/bin/env qn"), QStringLiteral("begin"),
            QStringLiteral("  WriteLn(x);"), QStringLiteral("end."), QString()}
                                   .join(lineEnd);
        EditorWindow window;
        LiveCheck* check = window->liveCheck();
        window->setDocumentText(script);
        // The check starts by itself after the text is set. Waiting for a message and for the end
        // of the check keeps a check of the start-up text from being taken for this one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return check->hasMessage() && !check->isChecking(); }, 5000));
        // Row 3 counts the interpreter line as row 1. In that row two blanks, "WriteLn" and the
        // bracket take columns 1 to 10, so x is in column 11.
        EXPECT_EQ(check->message().line, 3);
        EXPECT_EQ(check->message().column, 11);

        window->CompilQNClick();
        EXPECT_TRUE(window->errorPanel()->isVisible());
        EXPECT_TRUE(window->errorLabel()->text().contains(QStringLiteral("(3:11)"))
            || window->errorLabel()->text().contains(QStringLiteral("3:11")))
            << window->errorLabel()->text().toStdString();
        EXPECT_EQ(editortext::caretLine(window->editor()), 3);
        EXPECT_EQ(editortext::caretColumn(window->editor()), 11);
    }
    // The same first line above a correct script: it must not itself be reported as an error.
    EditorWindow window;
    window->setDocumentText(QStringLiteral("#!/usr/bin/env qn\r\nbegin\r\n  WriteLn('x');\r\nend.\r\n"));
    window->CompilQNClick();
    EXPECT_FALSE(window->errorPanel()->isVisible());
    ASSERT_EQ(window.dialogs.messages.size(), 1u);
    EXPECT_EQ(window.dialogs.messages[0].text, QStringLiteral("Скрипт скомпилирован без ошибок"));
}
