// The "Правка" menu: the find bar (case, whole word, regular expression,
// wrapping, no match said in the bar), replace, replace all in one undo
// step, go to line; and every menu disabled while a script runs.

#include "editorfixture.h"

#include "app/editortext.h"
#include "app/findbar.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>

namespace {

// One row of the table. The entries of found are written the way findAll writes them, and their
// count is also the number of searches made, so a first match repeated at the end of the list is
// what proves the wrapping.
struct FindCase {
    const char* name;
    const char* pattern;
    bool matchCase, wholeWord, regex;
    QStringList found; // the selections of successive Find Next
};

QStringList findAll(TmForm* form, int times)
{
    QStringList found;
    for (int i = 0; i < times; ++i) {
        if (!form->findBar()->findNext())
            break;
        int line = 0, index = 0, lineTo = 0, indexTo = 0;
        form->editor()->getSelection(&line, &index, &lineTo, &indexTo);
        found << QString("%1:%2=%3").arg(line + 1).arg(index + 1).arg(form->editor()->selectedText());
    }
    return found;
}

} // namespace

TEST(Find, OptionsDecideWhatMatchesAndTheSearchWrapsAround)
{
    const QString text = "Copy copy;\r\nCopyFile(x);\r\nx := 42 + 7;\r\n";
    const FindCase cases[] = {
        {"any case", "copy", false, false, false, {"1:1=Copy", "1:6=copy", "2:1=Copy", "1:1=Copy"}},
        {"match case", "copy", true, false, false, {"1:6=copy", "1:6=copy"}},
        {"whole word", "copy", false, true, false, {"1:1=Copy", "1:6=copy", "1:1=Copy"}},
        {"regular expression", "[0-9]+", false, false, true, {"3:6=42", "3:11=7", "3:6=42"}},
        {"regular expression, groups", "(\\w+)\\((\\w)\\)", false, false, true, {"2:1=CopyFile(x)"}},
    };
    // Each row gets its own window, so that no option, caret or search text is left over from the
    // row before.
    for (const FindCase& c : cases) {
        EditorWindow window;
        window->setDocumentText(text);
        editortext::setCaret(window->editor(), 1, 1);
        FindBar* bar = window->findBar();
        // The bar is opened before the field is filled, because opening it puts the word at the
        // caret into the field, and that would replace the pattern.
        window->FindClick();
        EXPECT_TRUE(bar->isVisible()) << c.name;
        bar->findField()->setText(c.pattern);
        bar->matchCase()->setChecked(c.matchCase);
        bar->wholeWord()->setChecked(c.wholeWord);
        bar->regularExpression()->setChecked(c.regex);
        EXPECT_EQ(findAll(window.form.get(), int(c.found.size())), c.found) << c.name;
        // Wrapping past the end is not reported: the bar stays silent as long as something is
        // found.
        EXPECT_EQ(bar->statusText(), "") << c.name;
    }
}

TEST(Find, BackwardsNoMatchAndABadExpressionAreSaidInTheBar)
{
    EditorWindow window;
    window->setDocumentText("one two one\r\n");
    // The line has 11 characters, so column 12 is just after the last "one".
    editortext::setCaret(window->editor(), 1, 12);
    FindBar* bar = window->findBar();
    window->FindClick();
    bar->findField()->setText("one");
    ASSERT_TRUE(bar->findPrevious());
    // The match found backwards is selected with the caret at its end: it covers indexes 8 to 10
    // counted from 0, and the caret is in column 12 counted from 1, the same column as before the
    // search.
    EXPECT_EQ(editortext::caretColumn(window->editor()), 12);
    int line = 0, from = 0, lineTo = 0, to = 0;
    window->editor()->getSelection(&line, &from, &lineTo, &to);
    EXPECT_EQ(from, 8);
    // The caret has not moved, so a second search that started from it would find the same word
    // again. It has to go on from the start of the selection to reach the word at index 0.
    ASSERT_TRUE(bar->findPrevious());
    window->editor()->getSelection(&line, &from, &lineTo, &to);
    EXPECT_EQ(from, 0);

    bar->findField()->setText("three");
    EXPECT_FALSE(bar->findNext());
    EXPECT_EQ(bar->statusText(), "Не найдено: «three»");
    bar->regularExpression()->setChecked(true);
    // An expression that cannot be compiled counts as a failed search, but with a text of its own,
    // so that it is not taken for "not found".
    bar->findField()->setText("(unclosed");
    EXPECT_FALSE(bar->findNext());
    EXPECT_EQ(bar->statusText(), "Неверное регулярное выражение");
    EXPECT_EQ(window->documentText(), "one two one\r\n");
}

