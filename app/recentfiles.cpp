#include "app/recentfiles.h"
#include "app/usersettings.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>

namespace {

const QString Key = QStringLiteral("recentFiles");

QSettings settings()
{
    return usersettings::open();
}

QString caption(int number, const QString& path)
{
    QString shown = QDir::toNativeSeparators(path);
    shown.replace('&', QStringLiteral("&&"));
    return QStringLiteral("&%1 %2").arg(number).arg(shown);
}

} // namespace

RecentFiles::RecentFiles(QMenu* menu, QAction* before, QObject* parent) : QObject(parent), menu_(menu), before_(before)
{
    rebuild();
}

QStringList RecentFiles::stored()
{
    return settings().value(Key).toStringList();
}

void RecentFiles::store(const QStringList& files)
{
    QSettings s = settings();
    s.setValue(Key, files);
}

void RecentFiles::clearStored()
{
    QSettings s = settings();
    s.remove(Key);
}

QStringList RecentFiles::files() const
{
    return stored();
}

void RecentFiles::add(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList files = stored();
    files.removeAll(absolute);
    files.prepend(absolute);
    while (files.size() > MaxFiles)
        files.removeLast();
    store(files);
    rebuild();
}

void RecentFiles::remove(const QString& path)
{
    QStringList files = stored();
    files.removeAll(path);
    store(files);
    rebuild();
}

void RecentFiles::rebuild()
{
    for (QAction* item : items_) {
        menu_->removeAction(item);
        delete item;
    }
    items_.clear();
    const QStringList files = stored();
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString path = files[i];
        auto* item = new QAction(caption(int(i) + 1, path), menu_);
        item->setToolTip(path);
        connect(item, &QAction::triggered, this, [this, path] { emit chosen(path); });
        menu_->insertAction(before_, item);
        items_ << item;
    }
    // A line between the list and the item after it.
    if (!files.isEmpty()) {
        QAction* line = menu_->insertSeparator(before_);
        items_ << line;
    }
}
