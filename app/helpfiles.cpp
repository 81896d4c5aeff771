/*
 * Derives the places of the interpreter and the HTML help from the program's folder, and makes
 * links into that help. The path from htmlIndex can be given to entryUrl or anchorUrl, which add
 * the fragment, and openableUrl turns such a link into one that survives being handed to the
 * desktop. The folder is joined by plain concatenation, so exePath has to end in a slash.
 */
#include "app/helpfiles.h"

#include "app/documentfile.h"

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
    // cleanPath resolves the "..": "/opt/q/bin/" gives
    // "/opt/q/share/doc/quarn-editor/html/index.html".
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
    // "WriteLn" becomes "#writeln", while "x+1" or an empty word leaves the link without a
    // fragment.
    if (name.match(word).hasMatch())
        url.setFragment(word.toLower());
    return url;
}

QUrl anchorUrl(const QString& index, const QString& anchor)
{
    QUrl url = QUrl::fromLocalFile(index);
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    return url;
}

QUrl openableUrl(const QUrl& url, const QString& folder)
{
    if (!url.isLocalFile() || !url.hasFragment())
        return url;
    // Encoding turns a space into "%20". The single arg() below fills all four "%1" in one pass,
    // so such percent signs in the target are not taken for place markers.
    const QString target = url.toString(QUrl::FullyEncoded).toHtmlEscaped();
    // A refresh for every browser, the script for those that ignore it in
    // local files, and a link for those that do neither.
    const QString page
        = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
                         "<meta http-equiv=\"refresh\" content=\"0; url=%1\">\n"
                         "<script>location.replace(\"%1\");</script>\n<title>Quarn Editor help</title></head>\n"
                         "<body><p><a href=\"%1\">%1</a></p></body></html>\n")
              .arg(target);
    const QString path = folder + QStringLiteral("/help-entry.html");
    QString error;
    if (!documentfile::write(path, page.toUtf8(), error))
        return url;
    return QUrl::fromLocalFile(path);
}

} // namespace helpfiles
