/*
 * Keeps each breakpoint as two marker handles plus settings, and asks the editor for the line
 * instead of relying on a stored number. Lookups go through prune, which drops entries whose
 * marker is gone or shares a line with an earlier one. Adding or changing an entry goes through
 * draw, which replaces its markers, and ends in a signal: changed for the settings,
 * verdictsChanged for the interpreter's answers. Lines are 1-based here and 0-based in the editor.
 * Because prune erases from the vector, a pointer from find holds only until the next lookup.
 */
#include "app/debug/breakpoints.h"

#include "app/debug/linetint.h"

#include <Qsci/qsciscintilla.h>

#include <QCursor>

#include <algorithm>

Breakpoints::Breakpoints(QsciScintilla* editor, QObject* parent) : QObject(parent), editor_(editor)
{
    editor_->setMarginType(Margin, QsciScintilla::SymbolMargin);
    editor_->setMarginWidth(Margin, 14);
    editor_->setMarginSensitivity(Margin, true);
    // Adds these symbols to the mask the margin already has: bits 10, 11 and 12 make 1024 + 2048 +
    // 4096 = 7168. LineTint stays out of it, being a line colour and not a margin symbol.
    editor_->setMarginMarkerMask(Margin,
        editor_->marginMarkerMask(Margin) | (1 << EnabledMarker) | (1 << DisabledMarker) | (1 << UnverifiedMarker));
    editor_->markerDefine(QsciScintilla::Circle, EnabledMarker);
    editor_->setMarkerBackgroundColor(QColor(220, 20, 20), EnabledMarker);
    editor_->setMarkerForegroundColor(QColor(130, 0, 0), EnabledMarker);
    editor_->markerDefine(QsciScintilla::Circle, DisabledMarker);
    editor_->setMarkerBackgroundColor(QColor(200, 200, 200), DisabledMarker);
    editor_->setMarkerForegroundColor(QColor(120, 120, 120), DisabledMarker);
    // A ring: the interpreter found no statement there.
    editor_->markerDefine(QsciScintilla::Circle, UnverifiedMarker);
    editor_->setMarkerBackgroundColor(QColor(255, 255, 255), UnverifiedMarker);
    editor_->setMarkerForegroundColor(QColor(220, 20, 20), UnverifiedMarker);
    LineTints::of(editor_)->define(LineTint, QColor(255, 40, 40), 90);

    connect(editor_, &QsciScintilla::marginClicked, this, [this](int margin, int line, Qt::KeyboardModifiers) {
        if (margin == Margin)
            toggle(line + 1);
    });
    connect(editor_, &QsciScintilla::marginRightClicked, this, [this](int margin, int line, Qt::KeyboardModifiers) {
        if (margin == Margin)
            emit menuRequested(line + 1, QCursor::pos());
    });
}

int Breakpoints::lineOf(const Entry& entry) const
{
    const long line = editor_->SendScintilla(QsciScintilla::SCI_MARKERLINEFROMHANDLE, entry.marker);
    return line < 0 ? 0 : int(line) + 1;
}

void Breakpoints::prune() const
{
    // Removing lines moves their markers onto the line that takes their
    // place: two breakpoints may meet there, and the first one stays.
    std::vector<int> seen;
    for (auto it = entries_.begin(); it != entries_.end();) {
        const int line = lineOf(*it);
        if (line == 0 || std::find(seen.begin(), seen.end(), line) != seen.end()) {
            editor_->markerDeleteHandle(it->marker);
            editor_->markerDeleteHandle(it->tint);
            it = entries_.erase(it);
            continue;
        }
        seen.push_back(line);
        ++it;
    }
}

QList<Breakpoint> Breakpoints::all() const
{
    prune();
    QList<Breakpoint> list;
    for (const Entry& entry : entries_) {
        Breakpoint breakpoint = entry.settings;
        // The stored number may be out of date once the text has moved; the marker's line replaces
        // it in the copy.
        breakpoint.line = lineOf(entry);
        list << breakpoint;
    }
    std::sort(list.begin(), list.end(), [](const Breakpoint& a, const Breakpoint& b) { return a.line < b.line; });
    return list;
}

