/*
 * Shows the breakpoint model as a table and writes the user's edits back to it. The model stays
 * the source: its two signals refill the rows, and an edited cell goes through edited into
 * Breakpoints::set, which signals in turn. Two flags break that circle: filling_ mutes itemChanged
 * while refill builds the cells, and editing_ postpones the refill that an edit causes. Rows are
 * tied to breakpoints by the line number kept in the first column.
 */
#include "app/debug/breakpointlist.h"

#include <QHeaderView>
#include <QKeyEvent>

BreakpointList::BreakpointList(Breakpoints* breakpoints, QWidget* parent)
    : QTableWidget(parent),
      breakpoints_(breakpoints)
{
    setObjectName(QStringLiteral("BreakpointList"));
    setColumnCount(5);
    setHorizontalHeaderLabels({QStringLiteral("Строка"), QStringLiteral("Условие"), QStringLiteral("Число проходов"),
        QStringLiteral("Сообщение в журнал"), QStringLiteral("Состояние")});
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setSelectionBehavior(SelectRows);
    setEditTriggers(DoubleClicked | EditKeyPressed | AnyKeyPressed);
    // An edit here changes the model, whose signal must not replace the
    // items while the table still works with them: then it refills later.
    const auto refillSoon = [this] {
        if (!editing_)
            refill();
        else
            QMetaObject::invokeMethod(this, &BreakpointList::refill, Qt::QueuedConnection);
    };
    connect(breakpoints_, &Breakpoints::changed, this, refillSoon);
    connect(breakpoints_, &Breakpoints::verdictsChanged, this, refillSoon);
    connect(this, &QTableWidget::itemChanged, this, &BreakpointList::edited);
    connect(this, &QTableWidget::itemDoubleClicked, this, [this](QTableWidgetItem* item) {
        if (item->column() == LineColumn)
            emit lineChosen(item->data(Qt::UserRole).toInt());
    });
    refill();
}

void BreakpointList::refill()
{
    // Covers the whole rebuild, since new cells can raise itemChanged, which would otherwise reach
    // edited as if the user had typed.
    filling_ = true;
    const QList<Breakpoint> list = breakpoints_->all();
    setRowCount(int(list.size()));
    for (int row = 0; row < list.size(); ++row) {
        const Breakpoint& b = list[row];
        auto* line = new QTableWidgetItem(QString::number(b.line));
        // The number is kept as data apart from the text: edited, the double click and the Delete
        // key read it from here.
        line->setData(Qt::UserRole, b.line);
        line->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        line->setCheckState(b.enabled ? Qt::Checked : Qt::Unchecked);
        line->setToolTip(QStringLiteral("Снимите отметку, чтобы точка не действовала"));
        setItem(row, LineColumn, line);
        setItem(row, ConditionColumn, new QTableWidgetItem(b.condition));
        setItem(row, HitColumn, new QTableWidgetItem(b.hitCondition));
        setItem(row, LogColumn, new QTableWidgetItem(b.logMessage));
        auto* state = new QTableWidgetItem(!b.enabled ? QStringLiteral("выключена")
                : b.verified                          ? QString()
                                                      : QStringLiteral("не сработает: ") + b.message);
        state->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        setItem(row, StateColumn, state);
    }
    filling_ = false;
}

void BreakpointList::edited(QTableWidgetItem* item)
{
    if (filling_)
        return;
    // Whichever cell changed, the first column of its row names the breakpoint. Its full settings
    // are fetched, so that storing them changes one field and keeps the others.
    const int line = this->item(item->row(), LineColumn)->data(Qt::UserRole).toInt();
    std::optional<Breakpoint> b = breakpoints_->at(line);
    if (!b)
        return;
    switch (item->column()) {
    case LineColumn:
        b->enabled = item->checkState() == Qt::Checked;
        break;
    case ConditionColumn:
        b->condition = item->text().trimmed();
        break;
    case HitColumn:
        b->hitCondition = item->text().trimmed();
        break;
    case LogColumn:
        b->logMessage = item->text();
        break;
    default:
        return;
    }
    // set emits changed before it returns, so the refill is queued until the table has finished
    // with this item.
    editing_ = true;
    breakpoints_->set(*b);
    editing_ = false;
}

void BreakpointList::keyPressEvent(QKeyEvent* event)
{
    // In an open cell editor Delete belongs to the text, so a row is removed only outside editing.
    if (event->key() == Qt::Key_Delete && state() != EditingState && currentRow() >= 0) {
        breakpoints_->remove(item(currentRow(), LineColumn)->data(Qt::UserRole).toInt());
        return;
    }
    QTableWidget::keyPressEvent(event);
}
