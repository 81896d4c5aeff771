#include "app/usersettings.h"

namespace usersettings {

QSettings open()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarn Editor"),
                     QStringLiteral("qnedit"));
}

} // namespace usersettings
