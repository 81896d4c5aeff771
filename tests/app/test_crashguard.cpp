// An exception escaping an event handler: the script is kept in a recovery
// file and the user is told where.

#include "editorfixture.h"

#include "app/crashguard.h"
#include "app/platform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <stdexcept>

namespace {
struct Throwing : QObject {
    bool event(QEvent*) override { throw std::runtime_error("out of memory"); }
};
} // namespace

TEST(CrashGuard, AnEscapingExceptionSavesTheScriptAndTellsTheUser)
{
    // The cast holds because main() creates a QnApplication as the program's application object.
    auto* app = static_cast<QnApplication*>(QApplication::instance());
    EditorWindow window;
    window->setDocumentText(QString::fromUtf8("// не потерять\r\nbegin end.\r\n"));
    // The handler refers to the local window, while the application outlives this test; it is
    // therefore cleared right after the event. sendEvent is synchronous, so the handler has run by
    // then.
    app->setErrorHandler([&](const QString& reason) { window->recoverFromError(reason); });
    Throwing object;
    QEvent event(QEvent::User);
    QApplication::sendEvent(&object, &event);
    app->setErrorHandler({});

    ASSERT_EQ(window.dialogs.messages.size(), 1u);
    const QString text = window.dialogs.messages[0].text;
    EXPECT_TRUE(text.contains("out of memory"));
    const QStringList recovered = QDir(platform::specialFolder()).entryList({"recovered-*.qn"}, QDir::Files);
    // Needs a folder without recovery files from earlier tests in the same program.
    ASSERT_EQ(recovered.size(), 1);
    const QString path = platform::specialFolder() + '/' + recovered[0];
    EXPECT_TRUE(text.contains(path));
    // The recovery file is in Windows-1251, one byte per Cyrillic letter ("не" is ED E5), with CR
    // LF kept.
    EXPECT_EQ(readBytes(path), QByteArray("// \xED\xE5 \xEF\xEE\xF2\xE5\xF0\xFF\xF2\xFC\r\nbegin end.\r\n"));
}
