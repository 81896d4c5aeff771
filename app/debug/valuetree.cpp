/*
 * Fills trees of debugger values from asynchronous session answers. Each refresh starts with
 * beginRefresh(), which raises generation_; requests remember that number, and their callbacks
 * drop out when it no longer matches, because the items they point to were deleted. show() fills a
 * row, compares it with the previous picture and, if its path is in expanded_, calls expand(),
 * which requests the children and leads back to show(). expectAnswer() and answerArrived() must
 * stay paired, or settled() comes too early or not at all. VariablesView starts from the scopes of
 * a frame, WatchView from expressions that the user edits in place.
 */
#include "app/debug/valuetree.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

namespace {

// A control character, since shown names may hold dots and brackets, as the page rows "[0..99]"
// do.
const QChar PathSeparator(0x1F);
const QColor Changed(200, 0, 0);
const QColor Stale(150, 150, 150);

// columnCount() of an item covers the columns that already hold data, so texts have to be set
// before the colour.
void setForeground(QTreeWidgetItem* item, const QColor& colour)
{
    for (int column = 0; column < item->columnCount(); ++column)
        item->setForeground(column, colour);
}

} // namespace

// ---- the shared tree ----

ValueTree::ValueTree(DebugSession* session, QWidget* parent) : QTreeWidget(parent), session_(session)
{
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    setEditTriggers(NoEditTriggers);
    header()->setStretchLastSection(true);
    // The path is recorded before loading. Rows reopened by show() or addPages() pass through here
    // too; LoadedRole in expand() prevents a second request.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        expanded_.insert(pathOf(item).join(PathSeparator));
        expand(item);
    });
    connect(this, &QTreeWidget::itemCollapsed, this,
        [this](QTreeWidgetItem* item) { expanded_.remove(pathOf(item).join(PathSeparator)); });
}

// Page rows count as steps of the path, so an element of a large array has its page's label before
// its own name.
QStringList ValueTree::pathOf(const QTreeWidgetItem* item) const
{
    QStringList path;
    for (; item; item = item->parent())
        path.prepend(item->text(0));
    return path;
}

// Finds rows that are already loaded and requests nothing. Names match in any letter case, and the
// first match wins; the keys of expanded_ and previous_ are case-sensitive.
QTreeWidgetItem* ValueTree::findItem(const QStringList& path) const
{
    QTreeWidgetItem* found = nullptr;
    for (const QString& name : path) {
        const int count = found ? found->childCount() : topLevelItemCount();
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < count && !next; ++i) {
            QTreeWidgetItem* child = found ? found->child(i) : topLevelItem(i);
            if (child->text(0).compare(name, Qt::CaseInsensitive) == 0)
                next = child;
        }
        if (!next)
            return nullptr;
        found = next;
    }
    return found;
}

QString ValueTree::valueAt(const QStringList& path) const
{
    const QTreeWidgetItem* item = findItem(path);
    return item ? item->text(1) : QString();
}

void ValueTree::beginRefresh()
{
    ++generation_;
    // Dropped answers never reach answerArrived(), so the count has to restart here.
    waiting_ = 0;
    // Changes are seen against the previous picture.
    if (!shown_.isEmpty())
        previous_ = shown_;
    // When two refreshes follow each other before any value was shown, as in setWatches(), shown_
    // is empty at the second and previous_ keeps the last real picture.
    shown_.clear();
    clear();
}

void ValueTree::setStale()
{
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        setForeground(*it, Stale);
}

void ValueTree::markExpanded(const QStringList& path)
{
    expanded_.insert(path.join(PathSeparator));
}

// Callbacks call this after show(), so that requests for reopened children are already counted.
// One scopes answer with two open scopes: 1 waiting, then 3, then 2 after this call; settled()
// follows when both have answered.
void ValueTree::answerArrived()
{
    if (waiting_ > 0 && --waiting_ == 0)
        emit settled();
}

