/*
 * Lists the frames as flat rows in the order given, so that a row's position is the frame index
 * used by the signal and by chosenFrame. setFrames rebuilds the rows; setStale only greys them,
 * and they stay until the next setFrames.
 */
#include "app/debug/callstackview.h"

#include <QHeaderView>

CallStackView::CallStackView(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("CallStackView"));
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Процедура"), QStringLiteral("Строка")});
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    connect(this, &QTreeWidget::itemClicked, this,
        [this](QTreeWidgetItem* item) { emit frameChosen(indexOfTopLevelItem(item)); });
    connect(this, &QTreeWidget::itemActivated, this,
        [this](QTreeWidgetItem* item) { emit frameChosen(indexOfTopLevelItem(item)); });
}

void CallStackView::setFrames(const QList<StackFrame>& frames)
{
    clear();
    for (const StackFrame& frame : frames) {
        auto* item = new QTreeWidgetItem(this);
        item->setText(0, frame.name);
        item->setText(1, frame.line > 0 ? QStringLiteral("%1:%2").arg(frame.line).arg(frame.column) : QString());
        item->setToolTip(0, frame.path);
    }
    // Marks the first row in the view only: frameChosen is tied to clicks and activation, so it is
    // not emitted here.
    if (topLevelItemCount() > 0)
        setCurrentItem(topLevelItem(0));
}

void CallStackView::setStale()
{
    for (int i = 0; i < topLevelItemCount(); ++i)
        for (int column = 0; column < columnCount(); ++column)
            topLevelItem(i)->setForeground(column, QColor(150, 150, 150));
}

int CallStackView::chosenFrame() const
{
    return currentItem() ? indexOfTopLevelItem(currentItem()) : 0;
}
