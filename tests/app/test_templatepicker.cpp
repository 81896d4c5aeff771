// Ctrl+Enter on a word that names no template: the list of templates with
// their names and first lines; the one picked replaces the word, expanded.

#include "editorfixture.h"

#include "app/completionproposal.h"
#include "app/editortext.h"
#include "app/templatepicker.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>

// Drives the template list with key presses sent to the editor itself, even while the list is
// open, and checks the document, the list and the status text after them. The first test goes from
// an incomplete name through choosing and expanding to a single undo. The second covers the ways
// out without a choice, then a complete name that needs no list.
TEST(TemplatePicker, CtrlEnterOnAnUnknownWordListsTheTemplatesAndEnterExpandsTheChosenOne)
{
    EditorWindow window;
    window->setDocumentText("begin\r\n  fo\r\nend.");
    // Line and column count from 1, so column 5 is just past "fo", after two spaces and two
    // letters.
    editortext::setCaret(window->editor(), 2, 5);
    TemplatePicker* picker = window->templatePicker();
    QTest::keyClick(window->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(picker->isOpen());
    QListWidget* list = picker->list();
    // The list isn't narrowed to the typed word: "qnheader" comes first although it doesn't begin
    // with "fo". The word only decides which row starts out current.
    ASSERT_EQ(list->count(), 26);
    EXPECT_EQ(list->item(0)->data(Qt::AccessibleTextRole).toString(),
        "qnheader // *********************************************************************");
    // The first template the word begins is chosen: "fors".
    EXPECT_EQ(list->currentItem()->data(Qt::UserRole).toString(), "fors");
    EXPECT_EQ(parseProposalMarkup(list->currentItem()->text()),
        (QList<ProposalColumn> {{{"fors", true}}, {{"for  :=  to  do", false}}}));
    EXPECT_EQ(window->documentText(), "begin\r\n  fo\r\nend."); // nothing typed yet
    QTest::keyClick(window->editor(), Qt::Key_Down);
    QTest::keyClick(window->editor(), Qt::Key_Down);
    QTest::keyClick(window->editor(), Qt::Key_Down); // else, forb
    EXPECT_EQ(list->currentItem()->data(Qt::UserRole).toString(), "forb");
    QTest::keyClick(window->editor(), Qt::Key_Return);
    EXPECT_FALSE(picker->isOpen());
    // Only "fo" is replaced, so its two-space indent stays, and the template's further lines get
    // the same indent.
    EXPECT_EQ(window->documentText(), "begin\r\n  for  :=  to  do\r\n  begin\r\n  \r\n  end;\r\nend.");
    // Column 7 follows "  for ", six characters, so the caret waits between the two spaces before
    // ":=".
    EXPECT_EQ(window->statusText(0), "      2:  7 ");
    // One undo step takes it all back.
    window->editor()->undo();
    EXPECT_EQ(window->documentText(), "begin\r\n  fo\r\nend.");
}

TEST(TemplatePicker, EscapeOrTypingOnClosesTheListAndAKnownNameStillExpandsAtOnce)
{
    EditorWindow window;
    window->setDocumentText("");
    TemplatePicker* picker = window->templatePicker();
    // With an empty document there is no word at the caret, and the list still opens.
    QTest::keyClick(window->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(picker->isOpen());
    QTest::keyClick(window->editor(), Qt::Key_Escape);
    EXPECT_FALSE(picker->isOpen());
    QTest::keyClick(window->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(picker->isOpen());
    // The letters must both close the list and reach the document, leaving "ifs" as the word for
    // the next Ctrl+Enter.
    QTest::keyClicks(window->editor(), "ifs");
    EXPECT_FALSE(picker->isOpen());
    EXPECT_EQ(window->documentText(), "ifs");
    QTest::keyClick(window->editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(picker->isOpen());
    EXPECT_EQ(window->documentText(), "if  then");
}
