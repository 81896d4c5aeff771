#pragma once
// Call tips: "(" after the name of a built-in or SYSTEM routine (or one of a
// unit the script uses), or
// Ctrl+Shift+Space inside its parentheses, shows the routine's declaration
// with the parameter being typed in bold. The declarations are those the
// compiler registered, so the tip and the compiler cannot disagree.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "host/quarn.h"

class QLabel;
class QsciScintilla;

struct CallTipRoutine {
    QString name;
    QStringList params;
    QString resultType;
};

class CallTips : public QObject {
    Q_OBJECT
public:
    explicit CallTips(QsciScintilla* editor);

    // Shows the tip of the call the caret stands in; false when it stands
    // in none of a known routine.
    bool showAtCaret();
    void hide();

    bool isShown() const;
    // The routine shown and the 0-based parameter in bold.
    QString routine() const { return shownName_; }
    int currentParameter() const { return current_; }
    // The tip's text (rich text: the current parameter in <b>).
    QString text() const;

    // The built-in and SYSTEM routines.
    static const QHash<QString, CallTipRoutine>& routines();
    static CallTipRoutine tipRoutine(const quarn::RoutineDeclaration& declaration);
    // One of those, or a routine of a unit the document uses.
    std::optional<CallTipRoutine> findRoutine(const QString& name) const;
    // The tip text of `routine` with parameter `current` in bold.
    static QString tipText(const CallTipRoutine& routine, int current);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Finds the "(" of the call around the caret and the parameter the caret
    // is in; false when there is none.
    bool locateCall(long& paren, int& parameter) const;
    bool skipped(long position) const;
    void refresh();

    QsciScintilla* editor_;
    QLabel* label_;
    long paren_ = -1;
    QString shownName_;
    int current_ = 0;
};
