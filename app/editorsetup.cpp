#include "app/editorsetup.h"

#include "app/fonts.h"

#include <Qsci/qsciscintilla.h>

#include <QFile>

namespace editorsetup {

namespace {

    // Which styles of the Pascal lexer each colour section paints. "Float" has
    // no style of its own (numbers are one style), and "Key" none at all.
    const QMap<QString, QList<int>>& sectionStyles()
    {
        static const QMap<QString, QList<int>> map = {
            {"Assembler", {QsciLexerPascal::Asm}},
            {"Character", {QsciLexerPascal::Character}},
            {"Comment", {QsciLexerPascal::Comment, QsciLexerPascal::CommentParenthesis, QsciLexerPascal::CommentLine}},
            {"Hexadecimal", {QsciLexerPascal::HexNumber}},
            {"Identifier", {QsciLexerPascal::Identifier}},
            {"Number", {QsciLexerPascal::Number}},
            {"Preprocessor", {QsciLexerPascal::PreProcessor, QsciLexerPascal::PreProcessorParenthesis}},
            {"Reserved Word", {QsciLexerPascal::Keyword}},
            {"Space", {QsciLexerPascal::Default}},
            {"String", {QsciLexerPascal::SingleQuotedString, QsciLexerPascal::UnclosedString}},
            {"Symbol", {QsciLexerPascal::Operator}},
        };
        return map;
    }

    // The line-number margin holds at least five digits, more when the document
    // has more lines.
    constexpr int MinimumMarginDigits = 5;

} // namespace

QColor fromWindowsColour(long value)
{
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

ColourTable parseColourTable(const QByteArray& iniText)
{
    ColourTable table;
    QString section;
    for (QByteArray line : iniText.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            section = QString::fromLatin1(line.mid(1, line.size() - 2));
            table[section];
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (section.isEmpty() || equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        bool ok = false;
        const long value = line.mid(equals + 1).trimmed().toLong(&ok);
        if (!ok)
            continue;
        ColourAttribute& attribute = table[section];
        if (key == "Background")
            attribute.background = fromWindowsColour(value);
        else if (key == "Foreground")
            attribute.foreground = fromWindowsColour(value);
        else if (key == "Style")
            attribute.style = int(value);
    }
    return table;
}

void applyColours(const ColourTable& table, QsciLexer* lexer)
{
    for (auto section = table.cbegin(); section != table.cend(); ++section) {
        const auto styles = sectionStyles().find(section.key());
        if (styles == sectionStyles().end())
            continue;
        for (int style : *styles) {
            if (section->foreground.isValid())
                lexer->setColor(section->foreground, style);
            if (section->background.isValid())
                lexer->setPaper(section->background, style);
        }
    }
    // The area past the end of lines takes the background of plain text.
    const auto space = table.find(QStringLiteral("Space"));
    if (space != table.end() && space->background.isValid())
        lexer->setDefaultPaper(space->background);
}

bool loadColours(const QString& path, QsciLexer* lexer, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Не удалось прочитать файл\n%1\n%2").arg(path, file.errorString());
        return false;
    }
    applyColours(parseColourTable(file.readAll()), lexer);
    return true;
}

QFont editorFont()
{
    // 13 px on a 96 dpi screen; the editor control takes its sizes in points.
    return fonts::pointFont(QStringLiteral("Courier New"), 10);
}

void setLexerFont(QsciLexer* lexer, const QFont& font)
{
    lexer->setDefaultFont(font);
    lexer->setFont(font, -1);
}

void fitNumberMargin(QsciScintilla* editor)
{
    const int digits = std::max(MinimumMarginDigits, int(QString::number(editor->lines()).size()));
    // Scintilla draws the numbers a few pixels short of the margin's right
    // edge: the width of the digits alone cuts the first one on the left.
    // One digit more gives that gap and a little room on the left.
    editor->setMarginWidth(0, QString(digits + 1, QLatin1Char('0')));
}

void setUpMargins(QsciScintilla* editor)
{
    editor->setMarginsFont(editorFont());
    editor->setMarginsBackgroundColor(QColor(224, 224, 224));
    editor->setMarginsForegroundColor(Qt::black);
    editor->setMarginType(0, QsciScintilla::NumberMargin);
    fitNumberMargin(editor);
    editor->setMarginWidth(1, 0);
}

void setUpEditor(QsciScintilla* editor)
{
    editor->setUtf8(true);
    editor->setFont(editorFont());
    setUpMargins(editor);
    editor->setSelectionForegroundColor(QColor(0, 255, 0));
    editor->setSelectionBackgroundColor(QColor(128, 128, 128));
    editor->setCaretForegroundColor(Qt::white);
    editor->setTabWidth(8);
    // A new line starts under the first character of the one above, as in
    // the usual script editors.
    editor->setAutoIndent(true);
    editor->setEolMode(QsciScintilla::EolWindows);
    // The caret may stand past the end of a line, as the document's template
    // expects (line 12, column 2 of an empty line).
    editor->SendScintilla(QsciScintilla::SCI_SETVIRTUALSPACEOPTIONS,
        QsciScintilla::SCVS_USERACCESSIBLE | QsciScintilla::SCVS_RECTANGULARSELECTION);
    editor->setAutoCompletionSource(QsciScintilla::AcsNone);
    // Redo answers Ctrl+Shift+Z as well as Ctrl+Y, also where the menu's
    // shortcut does not reach.
    editor->SendScintilla(QsciScintilla::SCI_ASSIGNCMDKEY,
        'Z' + ((QsciScintilla::SCMOD_CTRL | QsciScintilla::SCMOD_SHIFT) << 16), QsciScintilla::SCI_REDO);
    // Zooming (Ctrl with + or -, or the wheel) scales the numbers too.
    QObject::connect(editor, &QsciScintilla::SCN_ZOOM, editor, [editor] { fitNumberMargin(editor); });
    QObject::connect(editor, &QsciScintilla::linesChanged, editor, [editor] { fitNumberMargin(editor); });
}

QString lineEnd(QsciScintilla* editor)
{
    switch (editor->eolMode()) {
    case QsciScintilla::EolUnix:
        return QStringLiteral("\n");
    case QsciScintilla::EolMac:
        return QStringLiteral("\r");
    default:
        return QStringLiteral("\r\n");
    }
}

void setLineEnd(QsciScintilla* editor, const QString& lineEnd)
{
    editor->setEolMode(lineEnd == QStringLiteral("\n") ? QsciScintilla::EolUnix
            : lineEnd == QStringLiteral("\r")          ? QsciScintilla::EolMac
                                                       : QsciScintilla::EolWindows);
}

} // namespace editorsetup
