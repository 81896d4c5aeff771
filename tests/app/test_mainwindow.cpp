// The main window: start-up state, the file commands and the close query,
// help, the About box, printing.

#include "editorfixture.h"

#include "app/AboutQNE.h"
#include "app/editorsetup.h"
#include "app/editortext.h"
#include "app/platform.h"
#include "app/recentfiles.h"
#include "app/synEditPrint.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QPainter>
#include <QTest>
#include <QTimer>

using Answer = UserDialogs::Answer;

namespace {

// Records what the window asks the desktop to open.
struct OpenedUrls {
    QList<QUrl> urls;
    OpenedUrls()
    {
        // The lambda keeps a pointer to this object, so the object must stay in place for as long
        // as the opener is set. Returning true tells the caller that the desktop opened the
        // address.
        platform::setUrlOpener([this](const QUrl& url) {
            urls << url;
            return true;
        });
    }
    // Takes the lambda away before urls is destroyed; a later call would otherwise write into a
    // dead object, and the next test would inherit this opener.
    ~OpenedUrls() { platform::setUrlOpener({}); }
};

// Sends real key events, so the editor's own handling of typing takes part: filling blanks up to
// the caret, indentation, the modified flag. setDocumentText goes round the keyboard.
void typeText(QsciScintilla* editor, const QString& text)
{
    QTest::keyClicks(editor, text);
}

} // namespace

TEST(StartUp, ShowsTheTemplateWithTheCaretOnLine12Column2)
{
    EditorWindow window;
    EXPECT_EQ(window->windowTitle(), "QNEdit - NoName.qn");
    // The caret panel shows line and column counted from 1. The second panel shows "*" for an
    // unmodified text and "Modified" otherwise.
    EXPECT_EQ(window->statusText(0), "     12:  2 ");
    EXPECT_EQ(window->statusText(1), "*");
    EXPECT_EQ(window->statusText(2), "Win-1251 CRLF");
    EXPECT_EQ(window->fileName(), "NoName.qn");
    EXPECT_TRUE(window->isUntitled());
    EXPECT_FALSE(window->isModified());
    EXPECT_EQ(window->size(), QSize(735, 501));
    // Exactly the 13 lines, with no empty 14th line after "end.".
    EXPECT_EQ(window->editor()->lines(), 13);
    // A line end after "end." would give a 14th, empty piece here, so the count also checks that
    // the template stops right after its last word.
    const QStringList lines = window->documentText().split("\r\n");
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines[0], "// *********************************************************************");
    EXPECT_EQ(lines[10], "begin");
    EXPECT_EQ(lines[12], "end.");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(lines[i].size(), 72) << i;
    EXPECT_FALSE(window->errorPanel()->isVisible());
    EXPECT_FALSE(window->lockPanel()->isVisible());
}

TEST(StartUp, TypingAtTheCaretFillsTheVirtualSpaceAndMarksModified)
{
    EditorWindow window;
    typeText(window->editor(), "x");
    EXPECT_EQ(window->documentText().split("\r\n")[11], " x");
    EXPECT_EQ(window->statusText(0), "     12:  3 ");
    EXPECT_EQ(window->statusText(1), "Modified");
    EXPECT_TRUE(window->isModified());
}

TEST(StartUp, EnterKeepsTheIndentationOfTheLine)
{
    EditorWindow window;
    window->setDocumentText("begin\r\n\t  x := 1;");
    // The tab counts as one character: tab, two blanks and "x := 1;" fill columns 1 to 10, and
    // column 11 is the end of the line.
    editortext::setCaret(window->editor(), 2, 11);
    QTest::keyClick(window->editor(), Qt::Key_Return);
    typeText(window->editor(), "y := 2;");
    // The new line repeats the tab and the two blanks as they are, not as an equal width of
    // blanks.
    EXPECT_EQ(window->documentText(), "begin\r\n\t  x := 1;\r\n\t  y := 2;");
}

