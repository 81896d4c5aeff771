#include "app/scriptcheck.h"

#include "host/quarn.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace scriptcheck {

namespace {

    // Every line end (CR LF, LF or CR) as CR LF. A loop, not a split: the check
    // runs on every pause in typing.
    QString withCrLf(const QString& text)
    {
        QString joined;
        joined.reserve(text.size() + text.size() / 16);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == '\r' || c == '\n') {
                joined += QStringLiteral("\r\n");
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
            } else {
                joined += c;
            }
        }
        return joined;
    }

    // Line `row` (1-based) of a text with any line ends; empty past the end.
    QString lineOf(const QString& text, int row)
    {
        int line = 1;
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size() && line < row; ++i) {
            if (text[i] != '\r' && text[i] != '\n')
                continue;
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            ++line;
            start = i + 1;
        }
        if (line < row)
            return {};
        qsizetype end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        return text.mid(start, end - start);
    }

    // The script's bytes; `format` says the encoding they were made in (a
    // fallback to UTF-8 counts).
    QByteArray encodeScript(const QString& text, TextFormat& format)
    {
        format.byteOrderMark = false;
        return documentfile::encode(withCrLf(text), format);
    }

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
    return encodeScript(text, format);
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
    if (byteColumn == characterColumn)
        return message;
    // The compiler writes "(row:col)", the interpreter "FILE:row:col:".
    for (const QString& form : {QStringLiteral("(%1:%2)"), QStringLiteral(":%1:%2:")}) {
        const QString written = form.arg(row).arg(byteColumn);
        const qsizetype at = message.indexOf(written);
        if (at >= 0)
            return QString(message).replace(at, written.size(), form.arg(row).arg(characterColumn));
    }
    return message;
}

CheckResult check(const QString& text, TextFormat format)
{
    TextFormat used = format;
    const QByteArray bytes = encodeScript(text, used);

    const quarn::CompileResult compiled = quarn::Compile(bytes.toStdString());
    CheckResult result;
    result.ok = compiled.ok;
    if (result.ok)
        return result;
    const int col = compiled.reported.col;
    const int row = compiled.reported.row;
    const std::string& message = compiled.reported.text;
    result.code = QString::fromStdString(compiled.reported.code);
    result.line = std::max(row, 1);
    const QString line = lineOf(text, result.line);
    result.column = characterColumn(line, std::max(col, 1), used);
    result.text = decodeMessage(message, used);
    // A single-byte document counts alike either way.
    if (used.encoding == TextFormat::Encoding::Utf8)
        result.text = withCharacterColumn(result.text, row, col, result.column);
    return result;
}

} // namespace scriptcheck