// The item must already be in its place in the tree, because its path is the key for the colour
// and for reopening. With `keepName`, the text in column 0 must be set beforehand too.
void ValueTree::show(QTreeWidgetItem* item, const DebugValue& value, bool keepName)
{
    if (!keepName)
        item->setText(0, value.name);
    item->setText(1, value.value);
    if (columnCount() > 2)
        item->setText(2, value.type);
    item->setToolTip(1, value.value);
    item->setData(0, ReferenceRole, value.reference);
    item->setData(0, IndexedRole, value.indexed);
    item->setData(0, LoadedRole, false);
    // The old children belong to the earlier reference; with LoadedRole false, the next opening
    // asks again.
    qDeleteAll(item->takeChildren());
    const QString path = pathOf(item).join(PathSeparator);
    const auto before = previous_.constFind(path);
    // A path with no earlier value gets the normal colour, so newly appeared variables are not
    // marked as changed.
    setForeground(item, before != previous_.cend() && *before != value.value ? Changed : palette().text().color());
    shown_.insert(path, value.value);
    item->setChildIndicatorPolicy(
        value.reference > 0 ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
    if (value.reference > 0 && expanded_.contains(path)) {
        item->setExpanded(true);
        // Opening an item that was open already emits nothing.
        expand(item);
    }
}

void ValueTree::showError(QTreeWidgetItem* item, const QString& error)
{
    item->setText(1, error);
    item->setToolTip(1, error);
    // Without a reference expand() ignores the row. The error text is not put in shown_, so it is
    // not compared as a value later.
    item->setData(0, ReferenceRole, 0);
    qDeleteAll(item->takeChildren());
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    item->setForeground(1, Stale);
}

void ValueTree::expand(QTreeWidgetItem* item)
{
    if (item->data(0, LoadedRole).toBool() || item->data(0, ReferenceRole).toInt() <= 0)
        return;
    // Set before the request, so that closing and reopening the row while the answer is on its way
    // does not ask twice. It also stays set after an error.
    item->setData(0, LoadedRole, true);
    const int reference = item->data(0, ReferenceRole).toInt();
    const int indexed = item->data(0, IndexedRole).toInt();
    // A positive page count marks a page row, which loads its slice directly instead of being
    // split again.
    const bool page = item->data(0, PageCountRole).toInt() > 0;
    // An array of exactly 100 elements is still loaded in one go; 101 gives two pages.
    if (!page && indexed > PageSize) {
        addPages(item, reference, indexed);
        return;
    }
    // Ordinary rows pass 0 for both start and count.
    const int start = page ? item->data(0, PageStartRole).toInt() : 0;
    const int count = page ? item->data(0, PageCountRole).toInt() : 0;
    const int generation = generation_;
    expectAnswer();
    session_->variables(
        reference,
        [this, item, generation](bool ok, const QList<DebugValue>& values, const QString& error) {
            // The tree was drawn anew since: `item` is gone.
            if (!current(generation))
                return;
            if (!ok) {
                auto* child = new QTreeWidgetItem(item);
                child->setText(0, error);
                child->setForeground(0, Stale);
            }
            for (const DebugValue& value : values)
                show(new QTreeWidgetItem(item), value);
            // Removes the arrow if the answer turned out to hold no children.
            item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
            answerArrived();
        },
        start, count);
}

// Makes the page rows without asking the session. A count of 250 gives [0..99], [100..199] and
// [200..249], the last with size min(100, 250 - 200) = 50. Each page carries the array's own
// reference, so its elements can be loaded and edited through it.
void ValueTree::addPages(QTreeWidgetItem* item, int reference, int count)
{
    for (int start = 0; start < count; start += PageSize) {
        const int size = std::min(PageSize, count - start);
        auto* page = new QTreeWidgetItem(item);
        page->setText(0, QStringLiteral("[%1..%2]").arg(start).arg(start + size - 1));
        page->setData(0, ReferenceRole, reference);
        page->setData(0, PageStartRole, start);
        page->setData(0, PageCountRole, size);
        page->setData(0, LoadedRole, false);
        page->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        if (expanded_.contains(pathOf(page).join(PathSeparator))) {
            page->setExpanded(true);
            expand(page);
        }
    }
}

// ---- "Переменные" ----

VariablesView::VariablesView(DebugSession* session, QWidget* parent) : ValueTree(session, parent)
{
    setObjectName(QStringLiteral("VariablesView"));
    setColumnCount(3);
    setHeaderLabels({QStringLiteral("Имя"), QStringLiteral("Значение"), QStringLiteral("Тип")});
    connect(this, &QTreeWidget::itemDoubleClicked, this, &VariablesView::startEdit);
    connect(this, &QTreeWidget::itemChanged, this, &VariablesView::commitEdit);
}

// The generation is read after beginRefresh(), so this request belongs to the new picture.
void VariablesView::showFrame(int frameId)
{
    beginRefresh();
    const int generation = this->generation();
    expectAnswer();
    session_->scopes(frameId, [this, generation](bool ok, const QList<DebugValue>& scopes, const QString& error) {
        if (!current(generation))
            return;
        if (!ok) {
            auto* item = new QTreeWidgetItem(this);
            item->setText(0, error);
        }
        for (const DebugValue& scope : scopes) {
            auto* item = new QTreeWidgetItem(this);
            item->setText(0, scope.name);
            // A scope is open until the user closes it.
            if (!seenScopes_.contains(scope.name)) {
                // Must run before show(), which reads expanded_. Once a scope is in seenScopes_ it
                // is not opened by force again, so one the user closed stays closed at later
                // stops.
                seenScopes_.insert(scope.name);
                markExpanded({scope.name});
            }
            show(item, scope);
        }
        answerArrived();
    });
}

// Editable rows are values without children whose parent has a reference, since the session sets a
// variable by its parent's reference and its name. Scopes and page rows are excluded.
void VariablesView::startEdit(QTreeWidgetItem* item, int column)
{
    const QTreeWidgetItem* parent = item->parent();
    if (column != 1 || !parent || !session_->isPaused() || item->data(0, ReferenceRole).toInt() > 0
        || item->data(0, PageCountRole).toInt() > 0 || parent->data(0, ReferenceRole).toInt() <= 0)
        return;
    // The flags first: setting them reports the item changed.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    // Until this is set, commitEdit() ignores every change report, including the one from the
    // flags.
    editing_ = item;
    valueBeforeEdit_ = item->text(1);
    editItem(item, 1);
}

// Runs for every change in the tree, also those made while filling it; editing_ singles out the
// row the user is typing in.
void VariablesView::commitEdit(QTreeWidgetItem* item, int column)
{
    if (item != editing_ || column != 1)
        return;
    // Cleared first, because changing the flags reports the item changed and would re-enter this
    // method.
    editing_ = nullptr;
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    const QString typed = item->text(1);
    if (typed == valueBeforeEdit_)
        return;
    // For an array element inside a page, the parent is the page row, which holds the array's
    // reference.
    const int reference = item->parent()->data(0, ReferenceRole).toInt();
    const QString before = valueBeforeEdit_;
    const int generation = this->generation();
    expectAnswer();
    session_->setVariable(reference, item->text(0), typed,
        [this, item, before, generation](bool ok, const DebugValue& value, const QString& error) {
            if (!current(generation))
                return;
            {
                // Keeps the text change from being reported. The block ends before the signals
                // below, which would otherwise be suppressed as well.
                const QSignalBlocker quiet(this);
                // The session's form of the value replaces what was typed; a refusal brings the
                // old text back. shown_ keeps the value from before the edit, so the new one is
                // drawn as changed in the next picture.
                item->setText(1, ok ? value.value : before);
            }
            answerArrived();
            if (ok)
                emit valueChanged();
            else
                emit editFailed(error);
        });
}

// ---- "Наблюдение" ----

WatchView::WatchView(DebugSession* session, QWidget* parent) : ValueTree(session, parent)
{
    setObjectName(QStringLiteral("WatchView"));
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Выражение"), QStringLiteral("Значение")});
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &WatchView::showMenu);
    // A double click in either column edits the expression; values are not editable here.
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        if (!item->parent())
            editItem(item, 0);
    });
    // filling_ marks changes made by the code. What passes the test is an expression edited by the
    // user.
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (filling_ || item->parent() || column != 0)
            return;
        if (item->text(0).trimmed().isEmpty()) {
            delete item;
            // Answers still on their way may be for the item just deleted.
            evaluateAll(frameId_);
        } else {
            evaluate(item);
        }
        emit watchesChanged();
    });
}

