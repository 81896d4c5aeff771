#pragma once
// Reading and writing script files so that no byte changes unless the user
// changed it: the encoding a file was opened with (UTF-8, with or without a
// byte-order mark, or Windows-1251) is kept for its save, and line ends are
// kept in the text itself.

#include <QByteArray>
#include <QString>

struct TextFormat {
    enum class Encoding { Windows1251, Utf8 };
    Encoding encoding = Encoding::Windows1251;
    bool byteOrderMark = false;
    // A new script is written as a list of lines, the last one ended by a
    // line end too; an opened file keeps its last line as it was.
    bool lineEndAfterLastLine = false;

    bool operator==(const TextFormat&) const = default;
};

namespace documentfile {

// Valid UTF-8 (or a UTF-8 byte-order mark) is UTF-8, anything else Windows-1251.
QString decode(const QByteArray& bytes, TextFormat& format);

// Encodes in `format`. A text that Windows-1251 cannot hold is written as
// UTF-8 instead, and `format` says so, so that no typed character is lost.
QByteArray encode(const QString& text, TextFormat& format);

// Reads a whole file; on failure `error` names the file and the reason.
bool read(const QString& path, QString& text, TextFormat& format, QString& error);

// Writes through a temporary file that replaces `path` only when every byte
// was written, so a failed save leaves the old file as it was.
bool write(const QString& path, const QByteArray& bytes, QString& error);

// Appends ".qn" unless the extension is exactly ".qn" (case-sensitive):
// "test" -> "test.qn", "test.QN" -> "test.QN.qn".
QString withQnExtension(const QString& path);

// The part of `path` after its last separator.
QString bareName(const QString& path);

// The line end style for new lines: that of the first line end, CR LF if none.
QString firstLineEnd(const QString& text);

// The format an opened file is kept in: what its bytes show, except that a
// file of ASCII text alone (valid in either encoding) keeps the encoding it
// was last saved or opened with, `remembered`, when there is one.
TextFormat keptFormat(const QString& text, const TextFormat& detected, const TextFormat* remembered);

// "CRLF", "LF" or "CR", as the status bar names a line end.
QString lineEndName(const QString& lineEnd);

// The bytes a save writes: `text` in `format`, the last line of a new script
// ended too. `format` becomes the one written, UTF-8 when Windows-1251
// cannot hold the text (the caller asks before it saves so).
QByteArray savedBytes(QString text, TextFormat& format);

} // namespace documentfile