TEST(StartUp, TheLineNumbersStayReadableWhenZoomed)
{
    EditorWindow window;
    QsciScintilla* editor = window->editor();
    for (int step = 0; step < 6; ++step)
        QTest::keyClick(editor, Qt::Key_Plus, Qt::ControlModifier);
    // Without a real zoom the comparison below would hold for the normal size only and prove
    // nothing.
    ASSERT_GT(editor->SendScintilla(QsciScintilla::SCI_GETZOOM), 0);
    // SCI_TEXTWIDTH measures in the zoomed font of the line numbers, so the margin has to have
    // grown along with the digits.
    EXPECT_GE(editor->marginWidth(0),
        editor->SendScintilla(QsciScintilla::SCI_TEXTWIDTH, QsciScintilla::STYLE_LINENUMBER, "00000"));
}

// Drawn, not measured: the first digit of 19994 was cut to "l9994" by a
// margin as wide as "00000", as Scintilla draws numbers short of its right
// edge. No digit may touch the margin's left edge, at any zoom.
TEST(StartUp, FiveDigitLineNumbersAreDrawnWhole)
{
    EditorWindow window;
    QsciScintilla* editor = window->editor();
    QStringList lines(19999, QStringLiteral("  WriteLn(1);"));
    window->setDocumentText("begin\r\n" + lines.join("\r\n") + "\r\nend.\r\n");
    // The normal size, a larger and a smaller one, since both the digits and the margin change
    // with the zoom.
    for (const int zoom : {0, 4, -2}) {
        editor->zoomTo(zoom);
        editor->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
        // Lets the scrolling and any pending change of the margin take effect before the picture
        // is taken.
        QApplication::processEvents();
        const QImage image = editor->grab().toImage();
        const int height = editor->viewport()->height();
        int inked = 0;
        // Counts dark pixels in the two leftmost columns of the margin over the whole height.
        // qGray runs from 0 for black to 255 for white, and below 160 counts as ink.
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < height; ++y)
                if (qGray(image.pixel(x, y)) < 160)
                    ++inked;
        EXPECT_EQ(inked, 0) << "zoom " << zoom << ": a digit reaches the margin's left edge";
        // The numbers are there to be cut: the margin has ink further right.
        int digits = 0;
        // The same count over the rest of the margin. Without it the test would also pass if no
        // numbers were drawn at all.
        for (int x = 2; x < editor->marginWidth(0); ++x)
            for (int y = 0; y < height; ++y)
                digits += qGray(image.pixel(x, y)) < 160;
        EXPECT_GT(digits, 100) << "zoom " << zoom;
    }
    editor->zoomTo(0);
}

TEST(StartUp, MenusHaveTheirCaptionsAndShortcuts)
{
    // Files opened by earlier tests would be listed in "Файл".
    RecentFiles::clearStored();
    EditorWindow window;
    // The menus as flat text: a menu's caption, then its items indented by two blanks, "-" for a
    // separator and the shortcut after a blank. A submenu such as "Кодировка" appears by its
    // caption only; what is inside it is not listed.
    QStringList items;
    for (QAction* menu : window->menuBar()->actions()) {
        items << menu->text();
        for (QAction* action : menu->menu()->actions())
            items << "  " + (action->isSeparator() ? "-" : action->text())
                    + (action->shortcut().isEmpty() ? ""
                                                    : " " + action->shortcut().toString(QKeySequence::PortableText));
    }
    // PortableText gives the same key names in any language of the desktop. Both sides are joined
    // into one string, so the order of the items is checked as well, and a failure prints readable
    // text.
    EXPECT_EQ(items.join('\n').toStdString(),
        QStringList({"&Файл", "  &Новый Ctrl+N", "  &Открыть Ctrl+O", "  -", "  &Сохранить Ctrl+S",
                        "  Сох&ранить как ... Ctrl+Shift+S", "  Кодировка", "  Концы строк", "  -", "  Печать Ctrl+P",
                        "  -", "  В&ыход Alt+X", "Правка", "  Отменить Ctrl+Z", "  Повторить Ctrl+Y", "  -",
                        "  Вырезать Ctrl+X", "  Копировать Ctrl+C", "  Вставить Ctrl+V", "  Выделить всё Ctrl+A", "  -",
                        "  Найти... Ctrl+F", "  Найти далее F3", "  Найти ранее Shift+F3", "  Заменить... Ctrl+H",
                        "  -", "  Перейти к строке... Ctrl+G", "Выполнить", "  Выполнить F9",
                        "  Скомпилировать Ctrl+F9", "  Выполнить на серверах...", "  -", "  Шаг с заходом F7",
                        "  Шаг в обход F8", "  Выполнить до возврата Shift+F8", "  Выполнить до курсора F4",
                        "  Приостановить", "  -", "  Точка останова F5", "  Вычислить/изменить... Ctrl+F7",
                        "  Добавить наблюдение... Ctrl+F5", "  Окна отладки", "  -", "  Консоль F12",
                        "  Очищать консоль перед запуском", "?", "  Справка F1", "  -", "  О программе Alt+I"})
            .join('\n')
            .toStdString());
}

