#pragma once
// The breakpoints of the document: markers in a margin of their own (a red
// dot, the line tinted), so that they move with the text as lines are
// inserted or removed; each with its condition, hit count and log message.

#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

#include <optional>
#include <vector>

class QsciScintilla;

struct Breakpoint {
    int line = 0; // 1-based, where the marker stands now
    bool enabled = true;
    QString condition; // an expression: stops only when it holds
    QString hitCondition; // "5", ">= 5", "% 3"
    QString logMessage; // when set, writes this instead of stopping
    // What the interpreter said of it in the current run.
    bool verified = true;
    QString message;

    // The user's settings, not the run's verdict.
    bool sameSettings(const Breakpoint& other) const
    {
        return line == other.line && enabled == other.enabled && condition == other.condition
            && hitCondition == other.hitCondition && logMessage == other.logMessage;
    }
};

class Breakpoints : public QObject {
    Q_OBJECT
public:
    // The margin and the marker numbers, clear of those the editor uses for
    // the check while typing.
    static constexpr int Margin = 2;
    static constexpr int EnabledMarker = 10;
    static constexpr int DisabledMarker = 11;
    static constexpr int UnverifiedMarker = 12;
    static constexpr int LineTint = 13;

    explicit Breakpoints(QsciScintilla* editor, QObject* parent = nullptr);

    // Sorted by line, one per line.
    QList<Breakpoint> all() const;
    std::optional<Breakpoint> at(int line) const;
    bool has(int line) const { return at(line).has_value(); }
    bool anyEnabled() const;

    // A breakpoint on `line` comes or goes.
    void toggle(int line);
    // Sets the settings of the breakpoint on `breakpoint.line` (adds one
    // when there is none).
    void set(const Breakpoint& breakpoint);
    void remove(int line);
    void replaceAll(const QList<Breakpoint>& breakpoints);
    // The interpreter's verdict for the breakpoint on `line`: it may stand on
    // another line, where it really stops, or on none.
    void verify(int line, bool verified, int realLine, const QString& message);
    // Back to the user's view when a run ends.
    void clearVerdicts();

signals:
    // Added, removed or changed by the user (not moved by typing).
    void changed();
    // The interpreter's verdicts changed how they are shown.
    void verdictsChanged();
    // A right click on the margin at `line`.
    void menuRequested(int line, const QPoint& globalPosition);

private:
    struct Entry {
        int marker = -1; // the handle of its symbol marker
        int tint = -1; // the handle of its line tint
        Breakpoint settings;
    };
    int lineOf(const Entry& entry) const;
    // Drops entries whose line went with deleted text or joined another's.
    void prune() const;
    void draw(Entry& entry, int line);
    void erase(Entry& entry);
    Entry* find(int line);

    QsciScintilla* editor_;
    mutable std::vector<Entry> entries_;
};
