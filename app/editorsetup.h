#pragma once
// The one place where the editor control is configured: fonts, margins,
// selection colours, keys, the Pascal highlighters and their colours.

#include <Qsci/qscilexerpascal.h>

#include <QByteArray>
#include <QColor>
#include <QMap>
#include <QString>

class QsciScintilla;

// The Pascal highlighter. Its names are matched without regard to case, as
// the language does (the stock lexer reports itself case-sensitive).
class SynPasLexer : public QsciLexerPascal {
public:
    using QsciLexerPascal::QsciLexerPascal;
    bool caseSensitive() const override { return false; }
};

// One section of the "COLORER" ini text.
struct ColourAttribute {
    QColor background;
    QColor foreground;
    int style = 0;
};
using ColourTable = QMap<QString, ColourAttribute>;

namespace editorsetup {

// A Windows colour value 0x00BBGGRR.
QColor fromWindowsColour(long value);

// Parses ini text: [Section] then Background=, Foreground=, Style= lines.
ColourTable parseColourTable(const QByteArray& iniText);

// Reads the colour ini file and gives the highlighter its colours.
bool loadColours(const QString& path, QsciLexer* lexer, QString& error);
void applyColours(const ColourTable& table, QsciLexer* lexer);

// Fonts, margins, selection, tabs and caret behaviour of the editor.
void setUpEditor(QsciScintilla* editor);

// The line-number margin; again after each change of highlighter, which
// resets the margin's style.
void setUpMargins(QsciScintilla* editor);

// Widens the line-number margin to the document's line count (five digits
// at least).
void fitNumberMargin(QsciScintilla* editor);

// Fonts of a highlighter: "Courier New" at the given pixel or point size.
void setLexerFont(QsciLexer* lexer, const QFont& font);
QFont editorFont();

// The line end new lines get ("\r\n", "\n" or "\r"), and setting it.
QString lineEnd(QsciScintilla* editor);
void setLineEnd(QsciScintilla* editor, const QString& lineEnd);

} // namespace editorsetup
