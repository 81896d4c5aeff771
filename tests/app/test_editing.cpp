// Everyday editing: keys that must not type, the completion list's triggers
// and end characters, fonts, the number margin, encodings, the error bar and
// Qt's own texts.

#include "editorfixture.h"

#include "app/AboutQNE.h"
#include "app/completionproposal.h"
#include "app/editortext.h"
#include "app/fonts.h"
#include "app/platform.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Gives the first menu of the bar that is showing, or null when none is. Every action on the bar
// must own a menu, since the pointer is used without a check.
QMenu* openMenu(TmForm* form)
{
    for (QAction* action : form->menuBar()->actions())
        if (action->menu()->isVisible())
            return action->menu();
    return nullptr;
}

// Hides all the menus, open or not, then lets Qt handle the pending events so that no popup is
// still taking keys when the test goes on.
void closeMenus(TmForm* form)
{
    for (QAction* action : form->menuBar()->actions())
        action->menu()->hide();
    QApplication::processEvents();
}

} // namespace

// Alt with a letter never types; the key of a menu's underlined letter opens
// that menu on either layout: "Ф" of "&Файл" sits on the Latin A key.
TEST(Keys, AltWithALetterTypesNothingAndTheMnemonicKeyOpensItsMenu)
{
    struct Case {
        const char* name;
        Qt::Key key;
        QString text;
        Qt::KeyboardModifiers modifiers;
        // False rules out the "Файл" menu only; the check does not look at whether another menu
        // opened.
        bool opensFile;
    };
    // 0x0424 is "Ф" and 0x0410 is "А". Latin A and Cyrillic "Ф" share one physical key, so both
    // rows open the menu, while the F key, which carries "А", does not.
    const Case cases[] = {
        {"Alt+F", Qt::Key_F, "f", Qt::AltModifier, false},
        {"Alt+Q", Qt::Key_Q, "q", Qt::AltModifier, false},
        {"Alt+Shift+G", Qt::Key_G, "G", Qt::AltModifier | Qt::ShiftModifier, false},
        {"Alt+A (the key of Ф, Latin layout)", Qt::Key_A, "a", Qt::AltModifier, true},
        {"Alt+Ф (Cyrillic layout)", Qt::Key(0x0424), QString::fromUtf8("ф"), Qt::AltModifier, true},
        {"Alt+А (Cyrillic layout, the F key)", Qt::Key(0x0410), QString::fromUtf8("а"), Qt::AltModifier, false},
    };
    for (const Case& c : cases) {
        EditorWindow window;
        const QString before = window->documentText();
        // sendKeyEvent takes the key and its text separately, so a Cyrillic letter can be sent as
        // a keyboard in that layout would send it.
        QTest::sendKeyEvent(QTest::Click, window->editor(), c.key, c.text, c.modifiers);
        QApplication::processEvents();
        EXPECT_EQ(window->documentText(), before) << c.name;
        EXPECT_FALSE(window->isModified()) << c.name;
        QMenu* menu = openMenu(window.form.get());
        EXPECT_EQ(menu != nullptr && menu->title() == QString::fromUtf8("&Файл"), c.opensFile) << c.name;
        // An open popup must not outlive its case, as the window is destroyed at the end of the
        // loop body.
        closeMenus(window.form.get());
    }
}

