#pragma once
// What the debugger keeps for a script file between editor sessions: its
// breakpoints and its watch expressions, in the editor's settings.

#include "app/debug/breakpoints.h"

#include <QList>
#include <QString>
#include <QStringList>

struct FileDebugState {
    QList<Breakpoint> breakpoints;
    QStringList watches;
    bool isEmpty() const { return breakpoints.isEmpty() && watches.isEmpty(); }
};

namespace debugstore {

// The files remembered at most; the ones touched longest ago go first.
inline constexpr int MaxFiles = 200;

FileDebugState load(const QString& path);
// An empty state forgets the file.
void save(const QString& path, const FileDebugState& state);

} // namespace debugstore
