// The four TXT resources and what the editor makes of them: templates, the
// highlighter's colours and the completion proposal.

#include "editorfixture.h"

#include "app/calltips.h"
#include "app/completionproposal.h"
#include "app/editorsetup.h"
#include "app/editortext.h"
#include "app/platform.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>

namespace {

QByteArray resource(const QString& name)
{
    QFile file(":/TXT/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(Resources, AreSingleByteTextWithCrLfEnds)
{
    for (const char* name : {"AUTOCOMPLETELIST", "COLORER", "COMMANDLISTFORSHOW", "COMMANDLISTFORWRITE"}) {
        const QByteArray bytes = resource(name);
        ASSERT_FALSE(bytes.isEmpty()) << name;
        EXPECT_TRUE(bytes.endsWith("\r\n")) << name;
        EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n")) << name;
        EXPECT_EQ(bytes.count('\r'), bytes.count("\r\n")) << name;
    }
    // The template list holds "Ьberschreiben" as the single byte 0xDC.
    EXPECT_TRUE(resource("AUTOCOMPLETELIST")
                    .contains("(mit \xDC"
                              "berschreiben von Create/Destroy)"));
}

TEST(Resources, CompletionListsHold103RoutinesSortedByName)
{
    const QList<QByteArray> show = resource("COMMANDLISTFORSHOW").split('\n');
    const QList<QByteArray> write = resource("COMMANDLISTFORWRITE").split('\n');
    ASSERT_EQ(show.size(), 104); // the last line end leaves one empty piece
    ASSERT_EQ(write.size(), 104);
    EXPECT_EQ(show[0], "procedure  \\column{}\\style{+B}AddLineToFile\\style{-B}(Data1,Data2: string);\r");
    EXPECT_EQ(write[0], "AddLineToFile();\r");
    EXPECT_EQ(show[1], "procedure  \\column{}\\style{+B}Beep;\r");
    EXPECT_EQ(write[1], "Beep;\r");
    EXPECT_TRUE(show.contains("function   \\column{}\\style{+B}CurrentFolder:string;\r"));
    EXPECT_TRUE(write.contains("CurrentFolder\r"));
    EXPECT_TRUE(write.contains("DatesDelta()\r"));
    for (const char* offered : {"Translit()\r", "ReplaceString()\r", "SendKeys();\r"})
        EXPECT_TRUE(write.contains(offered)) << offered;
    for (const char* notOffered : {"Now\r", "GetFileDate()\r", "DateTimeToStr()\r", "Encrypt()\r", "Decrypt()\r"})
        EXPECT_FALSE(write.contains(notOffered)) << notOffered;
    QStringList names;
    for (qsizetype i = 0; i < 103; ++i) {
        const QString insert = QString::fromLatin1(write[i]).chopped(1);
        names << insert.left(insert.indexOf(QRegularExpression("[(;]|$")));
        EXPECT_TRUE(show[i].contains("\\style{+B}" + names.last().toLatin1())) << i;
    }
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end(),
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(names, sorted);
}

TEST(Templates, The26EntriesAreLoadedWithTheirBodies)
{
    EditorWindow window;
    const auto& entries = window->templates().entries();
    QStringList names;
    for (const CodeTemplate& entry : entries)
        names << entry.name;
    EXPECT_EQ(names,
        QStringList({"qnheader", "arrayd", "arrayc", "cases", "casee", "classf", "classd", "classc", "fors", "Begin",
            "else", "forb", "function", "ifs", "ifb", "ife", "ifeb", "procedure", "trye", "tryf", "trycf", "whileb",
            "whiles", "withb", "withs", "set"}));
    const CodeTemplate* classc = window->templates().find("classc");
    ASSERT_TRUE(classc);
    EXPECT_EQ(classc->description, QString::fromUtf8("Klassendeklaration (mit Ьberschreiben von Create/Destroy)"));
    EXPECT_EQ(window->templates().find("begin")->lines, QStringList({"begin", " |", "end;"}));
    EXPECT_EQ(window->templates().find("set")->lines, QStringList({"{$I settings.inc}", "|"}));
    // Blank lines inside a body belong to it.
    EXPECT_EQ(window->templates().find("ifb")->lines, QStringList({"if | then", "begin", "", "end;"}));
}

TEST(Templates, CtrlEnterReplacesTheWordAndPutsTheCaretAtTheBar)
{
    // The main Enter key and the number pad's.
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
        {Qt::Key_Return, Qt::ControlModifier},
        {Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier},
    };
    for (const auto& [key, modifiers] : keys) {
        EditorWindow window;
        QTest::keyClicks(window->editor(), "ifb");
        QTest::keyClick(window->editor(), key, modifiers);
        const QStringList lines = window->documentText().split("\r\n");
        EXPECT_EQ(lines.mid(11, 4), QStringList({" if  then", " begin", " ", " end;"})) << key;
        EXPECT_EQ(window->statusText(0), "     12:  5 ") << key;
        QTest::keyClicks(window->editor(), "a > b");
        EXPECT_EQ(window->documentText().split("\r\n")[11], " if a > b then") << key;
    }
}

TEST(Templates, LaterLinesLineUpWithTheNameAfterTabsAndText)
{
    const std::pair<QString, QString> cases[] = {
        {"\t", "\t"},
        {"\tx := 1; ", "\t        "},
    };
    for (const auto& [before, indent] : cases) {
        EditorWindow window;
        window->setDocumentText(before + "ifb");
        editortext::setCaret(window->editor(), 1, int(before.size()) + 4);
        QTest::keyClick(window->editor(), Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(
            window->documentText(), before + "if  then\r\n" + indent + "begin\r\n" + indent + "\r\n" + indent + "end;")
            << before.toStdString();
        window->editor()->undo();
        EXPECT_EQ(window->documentText(), before + "ifb") << "one undo step";
    }
}

TEST(Templates, AnUnknownWordIsLeftAlone)
{
    EditorWindow window;
    QTest::keyClicks(window->editor(), "nosuch");
    const QString before = window->documentText();
    QTest::keyClick(window->editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(window->documentText(), before);
}

TEST(Colours, TheColourTableIsWrittenToTheCacheFolderAndApplied)
{
    EditorWindow window;
    const QString written = platform::specialFolder() + "/temp_quarn_file.tmp";
    EXPECT_EQ(readBytes(written), resource("COLORER"));
    const QsciLexer* lexer = window->highlighter();
    const QColor navy(0, 0, 128);
    const std::pair<int, QColor> cases[] = {
        {QsciLexerPascal::Asm, QColor(0, 255, 0)},
        {QsciLexerPascal::Character, QColor(255, 0, 255)},
        {QsciLexerPascal::Comment, QColor(192, 192, 192)},
        {QsciLexerPascal::CommentLine, QColor(192, 192, 192)},
        {QsciLexerPascal::HexNumber, QColor(0, 255, 255)},
        {QsciLexerPascal::Identifier, QColor(255, 255, 0)},
        {QsciLexerPascal::Number, QColor(0, 255, 255)},
        {QsciLexerPascal::PreProcessor, QColor(192, 192, 192)},
        {QsciLexerPascal::Keyword, QColor(255, 255, 255)},
        {QsciLexerPascal::Default, QColor(0, 128, 0)},
        {QsciLexerPascal::SingleQuotedString, QColor(255, 0, 255)},
        {QsciLexerPascal::Operator, QColor(0, 255, 0)},
    };
    for (const auto& [style, colour] : cases) {
        EXPECT_EQ(lexer->color(style), colour) << style;
        EXPECT_EQ(lexer->paper(style), navy) << style;
    }
}

TEST(Colours, IniTextIsParsedAsWindowsColourValues)
{
    const ColourTable table
        = editorsetup::parseColourTable("[Float]\r\nBackground=8388608\r\nForeground=12776960\r\nStyle=0\r\n\r\n"
                                        "[Key]\r\nBackground=1188608\r\nForeground=65280\r\nStyle=0\r\n");
    ASSERT_EQ(table.size(), 2);
    EXPECT_EQ(table["Float"].foreground, QColor(0, 246, 194));
    EXPECT_EQ(table["Float"].background, QColor(0, 0, 128));
    EXPECT_EQ(table["Key"].background, QColor(0, 35, 18));
}

TEST(Completion, MarkupBecomesColumnsAndBoldRuns)
{
    using Runs = QList<ProposalRun>;
    const QList<ProposalColumn> columns
        = parseProposalMarkup("function   \\column{}\\style{+B}FileExists\\style{-B}(Data1: string):boolean;");
    ASSERT_EQ(columns.size(), 2);
    EXPECT_EQ(columns[0], (Runs {{"function   ", false}}));
    EXPECT_EQ(columns[1], (Runs {{"FileExists", true}, {"(Data1: string):boolean;", false}}));
    EXPECT_EQ(parseProposalMarkup("procedure  \\column{}\\style{+B}Beep;")[1], (Runs {{"Beep;", true}}));
}

TEST(Completion, CtrlSpaceListsTheRoutinesForThePrefixAndEnterInsertsTheInsertText)
{
    EditorWindow window;
    CompletionProposal* proposal = window->completion();
    ASSERT_EQ(proposal->count(), 103);
    QTest::keyClicks(window->editor(), "fil");
    QTest::keyClick(window->editor(), Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(proposal->isActive());
    // The names that start with the prefix, then those that hold it.
    EXPECT_EQ(proposal->shownInsertTexts().mid(0, 8),
        QStringList({"FileDeny()", "FileExists()", "FileGetAttr()", "FileMaskEquate()", "FileSetAttr()", "FileSize()",
            "AddLineToFile();", "CalcFileCRC32();"}));
    QTest::keyClicks(window->editor(), "eS");
    EXPECT_EQ(proposal->shownInsertTexts(),
        QStringList({"FileSetAttr()", "FileSize()", "CopyFiles();", "DeleteFiles();", "MoveFiles();"}));
    QTest::keyClick(window->editor(), Qt::Key_Down);
    QTest::keyClick(window->editor(), Qt::Key_Return);
    EXPECT_FALSE(proposal->isActive());
    EXPECT_EQ(window->documentText().split("\r\n")[11], " FileSize()");
}

TEST(Completion, ADotOpensTheListOnceTheTypingPausesAndTabInserts)
{
    EditorWindow window;
    CompletionProposal* proposal = window->completion();
    window->setDocumentText("var p: record Left, Top: Integer; Name: string; end;\r\nbegin\r\n  \r\nend.");
    editortext::setCaret(window->editor(), 3, 3);
    QTest::keyClicks(window->editor(), "p.");
    EXPECT_FALSE(proposal->isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return proposal->isActive(); }, 5000));
    EXPECT_EQ(proposal->shownInsertTexts(), QStringList({"Left", "Top", "Name"}));
    QTest::keyClicks(window->editor(), "na");
    QTest::keyClick(window->editor(), Qt::Key_Tab);
    EXPECT_EQ(window->documentText().split("\r\n")[2], "  p.Name");
}

// "." after a record variable lists its fields; after any other name (a
// string variable, an unknown name) nothing opens.
TEST(Completion, ADotListsTheFieldsOfARecordAndNothingElse)
{
    const QString declarations
        = QStringLiteral("type\r\n  TPoint = record\r\n    X, Y: Integer;\r\n  end;\r\n"
                         "  TJob = packed record Name: string; { Hidden: Integer; } Started: Double; end;\r\n"
                         "var pt: TPoint; s: string; job, other: TJob;\r\n"
                         "procedure Show(const at: TPoint; text: string);\r\nbegin\r\n");
    struct Case {
        const char* typed;
        QStringList fields; // empty: no list
    };
    const Case cases[] = {
        {"pt.", {"X", "Y"}},
        {"other.", {"Name", "Started"}},
        {"at.", {"X", "Y"}}, // a parameter
        {"s.", {}}, // a string has no fields
        {"text.", {}},
        {"Unknown.", {}},
        {"WriteLn('a').", {}},
    };
    for (const Case& c : cases) {
        EditorWindow window;
        CompletionProposal* proposal = window->completion();
        proposal->setTriggerDelay(50);
        window->setDocumentText(declarations + "  \r\nend;\r\nbegin end.");
        editortext::setCaret(window->editor(), 9, 3);
        QTest::keyClicks(window->editor(), c.typed);
        QTest::qWait(400);
        EXPECT_EQ(proposal->isActive() ? proposal->shownInsertTexts() : QStringList(), c.fields) << c.typed;
    }
}

// Typing on after a "." (a number, "end." and Enter) is kept as typed.
TEST(Completion, KeysTypedRightAfterADotAreNotCompleted)
{
    EditorWindow window;
    CompletionProposal* proposal = window->completion();
    window->setDocumentText("begin\r\n");
    editortext::setCaret(window->editor(), 2, 1);
    QTest::keyClicks(window->editor(), "x := 3.5;");
    QTest::keyClick(window->editor(), Qt::Key_Return);
    QTest::keyClicks(window->editor(), "end.");
    QTest::keyClick(window->editor(), Qt::Key_Return);
    QTest::qWait(1500);
    EXPECT_FALSE(proposal->isActive());
    QTest::keyClick(window->editor(), Qt::Key_Return);
    EXPECT_EQ(window->documentText(), "begin\r\nx := 3.5;\r\nend.\r\n\r\n");
}

// Completing inside a name replaces all of it, not only what is before the
// caret.
TEST(Completion, InsideANameTheWholeNameIsReplaced)
{
    EditorWindow window;
    window->setDocumentText("  if FileExits('a') then");
    editortext::setCaret(window->editor(), 1, 11); // after "FileE"
    QTest::keyClick(window->editor(), Qt::Key_Space, Qt::ControlModifier);
    ASSERT_EQ(window->completion()->shownInsertTexts(), QStringList {"FileExists()"});
    QTest::keyClick(window->editor(), Qt::Key_Return);
    EXPECT_EQ(window->documentText(), "  if FileExists()('a') then");
    // The caret between the inserted parentheses.
    EXPECT_EQ(window->statusText(0), "      1: 17 ");
}

// The new script's caret stands past the end of its line: what is typed and
// inserted there lands at the caret, after the blanks that fill the gap.
TEST(Completion, PastTheEndOfALineTheInsertLandsAtTheCaret)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Fi", " FileDeny()"},
        {"", " AddLineToFile();"},
    };
    for (const auto& [typed, line] : cases) {
        EditorWindow window;
        CompletionProposal* proposal = window->completion();
        QTest::keyClick(window->editor(), Qt::Key_Space, Qt::ControlModifier);
        QTest::keyClicks(window->editor(), typed);
        EXPECT_TRUE(proposal->isActive()) << typed;
        QTest::keyClick(window->editor(), Qt::Key_Return);
        EXPECT_EQ(window->documentText().split("\r\n")[11], line) << typed;
    }
}

// Nothing matches the prefix: no empty list, and Enter makes a new line.
TEST(Completion, APrefixThatMatchesNothingShowsNoList)
{
    EditorWindow window;
    CompletionProposal* proposal = window->completion();
    window->setDocumentText("");
    QTest::keyClicks(window->editor(), "Fil");
    QTest::keyClick(window->editor(), Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(proposal->isActive());
    QTest::keyClicks(window->editor(), "q");
    EXPECT_FALSE(proposal->isActive());
    EXPECT_FALSE(proposal->list()->isVisible());
    QTest::keyClick(window->editor(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_FALSE(proposal->isActive());
    QTest::keyClick(window->editor(), Qt::Key_Return);
    EXPECT_EQ(window->documentText(), "Filq\r\n");
}

TEST(Completion, EscapeOrLeavingTheWordClosesTheList)
{
    EditorWindow window;
    CompletionProposal* proposal = window->completion();
    QTest::keyClick(window->editor(), Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(proposal->isActive());
    QTest::keyClick(window->editor(), Qt::Key_Escape);
    EXPECT_FALSE(proposal->isActive());
    QTest::keyClick(window->editor(), Qt::Key_Space, Qt::ControlModifier);
    QTest::keyClicks(window->editor(), "Be ");
    EXPECT_FALSE(proposal->isActive());
    EXPECT_EQ(window->documentText().split("\r\n")[11], " Be ");
    // An end-of-token character completes, and is typed after the routine.
    QTest::keyClick(window->editor(), Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(proposal->isActive());
    QTest::keyClicks(window->editor(), "Cop(");
    EXPECT_FALSE(proposal->isActive());
    EXPECT_EQ(window->documentText().split("\r\n")[11], " Be CopyFile(");
}

// A newcomer who knows only part of a name: "Ini" finds the INI routines,
// those starting with it first; the list is as tall as its matches and as
// wide as its longest entry; the chosen routine leaves the caret between its
// parentheses with its call tip open.
TEST(Completion, PartOfANameFindsTheRoutineAndTheCaretLandsInsideItsCall)
{
    EditorWindow window;
    CompletionProposal* proposal = window->completion();
    window->setDocumentText("begin\r\n  \r\nend.");
    editortext::setCaret(window->editor(), 2, 3);
    QTest::keyClicks(window->editor(), "Ini");
    QTest::keyClick(window->editor(), Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(proposal->isActive());
    EXPECT_EQ(proposal->shownInsertTexts(), QStringList({"LoadValueFromIni()", "SaveValueToIni();"}));
    QListWidget* list = proposal->list();
    const int row = list->sizeHintForRow(0);
    EXPECT_LE(list->height(), 2 * row + 2 * list->frameWidth() + 2);
    EXPECT_GE(list->height(), 2 * row);
    QTest::keyClick(window->editor(), Qt::Key_Down);
    QTest::keyClick(window->editor(), Qt::Key_Return);
    EXPECT_EQ(window->documentText(), "begin\r\n  SaveValueToIni();\r\nend.");
    EXPECT_EQ(window->statusText(0), "      2: 18 ");
    ASSERT_TRUE(window->callTips()->isShown());
    EXPECT_EQ(window->callTips()->routine(), "SaveValueToIni");
    EXPECT_EQ(window->callTips()->currentParameter(), 0);

    // The longest entry is not cut: RegConnect's signature is wider than the
    // old fixed 450 pixels.
    window->resize(1200, 600);
    editortext::setCaret(window->editor(), 2, 3);
    QTest::keyClicks(window->editor(), "RegCon");
    QTest::keyClick(window->editor(), Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(proposal->isActive());
    ASSERT_EQ(list->count(), 1);
    EXPECT_GE(list->viewport()->width(), ProposalDelegate::textWidth(list->font(), list->item(0)->text()));
    EXPECT_GT(list->width(), 450);
}
