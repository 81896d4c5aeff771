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

// The page at the anchor `anchor` (kept as written: message codes have
// capitals), or at its start when `anchor` is empty.
QUrl anchorUrl(const QString& index, const QString& anchor);

// What to hand the desktop for `url`: xdg-open, and the browsers it starts
// without a desktop environment, drop the "#entry" of a file link, so a link
// with one goes through a small page in `folder` that forwards to it. Any
// other link is returned as it is; so is `url` when the page cannot be
// written (then the help opens at its start).
QUrl openableUrl(const QUrl& url, const QString& folder);

} // namespace helpfiles
