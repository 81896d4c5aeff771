#pragma once
// "Стек вызовов": the routines of the paused script, innermost first; a
// click chooses the frame whose line and variables are shown.

#include "app/debug/debugsession.h"

#include <QTreeWidget>

class CallStackView : public QTreeWidget {
    Q_OBJECT
public:
    explicit CallStackView(QWidget* parent = nullptr);

    void setFrames(const QList<StackFrame>& frames);
    // The script runs on: no frames to choose.
    void setStale();
    int chosenFrame() const;

signals:
    // The user chose the frame at `index` (0: innermost).
    void frameChosen(int index);
};
