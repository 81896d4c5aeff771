// The open file changed by another program: a bar over the text says so,
// "Перезагрузить" loads it (Ctrl+Z brings the editor's text back), "Оставить
// мою версию" keeps the text; a save over a changed or removed file asks
// first.
#include "editorfixture.h"

#include <gtest/gtest.h>

#include "app/editortext.h"

#include <Qsci/qsciscintilla.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

// Finds hidden buttons too, which lets the table test check that "Перезагрузить" is hidden. The
// caption must match exactly: without a match the result is nullptr, and the callers use it
// unchecked.
QPushButton* button(TmForm* form, const QString& text)
{
    for (QPushButton* b : form->changedBar()->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Takes the first label found under the bar, so the bar must hold one.
QString barText(TmForm* form)
{
    return form->changedBar()->findChild<QLabel*>()->text();
}

} // namespace

TEST(DiskChanges, AChangeIsShownAndReloadKeepsUndo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("job.qn");
    writeBytes(path, "begin\r\n  WriteLn('mine');\r\nend.\r\n");
    EditorWindow window({path});
    EXPECT_FALSE(window->changedBar()->isVisible());
    writeBytes(path, "begin\r\n  WriteLn('theirs');\r\nend.\r\n");
    // The notice comes while the event loop runs, hence a wait and not a direct check after the
    // write.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->changedBar()->isVisible(); }, 5000));
    EXPECT_EQ(barText(window.form.get()), "Файл " + path + " изменён другой программой.");
    QTest::mouseClick(button(window.form.get(), "Перезагрузить"), Qt::LeftButton);
    EXPECT_FALSE(window->changedBar()->isVisible());
    EXPECT_EQ(window->documentText(), "begin\r\n  WriteLn('theirs');\r\nend.\r\n");
    EXPECT_FALSE(window->isModified());
    // A single undo has to bring back the whole old text, so the reload must be one undo step and
    // must keep the history.
    window->editor()->undo();
    EXPECT_EQ(window->documentText(), "begin\r\n  WriteLn('mine');\r\nend.\r\n");
}

TEST(DiskChanges, SavingOverAChangedOrRemovedFileAsksFirst)
{
    // One row is one save. The question is compared by its ending only, and an empty one means
    // that the save must go through unasked: in "changed, kept mine" the answer is false, yet the
    // file is written.
    struct Case {
        const char* name;
        bool remove; // else changed
        bool keepFirst; // "Оставить мою версию" before the save
        bool answer; // to the question
        const char* question; // "" = none asked
        bool written;
    };
    const Case cases[] = {
        {"changed, no", false, false, false, "изменён другой программой.\nЗаменить его вашей версией?", false},
        {"changed, yes", false, false, true, "изменён другой программой.\nЗаменить его вашей версией?", true},
        {"changed, kept mine", false, true, false, "", true},
        {"removed, no", true, false, false, "удалён или переименован другой программой.\nСоздать его снова?", false},
        {"removed, yes", true, false, true, "удалён или переименован другой программой.\nСоздать его снова?", true},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("job.qn");
        writeBytes(path, "begin end.\r\n");
        EditorWindow window({path});
        editortext::setCaret(window->editor(), 1, 1);
        // Typed at the very start, so the first bytes on disk later tell whose version is there.
        // It also leaves the document modified.
        QTest::keyClicks(window->editor(), "// mine\r");
        if (c.remove)
            QFile::remove(path);
        else
            writeBytes(path, "// theirs\r\n");
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->changedBar()->isVisible(); }, 5000)) << c.name;
        // With the file gone there is nothing to reload.
        EXPECT_EQ(button(window.form.get(), "Перезагрузить")->isVisible(), !c.remove) << c.name;
        if (c.keepFirst) {
            QTest::mouseClick(button(window.form.get(), "Оставить мою версию"), Qt::LeftButton);
            EXPECT_FALSE(window->changedBar()->isVisible());
        }
        // Queued before the save, because the question is asked and answered within the click
        // handler.
        window.dialogs.yesNoAnswers = {c.answer};
        window->SaveFileQNClick();
        if (*c.question) {
            ASSERT_EQ(window.dialogs.yesNoQuestions.size(), 1) << c.name;
            EXPECT_TRUE(window.dialogs.yesNoQuestions[0].endsWith(c.question))
                << window.dialogs.yesNoQuestions[0].toStdString();
        } else {
            EXPECT_TRUE(window.dialogs.yesNoQuestions.isEmpty()) << c.name;
        }
        // A file that was not created again reads as empty, which counts as not written: the
        // "removed, no" row.
        const QByteArray now = QFile::exists(path) ? readBytes(path) : QByteArray();
        EXPECT_EQ(now.startsWith("// mine"), c.written) << c.name << ": " << now.toStdString();
        EXPECT_EQ(window->isModified(), !c.written) << c.name;
        // The editor's own save is no change by another program; not saving
        // leaves the bar saying what is on disk.
        QTest::qWait(200);
        // The wait above gives a late notice of the editor's own save time to show up. For
        // "changed, no" this expects a visible bar, for "changed, yes" a hidden one.
        EXPECT_EQ(window->changedBar()->isVisible(), !c.written && !c.keepFirst) << c.name;
    }
}
