/*
 * Builds fonts whose family lists hold what the font database reports as present, closed by a
 * generic family. pixelFont and pointFont both start from withFamilies, which sets the style hint
 * and takes its list from installedFamilies; that one filters what fallbacks returns. Nothing is
 * remembered between calls but the constant table.
 */
#include "app/fonts.h"

#include <QFontDatabase>
#include <QHash>

namespace fonts {

namespace {

    QFont::StyleHint styleHintOf(const QString& family)
    {
        if (family == QLatin1String("Courier New"))
            return QFont::TypeWriter;
        return QFont::SansSerif;
    }

    QFont withFamilies(const QString& family)
    {
        QFont font;
        font.setStyleHint(styleHintOf(family));
        font.setFamilies(installedFamilies(family));
        return font;
    }

} // namespace

QStringList fallbacks(const QString& family)
{
    static const QHash<QString, QStringList> table = {
        {"Courier New",
            {"Courier New", "Liberation Mono", "Cousine", "DejaVu Sans Mono", "FreeMono", "Noto Sans Mono"}},
        {"Arial", {"Arial", "Liberation Sans", "Arimo", "Helvetica", "DejaVu Sans", "FreeSans", "Noto Sans"}},
        {"MS Sans Serif",
            {"MS Sans Serif", "Microsoft Sans Serif", "Tahoma", "Liberation Sans", "Arimo", "DejaVu Sans",
                "Noto Sans"}},
        {"Impact",
            {"Impact", "Anton", "Oswald", "League Gothic", "Liberation Sans Narrow", "DejaVu Sans Condensed",
                "Liberation Sans", "DejaVu Sans", "Noto Sans"}},
    };
    const auto found = table.find(family);
    return found == table.end() ? QStringList {family} : *found;
}

QStringList installedFamilies(const QString& family)
{
    QStringList installed;
    const QStringList known = QFontDatabase::families();
    for (const QString& candidate : fallbacks(family)) {
        // Case is ignored here, so "Dejavu Sans" in the database lets "DejaVu Sans" through, in
        // the table's spelling.
        if (known.contains(candidate, Qt::CaseInsensitive))
            installed << candidate;
    }
    QFont generic;
    generic.setStyleHint(styleHintOf(family));
    // Keeps the list from ending up empty: with no candidate installed it holds just this family.
    // The check avoids naming it twice when a candidate is that family already.
    if (!installed.contains(generic.defaultFamily()))
        installed << generic.defaultFamily();
    return installed;
}

QFont pixelFont(const QString& family, int pixels, bool bold)
{
    QFont font = withFamilies(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QFont pointFont(const QString& family, int points)
{
    QFont font = withFamilies(family);
    font.setPointSize(points);
    return font;
}

} // namespace fonts
