#pragma once
// "Точки останова": every breakpoint of the document in a table, with its
// condition, hit count and log message editable and a box that enables it.

#include "app/debug/breakpoints.h"

#include <QTableWidget>

class BreakpointList : public QTableWidget {
    Q_OBJECT
public:
    enum Column { LineColumn, ConditionColumn, HitColumn, LogColumn, StateColumn };

    BreakpointList(Breakpoints* breakpoints, QWidget* parent = nullptr);

signals:
    // A double click on a breakpoint's line.
    void lineChosen(int line);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refill();
    void edited(QTableWidgetItem* item);

    Breakpoints* breakpoints_;
    bool filling_ = false;
    bool editing_ = false;
};
