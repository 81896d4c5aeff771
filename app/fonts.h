#pragma once
// The fonts the window is drawn in, each with metric-compatible stand-ins:
// where a named font is missing, fontconfig may answer with an unrelated one
// (a dingbat font for "Impact"), so only installed families are asked for.

#include <QFont>
#include <QString>
#include <QStringList>

namespace fonts {

// The named family followed by its stand-ins, most alike first.
QStringList fallbacks(const QString& family);

// Of fallbacks(family), the ones installed here, in order; the generic
// family of the style hint closes the list.
QStringList installedFamilies(const QString& family);

// A font of `family` (or its first installed stand-in) at `pixels` pixels.
QFont pixelFont(const QString& family, int pixels, bool bold = false);
// The same at `points` points.
QFont pointFont(const QString& family, int points);

} // namespace fonts