TEST(StartUp, CommandLineArgumentIsTrimmedAndIgnoredWhenEmptyOrMissing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("some.qn");
    writeBytes(path, "begin end.\r\n");
    {
        // Blanks, tabs and line ends around the path are cut off before the file is looked for.
        EditorWindow window({"  " + path + "\t\n"});
        EXPECT_EQ(window->windowTitle(), "QNEdit - some.qn");
        EXPECT_EQ(window->fileName(), path);
        EXPECT_FALSE(window->isUntitled());
        EXPECT_EQ(window->documentText(), "begin end.\r\n");
    }
    // A blank argument, a missing file and a folder all lead to the untitled template, and without
    // a message.
    for (const QString& argument : {QString("   "), dir.filePath("missing.qn"), dir.path()}) {
        EditorWindow window({argument});
        EXPECT_EQ(window->windowTitle(), "QNEdit - NoName.qn") << argument.toStdString();
        EXPECT_TRUE(window.dialogs.messages.empty());
    }
}

TEST(StartUp, ASecondShowOnlyRefocusesAndRefreshesTheCaretPanel)
{
    EditorWindow window;
    window->setDocumentText("typed text");
    editortext::setCaret(window->editor(), 1, 3);
    // The first show has put in the template and set the caret. Doing that again on the second
    // show would lose the typed text.
    window->hide();
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(window->documentText(), "typed text");
    // The caret panel has to show the place set above, not the start-up position 12:2.
    EXPECT_EQ(window->statusText(0), "      1:  3 ");
}

TEST(Save, OnANewDocumentOpensSaveAsAndCancellingKeepsItUntitledAndModified)
{
    EditorWindow window;
    typeText(window->editor(), "x");
    // An empty name stands for a cancelled dialog.
    window.dialogs.fileNames = {""};
    window->SaveFileQNClick();
    // Save on an untitled text asks for a name, with the default one already filled in.
    EXPECT_EQ(window.dialogs.savePresets, QStringList {"NoName.qn"});
    EXPECT_TRUE(window->isUntitled());
    EXPECT_TRUE(window->isModified());
    EXPECT_EQ(window->statusText(1), "Modified");
    EXPECT_EQ(window->windowTitle(), "QNEdit - NoName.qn");
}

TEST(Save, TheQnRuleNamesTheFileAndTheCaption)
{
    QTemporaryDir dir;
    // Typed name and file written. ".qn" is added unless the name already ends in exactly that:
    // the comparison respects case, so "test.QN" becomes "test.QN.qn".
    const std::pair<QString, QString> cases[]
        = {{"test", "test.qn"}, {"test.QN", "test.QN.qn"}, {"ready.qn", "ready.qn"}};
    for (const auto& [typed, written] : cases) {
        EditorWindow window;
        window.dialogs.fileNames = {dir.filePath(typed)};
        EXPECT_TRUE(window->CanSave());
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(written))) << written.toStdString();
        EXPECT_EQ(window->windowTitle(), "QNEdit - " + written);
        EXPECT_EQ(window->fileName(), dir.filePath(written));
        EXPECT_FALSE(window->isUntitled());
        // When the ending was added, no second file may appear under the name as typed.
        if (typed != written) {
            EXPECT_FALSE(QFileInfo::exists(dir.filePath(typed)));
        }
    }
}

