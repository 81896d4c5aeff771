/*
 * Turns the bytes of a script file into text and back, with a TextFormat that the caller carries
 * from loading to saving. Loading runs from read() to decode(), which fills the format. Saving
 * runs from savedBytes() to encode(), which may change the format, and the bytes then go to
 * write(). Nothing is remembered here between calls, and a failed read or write returns false with
 * a message ready to show.
 */
#include "app/documentfile.h"

#include <algorithm>

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace documentfile {

namespace {
    const char* const Windows1251 = "windows-1251";
    const QByteArray Utf8Bom("\xEF\xBB\xBF");
} // namespace

QString decode(const QByteArray& bytes, TextFormat& format)
{
    // A byte-order mark after the first one is text and must survive.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    // The mark is cut off by hand because the decoder above would turn it into a U+FEFF character
    // at the start of the text.
    if (bytes.startsWith(Utf8Bom)) {
        format = {TextFormat::Encoding::Utf8, true};
        return utf8.decode(bytes.mid(Utf8Bom.size()));
    }
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        format = {TextFormat::Encoding::Utf8, false};
        return text;
    }
    format = {TextFormat::Encoding::Windows1251, false};
    QStringDecoder cp1251(Windows1251);
    return cp1251.decode(bytes);
}

QByteArray encode(const QString& text, TextFormat& format)
{
    if (format.encoding == TextFormat::Encoding::Windows1251) {
        QStringEncoder cp1251(Windows1251);
        QByteArray bytes = cp1251.encode(text);
        // Decoding the bytes again catches a character that was replaced by a substitute even when
        // the encoder reports no error.
        QStringDecoder back(Windows1251);
        if (!cp1251.hasError() && QString(back.decode(bytes)) == text)
            return bytes;
        // This also resets lineEndAfterLastLine to false, so whatever depends on that flag must
        // run before encode().
        format = {TextFormat::Encoding::Utf8, false};
    }
    QStringEncoder utf8(QStringConverter::Utf8);
    QByteArray bytes = utf8.encode(text);
    return format.byteOrderMark ? Utf8Bom + bytes : bytes;
}

bool read(const QString& path, QString& text, TextFormat& format, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Не удалось открыть файл\n%1\n%2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got even if reading fails midway; only the error state shows that
    // the bytes are incomplete.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("Не удалось прочитать файл\n%1\n%2").arg(path, file.errorString());
        return false;
    }
    text = decode(bytes, format);
    return true;
}

bool write(const QString& path, const QByteArray& bytes, QString& error)
{
    const auto fail = [&](const QString& reason) {
        error = QStringLiteral("Не удалось сохранить файл\n%1\n%2").arg(path, reason);
        return false;
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // On a full disk write() can stop short without an error and commit()
    // would still succeed, so the count is checked here.
    const qint64 written = file.write(bytes);
    if (written != bytes.size()) {
        // A short count without a device error is reported as a full disk, since errorString()
        // would not name a reason.
        const QString reason = written < 0 || file.error() != QFileDevice::NoError
            ? file.errorString()
            : QStringLiteral("На диске недостаточно места");
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

QString withQnExtension(const QString& path)
{
    const qsizetype dot = path.lastIndexOf('.');
    const qsizetype separator = std::max({path.lastIndexOf('/'), path.lastIndexOf('\\'), path.lastIndexOf(':')});
    const bool hasQn = dot > separator && path.mid(dot) == QLatin1String(".qn");
    return hasQn ? path : path + QLatin1String(".qn");
}

QString bareName(const QString& path)
{
    // Without a separator this is -1 and mid(0) returns the whole path. The colon counts as well,
    // so "C:a.qn" gives "a.qn".
    const qsizetype separator = std::max({path.lastIndexOf('/'), path.lastIndexOf('\\'), path.lastIndexOf(':')});
    return path.mid(separator + 1);
}

QString firstLineEnd(const QString& text)
{
    const qsizetype at = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    // The test for -1 must come first, as text[at] needs a valid index. A CR counts as CR LF only
    // if the LF follows directly.
    if (at < 0 || (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n'))
        return QStringLiteral("\r\n");
    return text[at] == '\n' ? QStringLiteral("\n") : QStringLiteral("\r");
}

TextFormat keptFormat(const QString& text, const TextFormat& detected, const TextFormat* remembered)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    // A byte-order mark proves UTF-8, and a non-ASCII character has already decided the encoding,
    // so the remembered one counts only for plain ASCII, which decode() reports as UTF-8.
    if (!remembered || !ascii || detected.byteOrderMark)
        return detected;
    TextFormat kept = detected;
    kept.encoding = remembered->encoding;
    return kept;
}

QString lineEndName(const QString& lineEnd)
{
    return lineEnd == QStringLiteral("\n") ? QStringLiteral("LF")
        : lineEnd == QStringLiteral("\r")  ? QStringLiteral("CR")
                                           : QStringLiteral("CRLF");
}

QByteArray savedBytes(QString text, TextFormat& format)
{
    // Runs before encode(), which may reset the flag. An empty text stays empty, and "a\nb"
    // becomes "a\nb\n".
    if (format.lineEndAfterLastLine && !text.isEmpty() && !text.endsWith('\n') && !text.endsWith('\r'))
        text += firstLineEnd(text);
    return encode(text, format);
}

} // namespace documentfile
