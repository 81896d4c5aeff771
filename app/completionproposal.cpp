#include "app/completionproposal.h"
#include "app/popuplist.h"

#include "app/editortext.h"
#include "app/fonts.h"
#include "app/recordfields.h"
#include "app/unitcompletion.h"

#include <Qsci/qscilexerpascal.h>
#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <cctype>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>

namespace {

constexpr int VisibleLines = 12;
constexpr int TriggerDelayMs = 1000;
constexpr int ListWidth = 450;
constexpr int MinListWidth = 200;
constexpr const char* EndOfTokenCharacters = "()[]";
const QString WidestFirstColumnWord = QStringLiteral("constructor ");

// The routine's name in an insert text: "CopyFile();" -> "CopyFile".
QString nameOf(const QString& insert)
{
    qsizetype end = 0;
    while (end < insert.size() && (insert[end].isLetterOrNumber() || insert[end] == '_'))
        ++end;
    return insert.left(end);
}

} // namespace

QList<ProposalColumn> parseProposalMarkup(const QString& display)
{
    static const QString column = QStringLiteral("\\column{}");
    static const QString boldOn = QStringLiteral("\\style{+B}");
    static const QString boldOff = QStringLiteral("\\style{-B}");
    QList<ProposalColumn> columns(1);
    bool bold = false;
    QString run;
    const auto flush = [&] {
        if (!run.isEmpty())
            columns.last().append({run, bold});
        run.clear();
    };
    for (qsizetype i = 0; i < display.size();) {
        if (display.mid(i, column.size()) == column) {
            flush();
            columns.append(ProposalColumn());
            i += column.size();
        } else if (display.mid(i, boldOn.size()) == boldOn) {
            flush();
            bold = true;
            i += boldOn.size();
        } else if (display.mid(i, boldOff.size()) == boldOff) {
            flush();
            bold = false;
            i += boldOff.size();
        } else {
            run += display[i++];
        }
    }
    flush();
    return columns;
}

QString proposalPlainText(const QString& display)
{
    QStringList columns;
    for (const ProposalColumn& column : parseProposalMarkup(display)) {
        QString text;
        for (const ProposalRun& run : column)
            text += run.text;
        columns << text.trimmed();
    }
    return columns.join(' ');
}

void ProposalDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem plain = option;
    initStyleOption(&plain, index);
    plain.text.clear();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter, plain.widget);

    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    QFont regular = option.font;
    QFont bold = option.font;
    bold.setBold(true);
    const int columnWidth = QFontMetrics(regular).horizontalAdvance(WidestFirstColumnWord);
    const QList<ProposalColumn> columns = parseProposalMarkup(index.data().toString());
    int x = option.rect.left() + 2;
    for (qsizetype c = 0; c < columns.size(); ++c) {
        int runX = x;
        for (const ProposalRun& run : columns[c]) {
            painter->setFont(run.bold ? bold : regular);
            const QRect area(runX, option.rect.top(), option.rect.right() - runX, option.rect.height());
            painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter, run.text);
            runX += QFontMetrics(painter->font()).horizontalAdvance(run.text);
        }
        x += columnWidth;
    }
    painter->restore();
}

QSize ProposalDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {ListWidth, QFontMetrics(option.font).height() + 2};
}

int ProposalDelegate::textWidth(const QFont& font, const QString& display)
{
    QFont bold = font;
    bold.setBold(true);
    const int columnWidth = QFontMetrics(font).horizontalAdvance(WidestFirstColumnWord);
    const QList<ProposalColumn> columns = parseProposalMarkup(display);
    int last = 0;
    for (const ProposalRun& run : columns.last())
        last += QFontMetrics(run.bold ? bold : font).horizontalAdvance(run.text);
    // As paint() lays it out: 2 pixels in, every column but the last fixed.
    return 2 + columnWidth * int(columns.size() - 1) + last;
}

CompletionProposal::CompletionProposal(QsciScintilla* editor)
    : QObject(editor),
      editor_(editor),
      list_(new QListWidget(editor))
{
    setUpPopupList(list_, QStringLiteral("scpQN"));
    editor_->installEventFilter(this);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { complete(); });
    trigger_.setSingleShot(true);
    trigger_.setInterval(TriggerDelayMs);
    connect(&trigger_, &QTimer::timeout, this, &CompletionProposal::openAfterTrigger);
    connect(editor_, &QsciScintilla::SCN_CHARADDED, this, [this](int ch) {
        if (ch != '.')
            return;
        triggeredAt_ = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
        trigger_.start();
    });
    connect(editor_, &QsciScintilla::SCN_UPDATEUI, this, [this] {
        if (isActive())
            refilter();
    });
}

void CompletionProposal::setLists(const QStringList& display, const QStringList& insert)
{
    baseDisplay_ = display_ = display;
    baseInsert_ = insert_ = insert;
    close();
}

