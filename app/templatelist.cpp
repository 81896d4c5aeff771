/*
 * Turns the template text into entries and writes an entry's body over the word before the caret.
 * load fills entries_, find searches it, and expand uses find and then edits the document.
 * Pointers returned by find point into entries_, so the next load makes them invalid.
 */
#include "app/templatelist.h"

#include "app/documentfile.h"
#include "app/editortext.h"

#include <Qsci/qsciscintilla.h>

#include <QRegularExpression>

void TemplateList::load(const QString& text)
{
    entries_.clear();
    // "[ifb | if block]" gives "ifb" and "if block". The name holds no blanks, and exactly one
    // space precedes the bar; other lines count as body, or are dropped before the first header.
    static const QRegularExpression header(QStringLiteral("^\\[(\\S+) \\|(.*)\\]$"));
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    CodeTemplate* current = nullptr;
    // Drops one blank line at most, so further blank lines stay in the body.
    const auto dropTrailingBlank = [&] {
        if (current && !current->lines.isEmpty() && current->lines.last().trimmed().isEmpty())
            current->lines.removeLast();
    };
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = header.match(line);
        if (match.hasMatch()) {
            dropTrailingBlank();
            entries_.push_back({match.captured(1), match.captured(2).trimmed(), {}});
            // Taken anew after each push_back, since a growing vector moves its entries.
            current = &entries_.back();
        } else if (current) {
            current->lines << line;
        }
    }
    // The text's final line end leaves one empty line behind the last body.
    dropTrailingBlank();
}

const CodeTemplate* TemplateList::find(const QString& name) const
{
    for (const CodeTemplate& entry : entries_)
        if (entry.name.compare(name, Qt::CaseInsensitive) == 0)
            return &entry;
    return nullptr;
}

bool TemplateList::expand(QsciScintilla* editor) const
{
    const long caret = editor->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    const long wordStart = editor->SendScintilla(QsciScintilla::SCI_WORDSTARTPOSITION, caret, true);
    if (wordStart == caret)
        return false;
    const QString word = editortext::textRange(editor, wordStart, caret);
    const CodeTemplate* entry = find(word);
    if (!entry)
        return false;

    // Later lines start at the column of the template's name (tabs before it
    // stay tabs, so the columns agree at any tab width), and end the way the
    // document's lines end.
    const long line = editor->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, wordStart);
    // With "\tx := " before the name, the indent becomes the tab and five spaces.
    QString indent
        = editortext::textRange(editor, editor->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line), wordStart);
    for (QChar& character : indent)
        if (character != '\t')
            character = ' ';
    const QString lineEnd = documentfile::firstLineEnd(editortext::text(editor));
    QString body = entry->lines.join(lineEnd + indent);
    // Searched after joining, so the offset already counts the indents. Only the first bar is the
    // caret mark; later ones are inserted as text.
    const qsizetype bar = body.indexOf('|');
    if (bar >= 0)
        body.remove(bar, 1);
    editortext::replaceBeforeCaret(editor, wordStart, body);
    if (bar >= 0) {
        // Scintilla positions count bytes while bar counts UTF-16 units: a Cyrillic letter before
        // the mark is one unit but two bytes.
        const long target = wordStart + body.left(bar).toUtf8().size();
        editor->SendScintilla(QsciScintilla::SCI_GOTOPOS, target);
    }
    return true;
}