// The dialog asks before replacing the file typed; the ".qn" the editor adds
// may name another existing file, and that one is asked about too.
TEST(Save, AFileNamedByTheAddedQnIsReplacedOnlyWhenTheUserSaysSo)
{
    QTemporaryDir dir;
    const QString old = dir.filePath("old.qn");
    const QString question = "Внимание!|Файл " + old + " уже существует.\nЗаменить его?";
    struct Case {
        const char* name;
        QString typed;
        // The answers to the question about replacing, in the order they are asked for. An empty
        // list means that no question is expected.
        std::deque<bool> replace;
        QStringList questions;
        bool saved;
    };
    // Only the first two rows reach the question: "old" becomes "old.qn", which the file dialog
    // knew nothing of. In the third row the user typed the existing name itself.
    const Case cases[] = {
        {"no, then cancel", dir.filePath("old"), {false}, {question}, false},
        {"yes", dir.filePath("old"), {true}, {question}, true},
        {"typed with .qn: the dialog asked", old, {}, {}, true},
    };
    for (const Case& c : cases) {
        // Written anew for each row, because a row that saves replaces the contents.
        writeBytes(old, "keep me\r\n");
        EditorWindow window;
        typeText(window->editor(), "x");
        // The empty second name is needed only after a "no": the dialog opens again and is
        // cancelled there, which ends the attempt.
        window.dialogs.fileNames = {c.typed, ""};
        window.dialogs.replaceAnswers = c.replace;
        EXPECT_EQ(window->CanSave(), c.saved) << c.name;
        EXPECT_EQ(window.dialogs.replaceQuestions, c.questions) << c.name;
        // The old contents survive exactly when nothing was saved. The untitled and modified flags
        // follow the same rule, so a refused save leaves the window as it was.
        EXPECT_EQ(readBytes(old) == "keep me\r\n", !c.saved) << c.name;
        EXPECT_EQ(window->isUntitled(), !c.saved) << c.name;
        EXPECT_EQ(window->isModified(), !c.saved) << c.name;
        if (!c.saved) {
            // The dialog came back with the typed name, and was cancelled.
            EXPECT_EQ(window.dialogs.savePresets, QStringList({"NoName.qn", c.typed})) << c.name;
        }
    }
}

TEST(Save, ATitledDocumentIsWrittenInPlaceAndTheFlagCleared)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.qn");
    writeBytes(path, "begin end.\r\n");
    EditorWindow window({path});
    // Changes the text through the editor, which sets the modified flag.
    window->editor()->append("// more\r\n");
    EXPECT_TRUE(window->isModified());
    window->SaveFileQNClick();
    // A document that has a file is written back to it without a dialog, and the line ends stay as
    // they were in the file.
    EXPECT_TRUE(window.dialogs.savePresets.isEmpty());
    EXPECT_FALSE(window->isModified());
    EXPECT_EQ(window->statusText(1), "*");
    EXPECT_EQ(readBytes(path), "begin end.\r\n// more\r\n");
}

