#pragma once
// The trees of values while a script is paused: "Переменные" (the scopes of
// the chosen frame) and "Наблюдение" (the watch expressions). Children are
// asked for when a node opens, large arrays in pages; what was open stays
// open from one stop to the next, and a value that changed since the last
// stop is drawn in red.

#include "app/debug/debugsession.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTreeWidget>

class ValueTree : public QTreeWidget {
    Q_OBJECT
public:
    // Elements shown per page of a large array.
    static constexpr int PageSize = 100;

    ValueTree(DebugSession* session, QWidget* parent = nullptr);

    // The item of `path` (names from the top, as shown), or null.
    QTreeWidgetItem* findItem(const QStringList& path) const;
    // The value column of the item at `path`, empty when there is none.
    QString valueAt(const QStringList& path) const;
    // True while answers are still awaited.
    bool loading() const { return waiting_ > 0; }
    // The script runs on: the values shown are out of date.
    void setStale();

    // What the data roles hold.
    enum Role { ReferenceRole = Qt::UserRole, IndexedRole, PageStartRole, PageCountRole, LoadedRole };

signals:
    // All answers of the last refresh have arrived.
    void settled();

protected:
    // Begins a new picture: answers for the old one are dropped.
    void beginRefresh();
    // Shows `value` in `item` (name in column 0 unless `keepName`), with a
    // placeholder child when it has children.
    void show(QTreeWidgetItem* item, const DebugValue& value, bool keepName = false);
    void showError(QTreeWidgetItem* item, const QString& error);
    QStringList pathOf(const QTreeWidgetItem* item) const;
    void answerArrived();
    void expectAnswer() { ++waiting_; }
    bool current(int generation) const { return generation == generation_; }
    void markExpanded(const QStringList& path);
    int generation() const { return generation_; }

    DebugSession* session_;

private:
    void expand(QTreeWidgetItem* item);
    void addPages(QTreeWidgetItem* item, int reference, int count);

    int generation_ = 0;
    int waiting_ = 0;
    QSet<QString> expanded_; // paths joined, kept across stops
    QHash<QString, QString> previous_; // values of the last stop, by path
    QHash<QString, QString> shown_; // values of this stop
};

class VariablesView : public ValueTree {
    Q_OBJECT
public:
    explicit VariablesView(DebugSession* session, QWidget* parent = nullptr);
    // Shows the scopes of the frame.
    void showFrame(int frameId);

signals:
    // A value was changed: watches and other views may show other values.
    void valueChanged();
    void editFailed(const QString& message);

private:
    void startEdit(QTreeWidgetItem* item, int column);
    void commitEdit(QTreeWidgetItem* item, int column);

    QTreeWidgetItem* editing_ = nullptr;
    QString valueBeforeEdit_;
    QSet<QString> seenScopes_;
};

class WatchView : public ValueTree {
    Q_OBJECT
public:
    explicit WatchView(DebugSession* session, QWidget* parent = nullptr);

    QStringList watches() const;
    void setWatches(const QStringList& expressions);
    void addWatch(const QString& expression);
    void removeSelected();
    // Evaluates every watch in the frame; no frame (0): they show nothing.
    void evaluateAll(int frameId);

signals:
    // Added, removed or edited by the user.
    void watchesChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void evaluate(QTreeWidgetItem* item);
    void showMenu(const QPoint& at);

    int frameId_ = 0;
    bool filling_ = false;
};
