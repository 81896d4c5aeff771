/*
 * Gives pop-up lists a common look, size, place and key handling. The functions keep no state:
 * each works on the list or editor passed in. A key goes to listKey(), which hands what it does
 * not decide itself to moveListRow().
 */
#include "app/popuplist.h"

#include "app/completionproposal.h"
#include "app/fonts.h"

#include <Qsci/qsciscintilla.h>

#include <algorithm>

void setUpPopupList(QListWidget* list, const QString& objectName)
{
    list->setObjectName(objectName);
    list->setFont(fonts::pixelFont(QStringLiteral("MS Sans Serif"), 11));
    list->setItemDelegate(new ProposalDelegate(list));
    list->setFocusPolicy(Qt::NoFocus);
    list->setUniformItemSizes(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->hide();
}

int popupListHeight(const QListWidget* list, int rows)
{
    return (QFontMetrics(list->font()).height() + 2) * rows + 2 * list->frameWidth();
}

QPoint placeUnder(QsciScintilla* editor, long position, QSize size, int gap)
{
    const int x = int(editor->SendScintilla(QsciScintilla::SCI_POINTXFROMPOSITION, 0, position));
    const int y = int(editor->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0, position));
    const int lineHeight = int(editor->SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, 0));
    QPoint at = editor->viewport()->mapTo(editor, QPoint(x, y + lineHeight + gap));
    at.setX(std::max(0, std::min(at.x(), editor->width() - size.width())));
    // With an editor 400 high, a 16 pixel line, no gap and a list 100 high due at 380, the bottom
    // would be 480; it goes to 380 - 16 - 100 = 264 and ends where the line begins.
    if (at.y() + size.height() > editor->height())
        at.setY(std::max(0, at.y() - lineHeight - gap - size.height()));
    return at;
}

bool moveListRow(QListWidget* list, int key, int visibleLines)
{
    const bool page = key == Qt::Key_PageUp || key == Qt::Key_PageDown;
    const bool up = key == Qt::Key_Up || key == Qt::Key_PageUp;
    if (!page && !up && key != Qt::Key_Down)
        return false;
    const int step = page ? visibleLines - 1 : 1;
    // Row 3 with 8 visible lines and PageUp gives 3 - 7 = -4, clamped to 0. The inner max keeps
    // the upper bound at 0 for an empty list, as std::clamp needs ordered bounds.
    list->setCurrentRow(std::clamp(list->currentRow() + (up ? -step : step), 0, std::max(0, list->count() - 1)));
    return true;
}

ListKey listKey(QListWidget* list, int key, int visibleLines)
{
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return ListKey::Choose;
    case Qt::Key_Escape:
        return ListKey::Close;
    default:
        return moveListRow(list, key, visibleLines) ? ListKey::Moved : ListKey::Other;
    }
}
