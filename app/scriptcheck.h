#pragma once
// The editor's side of the compile check: the script goes to the compiler as
// bytes with CR LF line ends, and the compiler's position, counted in bytes,
// comes back as the line and character column the caret uses.

#include "app/documentfile.h"

#include <QByteArray>
#include <QString>

struct CheckResult {
    bool ok = false;
    int line = 1; // 1-based
    int column = 1; // 1-based, in characters
    QString text; // the compiler's full message
    QString code; // its code's name ("ecUnknownIdentifier"); empty for the host's own
};

namespace scriptcheck {

// The script as the compiler and the interpreter get it: lines joined by
// CR LF, in the document's encoding.
QByteArray scriptBytes(const QString& text, TextFormat format);

// Column `byteColumn` (1-based, in bytes of `format`) of `line` as a column
// in characters.
int characterColumn(const QString& line, int byteColumn, TextFormat format);

// The message with its "(row:column)" (the compiler's form) or
// "FILE:row:column:" (the interpreter's) counted in characters, as the caret
// counts, where `byteColumn` counted bytes.
QString withCharacterColumn(const QString& message, int row, int byteColumn, int characterColumn);

// The compiler's verdict; for a UTF-8 document the message's column is the
// character column too.
CheckResult check(const QString& text, TextFormat format);

} // namespace scriptcheck
