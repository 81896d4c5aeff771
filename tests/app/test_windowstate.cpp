// What a day of use expects of the window: its place and the zoom kept for
// the next start, zoom keys that work, the Open dialog beside the current
// file, a go-to-line dialog whose title fits, and Alt with a letter that
// never types into the console during a run.
#include "editorfixture.h"

#include <gtest/gtest.h>

#include "app/editorzoom.h"
#include "app/runconsole.h"
#include "app/usersettings.h"

#include <Qsci/qsciscintilla.h>

#include <QInputDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

namespace {

int zoomOf(TmForm* form)
{
    return int(form->editor()->SendScintilla(QsciScintilla::SCI_GETZOOM));
}

void clearSettings()
{
    QSettings settings = usersettings::open();
    settings.remove("editor/zoom");
    settings.remove("window/geometry");
}

} // namespace

TEST(WindowState, ZoomKeysAndTheWheelZoomAndTheZoomIsKept)
{
    clearSettings();
    {
        EditorWindow window;
        QsciScintilla* editor = window->editor();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.form.get()));
        editor->setFocus();
        struct Step {
            QKeyCombination keys;
            int zoom;
        };
        // Ctrl with the "=/+" key as typed, with Shift for "+", minus and 0.
        const Step steps[] = {
            {Qt::CTRL | Qt::Key_Equal, 1},
            {Qt::CTRL | Qt::Key_Plus, 2},
            {Qt::CTRL | Qt::Key_Minus, 1},
            {Qt::CTRL | Qt::Key_0, 0},
            {Qt::CTRL | Qt::SHIFT | Qt::Key_Plus, 1},
            {Qt::CTRL | Qt::Key_Equal, 2},
        };
        for (const Step& s : steps) {
            QTest::keyClick(editor, s.keys.key(), s.keys.keyboardModifiers());
            EXPECT_EQ(zoomOf(window.form.get()), s.zoom) << QKeySequence(s.keys).toString().toStdString();
        }
        QWheelEvent up(QPointF(50, 50), editor->viewport()->mapToGlobal(QPointF(50, 50)), {}, {0, 120}, Qt::NoButton,
            Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(editor->viewport(), &up);
        EXPECT_EQ(zoomOf(window.form.get()), 3);
        window->resize(900, 640);
        window->move(40, 30);
        window.dialogs.answers = {UserDialogs::Answer::No};
        window->close();
    }
    EditorWindow again;
    EXPECT_EQ(zoomOf(again.form.get()), 3);
    EXPECT_EQ(again->size(), QSize(900, 640));
    clearSettings();
}

TEST(WindowState, TheOpenDialogStartsBesideTheCurrentFile)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("scripts"));
    const QString path = dir.filePath("scripts/a.qn");
    writeBytes(path, "begin end.\r\n");
    EditorWindow window({path});
    window.dialogs.fileNames = {QString()};
    window->OpenFileQNClick();
    ASSERT_EQ(window.dialogs.openFolders.size(), 1);
    EXPECT_EQ(window.dialogs.openFolders[0], dir.filePath("scripts"));
    // A new document: beside the file opened last.
    window->NewFileQNClick();
    window.dialogs.fileNames = {QString()};
    window->OpenFileQNClick();
    ASSERT_EQ(window.dialogs.openFolders.size(), 2);
    EXPECT_EQ(window.dialogs.openFolders[1], dir.filePath("scripts"));
}

TEST(WindowState, TheGoToLineTitleFitsItsDialog)
{
    QtDialogs dialogs;
    int width = 0;
    QTimer::singleShot(100, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QInputDialog*>(w); dialog && dialog->isVisible()) {
                width = dialog->width();
                dialog->reject();
            }
    });
    EXPECT_EQ(dialogs.askNumber(nullptr, "Перейти к строке", "Номер строки (1–13):", 1, 1, 13), 0);
    QFont bold = QApplication::font();
    bold.setBold(true);
    // The title and three buttons of a title bar of about 40 pixels each.
    EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance("Перейти к строке") + 120);
}

TEST(WindowState, AltWithALetterNeverTypesIntoTheConsole)
{
    QTemporaryDir dir;
    QFile::copy(FAKE_QN, dir.filePath("qn"));
    qputenv("FAKE_QN_SLEEP_MS", "1500");
    EditorWindow window({}, dir.path() + '/');
    window->setDocumentText("begin\r\nend.\r\n");
    window->RunQNClick();
    ASSERT_TRUE(window->isRunning());
    QLineEdit* input = window->runConsole()->input();
    ASSERT_TRUE(input->isEnabled());
    QTest::keyClick(input, Qt::Key_X, Qt::AltModifier);
    QTest::keyClicks(input, "ok");
    EXPECT_EQ(input->text(), "ok");
    window->StopRunClick();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isRunning(); }, 5000));
    qunsetenv("FAKE_QN_SLEEP_MS");
}
