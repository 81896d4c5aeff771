/*
 * Search and replace panel that works directly on the Scintilla document through its search
 * target. Buttons, typing and the Enter key lead to find(), replaceOne() or replaceAll(), which
 * first check the expression and then call search() for each attempt. A successful search() leaves
 * the target on the match, and the replace messages act on that target, so nothing may move it in
 * between. The flag badExpression_ is shared by these steps: once set, it stops further searching
 * and selects the error message. Positions are byte offsets in the document.
 */
#include "app/findbar.h"

#include "app/editortext.h"

#include <Qsci/qsciscintilla.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <regex>

namespace {

QPushButton* button(const QString& text, QWidget* parent)
{
    auto* result = new QPushButton(text, parent);
    // Focus by Tab only: a click on a button leaves the keyboard focus in the field, so typing can
    // go on.
    result->setFocusPolicy(Qt::TabFocus);
    result->setAutoDefault(false);
    return result;
}

} // namespace

FindBar::FindBar(QsciScintilla* editor, QWidget* parent)
    : QWidget(parent),
      editor_(editor),
      findField_(new QLineEdit(this)),
      replaceField_(new QLineEdit(this)),
      matchCase_(new QCheckBox(QStringLiteral("Учитывать регистр"), this)),
      wholeWord_(new QCheckBox(QStringLiteral("Слово целиком"), this)),
      regex_(new QCheckBox(QStringLiteral("Регулярное выражение"), this)),
      status_(new QLabel(this)),
      replaceRow_(new QWidget(this))
{
    setObjectName(QStringLiteral("FindBar"));
    findField_->setObjectName(QStringLiteral("FindText"));
    replaceField_->setObjectName(QStringLiteral("ReplaceText"));
    // Both fields send their key presses through eventFilter(), which handles Enter and Escape
    // before the line edit sees them.
    findField_->installEventFilter(this);
    replaceField_->installEventFilter(this);

    auto* previous = button(QStringLiteral("Назад"), this);
    auto* next = button(QStringLiteral("Далее"), this);
    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("Закрыть (Esc)"));
    close->setAutoRaise(true);
    auto* replace = button(QStringLiteral("Заменить"), replaceRow_);
    auto* replaceAllButton = button(QStringLiteral("Заменить все"), replaceRow_);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setVerticalSpacing(2);
    grid->addWidget(new QLabel(QStringLiteral("Найти:"), this), 0, 0);
    grid->addWidget(findField_, 0, 1);
    grid->addWidget(previous, 0, 2);
    grid->addWidget(next, 0, 3);
    grid->addWidget(close, 0, 4);
    auto* replaceLayout = new QHBoxLayout(replaceRow_);
    replaceLayout->setContentsMargins(0, 0, 0, 0);
    replaceLayout->addWidget(replace);
    replaceLayout->addWidget(replaceAllButton);
    replaceLabel_ = new QLabel(QStringLiteral("Заменить на:"), this);
    grid->addWidget(replaceLabel_, 1, 0);
    grid->addWidget(replaceField_, 1, 1);
    grid->addWidget(replaceRow_, 1, 2, 1, 3);
    auto* options = new QHBoxLayout;
    options->addWidget(matchCase_);
    options->addWidget(wholeWord_);
    options->addWidget(regex_);
    options->addWidget(status_, 1);
    grid->addLayout(options, 2, 0, 1, 5);
    grid->setColumnStretch(1, 1);
    status_->setObjectName(QStringLiteral("FindStatus"));

    connect(next, &QPushButton::clicked, this, &FindBar::findNext);
    connect(previous, &QPushButton::clicked, this, &FindBar::findPrevious);
    connect(close, &QToolButton::clicked, this, &FindBar::closeBar);
    connect(replace, &QPushButton::clicked, this, &FindBar::replaceOne);
    connect(replaceAllButton, &QPushButton::clicked, this, &FindBar::replaceAll);
    // Typing in the field finds as it goes, from where the match started.
    connect(findField_, &QLineEdit::textEdited, this, [this] {
        // The search restarts at the start of the current match, so a longer pattern can match at
        // the same place: after "a" is found at 10, typing "ab" looks from 10 again, not from 11.
        // The signal textEdited is not sent for setText(), so filling the field in prepare()
        // starts no search.
        const long start = editor_->SendScintilla(QsciScintilla::SCI_GETSELECTIONSTART);
        editor_->SendScintilla(QsciScintilla::SCI_SETEMPTYSELECTION, start);
        if (!findField_->text().isEmpty())
            findNext();
        else
            say({});
    });
    hide();
}

QString FindBar::statusText() const
{
    return status_->text();
}

bool FindBar::replaceShown() const
{
    // Asks for the field's own hidden state, not isVisible(), which would be false whenever the
    // whole bar is closed.
    return !replaceField_->isHidden();
}

void FindBar::showFind()
{
    prepare(false);
}

void FindBar::showReplace()
{
    prepare(true);
}