TEST(Keys, F10OpensTheMenuBarAndCtrlShiftZRedoes)
{
    EditorWindow window;
    window->activateWindow();
    // The key needs an active window with the focus in the editor; going on without it would test
    // nothing useful.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.form.get()));
    window->editor()->setFocus();
    QTest::keyClick(window->editor(), Qt::Key_F10);
    QMenu* menu = openMenu(window.form.get());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QString::fromUtf8("&Файл"));
    closeMenus(window.form.get());

    // The menu has taken the keyboard, so the window is activated and the editor focused again
    // before typing.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.form.get()));
    window->editor()->setFocus();
    window->setDocumentText("x");
    // Empties the undo history, so that Ctrl+Z can take back only the typing that follows and not
    // the text set above.
    window->editor()->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
    // Lines and columns count from 1: column 2 is just after the "x".
    editortext::setCaret(window->editor(), 1, 2);
    const QString before = window->documentText();
    QTest::keyClicks(window->editor(), "abc");
    const QString typed = window->documentText();
    // The three letters form one undo step, so a single Ctrl+Z removes "abc" whole.
    QTest::keyClick(window->editor(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(window->documentText(), before);
    QTest::keyClick(window->editor(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window->documentText(), typed);
    // Undone once more to give Ctrl+Y something to redo; both redo keys must lead to the same
    // text.
    QTest::keyClick(window->editor(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(window->editor(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(window->documentText(), typed);
}

// "." opens the list only where a name may follow it in code.
TEST(Completion, ADotOpensNoListInACommentAStringANumberOrAfterEnd)
{
    // The rows cover a line comment, an open brace comment, an unfinished string, a decimal and a
    // hex number, and "end" in either case. The last row repeats the known record inside a
    // comment: the place decides before the name does.
    const std::pair<const char*, bool> cases[] = {
        {"// see x.", false},
        {"{ x.", false},
        {"s := 'a.", false},
        {"x := 3.", false},
        {"end.", false},
        {"  END.", false},
        {"x := $1F.", false},
        {"Obj.", true},
        {"// Obj.", false},
    };
    for (const auto& [typed, opens] : cases) {
        EditorWindow window;
        // The list opens on a timer. With the delay cut to 50 ms, the 150 ms wait below is long
        // enough to tell a list that stays closed from one that is merely late.
        window->completion()->setTriggerDelay(50);
        // Obj is a record variable: its fields follow a ".".
        window->setDocumentText("var Obj: record Size: Integer; end;\r\nbegin\r\n\r\nend.");
        editortext::setCaret(window->editor(), 3, 1);
        QTest::keyClicks(window->editor(), typed);
        QTest::qWait(150);
        EXPECT_EQ(window->completion()->isActive(), opens) << typed;
    }
}

// A list that opened by itself and was not touched: Enter is a line end.
TEST(Completion, EnterInAnUntouchedListAfterADotTypesALineEnd)
{
    EditorWindow window;
    window->setDocumentText("var Obj: record Size, Count: Integer; end;\r\nbegin\r\n\r\nend.");
    editortext::setCaret(window->editor(), 3, 1);
    QTest::keyClicks(window->editor(), "Obj.");
    // The delay is left as it is here, so the test polls for up to three seconds instead of
    // waiting a fixed time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->completion()->isActive(); }, 3000));
    QTest::keyClick(window->editor(), Qt::Key_Return);
    EXPECT_FALSE(window->completion()->isActive());
    EXPECT_EQ(window->documentText(), "var Obj: record Size, Count: Integer; end;\r\nbegin\r\nObj.\r\n\r\nend.");

    // Once moved in, Enter chooses.
    QTest::keyClicks(window->editor(), "Obj.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->completion()->isActive(); }, 3000));
    QTest::keyClick(window->editor(), Qt::Key_Down);
    QTest::keyClick(window->editor(), Qt::Key_Return);
    // Index 3 is the fourth line, below the "Obj." left by the first part. The Down key is what
    // turns Enter from a line end into a choice.
    EXPECT_EQ(window->documentText().split("\r\n")[3], "Obj.Count");
}

// An end-of-token character completes: the routine, then the character.
TEST(Completion, EndCharactersInsertTheChosenRoutineThenTheCharacter)
{
    // The routine is normally inserted as "CopyFile();". A typed "(" takes the place of that tail,
    // giving "CopyFile(" with no doubled bracket; the other characters follow the complete call.
    const std::pair<const char*, const char*> cases[] = {
        {"(", "CopyFile("},
        {")", "CopyFile();)"},
        {"[", "CopyFile();["},
        {"]", "CopyFile();]"},
    };
    for (const auto& [character, line] : cases) {
        EditorWindow window;
        window->setDocumentText("");
        QTest::keyClicks(window->editor(), "Copy");
        QTest::keyClick(window->editor(), Qt::Key_Space, Qt::ControlModifier);
        // Unlike the list after a ".", the one asked for with Ctrl+Space must be there at once, so
        // nothing waits for it.
        ASSERT_TRUE(window->completion()->isActive()) << character;
        QTest::keyClicks(window->editor(), character);
        EXPECT_FALSE(window->completion()->isActive()) << character;
        EXPECT_EQ(window->documentText(), line) << character;
    }
}

TEST(Completion, ScreenReadersGetThePlainTextOfAnItem)
{
    EditorWindow window;
    QTest::keyClick(window->editor(), Qt::Key_Space, Qt::ControlModifier);
    const QListWidget* list = window->completion()->list();
    ASSERT_GT(list->count(), 0);
    const QString spoken = list->item(0)->data(Qt::AccessibleTextRole).toString();
    // simplified() folds runs of blanks, so the check is on the words and not on the spacing. The
    // backslash check below is made on the raw text.
    EXPECT_EQ(spoken.simplified(), "procedure AddLineToFile(Data1,Data2: string);");
    EXPECT_FALSE(spoken.contains('\\'));
}

// A font the window names may be missing; what stands in must draw letters.
TEST(Fonts, EveryNamedFontResolvesToAnInstalledFamilyThatDrawsLatinAndCyrillic)
{
    for (const char* family : {"Impact", "Arial", "Courier New", "MS Sans Serif"}) {
        const QStringList installed = fonts::installedFamilies(family);
        ASSERT_FALSE(installed.isEmpty()) << family;
        // QFontInfo names the family that is really used, whereas the QFont would only repeat the
        // one asked for.
        const QString drawn = QFontInfo(fonts::pixelFont(family, 13)).family();
        const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(drawn);
        EXPECT_TRUE(systems.contains(QFontDatabase::Latin)) << family << " -> " << drawn.toStdString();
        EXPECT_TRUE(systems.contains(QFontDatabase::Cyrillic)) << family << " -> " << drawn.toStdString();
    }
    TFAbout about;
    // The label is found by its text; that text is Latin, so only Latin is asked of its font.
    for (const QLabel* label : about.findChildren<QLabel*>())
        if (label->text() == "Quarn Editor") {
            const QString drawn = QFontInfo(label->font()).family();
            EXPECT_TRUE(QFontDatabase::writingSystems(drawn).contains(QFontDatabase::Latin)) << drawn.toStdString();
        }
}

TEST(Margin, TheLineNumbersFitTheDocumentsLineCount)
{
    EditorWindow window;
    QsciScintilla* editor = window->editor();
    // Measures in the style of the line numbers, in pixels, so the comparisons hold whatever font
    // is installed.
    const auto width = [editor](const char* digits) {
        return int(editor->SendScintilla(QsciScintilla::SCI_TEXTWIDTH, QsciScintilla::STYLE_LINENUMBER, digits));
    };
    const int small = editor->marginWidth(0);
    EXPECT_GE(small, width("00000"));
    // 123456 line ends make 123457 lines, a six-digit number, so the margin has to grow past its
    // five-digit minimum.
    window->setDocumentText(QString("x\r\n").repeated(123456));
    EXPECT_GE(editor->marginWidth(0), width("000000"));
    window->setDocumentText("x");
    // The margin must also shrink back when a short document follows a long one.
    EXPECT_EQ(editor->marginWidth(0), small);
}

TEST(Encoding, StatusPanel2ShowsTheEncodingAndTheLineEnds)
{
    QTemporaryDir dir;
    // The mark stands in its own literal because the "be" of "begin" would otherwise be read as
    // part of the hex escape. The Cyrillic bytes of the last row are not valid UTF-8, which makes
    // that file Windows-1251.
    const std::pair<QByteArray, const char*> cases[] = {
        {"begin end.\r\n", "UTF-8 CRLF"},
        {"\xEF\xBB\xBF"
         "begin end.\n",
            "UTF-8 BOM LF"},
        {"// \xCF\xF0\xE8\xE2\xE5\xF2\r\n", "Win-1251 CRLF"},
    };
    int n = 0;
    for (const auto& [bytes, shown] : cases) {
        const QString path = dir.filePath(QString::number(++n) + ".qn");
        writeBytes(path, bytes);
        // The path given here is opened as the window is made, so the panel already describes the
        // file.
        EditorWindow window({path});
        EXPECT_EQ(window->statusText(2), shown);
    }
    EditorWindow fresh;
    EXPECT_EQ(fresh->statusText(2), "Win-1251 CRLF");
}

// A Windows-1251 file and a character it cannot hold: the user is asked; No
// saves nothing, Yes saves UTF-8.
TEST(Encoding, ACharacterWindows1251CannotHoldIsAskedAboutBeforeSaving)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("old.qn");
    // The Cyrillic bytes matter: they make the file open as Windows-1251, the encoding the
    // question is about.
    const QByteArray original = "// \xCF\xF0\xE8\xE2\xE5\xF2\r\n";
    writeBytes(path, original);
    EditorWindow window({path});
    editortext::setCaret(window->editor(), 1, 1);
    // Windows-1251 does have "€"; it is the arrow that it cannot hold.
    window->editor()->insert(QString::fromUtf8("€→"));
    window.dialogs.yesNoAnswers = {false};
    window->SaveFileQNClick();
    ASSERT_EQ(window.dialogs.yesNoQuestions.size(), 1);
    EXPECT_TRUE(window.dialogs.yesNoQuestions[0].contains("UTF-8"));
    // After No, the file keeps its old bytes and the document stays modified, so the user can
    // still save it another way.
    EXPECT_EQ(readBytes(path), original);
    EXPECT_TRUE(window->isModified());

    window.dialogs.yesNoAnswers = {true};
    window->SaveFileQNClick();
    // Yes converts the whole document, including the old comment that was read as Windows-1251,
    // and the status panel follows.
    EXPECT_EQ(readBytes(path), QString::fromUtf8("€→// Привет\r\n").toUtf8());
    EXPECT_FALSE(window->isModified());
    EXPECT_EQ(window->statusText(2), "UTF-8 CRLF");
}

// The compiler counts bytes; in a UTF-8 document the bar says the character
// column, the one the caret shows.
TEST(ErrorBar, AUtf8DocumentShowsTheCharacterColumn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("u.qn");
    // Each of the six letters of "Привет" takes two bytes, so "CopyFile" starts at character
    // column 26 but at byte column 32. The bar must say 26.
    writeBytes(path, QString::fromUtf8("begin WriteLn('Привет'); CopyFile('a');\r\nend.\r\n").toUtf8());
    EditorWindow window({path});
    window->CompilQNClick();
    // The failed compile has put the caret on the error, so its column is the one to compare with.
    const int column = editortext::caretColumn(window->editor());
    const QString shown = window->errorLabel()->text();
    EXPECT_TRUE(shown.contains(QString("(1:%1)").arg(column))) << shown.toStdString();
    // Ties the column to the text itself: the bar and the caret could otherwise agree on a wrong
    // place.
    EXPECT_EQ(window->editor()->text(0).mid(column - 1, 8), "CopyFile");
}

TEST(ErrorBar, ALongMessageWrapsIsShownWholeAsATooltipAndCanBeCopied)
{
    EditorWindow window;
    // The 600 letters without a blank give the label nowhere to break between words, and the 60
    // short words add ordinary wrapping.
    const QString text
        = "[Error] (1:1): Unknown identifier '" + QString(600, 'x') + "' " + QString("word ").repeated(60);
    window->ShowError(1, 1, text);
    // The new text takes its final size only once the layout events have run, so the measuring
    // below has to wait for them.
    QApplication::processEvents();
    QLabel* label = window->errorLabel();
    // The window must keep its width: a long message makes the label higher, not the window wider.
    EXPECT_EQ(window->width(), 735);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_GT(label->height(), 2 * label->fontMetrics().height());
    EXPECT_EQ(label->toolTip(), text);
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Selects from the first character to the last; getting the same text back shows that nothing
    // was cut to fit.
    label->setSelection(0, int(text.size()));
    EXPECT_EQ(label->selectedText(), text);
}

TEST(Translations, QtsOwnButtonsSpeakRussian)
{
    // Stops here if the texts cannot be loaded, as the checks below would then fail without saying
    // why.
    ASSERT_TRUE(platform::loadQtTranslations())
        << "Qt's Russian texts are missing: install qt6-translations-l10n (scripts/install-deps)";
    // translate returns the source text when it finds no translation, so any different answer
    // means one was found.
    EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "&Yes"), "&Yes");
    EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
}
