// Recent files: the last eight opened or saved, in the "Файл" menu before
// "Выход", kept in the settings; a file that is gone is said and taken off.

#include "editorfixture.h"

#include "app/recentfiles.h"

#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace {

// The first action of the menu bar is taken to be the "Файл" menu, so both helpers depend on the
// order of the menus. Separators become "-", which lets one list comparison check the entries and
// their grouping together.
QStringList fileMenu(TmForm* form)
{
    QStringList items;
    for (QAction* action : form->menuBar()->actions().first()->menu()->actions())
        items << (action->isSeparator() ? "-" : action->text());
    return items;
}

// The text must match exactly, with its "&" and number. The result is null when no entry has it,
// so check it before triggering.
QAction* menuItem(TmForm* form, const QString& text)
{
    for (QAction* action : form->menuBar()->actions().first()->menu()->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace

TEST(RecentFiles, OpenedAndSavedFilesAreListedNewestFirstAndKept)
{
    // The list outlives a window, so it is emptied before the first window is made; otherwise
    // entries of an earlier test would show up here.
    RecentFiles::clearStored();
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 1; i <= 10; ++i) {
        paths << dir.filePath(QString("f%1.qn").arg(i));
        if (i < 10)
            writeBytes(paths.last(), "begin end.\r\n");
    }
    {
        // f1 comes in through the constructor, f2 to f9 through the open dialog and f10 through a
        // save: ten files for eight places. The scope closes this window before the next one reads
        // the settings.
        EditorWindow window({paths[0]});
        for (int i = 1; i < 9; ++i) {
            window.dialogs.fileNames = {paths[i]};
            ASSERT_TRUE(window->CanOpen());
        }
        // The name is given without an extension, while the list is expected to hold paths[9],
        // "f10.qn": saving has to add the ".qn".
        window.dialogs.fileNames = {dir.filePath("f10")};
        ASSERT_TRUE(window->CanSave());
    }
    // A new window reads the list back: eight, newest first, before "Выход".
    EditorWindow window;
    QStringList expected = {
        "&Новый", "&Открыть", "-", "&Сохранить", "Сох&ранить как ...", "Кодировка", "Концы строк", "-", "Печать", "-"};
    // i = 0 gives "&1 " with f10 and i = 7 gives "&8 " with f3; f1 and f2 have dropped off.
    for (int i = 0; i < 8; ++i)
        expected << QString("&%1 %2").arg(i + 1).arg(paths[9 - i]);
    expected << "-"
             << "В&ыход";
    EXPECT_EQ(fileMenu(window.form.get()), expected);

    // Choosing one opens it; it moves to the top.
    QAction* third = menuItem(window.form.get(), "&3 " + paths[7]);
    ASSERT_NE(third, nullptr);
    third->trigger();
    EXPECT_EQ(window->fileName(), paths[7]);
    EXPECT_EQ(window->recentFiles()->files().first(), paths[7]);
}

TEST(RecentFiles, AFileThatIsGoneIsSaidAndTakenOffTheList)
{
    RecentFiles::clearStored();
    QTemporaryDir dir;
    const QString kept = dir.filePath("kept.qn");
    const QString gone = dir.filePath("gone.qn");
    writeBytes(kept, "begin end.\r\n");
    writeBytes(gone, "begin end.\r\n");
    EditorWindow window({kept});
    window.dialogs.fileNames = {gone};
    ASSERT_TRUE(window->CanOpen());
    // Removed only after it was opened, so the list still names a file that the disk no longer
    // has.
    QFile::remove(gone);
    window->RecentFileClick(gone);
    ASSERT_EQ(window.dialogs.messages.size(), 1u);
    EXPECT_TRUE(window.dialogs.messages[0].text.contains(gone));
    EXPECT_EQ(window->recentFiles()->files(), QStringList {kept});
    EXPECT_EQ(menuItem(window.form.get(), "&1 " + kept) != nullptr, true);
    EXPECT_EQ(window->fileName(), gone); // the document itself stays as it was
}

TEST(RecentFiles, OpeningARecentFileAsksAboutUnsavedChangesFirst)
{
    RecentFiles::clearStored();
    QTemporaryDir dir;
    const QString path = dir.filePath("a.qn");
    writeBytes(path, "begin end.\r\n");
    {
        // This window exists only to put the path into the stored list.
        EditorWindow once({path});
    }
    EditorWindow window;
    // One typed character is enough to make the new document modified, which is what calls for the
    // question.
    QTest::keyClicks(window->editor(), "x");
    window.dialogs.answers = {UserDialogs::Answer::Cancel};
    window->RecentFileClick(path);
    EXPECT_EQ(window.dialogs.questions.size(), 1);
    EXPECT_EQ(window->fileName(), "NoName.qn");
}
