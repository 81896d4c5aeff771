#pragma once
// The last files opened or saved, newest first, kept in the user's settings
// and listed in the "Файл" menu before a given item.

#include <QList>
#include <QObject>
#include <QStringList>

class QAction;
class QMenu;

class RecentFiles : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxFiles = 8;

    // The items go into `menu` before `before`.
    RecentFiles(QMenu* menu, QAction* before, QObject* parent = nullptr);

    QStringList files() const;
    void add(const QString& path);
    void remove(const QString& path);
    // Forgets every file (the stored list too).
    static void clearStored();

signals:
    void chosen(const QString& path);

private:
    static QStringList stored();
    static void store(const QStringList& files);
    void rebuild();

    QMenu* menu_;
    QAction* before_;
    QList<QAction*> items_;
};
