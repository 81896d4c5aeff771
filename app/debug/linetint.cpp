/*
 * Paints marker backgrounds as opaque colours blended with the editor's paper colour. define()
 * records a tint, and a paint filter on the viewport calls apply(), which blends again when the
 * paper differs from paper_.
 */
#include "app/debug/linetint.h"

#include <Qsci/qsciscintilla.h>

#include <QEvent>

LineTints* LineTints::of(QsciScintilla* editor)
{
    if (auto* tints = editor->findChild<LineTints*>(QString(), Qt::FindDirectChildrenOnly))
        return tints;
    return new LineTints(editor);
}

// Being a child of the editor lets of() find this object again and ties its lifetime to the
// editor.
LineTints::LineTints(QsciScintilla* editor) : QObject(editor), editor_(editor)
{
    editor_->viewport()->installEventFilter(this);
}

void LineTints::define(int marker, const QColor& colour, int alpha)
{
    editor_->markerDefine(QsciScintilla::Background, marker);
    tints_.push_back({marker, colour, alpha});
    // Scintilla colours are not negative, so -1 forces apply() to blend every tint, the new one
    // included.
    paper_ = -1;
    apply();
}

bool LineTints::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Paint)
        apply();
    return false;
}

void LineTints::apply()
{
    const long paper = editor_->SendScintilla(QsciScintilla::SCI_STYLEGETBACK, 0UL, 0L);
    if (paper == paper_)
        return;
    paper_ = paper;
    // Scintilla keeps red in the lowest byte: 0x336699 gives red 0x99, green 0x66, blue 0x33.
    const QColor back(int(paper & 0xFF), int((paper >> 8) & 0xFF), int((paper >> 16) & 0xFF));
    for (const Tint& tint : tints_) {
        // Alpha 0 gives the paper, 255 the tint. Paper 255, tint 200, alpha 51: (255 * 204 + 200 *
        // 51) / 255 = 244.
        const auto mix
            = [&tint](int under, int over) { return (under * (255 - tint.alpha) + over * tint.alpha) / 255; };
        editor_->setMarkerBackgroundColor(
            QColor(mix(back.red(), tint.colour.red()), mix(back.green(), tint.colour.green()),
                mix(back.blue(), tint.colour.blue())),
            tint.marker);
    }
}
