#include "app/scriptcheck.h"

#include "host/quarn.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace scriptcheck {

namespace {
const QRegularExpression LineBreak(QStringLiteral("\r\n|\n|\r"));

QString decodeMessage(const std::string& message, TextFormat format)
{
    const QByteArray bytes = QByteArray::fromStdString(message);
    if (format.encoding == TextFormat::Encoding::Utf8)
        return QString::fromUtf8(bytes);
    QStringDecoder cp1251("windows-1251");
    return cp1251.decode(bytes);
}
} // namespace

QByteArray scriptBytes(const QString& text, TextFormat format)
{
    QString joined = text.split(LineBreak).join(QStringLiteral("\r\n"));
    format.byteOrderMark = false;
    return documentfile::encode(joined, format);
}

int characterColumn(const QString& line, int byteColumn, TextFormat format)
{
    // Walk the line one code point at a time until the byte count is reached;
    // past the end every byte is one column of virtual space.
    int bytes = 0;
    int characters = 0;
    qsizetype i = 0;
    while (i < line.size() && bytes < byteColumn - 1) {
        const qsizetype width = line[i].isHighSurrogate() && i + 1 < line.size() ? 2 : 1;
        TextFormat f = format;
        f.byteOrderMark = false;
        bytes += int(documentfile::encode(line.mid(i, width), f).size());
        ++characters;
        i += width;
    }
    return characters + std::max(0, byteColumn - 1 - bytes) + 1;
}

QString withCharacterColumn(const QString& message, int row, int byteColumn, int characterColumn)
{
    const QString written = QStringLiteral("(%1:%2)").arg(row).arg(byteColumn);
    const qsizetype at = message.indexOf(written);
    if (at < 0 || byteColumn == characterColumn)
        return message;
    QString shown = message;
    return shown.replace(at, written.size(), QStringLiteral("(%1:%2)").arg(row).arg(characterColumn));
}

CheckResult check(const QString& text, TextFormat format)
{
    const QByteArray bytes = scriptBytes(text, format);
    // The encoding the bytes were actually made in (a fallback to UTF-8 counts).
    TextFormat used = format;
    used.byteOrderMark = false;
    documentfile::encode(text, used);

    int col = 0;
    int row = 0;
    std::string message;
    CheckResult result;
    result.ok = quarn::CompileCheck(bytes.toStdString(), false, col, row, message);
    if (result.ok)
        return result;
    const QStringList lines = text.split(LineBreak);
    result.line = std::max(row, 1);
    const QString line = result.line <= lines.size() ? lines[result.line - 1] : QString();
    result.column = characterColumn(line, std::max(col, 1), used);
    result.text = decodeMessage(message, used);
    // A single-byte document counts alike either way.
    if (used.encoding == TextFormat::Encoding::Utf8)
        result.text = withCharacterColumn(result.text, row, col, result.column);
    return result;
}

} // namespace scriptcheck
