#include "app/helpfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace helpfiles {

QString interpreterPath(const QString& exePath)
{
    return exePath + QStringLiteral("qn");
}

QStringList htmlCandidates(const QString& exePath)
{
    return {QDir::cleanPath(exePath + QStringLiteral("../share/doc/quarn-editor/html/index.html")),
            QDir::cleanPath(exePath + QStringLiteral("doc/html/index.html")),
            QStringLiteral("/usr/share/doc/quarn-editor/html/index.html")};
}

QString htmlIndex(const QString& exePath)
{
    for (const QString& path : htmlCandidates(exePath))
        if (QFileInfo(path).isFile())
            return path;
    return {};
}

QUrl entryUrl(const QString& index, const QString& word)
{
    QUrl url = QUrl::fromLocalFile(index);
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (name.match(word).hasMatch())
        url.setFragment(word.toLower());
    return url;
}

} // namespace helpfiles