QStringList WatchView::watches() const
{
    QStringList list;
    for (int i = 0; i < topLevelItemCount(); ++i)
        list << topLevelItem(i)->text(0);
    return list;
}

// Does not emit watchesChanged(); a caller acting for the user has to do that, as showMenu() does.
void WatchView::setWatches(const QStringList& expressions)
{
    beginRefresh();
    filling_ = true;
    for (const QString& expression : expressions) {
        auto* item = new QTreeWidgetItem(this);
        item->setText(0, expression);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    filling_ = false;
    evaluateAll(frameId_);
}

// Adds one row without a refresh, so answers awaited by other watches stay valid. Duplicates are
// accepted.
void WatchView::addWatch(const QString& expression)
{
    if (expression.trimmed().isEmpty())
        return;
    filling_ = true;
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, expression.trimmed());
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    filling_ = false;
    evaluate(item);
    emit watchesChanged();
}

void WatchView::removeSelected()
{
    bool removed = false;
    // Stops after one watch: deleting it also deletes its children, which may be further on in the
    // list of selected items.
    for (QTreeWidgetItem* item : selectedItems()) {
        while (item->parent())
            item = item->parent();
        delete item;
        removed = true;
        break;
    }
    if (!removed)
        return;
    // Starts a new generation, so a pending answer for the deleted row is dropped.
    evaluateAll(frameId_);
    emit watchesChanged();
}

