#pragma once
// The find bar under the editor: find forwards and backwards (matching case,
// whole words, regular expressions), replace one match or all of them in one
// undo step. "No match" is said in the bar itself, never in a box.

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QsciScintilla;

class FindBar : public QWidget {
    Q_OBJECT
public:
    FindBar(QsciScintilla* editor, QWidget* parent);

    // Shows the bar with the find field focused; the selection (or the word
    // at the caret) becomes the text to find.
    void showFind();
    // The same with the replace row.
    void showReplace();

    // From the selection on, wrapping around the document; false when
    // nothing matches (the bar says so).
    bool findNext();
    bool findPrevious();
    // Replaces the selected match and goes to the next one.
    bool replaceOne();
    // Returns how many were replaced.
    int replaceAll();

    // The parts tests set and read.
    QLineEdit* findField() const { return findField_; }
    QLineEdit* replaceField() const { return replaceField_; }
    QCheckBox* matchCase() const { return matchCase_; }
    QCheckBox* wholeWord() const { return wholeWord_; }
    QCheckBox* regularExpression() const { return regex_; }
    QString statusText() const;
    bool replaceShown() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void prepare(bool replace);
    int searchFlags() const;
    // Sets badExpression_ from the pattern, once per find or replace.
    void checkExpression();
    // Searches [from, to) (backwards when to < from); the match's bounds, or
    // false. Finds nothing after a bad expression.
    bool search(long from, long to, long& matchStart, long& matchEnd);
    bool find(bool forward);
    void closeBar();
    void say(const QString& text);

    QsciScintilla* editor_;
    QLineEdit* findField_;
    QLineEdit* replaceField_;
    QCheckBox* matchCase_;
    QCheckBox* wholeWord_;
    QCheckBox* regex_;
    QLabel* status_;
    QWidget* replaceRow_;
    QLabel* replaceLabel_ = nullptr;
    bool badExpression_ = false;
};