// Opens the bar in either mode. The search text comes from the selection or, without one, from the
// word at the caret; if that is empty or spans several lines, the previous search text stays.
void FindBar::prepare(bool replace)
{
    QString seed = editor_->selectedText();
    if (seed.isEmpty()) {
        int line = 0, index = 0;
        editor_->getCursorPosition(&line, &index);
        seed = editor_->wordAtLineIndex(line, index);
    }
    if (!seed.isEmpty() && !seed.contains('\n') && !seed.contains('\r'))
        findField_->setText(seed);
    replaceField_->setVisible(replace);
    replaceRow_->setVisible(replace);
    replaceLabel_->setVisible(replace);
    say({});
    show();
    // Focus comes after show(), and the text is selected so that typing replaces the suggested
    // word.
    findField_->setFocus();
    findField_->selectAll();
}

int FindBar::searchFlags() const
{
    int flags = 0;
    if (matchCase_->isChecked())
        flags |= QsciScintilla::SCFIND_MATCHCASE;
    if (wholeWord_->isChecked())
        flags |= QsciScintilla::SCFIND_WHOLEWORD;
    // Scintilla uses the C++11 engine only when its flag is combined with the general regular
    // expression flag.
    if (regex_->isChecked())
        flags |= QsciScintilla::SCFIND_REGEXP | QsciScintilla::SCFIND_CXX11REGEX;
    return flags;
}

// Has to run before the first search() of each command: it clears the result of the previous
// pattern, so a corrected expression works again, and sets the flag anew if the pattern does not
// compile.
void FindBar::checkExpression()
{
    badExpression_ = false;
    // The editor's C++11 expressions say nothing of a bad pattern: it just
    // matches nothing.
    if (!regex_->isChecked())
        return;
    try {
        // The object is built only for the exception its constructor throws on a bad pattern.
        std::regex check(findField_->text().toStdString());
    } catch (const std::regex_error&) {
        badExpression_ = true;
    }
}

// Looks for the pattern between two byte positions, backwards when `from` is greater than `to`.
// The outputs are written only when it returns true, so callers must not use them after a failure.
bool FindBar::search(long from, long to, long& matchStart, long& matchEnd)
{
    const QByteArray pattern = findField_->text().toUtf8();
    if (pattern.isEmpty() || badExpression_)
        return false;
    editor_->SendScintilla(QsciScintilla::SCI_SETSEARCHFLAGS, searchFlags());
    editor_->SendScintilla(QsciScintilla::SCI_SETTARGETRANGE, from, to);
    const long found = editor_->SendScintilla(QsciScintilla::SCI_SEARCHINTARGET, pattern.size(), pattern.constData());
    // Scintilla answers -1 for no match and -2 for an invalid expression, which is kept apart so
    // that the user gets the right message.
    if (found == -2) {
        badExpression_ = true;
        return false;
    }
    if (found < 0)
        return false;
    matchStart = editor_->SendScintilla(QsciScintilla::SCI_GETTARGETSTART);
    matchEnd = editor_->SendScintilla(QsciScintilla::SCI_GETTARGETEND);
    return true;
}

// Selects the next or previous match and wraps around at the document's ends. Forward with 10 to
// 15 selected in 100 bytes, it searches 15 to 100 and then 0 to 15, so a single match is found
// again.
bool FindBar::find(bool forward)
{
    checkExpression();
    if (findField_->text().isEmpty()) {
        showFind();
        return false;
    }
    const long length = editor_->SendScintilla(QsciScintilla::SCI_GETLENGTH);
    const long selectionStart = editor_->SendScintilla(QsciScintilla::SCI_GETSELECTIONSTART);
    const long selectionEnd = editor_->SendScintilla(QsciScintilla::SCI_GETSELECTIONEND);
    long start = 0, end = 0;
    bool found = false;
    if (forward) {
        // An empty match where the caret stands would be found again and again.
        long from = selectionEnd;
        // A target of no length can hold only an empty match. If there is one at the caret, the
        // search starts one whole character further on; SCI_POSITIONAFTER steps over all bytes of
        // a multibyte character.
        if (selectionStart == selectionEnd && from < length && search(from, from, start, end) && start == end)
            from = editor_->SendScintilla(QsciScintilla::SCI_POSITIONAFTER, from);
        found = search(from, length, start, end) || (!badExpression_ && search(0, from, start, end));
    } else {
        found
            = search(selectionStart, 0, start, end) || (!badExpression_ && search(length, selectionStart, start, end));
        // Backwards, the selected match itself is found first.
        if (found && start == selectionStart && end == selectionEnd && selectionStart > 0)
            found = search(selectionStart - 1, 0, start, end) || search(length, selectionStart, start, end);
    }
    // Tested before `found`, since a bad expression also finds nothing and would otherwise be
    // reported as text not found.
    if (badExpression_) {
        say(QStringLiteral("Неверное регулярное выражение"));
        return false;
    }
    if (!found) {
        say(QStringLiteral("Не найдено: «%1»").arg(findField_->text()));
        return false;
    }
    say({});
    // The selection is what the next call starts from, and what replaceOne() compares with the
    // match.
    editor_->SendScintilla(QsciScintilla::SCI_SETSEL, start, end);
    editor_->SendScintilla(QsciScintilla::SCI_SCROLLRANGE, start, end);
    return true;
}

