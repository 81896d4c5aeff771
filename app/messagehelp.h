#pragma once
// What a compiler message means and how it is typically fixed, from the
// help's messages chapter, whose entries are anchored by the message code's
// name ("ecUnknownIdentifier"); and the help's place for any message.

#include <QString>

namespace messagehelp {

struct Entry {
    QString meaning; // "no variable, constant, routine ... is named X where it is used"
    QString fix; // "check the spelling; ..."
};

// The entry of `code`; empty texts for a code the chapter does not explain.
Entry entry(const QString& code);

// `message` followed by its entry's meaning and fix, as plain text lines.
QString explained(const QString& message, const QString& code);

// The help anchor for a message of `code`: the entry, or the chapter's top.
QString anchor(const QString& code);

// The help anchor of the run-time errors chapter.
QString runtimeErrorsAnchor();

} // namespace messagehelp