void CompletionProposal::activate()
{
    untouchedAfterDot_ = false;
    const long caret = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    // Past the end of a line no word stands before the caret; the first key
    // typed there fills the gap with blanks.
    if (const int virtualSpace = editortext::caretVirtualSpace(editor_); virtualSpace > 0)
        openAt(caret, virtualSpace);
    else
        openAt(editor_->SendScintilla(QsciScintilla::SCI_WORDSTARTPOSITION, caret, true));
}

bool CompletionProposal::isActive() const
{
    return start_ >= 0;
}

QStringList CompletionProposal::shownInsertTexts() const
{
    QStringList shown;
    for (int row = 0; row < list_->count(); ++row)
        shown << list_->item(row)->data(Qt::UserRole).toString();
    return shown;
}

void CompletionProposal::openAt(long start, int fill)
{
    display_ = baseDisplay_;
    insert_ = baseInsert_;
    unitcompletion::listsAt(editortext::textRange(editor_, 0, start), editortext::text(editor_), display_, insert_);
    show(start, fill);
}

void CompletionProposal::show(long start, int fill)
{
    if (display_.isEmpty())
        return;
    start_ = start;
    fill_ = fill;
    refilter();
    if (!isActive())
        return;
    list_->show();
    list_->raise();
}

void CompletionProposal::place()
{
    // As tall as the matches (up to a screenful of rows), as wide as the
    // longest of them, within the editor.
    int widest = MinListWidth;
    for (int row = 0; row < list_->count(); ++row)
        widest = std::max(widest, ProposalDelegate::textWidth(list_->font(), list_->item(row)->text()));
    const int rows = std::min(list_->count(), VisibleLines);
    const int bar = list_->count() > VisibleLines ? list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    const QSize size(
        std::min(widest + bar + 2 * list_->frameWidth() + 4, editor_->width()), popupListHeight(list_, rows));
    const int blank = int(editor_->SendScintilla(QsciScintilla::SCI_TEXTWIDTH, QsciScintilla::STYLE_DEFAULT, " "));
    QPoint at = placeUnder(editor_, start_, size);
    at.setX(std::min(at.x() + fill_ * blank, std::max(0, editor_->width() - size.width())));
    list_->setGeometry(QRect(at, size));
}

void CompletionProposal::openAfterTrigger()
{
    // Only where the "." was typed: the caret may have been moved since.
    if (isActive() || editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS) != triggeredAt_
        || !nameMayFollowDot(triggeredAt_ - 1))
        return;
    // After a record variable its fields; after any other name nothing
    // (a string variable has no fields, and no routine follows a ".").
    const long dot = triggeredAt_ - 1;
    const long wordStart = editor_->SendScintilla(QsciScintilla::SCI_WORDSTARTPOSITION, dot, true);
    const QString name = editortext::textRange(editor_, wordStart, dot);
    const QList<recordfields::Field> fields = name.isEmpty()
        ? QList<recordfields::Field> {}
        : recordfields::fieldsOf(editortext::textRange(editor_, 0, dot), name);
    if (fields.isEmpty())
        return;
    display_.clear();
    insert_.clear();
    for (const recordfields::Field& field : fields) {
        display_ << QStringLiteral("field      \\column{}\\style{+B}%1\\style{-B}: %2").arg(field.name, field.type);
        insert_ << field.name;
    }
    show(triggeredAt_, 0);
    untouchedAfterDot_ = isActive();
}

bool CompletionProposal::nameMayFollowDot(long dot)
{
    if (dot < 1)
        return false;
    // The highlighter styles lazily; the styles up to the "." are needed now.
    editor_->SendScintilla(QsciScintilla::SCI_COLOURISE, 0, dot + 1);
    const auto styleAt
        = [this](long position) { return int(editor_->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, position)); };
    static const QList<int> noNames = {
        QsciLexerPascal::Comment,
        QsciLexerPascal::CommentParenthesis,
        QsciLexerPascal::CommentLine,
        QsciLexerPascal::PreProcessor,
        QsciLexerPascal::PreProcessorParenthesis,
        QsciLexerPascal::Number,
        QsciLexerPascal::HexNumber,
        QsciLexerPascal::SingleQuotedString,
        QsciLexerPascal::UnclosedString,
        QsciLexerPascal::Character,
    };
    if (noNames.contains(styleAt(dot)) || noNames.contains(styleAt(dot - 1)))
        return false;
    const char before = char(editor_->SendScintilla(QsciScintilla::SCI_GETCHARAT, dot - 1));
    if (before == ')' || before == ']')
        return true;
    if (!std::isalnum(static_cast<unsigned char>(before)) && before != '_')
        return false;
    const long wordStart = editor_->SendScintilla(QsciScintilla::SCI_WORDSTARTPOSITION, dot, true);
    const QString word = editortext::textRange(editor_, wordStart, dot);
    return !word.isEmpty() && !word[0].isDigit() && word.compare(QLatin1String("end"), Qt::CaseInsensitive) != 0;
}