bool FindBar::findNext()
{
    return find(true);
}

bool FindBar::findPrevious()
{
    return find(false);
}

// The result tells whether a further match was found, not whether anything was replaced. In a
// read-only editor it only finds.
bool FindBar::replaceOne()
{
    checkExpression();
    const long selectionStart = editor_->SendScintilla(QsciScintilla::SCI_GETSELECTIONSTART);
    const long selectionEnd = editor_->SendScintilla(QsciScintilla::SCI_GETSELECTIONEND);
    long start = 0, end = 0;
    // Only a selection that is itself a match is replaced; otherwise the
    // first press finds the next match.
    if (!editor_->isReadOnly() && search(selectionStart, selectionEnd, start, end) && start == selectionStart
        && end == selectionEnd) {
        const QByteArray replacement = replaceField_->text().toUtf8();
        // The regular expression message expands group references such as \1 in the replacement;
        // the plain one inserts the text literally.
        const int message = regex_->isChecked() ? QsciScintilla::SCI_REPLACETARGETRE : QsciScintilla::SCI_REPLACETARGET;
        editor_->SendScintilla(message, replacement.size(), replacement.constData());
        // The target now spans the inserted text. Going on from its end keeps the following search
        // off it: after "a" becomes "aa", neither new letter is the next match.
        const long after = editor_->SendScintilla(QsciScintilla::SCI_GETTARGETEND);
        editor_->SendScintilla(QsciScintilla::SCI_SETEMPTYSELECTION, after);
    }
    return findNext();
}

// Replaces from the start of the document to its end without wrapping, whatever the selection is.
// Returns the number of replacements, and 0 without a new message when the field is empty or the
// editor is read-only.
int FindBar::replaceAll()
{
    checkExpression();
    if (findField_->text().isEmpty() || editor_->isReadOnly())
        return 0;
    const QByteArray replacement = replaceField_->text().toUtf8();
    const int message = regex_->isChecked() ? QsciScintilla::SCI_REPLACETARGETRE : QsciScintilla::SCI_REPLACETARGET;
    int count = 0;
    long from = 0;
    long start = 0, end = 0;
    // Groups all replacements into one undo step. Each way out of the loop must reach the matching
    // end message below.
    editor_->SendScintilla(QsciScintilla::SCI_BEGINUNDOACTION);
    // The length is read anew on each round because replacements change it. Replacing "a" by "bb"
    // in "aaa" moves `from` through 2, 4 and 6 while the length grows from 3 to 4, 5 and 6.
    while (search(from, editor_->SendScintilla(QsciScintilla::SCI_GETLENGTH), start, end)) {
        editor_->SendScintilla(message, replacement.size(), replacement.constData());
        ++count;
        from = editor_->SendScintilla(QsciScintilla::SCI_GETTARGETEND);
        // After an empty match the search moves on by one character.
        if (start == end) {
            // At the end of the document there is no next character to step to, and the same empty
            // match would repeat forever.
            if (from >= editor_->SendScintilla(QsciScintilla::SCI_GETLENGTH))
                break;
            from = editor_->SendScintilla(QsciScintilla::SCI_POSITIONAFTER, from);
        }
    }
    editor_->SendScintilla(QsciScintilla::SCI_ENDUNDOACTION);
    if (badExpression_)
        say(QStringLiteral("Неверное регулярное выражение"));
    else if (count == 0)
        say(QStringLiteral("Не найдено: «%1»").arg(findField_->text()));
    else
        say(QStringLiteral("Заменено: %1").arg(count));
    return count;
}

void FindBar::closeBar()
{
    hide();
    editor_->setFocus();
}

void FindBar::say(const QString& text)
{
    status_->setText(text);
}

// Returning true keeps a key from the field. Alt together with Ctrl is let through because AltGr
// arrives that way on Windows, and it types characters on many layouts.
bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // As in the editor, Alt with a key types nothing.
    if ((key->modifiers() & Qt::AltModifier) && !(key->modifiers() & Qt::ControlModifier) && !key->text().isEmpty()
        && key->text()[0].isPrint())
        return true;
    if (key->key() == Qt::Key_Escape) {
        closeBar();
        return true;
    }
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return QWidget::eventFilter(watched, event);
    // Enter in the replace field replaces, even with Shift held; in the search field, Shift turns
    // the direction round.
    if (watched == replaceField_)
        replaceOne();
    else if (key->modifiers() & Qt::ShiftModifier)
        findPrevious();
    else
        findNext();
    return true;
}