TEST(Find, KeysOfTheMenuAndTheBar)
{
    EditorWindow window;
    window->setDocumentText("alpha beta alpha\r\n");
    // Column 2 is inside the first "alpha", which gives the bar its word and also puts the start
    // of that word behind the caret.
    editortext::setCaret(window->editor(), 1, 2);
    window->activateWindow();
    // Shortcuts of the menu act only in the active window, so the keys below would be lost without
    // this wait and the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.form.get()));
    window->editor()->setFocus();
    QTest::keyClick(window->editor(), Qt::Key_F, Qt::ControlModifier);
    FindBar* bar = window->findBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_FALSE(bar->replaceShown());
    // The word at the caret is what is looked for.
    EXPECT_EQ(bar->findField()->text(), "alpha");
    // Alt+F pressed in the field must neither type a letter nor change the word looked for.
    QTest::keyClick(bar->findField(), Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(bar->findField()->text(), "alpha");
    QTest::keyClick(bar->findField(), Qt::Key_Return);
    EXPECT_EQ(window->editor()->selectedText(), "alpha");
    // The search starts after column 2 and so takes the second "alpha", in columns 12 to 16; the
    // caret ends in column 17.
    EXPECT_EQ(editortext::caretColumn(window->editor()), 17);
    QTest::keyClick(bar->findField(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(window->editor()->hasFocus());
    // F3 works with the bar closed and uses the text left in it. From column 17 it wraps to the
    // first "alpha", columns 1 to 5, and Shift+F3 then wraps back to the last one.
    QTest::keyClick(window->editor(), Qt::Key_F3);
    EXPECT_EQ(editortext::caretColumn(window->editor()), 6);
    QTest::keyClick(window->editor(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(editortext::caretColumn(window->editor()), 17);
    QTest::keyClick(window->editor(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(bar->replaceShown());
}

TEST(Replace, OneAtATimeThenAllInOneUndoStep)
{
    EditorWindow window;
    const QString text = "x := Copy(a);\r\ny := copy(b);\r\nz := Copy(c);\r\n";
    window->setDocumentText(text);
    // Setting the text must not remain as a step that undo could take back.
    window->editor()->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
    editortext::setCaret(window->editor(), 1, 1);
    FindBar* bar = window->findBar();
    window->ReplaceClick();
    bar->findField()->setText("Copy");
    bar->replaceField()->setText("Take");
    bar->matchCase()->setChecked(true);
    // The first press finds, the second replaces and finds the next.
    EXPECT_TRUE(bar->replaceOne());
    EXPECT_EQ(window->documentText(), text);
    EXPECT_TRUE(bar->replaceOne());
    EXPECT_EQ(window->documentText(), "x := Take(a);\r\ny := copy(b);\r\nz := Copy(c);\r\n");
    EXPECT_EQ(editortext::caretLine(window->editor()), 3);

    bar->matchCase()->setChecked(false);
    EXPECT_EQ(bar->replaceAll(), 2);
    EXPECT_EQ(window->documentText(), "x := Take(a);\r\ny := Take(b);\r\nz := Take(c);\r\n");
    EXPECT_EQ(bar->statusText(), "Заменено: 2");
    window->editor()->undo();
    EXPECT_EQ(window->documentText(), "x := Take(a);\r\ny := copy(b);\r\nz := Copy(c);\r\n");
}

TEST(Replace, ARegularExpressionWithGroupsAndEmptyMatches)
{
    EditorWindow window;
    window->setDocumentText("Copy(a, b);\r\nCopy(cc, d);\r\n");
    FindBar* bar = window->findBar();
    window->ReplaceClick();
    bar->regularExpression()->setChecked(true);
    bar->findField()->setText("Copy\\((\\w+), (\\w+)\\)");
    bar->replaceField()->setText("Copy(\\2, \\1)");
    // The result "Copy(b, a)" matches the expression again. A count of 2 shows that replaced text
    // is not searched a second time.
    EXPECT_EQ(bar->replaceAll(), 2);
    EXPECT_EQ(window->documentText(), "Copy(b, a);\r\nCopy(d, cc);\r\n");
    // An expression that matches the empty string at every line start.
    bar->findField()->setText("^");
    bar->replaceField()->setText("// ");
    // Two line ends make three line starts, the last of them on the empty line at the very end.
    // Each match has no length, so the search has to step on by itself or it would stay at the
    // same place.
    EXPECT_EQ(bar->replaceAll(), 3);
    EXPECT_EQ(window->documentText(), "// Copy(b, a);\r\n// Copy(d, cc);\r\n// ");
    window->editor()->undo();
    EXPECT_EQ(window->documentText(), "Copy(b, a);\r\nCopy(d, cc);\r\n");
}

TEST(GoToLine, AsksWithTheLineCountAndPutsTheCaretThere)
{
    EditorWindow window;
    window.dialogs.numbers = {5, 0};
    window->GoToLineClick();
    EXPECT_EQ(window.dialogs.numberQuestions, QStringList {"Перейти к строке|Номер строки (1–13):"});
    EXPECT_EQ(window->statusText(0), "      5:  1 ");
    window->GoToLineClick(); // cancelled
    EXPECT_EQ(window->statusText(0), "      5:  1 ");
}
