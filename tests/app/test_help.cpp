// The help as a newcomer reaches it: F1 and the red bar's "?" open the entry
// itself (through the browser the desktop starts, which loses the "#entry"
// of a file link unless something keeps it), and the live check's tooltip
// explains its message.
#include "editorfixture.h"

#include <gtest/gtest.h>

#include "app/editortext.h"
#include "app/helpfiles.h"
#include "app/livecheck.h"
#include "app/platform.h"

#include <Qsci/qsciscintilla.h>

#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

namespace {

// The help in the installed layout (bin/ beside share/doc/...), and a
// stand-in for xdg-open on PATH that writes down what it is asked to open.
struct HelpSetup {
    QTemporaryDir dir;
    QString index;
    QString log;
    QByteArray oldPath = qgetenv("PATH");

    HelpSetup()
    {
        QDir().mkpath(dir.filePath("bin"));
        QDir().mkpath(dir.filePath("share/doc/quarn-editor/html"));
        index = dir.filePath("share/doc/quarn-editor/html/index.html");
        writeBytes(index, "<html></html>");
        log = dir.filePath("opened.txt");
        const QString browser = dir.filePath("bin/xdg-open");
        writeBytes(browser, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(log).toUtf8());
        QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", (dir.filePath("bin") + ':').toLocal8Bit() + oldPath);
    }
    ~HelpSetup() { qputenv("PATH", oldPath); }
    QString exePath() const { return dir.filePath("bin") + '/'; }

    // What the browser was given, once it has run.
    QStringList opened() const
    {
        QStringList lines;
        for (int waited = 0; waited < 5000; waited += 20) {
            lines = QString::fromUtf8(readBytes(log)).split('\n', Qt::SkipEmptyParts);
            if (!lines.isEmpty() && lines != QStringList {"<unreadable>"})
                return lines;
            QTest::qWait(20);
        }
        return {};
    }
};

// Where a page written to keep the entry sends the browser.
QString forwardedTo(const QUrl& page)
{
    const QString html = QString::fromUtf8(readBytes(page.toLocalFile()));
    static const QRegularExpression refresh(QStringLiteral("http-equiv=\"refresh\" content=\"0; url=([^\"]+)\""));
    const QRegularExpressionMatch m = refresh.match(html);
    return m.hasMatch() ? m.captured(1) : html;
}

QString entry(const QString& index, const QString& anchor)
{
    QUrl url = QUrl::fromLocalFile(index);
    url.setFragment(anchor);
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

TEST(HelpEntry, F1HandsTheBrowserAPageThatKeepsTheEntry)
{
    HelpSetup help;
    EditorWindow window({}, help.exePath());
    window->setDocumentText("begin\r\n  SaveValueToIni('a', 'b', 'c', 'd', False);\r\nend.\r\n");
    editortext::setCaret(window->editor(), 2, 6);
    window->N13Click();
    const QStringList opened = help.opened();
    ASSERT_EQ(opened.size(), 1) << readBytes(help.log).toStdString();
    const QUrl page(opened[0]);
    // A file link without "#": nothing for xdg-open to drop.
    EXPECT_TRUE(page.isLocalFile()) << opened[0].toStdString();
    EXPECT_FALSE(page.hasFragment()) << opened[0].toStdString();
    EXPECT_EQ(forwardedTo(page), entry(help.index, "savevaluetoini"));
    EXPECT_TRUE(window.dialogs.messages.empty());
}

TEST(HelpEntry, TheRedBarsQuestionMarkOpensTheMessagesEntry)
{
    struct Case {
        const char* script;
        const char* anchor;
    };
    const Case cases[] = {
        {"begin\r\n  Foo := 1;\r\nend.\r\n", "ecUnknownIdentifier"},
        {"begin\r\n  WriteLn('a')\r\n  WriteLn('b');\r\nend.\r\n", "ecSemicolonExpected"},
        {"uses Net;\r\nbegin end.\r\n", "ecCustomError"}, // the uses handler's refusal
    };
    for (const Case& c : cases) {
        QList<QUrl> asked;
        platform::setUrlOpener([&](const QUrl& url) {
            asked << url;
            return true;
        });
        HelpSetup help;
        EditorWindow window({}, help.exePath());
        window->setDocumentText(c.script);
        window->CompilQNClick();
        ASSERT_TRUE(window->errorPanel()->isVisible()) << c.script;
        ASSERT_TRUE(window->errorHelpButton()->isVisible());
        QTest::mouseClick(window->errorHelpButton(), Qt::LeftButton);
        platform::setUrlOpener({});
        ASSERT_EQ(asked.size(), 1) << c.script;
        EXPECT_EQ(forwardedTo(asked[0]), entry(help.index, c.anchor)) << c.script;
    }
}

TEST(HelpEntry, TheExplanationOfTheMessageIsInTheTooltips)
{
    EditorWindow window;
    window->setDocumentText("begin\r\n  Foo := 1;\r\nend.\r\n");
    window->CompilQNClick();
    const QString tip = window->errorLabel()->toolTip();
    EXPECT_TRUE(tip.startsWith("[Error] (2:3): Unknown identifier 'Foo'")) << tip.toStdString();
    // The meaning and the fix, from the messages chapter, without Markdown.
    EXPECT_TRUE(tip.contains("Значение: no variable, constant, routine, label or type is named X"))
        << tip.toStdString();
    EXPECT_TRUE(tip.contains("Как исправить: check the spelling; declare the variable in a var section"))
        << tip.toStdString();
    EXPECT_EQ(window->errorLabel()->text(), "[Error] (2:3): Unknown identifier 'Foo'");
}
