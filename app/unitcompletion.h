#pragma once
// What the uses units add to completion and call tips: the routines of the
// units a script uses, and the unit names where a `uses` clause is being
// typed. The declarations are the host's, as the compiler registers them.

#include <QString>
#include <QStringList>
#include <vector>

#include "host/quarn.h"

namespace unitcompletion {

// The routines of the units `script` names in its uses clauses.
std::vector<quarn::RoutineDeclaration> usedRoutines(const QString& script);

// True when the end of `before` (the text up to the caret) stands in a uses
// clause: after USES and before the ";" that ends it, outside comments and strings.
bool inUsesClause(const QString& before);

// A routine as a line of the completion lists ("function   \column{}..." and "Split()").
QString displayLine(const quarn::RoutineDeclaration& routine);
QString insertLine(const quarn::RoutineDeclaration& routine);

// The lists for the place `before` ends in: after `uses` the unit names
// alone; elsewhere `display` and `insert` with the used units' routines
// merged in by name.
void listsAt(const QString& before, const QString& script, QStringList& display, QStringList& insert);

} // namespace unitcompletion
