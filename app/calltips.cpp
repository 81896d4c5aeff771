/*
 * Shows a routine's declaration in a tool-tip window beside the call being typed. Typed
 * characters, key events and the editor's update signal lead either to showAtCaret(), which looks
 * the routine up and places the tip, or to refresh(), which adjusts a visible one. Both rely on
 * locateCall(), which scans back from the caret for the open parenthesis and counts commas on the
 * way. The position of that parenthesis, the routine's name and the current parameter are
 * remembered, so that refresh() can tell a new call from a move within the same one.
 */
#include "app/calltips.h"

#include "app/editortext.h"
#include "app/popuplist.h"
#include "app/unitcompletion.h"

#include "host/quarn.h"

#include <Qsci/qscilexerpascal.h>
#include <Qsci/qsciscintilla.h>

#include <QKeyEvent>
#include <QLabel>

namespace {

// How far back the "(" of a call is looked for.
constexpr long SearchLimit = 4000;

} // namespace

CallTipRoutine CallTips::tipRoutine(const quarn::RoutineDeclaration& declaration)
{
    CallTipRoutine routine;
    routine.name = QString::fromStdString(declaration.name);
    for (const std::string& param : declaration.params)
        routine.params << QString::fromStdString(param);
    // An empty result type marks a procedure; tipText() relies on this.
    routine.resultType = QString::fromStdString(declaration.resultType);
    return routine;
}

// The registered routines come first, so one of them wins over a unit's routine of the same name.
// The units are worked out from the current document text on each miss, so an edited uses list
// takes effect at once.
std::optional<CallTipRoutine> CallTips::findRoutine(const QString& name) const
{
    const auto found = routines().find(name.toUpper());
    if (found != routines().end())
        return *found;
    for (const quarn::RoutineDeclaration& d : unitcompletion::usedRoutines(editortext::text(editor_)))
        if (QString::fromStdString(d.name).compare(name, Qt::CaseInsensitive) == 0)
            return tipRoutine(d);
    return std::nullopt;
}

// Built on the first call and kept from then on, so routines registered later do not appear. Keys
// are upper case to match names in any case; of two declarations with the same key the later one
// stays.
const QHash<QString, CallTipRoutine>& CallTips::routines()
{
    static const QHash<QString, CallTipRoutine> table = [] {
        QHash<QString, CallTipRoutine> routines;
        for (const quarn::RoutineDeclaration& declaration : quarn::RoutineDeclarations()) {
            const CallTipRoutine routine = tipRoutine(declaration);
            routines.insert(routine.name.toUpper(), routine);
        }
        return routines;
    }();
    return table;
}

// The parts are escaped before the bold tags are added, so a "<" in a declaration stays text. A
// `current` beyond the last parameter leaves them all plain.
QString CallTips::tipText(const CallTipRoutine& routine, int current)
{
    QStringList params;
    for (qsizetype i = 0; i < routine.params.size(); ++i) {
        const QString param = routine.params[i].toHtmlEscaped();
        params << (i == current ? QStringLiteral("<b>") + param + QStringLiteral("</b>") : param);
    }
    QString text = (routine.resultType.isEmpty() ? QStringLiteral("procedure ") : QStringLiteral("function "))
        + routine.name.toHtmlEscaped() + '(' + params.join(QStringLiteral("; ")) + ')';
    if (!routine.resultType.isEmpty())
        text += QStringLiteral(": ") + routine.resultType.toHtmlEscaped();
    return text + ';';
}

// The ToolTip flag makes the label a window of its own, while the editor as its parent still
// deletes it.
CallTips::CallTips(QsciScintilla* editor) : QObject(editor), editor_(editor), label_(new QLabel(editor, Qt::ToolTip))
{
    label_->setObjectName(QStringLiteral("CallTip"));
    label_->setTextFormat(Qt::RichText);
    label_->setForegroundRole(QPalette::ToolTipText);
    label_->setBackgroundRole(QPalette::ToolTipBase);
    label_->setPalette(QPalette(QColor(255, 255, 225)));
    label_->setAutoFillBackground(true);
    label_->setFrameShape(QFrame::Box);
    label_->setMargin(3);
    label_->hide();
    editor_->installEventFilter(this);
    connect(editor_, &QsciScintilla::SCN_CHARADDED, this, [this](int character) {
        if (character == '(')
            showAtCaret();
    });
    connect(editor_, &QsciScintilla::SCN_UPDATEUI, this, [this] {
        if (isShown())
            refresh();
    });
}

bool CallTips::isShown() const
{
    return label_->isVisible();
}

QString CallTips::text() const
{
    return label_->text();
}

// Brackets, commas and semicolons inside comments and strings must not count as syntax. The answer
// comes from the highlighter's styles, so the text up to the position has to be styled first.
bool CallTips::skipped(long position) const
{
    switch (int(editor_->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, position))) {
    case QsciLexerPascal::Comment:
    case QsciLexerPascal::CommentParenthesis:
    case QsciLexerPascal::CommentLine:
    case QsciLexerPascal::SingleQuotedString:
    case QsciLexerPascal::UnclosedString:
    case QsciLexerPascal::Character:
        return true;
    default:
        return false;
    }
}