TEST(CloseQuery, AnswersDecideWhetherTheWindowCloses)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        // The answer to the question about saving the changes.
        Answer answer;
        QString saveAs; // the Save As answer after Yes; empty = cancelled
        bool closes;
    };
    // The window closes after "no" or after a save that succeeded. "Yes" followed by a cancelled
    // Save As must keep it open, or the text would be lost.
    const Case cases[] = {
        {"yes, saved", Answer::Yes, dir.filePath("saved"), true},
        {"yes, save cancelled", Answer::Yes, "", false},
        {"no", Answer::No, "", true},
        {"cancel", Answer::Cancel, "", false},
    };
    for (const Case& c : cases) {
        EditorWindow window;
        typeText(window->editor(), "x");
        window.dialogs.answers = {c.answer};
        window.dialogs.fileNames = {c.saveAs};
        EXPECT_EQ(window->close(), c.closes) << c.name;
        EXPECT_EQ(window.dialogs.questions, QStringList {"Внимание!|Сохранить изменения в файле?"}) << c.name;
        // Save As opens after "yes" and after no other answer.
        EXPECT_EQ(window.dialogs.savePresets.size(), c.answer == Answer::Yes ? 1 : 0) << c.name;
    }
    // Written by the first row: "saved" was typed, and the ending was added on this path too.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("saved.qn")));
}

TEST(CloseQuery, YesAlwaysRunsSaveAsEvenForATitledDocument)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("titled.qn");
    writeBytes(path, "begin end.\r\n");
    EditorWindow window({path});
    window->editor()->append("x");
    window.dialogs.answers = {Answer::Yes};
    window.dialogs.fileNames = {""};
    EXPECT_FALSE(window->close());
    // The dialog opens although the document has a file, with its full path filled in. Cancelling
    // it keeps the window open and the file on disk unchanged.
    EXPECT_EQ(window.dialogs.savePresets, QStringList {path});
    EXPECT_EQ(readBytes(path), "begin end.\r\n");
}

TEST(CloseQuery, NoQuestionWhenUnmodified)
{
    // The template put in at the start does not count as a change, so a window nobody typed into
    // closes at once.
    EditorWindow window;
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(window.dialogs.questions.isEmpty());
}

TEST(CloseQuery, CancellingTheQuestionCancelsNewAndOpen)
{
    EditorWindow window;
    typeText(window->editor(), "x");
    const QString typed = window->documentText();
    // One answer for each command: New is stopped by "cancel", Open by "yes" followed by a
    // cancelled Save As.
    window.dialogs.answers = {Answer::Cancel, Answer::Yes};
    window.dialogs.fileNames = {""}; // the Save As after Yes, cancelled
    window->NewFileQNClick();
    window->OpenFileQNClick();
    EXPECT_EQ(window->documentText(), typed);
    // The question comes before the file dialog, so a stopped Open never gets as far as asking for
    // a file.
    EXPECT_EQ(window.dialogs.openDialogs, 0);
    EXPECT_TRUE(window->isModified());

    // "No" gives up the changes: New goes on, and the typed text is replaced by an unmodified one.
    window.dialogs.answers = {Answer::No};
    window->NewFileQNClick();
    EXPECT_FALSE(window->isModified());
    EXPECT_NE(window->documentText(), typed);
}

TEST(Open, AMissingFileGivesTheWarningAndChangesNothing)
{
    QTemporaryDir dir;
    EditorWindow window;
    typeText(window->editor(), "x");
    const QString typed = window->documentText();
    // "No" answers the question about the changes, so that the command goes on to the file dialog.
    window.dialogs.answers = {Answer::No};
    window.dialogs.fileNames = {dir.filePath("nothing.qn")};
    window->OpenFileQNClick();
    ASSERT_EQ(window.dialogs.messages.size(), 1u);
    const ShownMessage& box = window.dialogs.messages[0];
    EXPECT_FALSE(box.owned);
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.caption, "Внимание!");
    EXPECT_EQ(box.text, "Такого файла не существует :(");
    // Even after "no" the typed text is still there: it may be dropped only once the chosen file
    // is known to exist.
    EXPECT_EQ(window->documentText(), typed);
    EXPECT_EQ(window->fileName(), "NoName.qn");
    EXPECT_TRUE(window->isModified());
    EXPECT_TRUE(window->isUntitled());
}

