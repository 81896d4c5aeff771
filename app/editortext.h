#pragma once
// Whole-text and caret access to the editor control that keeps every
// character: setText()/text() stop at a NUL, the Scintilla messages with a
// length do not. Lines and columns here are 1-based, columns in characters;
// a caret past the end of a line stands in virtual space, as it may in the
// editor.

#include <QString>

class QsciScintilla;

namespace editortext {

QString text(QsciScintilla* editor);
void setText(QsciScintilla* editor, const QString& text);

// The text between two byte positions.
QString textRange(QsciScintilla* editor, long from, long to);

// Line `line` without its line end; empty past the last line.
QString lineText(QsciScintilla* editor, int line);

// Empties the editor: text, markers, undo history and modified state.
void clear(QsciScintilla* editor);

void setCaret(QsciScintilla* editor, int line, int column);
int caretLine(QsciScintilla* editor);
int caretColumn(QsciScintilla* editor);
// Columns of virtual space between the end of the line and the caret.
int caretVirtualSpace(QsciScintilla* editor);

// Replaces the characters from `from` (a byte position) to the caret by `text`.
void replaceBeforeCaret(QsciScintilla* editor, long from, const QString& text);
// Replaces the bytes from `from` to `to` by `text`; the caret goes after it.
void replaceRange(QsciScintilla* editor, long from, long to, const QString& text);

} // namespace editortext