void WatchView::evaluateAll(int frameId)
{
    frameId_ = frameId;
    // Read before beginRefresh() clears the rows it comes from.
    const QStringList list = watches();
    beginRefresh();
    filling_ = true;
    for (const QString& expression : list) {
        auto* item = new QTreeWidgetItem(this);
        item->setText(0, expression);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    filling_ = false;
    // A separate loop, because evaluate() can switch filling_ off, and rows still being added
    // would then count as user edits.
    for (int i = 0; i < topLevelItemCount(); ++i)
        evaluate(topLevelItem(i));
}

void WatchView::evaluate(QTreeWidgetItem* item)
{
    // Without a frame or a paused script the value is blanked and no answer is expected.
    if (frameId_ <= 0 || !session_->isPaused()) {
        filling_ = true;
        item->setText(1, QString());
        filling_ = false;
        return;
    }
    const int generation = this->generation();
    expectAnswer();
    session_->evaluate(item->text(0), frameId_, QStringLiteral("watch"),
        [this, item, generation](bool ok, const DebugValue& value, const QString& error) {
            if (!current(generation))
                return;
            // show() writes data into column 0. Without the flag that would look like an edited
            // expression and evaluate the row again, without end.
            filling_ = true;
            if (ok)
                show(item, value, true);
            else
                showError(item, error);
            filling_ = false;
            answerArrived();
        });
}

void WatchView::keyPressEvent(QKeyEvent* event)
{
    // While an expression is being edited, Delete belongs to the editor and must not remove the
    // watch.
    if (event->key() == Qt::Key_Delete && state() != EditingState) {
        removeSelected();
        return;
    }
    if (event->key() == Qt::Key_Insert) {
        filling_ = true;
        // The empty row is neither evaluated nor announced yet; the itemChanged handler does both
        // once text is entered.
        auto* item = new QTreeWidgetItem(this);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        filling_ = false;
        setCurrentItem(item);
        editItem(item, 0);
        return;
    }
    ValueTree::keyPressEvent(event);
}

void WatchView::showMenu(const QPoint& at)
{
    QMenu menu(this);
    QTreeWidgetItem* item = itemAt(at);
    // Climbs from a child value to its watch, so the menu acts on the whole expression.
    while (item && item->parent())
        item = item->parent();
    menu.addAction(QStringLiteral("Добавить"), this, [this] {
        QKeyEvent insert(QEvent::KeyPress, Qt::Key_Insert, Qt::NoModifier);
        keyPressEvent(&insert);
    });
    if (item) {
        menu.addAction(QStringLiteral("Изменить"), this, [this, item] { editItem(item, 0); });
        menu.addAction(QStringLiteral("Удалить"), this, [this, item] {
            // removeSelected() works on the selection, so the clicked row has to be made current
            // first.
            setCurrentItem(item);
            removeSelected();
        });
    }
    if (topLevelItemCount() > 0)
        menu.addAction(QStringLiteral("Удалить все"), this, [this] {
            setWatches({});
            emit watchesChanged();
        });
    // The position is in viewport coordinates, as itemAt() above expects.
    menu.exec(viewport()->mapToGlobal(at));
}