TEST(Open, LoadsTheFileAndClearsTheFlags)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("b.qn");
    // Line feeds only, so that the file differs from the CRLF of the start-up template.
    writeBytes(path, "begin\nend.\n");
    EditorWindow window;
    window.dialogs.fileNames = {path};
    EXPECT_TRUE(window->CanOpen());
    EXPECT_EQ(window->windowTitle(), "QNEdit - b.qn");
    // Loading does not convert the line ends.
    EXPECT_EQ(window->documentText(), "begin\nend.\n");
    EXPECT_FALSE(window->isModified());
    EXPECT_FALSE(window->isUntitled());
    // New lines follow the file's own line ends.
    EXPECT_EQ(window->editor()->eolMode(), QsciScintilla::EolUnix);
}

TEST(Help, OpensQuarnChmBesideTheProgramOrInDocAndOtherwiseSaysWhereItLooked)
{
    QTemporaryDir dir;
    // The window expects the folder of the program with a slash at its end.
    const QString exe = dir.path() + '/';
    OpenedUrls opened;
    EditorWindow window({}, exe);
    // Nothing exists yet: nothing is opened, and the one message has to name all three places that
    // were tried.
    window->N13Click();
    EXPECT_TRUE(opened.urls.isEmpty());
    ASSERT_EQ(window.dialogs.messages.size(), 1u);
    for (const QString& place : {dir.filePath("quarn.chm"), dir.filePath("doc/quarn.chm"),
             QDir::cleanPath(dir.filePath("../share/doc/quarn-editor/html/index.html"))})
        EXPECT_TRUE(window.dialogs.messages[0].text.contains(place)) << place.toStdString();

    // The help file is first created in doc/ and then also beside the program. The window looks
    // again at each press, and once both exist the one beside the program wins.
    QDir().mkpath(dir.filePath("doc"));
    writeBytes(dir.filePath("doc/quarn.chm"), "help");
    window->N13Click();
    writeBytes(dir.filePath("quarn.chm"), "help");
    window->N13Click();
    EXPECT_EQ(opened.urls,
        (QList<QUrl> {
            QUrl::fromLocalFile(dir.filePath("doc/quarn.chm")), QUrl::fromLocalFile(dir.filePath("quarn.chm"))}));
}

TEST(Help, WithoutAChmViewerTheHtmlHelpOpensAtTheEntryUnderTheCaret)
{
    // The installed layout: bin/ beside share/doc/quarn-editor/html.
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("bin"));
    QDir().mkpath(dir.filePath("share/doc/quarn-editor/html"));
    const QString index = dir.filePath("share/doc/quarn-editor/html/index.html");
    writeBytes(index, "<html></html>");
    writeBytes(dir.filePath("bin/quarn.chm"), "help");
    QList<QUrl> asked;
    // Stands in for a desktop with no viewer for .chm files: it notes each request, refuses the
    // .chm and accepts an .html page.
    platform::setUrlOpener([&](const QUrl& url) {
        asked << url;
        return url.isLocalFile() && url.toLocalFile().endsWith(".html");
    });
    EditorWindow window({}, dir.filePath("bin") + '/');
    window->setDocumentText("begin\r\n  CopyFile('a', 'b', True);\r\nend.\r\n");
    // Column 6 is inside "CopyFile", which fills columns 3 to 10.
    editortext::setCaret(window->editor(), 2, 6);
    window->N13Click();
    // With only blanks in the text there is no word to look up, so the second press has to open
    // the start page itself.
    window->setDocumentText("   \r\n");
    window->N13Click();
    // The opener refers to the local list, so it is removed before that list goes out of scope.
    platform::setUrlOpener({});
    // The entry is reached through a page that keeps its "#copyfile"
    // (tests/app/test_help.cpp checks where it leads).
    const QUrl entryPage = QUrl::fromLocalFile(platform::specialFolder() + "/help-entry.html");
    // Each press tries the .chm first and turns to the HTML help only when that is refused. This
    // makes four requests for two presses, and no message, because the second try succeeds.
    EXPECT_EQ(asked,
        (QList<QUrl> {QUrl::fromLocalFile(dir.filePath("bin/quarn.chm")), entryPage,
            QUrl::fromLocalFile(dir.filePath("bin/quarn.chm")), QUrl::fromLocalFile(index)}));
    EXPECT_TRUE(window.dialogs.messages.empty());
}

