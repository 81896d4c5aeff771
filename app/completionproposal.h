#pragma once
// The completion proposal `scpQN`: a list of the script routines shown on
// Ctrl+Space, or of a record variable's fields after "." (once the typing
// pauses), narrowed to the typed
// prefix (names starting with it first, then those holding it); Tab or Enter
// replaces the prefix by the chosen routine's insert text.

#include <QObject>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTimer>

class QListWidget;
class QsciScintilla;

// One run of display text in one font weight.
struct ProposalRun {
    QString text;
    bool bold = false;
    bool operator==(const ProposalRun&) const = default;
};
using ProposalColumn = QList<ProposalRun>;

// Splits display markup: "\column{}" starts the next column, "\style{+B}"
// and "\style{-B}" turn bold on and off.
QList<ProposalColumn> parseProposalMarkup(const QString& display);

// The display text without its markup, for screen readers:
// "procedure  AddLineToFile(Data1,Data2: string);".
QString proposalPlainText(const QString& display);

// Paints an item's display markup as columns with bold runs.
class ProposalDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The width `display` takes painted in `font`.
    static int textWidth(const QFont& font, const QString& display);
};

class CompletionProposal : public QObject {
    Q_OBJECT
public:
    explicit CompletionProposal(QsciScintilla* editor);

    // The display and insert lists, line for line.
    void setLists(const QStringList& display, const QStringList& insert);
    qsizetype count() const { return display_.size(); }

    // Opens the list for the word before the caret.
    void activate();
    bool isActive() const;
    // Insert texts of the items now listed, in order.
    QStringList shownInsertTexts() const;
    QListWidget* list() const { return list_; }
    // How long after a "." the list waits for the next key (tests shorten it).
    void setTriggerDelay(int milliseconds) { trigger_.setInterval(milliseconds); }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // A routine was inserted; the caret stands between its parentheses, if any.
    void completed();

private:
    // Sizes the list to its items and puts it under the word.
    void place();
    // `fill`: columns of virtual space between `start` and the caret.
    void openAt(long start, int fill = 0);
    // Shows the lists as they are now (display_, insert_) for the word at `start`.
    void show(long start, int fill);
    void openAfterTrigger();
    void refilter();
    // `endCharacter`: the end-of-token character that completed, typed after
    // the routine.
    void complete(const QString& endCharacter = {});
    // Whether a name may follow the "." before `dot`: not in a comment, a
    // string or a number, and not after "end".
    bool nameMayFollowDot(long dot);
    void close();
    // Where the typed prefix begins: after the blanks that filled the virtual
    // space the list was opened in.
    long prefixStart() const;

    QsciScintilla* editor_;
    QListWidget* list_;
    // The lists as set, and as offered at the place the list opened (with
    // the routines of the units the script uses, or the unit names after `uses`).
    QStringList baseDisplay_;
    QStringList baseInsert_;
    QStringList display_;
    QStringList insert_;
    long start_ = -1; // byte position where the typed prefix begins
    QString filteredFor_; // the prefix the list shows the names for
    int fill_ = 0;
    // A "." opens the list only when no key follows it for a while, so that
    // "end." and Enter, typed on, stay what was typed.
    QTimer trigger_;
    long triggeredAt_ = -1;
    // A list that opened by itself after "." and that the user has neither
    // moved in nor typed into: Enter there is a line end, not a choice.
    bool untouchedAfterDot_ = false;
};