long CompletionProposal::prefixStart() const
{
    const long caret = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    return caret > start_ ? start_ + fill_ : start_;
}

void CompletionProposal::refilter()
{
    const long caret = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    const long from = prefixStart();
    // Leaving the word closes the list.
    if (caret < from) {
        close();
        return;
    }
    const QString prefix = editortext::textRange(editor_, from, caret);
    if (prefix.contains(QRegularExpression(QStringLiteral("[^\\w]")))) {
        close();
        return;
    }
    const QString selected = list_->currentItem() ? list_->currentItem()->text() : QString();
    list_->clear();
    // The names that start with what was typed, then those that hold it
    // elsewhere ("Ini" finds SaveValueToIni), each in the list's order.
    for (const bool atStart : {true, false}) {
        for (qsizetype i = 0; i < display_.size() && i < insert_.size(); ++i) {
            const QString name = nameOf(insert_[i]);
            const bool starts = name.startsWith(prefix, Qt::CaseInsensitive);
            if (atStart ? !starts : starts || !name.contains(prefix, Qt::CaseInsensitive))
                continue;
            auto* item = new QListWidgetItem(display_[i], list_);
            item->setData(Qt::UserRole, insert_[i]);
            item->setData(Qt::AccessibleTextRole, proposalPlainText(display_[i]));
            // The choice stays, unless typing made it a name that only holds
            // the prefix: then the first that starts with it is chosen.
            if (item->text() == selected && (atStart || prefix == filteredFor_))
                list_->setCurrentItem(item);
        }
    }
    // Nothing left to offer: an empty list would only swallow Enter and Tab.
    if (list_->count() == 0) {
        close();
        return;
    }
    if (!list_->currentItem())
        list_->setCurrentRow(0);
    filteredFor_ = prefix;
    place();
}

void CompletionProposal::complete(const QString& endCharacter)
{
    QListWidgetItem* item = list_->currentItem();
    QString insert = item ? item->data(Qt::UserRole).toString() : QString();
    // A typed "(" opens the parameter list the insert text would have opened.
    if (endCharacter == QLatin1String("(") && insert.contains('('))
        insert = insert.left(insert.indexOf('('));
    insert += endCharacter;
    const long from = prefixStart();
    // The chosen routine replaces the whole word, also the part after the
    // caret, so that completing inside a name leaves no tail behind.
    const long caret = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    const long to = editor_->SendScintilla(QsciScintilla::SCI_WORDENDPOSITION, caret, true);
    // Nothing typed yet past the end of the line: the blanks up to the caret
    // come first.
    const QString blanks(editortext::caretVirtualSpace(editor_), ' ');
    close();
    if (!item)
        return;
    editortext::replaceRange(editor_, from, to, blanks + insert);
    // "CopyFile();": the arguments go between the parentheses.
    const qsizetype open = insert.indexOf(QLatin1Char('('));
    if (endCharacter.isEmpty() && open >= 0 && insert.indexOf(QLatin1Char(')'), open) >= 0) {
        const long caret = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
        const long inside = caret - long(insert.mid(open + 1).toUtf8().size());
        editor_->SendScintilla(QsciScintilla::SCI_GOTOPOS, inside);
    }
    emit completed();
}

void CompletionProposal::close()
{
    start_ = -1;
    filteredFor_.clear();
    untouchedAfterDot_ = false;
    list_->hide();
    list_->clear();
}

bool CompletionProposal::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != editor_)
        return false;
    if (event->type() == QEvent::FocusOut) {
        trigger_.stop();
        if (isActive())
            close();
        return false;
    }
    // A key has been handled by the editor once it is released.
    if (event->type() == QEvent::KeyRelease && isActive()) {
        refilter();
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    // Typing on after a "." means the user did not wait for the list.
    trigger_.stop();
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::ControlModifier) {
        activate();
        return true;
    }
    if (!isActive())
        return false;
    const bool endCharacter
        = !key->text().isEmpty() && QByteArray(EndOfTokenCharacters).contains(key->text()[0].toLatin1());
    if (untouchedAfterDot_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || endCharacter)) {
        // The user typed on without looking at the list.
        close();
        return false;
    }
    untouchedAfterDot_ = false;
    switch (listKey(list_, key->key(), VisibleLines)) {
    case ListKey::Choose:
        complete();
        return true;
    case ListKey::Close:
        close();
        return true;
    case ListKey::Moved:
        return true;
    case ListKey::Other:
        // An end-of-token character completes with the chosen routine and
        // is typed after it.
        if (endCharacter) {
            complete(key->text().left(1));
            return true;
        }
        break;
    }
    return false;
}