TEST(Help, AHelpFileTheDesktopCannotOpenIsReported)
{
    QTemporaryDir dir;
    writeBytes(dir.filePath("quarn.chm"), "help");
    // Refuses every address. The help file exists here, so the message is about opening it and has
    // to name it.
    platform::setUrlOpener([](const QUrl&) { return false; });
    EditorWindow window({}, dir.path() + '/');
    window->N13Click();
    platform::setUrlOpener({});
    ASSERT_EQ(window.dialogs.messages.size(), 1u);
    EXPECT_TRUE(window.dialogs.messages[0].text.contains(dir.filePath("quarn.chm")));
}

TEST(Help, F1ReachesTheHelpItemNotTheEditor)
{
    QTemporaryDir dir;
    writeBytes(dir.filePath("quarn.chm"), "help");
    OpenedUrls opened;
    EditorWindow window({}, dir.path() + '/');
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.form.get()));
    // With the focus in the editor the key goes there first; the menu's shortcut has to take it
    // all the same.
    window->editor()->setFocus();
    QTest::keyClick(window->editor(), Qt::Key_F1);
    EXPECT_EQ(opened.urls.size(), 1);
}

TEST(About, EscapeAndEnterCloseTheBox)
{
    // Key_Return is the main key and Key_Enter the one on the number pad. Each needs a new box,
    // since the key before has closed the last one.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        TFAbout about;
        about.show();
        QTest::keyClick(&about, key);
        EXPECT_FALSE(about.isVisible()) << key;
        // A QDialog answers Escape with Rejected by default, so Accepted shows that the box
        // handles the key itself.
        EXPECT_EQ(about.result(), QDialog::Accepted) << key;
    }
}

TEST(About, TextsAndSize)
{
    TFAbout about;
    EXPECT_EQ(about.windowTitle(), "О программе");
    EXPECT_EQ(about.size(), QSize(377, 226));
    QStringList texts;
    // findChildren searches the whole tree below the box, so the labels are found whatever panel
    // they lie on.
    for (const QLabel* label : about.findChildren<QLabel*>())
        texts << label->text();
    for (const char* text : {"Quarn Editor", "Версия 1.0 от 30.01.2009", "WWW", "E-Mail"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
}

TEST(About, LinksTurnRedUnderTheMouseAndOpenTheirAddresses)
{
    OpenedUrls opened;
    TFAbout about;
    about.show();
    for (LinkLabel* link : {about.webLink(), about.mailLink()}) {
        EXPECT_EQ(link->textColour(), QColor(Qt::blue));
        // The events are sent straight to the label, so the result does not depend on where the
        // real mouse pointer is.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(link, &enter);
        EXPECT_EQ(link->textColour(), QColor(Qt::red));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(link, &leave);
        EXPECT_EQ(link->textColour(), QColor(Qt::blue));
        QTest::mouseClick(link, Qt::LeftButton);
    }
    // The addresses arrive in the order of the loop, the web link first and the mail link second.
    ASSERT_EQ(opened.urls.size(), 2);
    EXPECT_EQ(opened.urls[0].scheme(), "https");
    EXPECT_EQ(opened.urls[1].toString(), "mailto:support@quarn.example.org?subject=Quarn-Editor-1.0-support&body=");
}

TEST(About, MailLinkTurnsEveryBlankIntoAHyphen)
{
    // Each blank is replaced by itself: the two blanks before "three" give two hyphens, not one.
    // The empty body stays in the address.
    EXPECT_EQ(TFAbout::mailUrl("a@b.org", "one two  three").toString(), "mailto:a@b.org?subject=one-two--three&body=");
}

// File names go into the boxes as written, even names that look like markup.
TEST(MessageBoxes, ShowTheirTextAsWritten)
{
    QtDialogs dialogs;
    const QString text = "Файл /tmp/a<br>b.qn уже существует.";
    // Remains invalid until the label is found, so a box that never appeared fails the check below
    // instead of passing unnoticed.
    QSize shown;
    int lineHeight = 0;
    // message() does not return until its box is closed. The timer therefore fires inside the
    // box's own event loop, where it measures the text and then closes the box.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The object name that Qt gives to the label with the text of a message box.
        if (const auto* label = box->findChild<QLabel*>("qt_msgbox_label")) {
            shown = label->sizeHint();
            lineHeight = label->fontMetrics().height();
        }
        // Outside the check for the label, so that the box closes even when the label is not
        // found; otherwise the test would hang.
        box->done(QMessageBox::Ok);
    });
    dialogs.message(nullptr, QMessageBox::Critical, "Ошибка", text);
    ASSERT_TRUE(shown.isValid());
    // One line, not two.
    EXPECT_LT(shown.height(), 2 * lineHeight);
}

