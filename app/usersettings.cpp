/*
 * Remembers for each file path which text encoding it had, as one of three words under a
 * percent-encoded key. rememberFormat and rememberedFormat must agree on these words, and both
 * reach the INI file through a fresh QSettings from open().
 */
#include "app/usersettings.h"

#include <QUrl>

namespace usersettings {

QSettings open()
{
    return QSettings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarn Editor"), QStringLiteral("qnedit"));
}

namespace {

    QString formatKey(const QString& path)
    {
        // A path's "/" would make groups of the settings file.
        return QStringLiteral("encodings/") + QString::fromLatin1(QUrl::toPercentEncoding(path));
    }

} // namespace

void rememberFormat(const QString& path, const TextFormat& format)
{
    // Windows-1251 is tested first, so a byte order mark set along with it is not kept.
    const QString value = format.encoding == TextFormat::Encoding::Windows1251 ? QStringLiteral("windows-1251")
        : format.byteOrderMark                                                 ? QStringLiteral("utf-8-bom")
                                                                               : QStringLiteral("utf-8");
    open().setValue(formatKey(path), value);
}

std::optional<TextFormat> rememberedFormat(const QString& path)
{
    const QString value = open().value(formatKey(path)).toString();
    if (value.isEmpty())
        return std::nullopt;
    TextFormat format;
    // Any word other than "windows-1251", even an unknown one, reads as UTF-8.
    format.encoding
        = value == QStringLiteral("windows-1251") ? TextFormat::Encoding::Windows1251 : TextFormat::Encoding::Utf8;
    format.byteOrderMark = value == QStringLiteral("utf-8-bom");
    return format;
}

} // namespace usersettings