std::optional<Breakpoint> Breakpoints::at(int line) const
{
    for (const Breakpoint& breakpoint : all())
        if (breakpoint.line == line)
            return breakpoint;
    return std::nullopt;
}

bool Breakpoints::anyEnabled() const
{
    const QList<Breakpoint> list = all();
    return std::any_of(list.begin(), list.end(), [](const Breakpoint& b) { return b.enabled; });
}

Breakpoints::Entry* Breakpoints::find(int line)
{
    prune();
    for (Entry& entry : entries_)
        if (lineOf(entry) == line)
            return &entry;
    return nullptr;
}

void Breakpoints::draw(Entry& entry, int line)
{
    // The old handles go first: without that a redraw would leave the earlier symbol and tint
    // standing beside the new ones.
    erase(entry);
    const Breakpoint& b = entry.settings;
    // Disabled outranks the verdict: a switched-off breakpoint shows grey even when the
    // interpreter rejected it.
    const int symbol = !b.enabled ? DisabledMarker : b.verified ? EnabledMarker : UnverifiedMarker;
    entry.marker = editor_->markerAdd(line - 1, symbol);
    if (b.enabled) {
        entry.tint = editor_->markerAdd(line - 1, LineTint);
    }
}

void Breakpoints::erase(Entry& entry)
{
    if (entry.marker >= 0)
        editor_->markerDeleteHandle(entry.marker);
    if (entry.tint >= 0)
        editor_->markerDeleteHandle(entry.tint);
    entry.marker = entry.tint = -1;
}

void Breakpoints::toggle(int line)
{
    if (line < 1 || line > editor_->lines())
        return;
    if (has(line)) {
        remove(line);
        return;
    }
    Breakpoint added;
    added.line = line;
    set(added);
}

void Breakpoints::set(const Breakpoint& breakpoint)
{
    const int line = breakpoint.line;
    if (line < 1 || line > editor_->lines())
        return;
    Entry* entry = find(line);
    if (!entry) {
        entries_.push_back({});
        entry = &entries_.back();
    }
    entry->settings = breakpoint;
    draw(*entry, line);
    emit changed();
}

void Breakpoints::remove(int line)
{
    if (Entry* entry = find(line)) {
        erase(*entry);
        // erase left the handle at -1, which has no line, so prune takes the entry out of the
        // vector.
        prune();
        emit changed();
    }
}

void Breakpoints::replaceAll(const QList<Breakpoint>& breakpoints)
{
    for (Entry& entry : entries_)
        erase(entry);
    entries_.clear();
    for (const Breakpoint& breakpoint : breakpoints) {
        // Lines outside the text are skipped, and of duplicates in the given list the first wins.
        if (breakpoint.line < 1 || breakpoint.line > editor_->lines() || find(breakpoint.line))
            continue;
        entries_.push_back({-1, -1, breakpoint});
        draw(entries_.back(), breakpoint.line);
    }
    emit changed();
}

void Breakpoints::verify(int line, bool verified, int realLine, const QString& message)
{
    Entry* entry = find(line);
    if (!entry)
        return;
    Breakpoint& b = entry->settings;
    b.verified = verified;
    b.message = message;
    int target = line;
    // It stops on the first statement at or after the line: it is shown
    // there, unless another breakpoint has that line already.
    if (verified && realLine >= 1 && realLine != line && realLine <= editor_->lines() && !find(realLine))
        target = realLine;
    // `find` may have pruned: look for the entry again.
    entry = find(line);
    if (entry)
        draw(*entry, target);
    emit verdictsChanged();
}

void Breakpoints::clearVerdicts()
{
    bool any = false;
    for (Entry& entry : entries_) {
        if (entry.settings.verified && entry.settings.message.isEmpty())
            continue;
        entry.settings.verified = true;
        entry.settings.message.clear();
        // Read before draw, which deletes the marker the line comes from. This loop makes no
        // lookup, so nothing is pruned while it runs.
        const int line = lineOf(entry);
        if (line > 0)
            draw(entry, line);
        any = true;
    }
    if (any)
        emit verdictsChanged();
}