TEST(Print, ToAPdfFileWithTheBareNameAsTitle)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("out.pdf");
    EditorWindow window;
    QsciScintilla* editor = window->editor();
    // Taken before printing, to be compared afterwards.
    const long lineHeight = editor->SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, 0);
    int dialogs = 0;
    // Takes the place of the print dialog: it sends the output to a PDF file, and true means that
    // the user pressed Print.
    window.dialogs.printer = [&](QPrinter& printer) {
        ++dialogs;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    };
    window->PrintFileQNClick();
    EXPECT_EQ(dialogs, 1);
    const QByteArray bytes = readBytes(pdf);
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    EXPECT_TRUE(bytes.contains("/Type /Page"));
    // The screen editor looks as before: its highlighter and line height.
    EXPECT_EQ(editor->lexer(), static_cast<QsciLexer*>(window->highlighter()));
    EXPECT_EQ(editor->SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, 0), lineHeight);
}

TEST(Print, AFailedPrintIsReported)
{
    QTemporaryDir dir;
    // The folders do not exist, so the output file cannot be created and the print fails when it
    // starts, after the dialog was accepted.
    const QString pdf = dir.filePath("no/such/folder/out.pdf");
    EditorWindow window;
    window.dialogs.printer = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    };
    window->PrintFileQNClick();
    ASSERT_EQ(window.dialogs.messages.size(), 1u);
    EXPECT_EQ(window.dialogs.messages[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(window.dialogs.messages[0].text.contains(pdf));
}

TEST(Print, MarginsInMillimetresAroundTheText)
{
    SynEditPrint printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    QRect area;
    // formatPage wants a painter, and this picture only gives it something to draw on. What is
    // checked is the rectangle it leaves in area, which is measured on the printer's paper.
    QImage image(1, 1, QImage::Format_RGB32);
    QPainter painter(&image);
    printer.formatPage(painter, false, area, 1);
    // The resolution is in dots per inch and an inch has 25.4 mm: at 1200 dots per inch a
    // millimetre is about 47 dots and a margin of 10 mm about 472.
    const double dotsPerMm = printer.resolution() / 25.4;
    const QRect paper = printer.paperRect(QPrinter::DevicePixel).toRect();
    // The margins are 10 mm on the left, the right and at the bottom, and 25 mm at the top.
    EXPECT_NEAR(area.left(), 10 * dotsPerMm, 2);
    EXPECT_NEAR(area.top(), 25 * dotsPerMm, 2);
    // QRect::right() and bottom() give the last pixel inside the rectangle, one less than its
    // edge, so the distance comes out one dot larger; the tolerance of 3 leaves room for that and
    // for rounding.
    EXPECT_NEAR(paper.width() - area.right(), 10 * dotsPerMm, 3);
    EXPECT_NEAR(paper.height() - area.bottom(), 10 * dotsPerMm, 3);
}
