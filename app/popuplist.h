#pragma once
// Keys shared by the editor's pop-up lists (completion, templates).

#include <QListWidget>

#include <algorithm>

// Up, Down, PageUp and PageDown move the current row of `list`, a page being
// `visibleLines` - 1 rows; true when `key` was one of them.
inline bool moveListRow(QListWidget* list, int key, int visibleLines)
{
    const bool page = key == Qt::Key_PageUp || key == Qt::Key_PageDown;
    const bool up = key == Qt::Key_Up || key == Qt::Key_PageUp;
    if (!page && !up && key != Qt::Key_Down)
        return false;
    const int step = page ? visibleLines - 1 : 1;
    list->setCurrentRow(std::clamp(list->currentRow() + (up ? -step : step), 0, std::max(0, list->count() - 1)));
    return true;
}
