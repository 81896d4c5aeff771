#pragma once
// Where the editor finds its interpreter and its help: beside the program, as
// installed, and in the build folder, which has the installed layout.

#include <QString>
#include <QStringList>
#include <QUrl>

namespace helpfiles {

// The interpreter Run starts: `qn` in the program's folder (with its
// trailing slash).
QString interpreterPath(const QString& exePath);

// The HTML reference's start page, looked for in this order.
QStringList htmlCandidates(const QString& exePath);
// The first candidate that exists, or empty.
QString htmlIndex(const QString& exePath);

// The page at the entry of `word` (a routine or keyword: anchors are names
// in lower case), or at its start when `word` is no name.
QUrl entryUrl(const QString& index, const QString& word);

} // namespace helpfiles
