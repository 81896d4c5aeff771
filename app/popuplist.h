#pragma once
// What the editor's pop-ups share (the completion list, the template list,
// the call tip): the lists' look and keys, and the place under a position
// of the text.

#include <QListWidget>

class QsciScintilla;

// A list as the pop-ups show it: the small list font, items painted from
// their display markup, no focus of its own (the editor keeps the keys), no
// horizontal bar; hidden until placed.
void setUpPopupList(QListWidget* list, const QString& objectName);

// The height of `list` showing `rows` rows.
int popupListHeight(const QListWidget* list, int rows);

// Where a widget of `size` goes under the text at byte position `position`
// (`gap` pixels below its line), in the editor's coordinates: moved left to
// stay inside the editor, and above the line when there is no room below.
QPoint placeUnder(QsciScintilla* editor, long position, QSize size, int gap = 0);

// Up, Down, PageUp and PageDown move the current row of `list`, a page being
// `visibleLines` - 1 rows; true when `key` was one of them.
bool moveListRow(QListWidget* list, int key, int visibleLines);

// What a key does to an open pop-up list: Enter and Tab choose, Escape
// closes, the row keys move (done here); anything else is the caller's.
enum class ListKey { Choose, Close, Moved, Other };
ListKey listKey(QListWidget* list, int key, int visibleLines);