// Closing brackets raise the depth on the way back and opening ones lower it, so nested calls are
// stepped over. With the caret at the end of "Foo(a, Bar(1, 2), " the two commas outside Bar's
// parentheses are counted, and `parameter` is 2 when Foo's "(" is met at depth 0.
bool CallTips::locateCall(long& paren, int& parameter) const
{
    const long caret = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    // The highlighter styles lazily; without this skipped() could read stale styles.
    editor_->SendScintilla(QsciScintilla::SCI_COLOURISE, 0, caret);
    int depth = 0;
    parameter = 0;
    for (long at = caret - 1; at >= 0 && caret - at <= SearchLimit; --at) {
        if (skipped(at))
            continue;
        const char c = char(editor_->SendScintilla(QsciScintilla::SCI_GETCHARAT, at));
        if (c == ')' || c == ']') {
            ++depth;
        } else if (c == '[') {
            // The caret stands inside an open index or set, as in "Foo(a[": no tip there, even
            // with a call around it.
            if (depth == 0)
                return false;
            --depth;
        } else if (c == '(') {
            if (depth == 0) {
                paren = at;
                return true;
            }
            --depth;
        } else if (c == ',' && depth == 0) {
            ++parameter;
        } else if (c == ';' && depth == 0) {
            return false; // the statement before: no call open here
        }
    }
    return false;
}

bool CallTips::showAtCaret()
{
    long paren = -1;
    int parameter = 0;
    if (!locateCall(paren, parameter)) {
        hide();
        return false;
    }
    // The name before the "(", blanks between allowed.
    long nameEnd = paren;
    while (nameEnd > 0 && char(editor_->SendScintilla(QsciScintilla::SCI_GETCHARAT, nameEnd - 1)) == ' ')
        --nameEnd;
    // With word characters only, a "(" that merely groups, as in "x := (a", gives an empty range
    // and so no name.
    const long nameStart = editor_->SendScintilla(QsciScintilla::SCI_WORDSTARTPOSITION, nameEnd, true);
    const QString name = editortext::textRange(editor_, nameStart, nameEnd);
    const std::optional<CallTipRoutine> found = name.isEmpty() ? std::nullopt : findRoutine(name);
    // A routine without parameters gets no tip. Hiding here also takes away the tip of an outer
    // call once the caret enters an unknown one.
    if (!found || found->params.isEmpty()) {
        hide();
        return false;
    }
    // refresh() compares against this position. An edit that shifts the parenthesis makes the two
    // differ, which merely leads to a full showAtCaret().
    paren_ = paren;
    shownName_ = found->name;
    current_ = parameter;
    label_->setText(tipText(*found, parameter));
    // Sized before it is placed, because placeUnder() works from the label's size.
    label_->adjustSize();
    // A tool tip is a window of its own: placed on the screen.
    label_->move(editor_->mapToGlobal(placeUnder(editor_, nameStart, label_->size(), 2)));
    label_->show();
    label_->raise();
    return true;
}

void CallTips::refresh()
{
    long paren = -1;
    int parameter = 0;
    // Outside any call the tip goes; in another one (a call inside the
    // arguments, or back out of it) that call's tip is shown.
    if (!locateCall(paren, parameter)) {
        hide();
        return;
    }
    if (paren != paren_) {
        showAtCaret();
        return;
    }
    // Without this test each update of the editor would repeat the lookup, which may go through
    // the whole document. The tip is resized but not moved, so it stays under the name.
    if (parameter != current_) {
        current_ = parameter;
        if (const std::optional<CallTipRoutine> found = findRoutine(shownName_)) {
            label_->setText(tipText(*found, parameter));
            label_->adjustSize();
        }
    }
}

void CallTips::hide()
{
    label_->hide();
    // No found parenthesis can be at -1. current_ keeps its old value, so it has a meaning only
    // while a tip is shown.
    paren_ = -1;
    shownName_.clear();
}

bool CallTips::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != editor_)
        return false;
    // The tip is a separate window and would otherwise stay on the screen after the editor loses
    // the focus.
    if (event->type() == QEvent::FocusOut) {
        hide();
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::KeyPress) {
        if (key->key() == Qt::Key_Space && key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)) {
            showAtCaret();
            // Consumed, so the editor does not handle the shortcut as typing; the other keys are
            // passed on.
            return true;
        }
        if (key->key() == Qt::Key_Escape && isShown())
            hide(); // the completion list, if open, closes too
        return false;
    }
    // Once the key is in the text: a "(" the completion list inserted opens
    // the tip (a typed one did as it was added), other keys move its bold
    // parameter or end it.
    if (key->text() == QLatin1String("(") && !isShown())
        showAtCaret();
    else if (isShown())
        refresh();
    return false;
}
