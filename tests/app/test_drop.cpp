// A file dropped on the window opens, through the close query when the
// document is modified; dropped text is still pasted by the editor.

#include "editorfixture.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QTest>

using Answer = UserDialogs::Answer;

namespace {

// Drags `data` onto the editor's text and drops it; true when it was taken.
bool dropOn(QWidget* target, QMimeData* data)
{
    const QPointF at(20, 20);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

} // namespace

TEST(Drop, AFileDroppedOnTheTextOpensThroughTheCloseQuery)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("dropped.qn");
    writeBytes(path, "begin end.\r\n");
    struct Case {
        const char* name;
        bool modified;
        std::deque<Answer> answers;
        bool opens;
    };
    const Case cases[] = {
        {"unmodified", false, {}, true},
        {"modified, No", true, {Answer::No}, true},
        {"modified, Cancel", true, {Answer::Cancel}, false},
    };
    for (const Case& c : cases) {
        EditorWindow window;
        if (c.modified)
            QTest::keyClicks(window->editor(), "x");
        window.dialogs.answers = c.answers;
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        EXPECT_TRUE(dropOn(window->editor()->viewport(), &data)) << c.name;
        EXPECT_EQ(window->fileName() == path, c.opens) << c.name;
        EXPECT_EQ(window.dialogs.questions.size(), c.modified ? 1 : 0) << c.name;
        // The file's name is never pasted into the text.
        EXPECT_FALSE(window->documentText().contains("dropped.qn")) << c.name;
    }
    // On the window outside the text, too.
    EditorWindow window;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    EXPECT_TRUE(dropOn(window.form.get(), &data));
    EXPECT_EQ(window->fileName(), path);
}

TEST(Drop, TextIsNotAFileAndAFolderIsSaid)
{
    QTemporaryDir dir;
    EditorWindow window;
    QMimeData text;
    text.setText("not a file");
    EXPECT_FALSE(dropOn(window.form.get(), &text));
    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(dir.path())});
    EXPECT_TRUE(dropOn(window->editor()->viewport(), &folder));
    ASSERT_EQ(window.dialogs.messages.size(), 1u);
    EXPECT_TRUE(window.dialogs.messages[0].text.contains(dir.path()));
    EXPECT_EQ(window->fileName(), "NoName.qn");
}
