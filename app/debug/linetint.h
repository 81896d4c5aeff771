#pragma once
// A line tint that keeps the text readable on any colour scheme: the
// marker's colour is mixed into the editor's background. (Scintilla's own
// translucent markers draw nothing in this version.)

#include <Qsci/qsciscintilla.h>

#include <QColor>

namespace linetint {

inline void apply(QsciScintilla* editor, int marker, const QColor& colour, int alpha)
{
    const long paper = editor->SendScintilla(QsciScintilla::SCI_STYLEGETBACK, 0UL, 0L);
    const QColor back(int(paper & 0xFF), int((paper >> 8) & 0xFF), int((paper >> 16) & 0xFF));
    const auto mix = [alpha](int under, int over) { return (under * (255 - alpha) + over * alpha) / 255; };
    editor->setMarkerBackgroundColor(QColor(mix(back.red(), colour.red()), mix(back.green(), colour.green()),
                                            mix(back.blue(), colour.blue())),
                                     marker);
}

} // namespace linetint
