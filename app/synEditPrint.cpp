/*
 * Cuts the text area out of each sheet and draws the title in the band above it. The constructor
 * makes the sheet's full surface available, and formatPage works in device dots at the printer's
 * current resolution.
 */
#include "app/synEditPrint.h"

#include "app/fonts.h"

#include <QPainter>

namespace {
// Millimetres.
constexpr double MarginLeft = 10, MarginRight = 10, MarginTop = 25, MarginBottom = 10;
constexpr double Header = 10, TextIndent = 2;
} // namespace

SynEditPrint::SynEditPrint() : QsciPrinter(QPrinter::HighResolution)
{
    setCopyCount(1);
    // The margins are laid out by formatPage on the whole sheet.
    setFullPage(true);
    setWrapMode(QsciScintilla::WrapWord);
}

void SynEditPrint::formatPage(QPainter& painter, bool drawing, QRect& area, int)
{
    // At 600 dots per inch, 10 mm become int(236.2) = 236 dots.
    const double dotsPerMm = resolution() / 25.4;
    const auto mm = [dotsPerMm](double value) { return int(value * dotsPerMm); };
    const QRect page
        = paperRect(QPrinter::DevicePixel).toRect().translated(-paperRect(QPrinter::DevicePixel).toRect().topLeft());
    area = page.adjusted(mm(MarginLeft), mm(MarginTop), -mm(MarginRight), -mm(MarginBottom));
    // The area is set before this return because the text is laid out inside it even on a pass
    // that draws nothing.
    if (!drawing || title_.isEmpty())
        return;
    QFont font = fonts::pointFont(QStringLiteral("Arial"), 10);
    font.setPointSizeF(13 * 72.0 / 96); // 13 px on a screen
    painter.save();
    painter.setFont(QFont(font, painter.device()));
    painter.setPen(Qt::black);
    const QRect header(
        area.left() + mm(TextIndent), mm(Header), area.width() - 2 * mm(TextIndent), area.top() - mm(Header));
    painter.drawText(header, Qt::AlignLeft | Qt::AlignTop, title_);
    painter.restore();
}
