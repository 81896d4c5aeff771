/*
 * Offers the templates in a popup list and handles the keys that expand them. TemplatePicker
 * filters the editor's events: while its list is visible, key presses steer it, and a choice goes
 * through pick, which writes the template's name and leaves the rest to TemplateList::expand.
 * TemplateKey tries expand directly and falls back on a callback. Both keep a reference to the
 * TemplateList, which must outlive them.
 */
#include "app/templatepicker.h"
#include "app/popuplist.h"

#include "app/completionproposal.h"
#include "app/editortext.h"
#include "app/fonts.h"
#include "app/templatelist.h"

#include <Qsci/qsciscintilla.h>

#include <QKeyEvent>
#include <QListWidget>

namespace {
constexpr int VisibleLines = 12;
constexpr int ListWidth = 450;
} // namespace

TemplatePicker::TemplatePicker(QsciScintilla* editor, const TemplateList& templates)
    : QObject(editor),
      editor_(editor),
      templates_(templates),
      list_(new QListWidget(editor))
{
    setUpPopupList(list_, QStringLiteral("TemplateList"));
    editor_->installEventFilter(this);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { pick(); });
}

// Works on a copy of each line, so the template keeps its mark. A line holding nothing but "|"
// counts as blank: for "|" followed by "begin" the result is "begin".
QString TemplatePicker::firstLine(const QStringList& body)
{
    for (QString line : body) {
        line.remove('|');
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    }
    return {};
}

bool TemplatePicker::isOpen() const
{
    return list_->isVisible();
}

void TemplatePicker::open()
{
    const long caret = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    const long wordStart = editor_->SendScintilla(QsciScintilla::SCI_WORDSTARTPOSITION, caret, true);
    const QString word = editortext::textRange(editor_, wordStart, caret);
    list_->clear();
    for (const CodeTemplate& entry : templates_.entries()) {
        // The name in bold, then the first line, as the completion list shows routines.
        auto* item = new QListWidgetItem(QStringLiteral("\\style{+B}") + entry.name
                + QStringLiteral("\\style{-B}\\column{}") + firstLine(entry.lines),
            list_);
        // pick reads the name from here, because the item's text carries style marks.
        item->setData(Qt::UserRole, entry.name);
        item->setData(Qt::AccessibleTextRole, entry.name + ' ' + firstLine(entry.lines));
        item->setToolTip(entry.description);
        // The first entry that begins with the typed word becomes current; the currentItem test
        // keeps later matches from taking its place.
        if (!list_->currentItem() && !word.isEmpty() && entry.name.startsWith(word, Qt::CaseInsensitive))
            list_->setCurrentItem(item);
    }
    if (list_->count() == 0)
        return;
    // Without a match the first row is current, so pick has an item to read.
    if (!list_->currentItem())
        list_->setCurrentRow(0);
    const QSize size(ListWidth, popupListHeight(list_, VisibleLines));
    list_->setGeometry(QRect(placeUnder(editor_, wordStart, size), size));
    list_->show();
    list_->raise();
}

void TemplatePicker::pick()
{
    const QListWidgetItem* item = list_->currentItem();
    // The name is copied before close, which clears the list and deletes the item.
    const QString name = item ? item->data(Qt::UserRole).toString() : QString();
    close();
    if (name.isEmpty())
        return;
    // The word typed gives way to the template's name, which then expands.
    const long caret = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    const long wordStart = editor_->SendScintilla(QsciScintilla::SCI_WORDSTARTPOSITION, caret, true);
    const QString blanks(editortext::caretVirtualSpace(editor_), ' ');
    // Groups both edits, so one undo brings back the typed word. expand looks for the word ending
    // at the caret, so replaceRange has to leave the caret right behind the name.
    editor_->SendScintilla(QsciScintilla::SCI_BEGINUNDOACTION);
    editortext::replaceRange(editor_, wordStart, caret, blanks + name);
    templates_.expand(editor_);
    editor_->SendScintilla(QsciScintilla::SCI_ENDUNDOACTION);
}

void TemplatePicker::close()
{
    list_->hide();
    list_->clear();
}

// Returning true keeps a key from the editor, false lets the editor handle it as well. While the
// list is hidden all events pass through.
bool TemplatePicker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != editor_ || !isOpen())
        return false;
    if (event->type() == QEvent::FocusOut) {
        close();
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    switch (listKey(list_, key->key(), VisibleLines)) {
    case ListKey::Choose:
        pick();
        return true;
    case ListKey::Close:
        close();
        return true;
    case ListKey::Moved:
        return true;
    case ListKey::Other:
        break;
    }
    switch (key->key()) {
    // A modifier pressed alone leaves the list open, since it may be the start of a combination.
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
        return false;
    default:
        // Typing on: the list was not wanted.
        close();
        return false;
    }
}

// Installs no event filter itself: it acts only on objects it is installed on with
// installEventFilter. Neither callback may be empty, as calling an empty std::function throws.
TemplateKey::TemplateKey(QsciScintilla* editor, const TemplateList& templates, std::function<void()> listTemplates,
    std::function<bool()> completionOpen)
    : QObject(editor),
      editor_(editor),
      templates_(templates),
      listTemplates_(std::move(listTemplates)),
      completionOpen_(std::move(completionOpen))
{
}

// The modifiers must equal Ctrl once the keypad flag is masked out, so Ctrl+Shift+Enter goes on to
// the editor.
bool TemplateKey::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || completionOpen_())
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // The Enter of the number pad comes with the keypad modifier.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        // expand leaves the document untouched when it returns false, so the list opens on the
        // word as typed. The key is consumed either way and adds no line.
        if (!templates_.expand(editor_))
            listTemplates_();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
