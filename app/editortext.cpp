/*
 * Moves text and caret positions between Qt strings and the Scintilla control by direct messages.
 * Scintilla counts in UTF-8 bytes from 0, while callers give lines and columns from 1, with
 * columns in characters, so the caret functions convert between the two. The range functions take
 * raw byte positions, which have to lie on character boundaries. No state is kept here; everything
 * is read from the control on each call.
 */
#include "app/editortext.h"

#include <Qsci/qsciscintilla.h>

namespace editortext {

QString text(QsciScintilla* editor)
{
    const long length = editor->SendScintilla(QsciScintilla::SCI_GETLENGTH);
    // One byte more than the text, for the NUL that Scintilla writes at the end; truncate()
    // removes it again.
    QByteArray bytes(length + 1, Qt::Uninitialized);
    editor->SendScintilla(QsciScintilla::SCI_GETTEXT, length + 1, bytes.data());
    bytes.truncate(length);
    return QString::fromUtf8(bytes);
}

void setText(QsciScintilla* editor, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // Emptying the document leaves the caret at 0, which is where SCI_ADDTEXT inserts.
    editor->SendScintilla(QsciScintilla::SCI_CLEARALL);
    editor->SendScintilla(QsciScintilla::SCI_ADDTEXT, bytes.size(), bytes.constData());
}

QString textRange(QsciScintilla* editor, long from, long to)
{
    // `to` must not be less than `from`. Equal positions give a one-byte buffer for the NUL and an
    // empty string.
    QByteArray bytes(to - from + 1, Qt::Uninitialized);
    editor->SendScintilla(QsciScintilla::SCI_GETTEXTRANGE, from, to, bytes.data());
    bytes.truncate(to - from);
    return QString::fromUtf8(bytes);
}

QString lineText(QsciScintilla* editor, int line)
{
    if (line < 1 || line > editor->lines())
        return {};
    const long start = editor->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line - 1);
    return textRange(editor, start, editor->SendScintilla(QsciScintilla::SCI_GETLINEENDPOSITION, line - 1));
}

void clear(QsciScintilla* editor)
{
    editor->SendScintilla(QsciScintilla::SCI_CLEARALL);
    editor->markerDeleteAll();
    // Deleting the text is itself an undoable step, so the history is emptied after it; otherwise
    // undo would bring the old text back.
    editor->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
    editor->setModified(false);
}

void setCaret(QsciScintilla* editor, int line, int column)
{
    const int lines = editor->lines();
    line = std::clamp(line, 1, lines);
    column = std::max(column, 1);
    const long start = editor->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line - 1);
    const long end = editor->SendScintilla(QsciScintilla::SCI_GETLINEENDPOSITION, line - 1);
    // Counted in characters, not bytes: a line of three Cyrillic letters is six bytes long but has
    // length 3 here.
    const long length = editor->SendScintilla(QsciScintilla::SCI_COUNTCHARACTERS, start, end);
    const long index = column - 1;
    const long position
        = index <= length ? editor->SendScintilla(QsciScintilla::SCI_POSITIONRELATIVE, start, index) : end;
    // Columns past the end become virtual space: on a line of 3 characters, column 6 is index 5,
    // so the caret goes to the line end plus 2 virtual columns.
    const long virtualSpace = index <= length ? 0 : index - length;
    // The empty selection comes first, because setting it clears virtual space. Caret and anchor
    // then get the same amount, or the columns between them would be selected.
    editor->SendScintilla(QsciScintilla::SCI_SETEMPTYSELECTION, position);
    editor->SendScintilla(QsciScintilla::SCI_SETSELECTIONNCARETVIRTUALSPACE, 0, virtualSpace);
    editor->SendScintilla(QsciScintilla::SCI_SETSELECTIONNANCHORVIRTUALSPACE, 0, virtualSpace);
    editor->SendScintilla(QsciScintilla::SCI_SCROLLCARET);
}

int caretLine(QsciScintilla* editor)
{
    const long position = editor->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    return int(editor->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, position)) + 1;
}

int caretColumn(QsciScintilla* editor)
{
    const long position = editor->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    const long line = editor->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, position);
    const long start = editor->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line);
    const long index = editor->SendScintilla(QsciScintilla::SCI_COUNTCHARACTERS, start, position);
    // The reverse of setCaret(): 3 characters before the caret and 2 virtual columns give column
    // 6.
    return int(index) + caretVirtualSpace(editor) + 1;
}

int caretVirtualSpace(QsciScintilla* editor)
{
    const long main = editor->SendScintilla(QsciScintilla::SCI_GETMAINSELECTION);
    return int(editor->SendScintilla(QsciScintilla::SCI_GETSELECTIONNCARETVIRTUALSPACE, main));
}

void replaceBeforeCaret(QsciScintilla* editor, long from, const QString& text)
{
    replaceRange(editor, from, editor->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS), text);
}

void replaceRange(QsciScintilla* editor, long from, long to, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    editor->SendScintilla(QsciScintilla::SCI_SETTARGETRANGE, from, to);
    editor->SendScintilla(QsciScintilla::SCI_REPLACETARGET, bytes.size(), bytes.constData());
    // Advances by the encoded size, since positions are bytes: two Cyrillic letters move the caret
    // by 4.
    editor->SendScintilla(QsciScintilla::SCI_GOTOPOS, static_cast<unsigned long>(from + bytes.size()));
}

} // namespace editortext
