// The uses units in completion and call tips: a unit's routines only in a
// script that uses it, the unit names after `uses`, tips from the same
// declarations the compiler registers.

#include "editorfixture.h"

#include "app/calltips.h"
#include "app/completionproposal.h"
#include "app/editortext.h"
#include "app/unitcompletion.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QTest>

namespace {

QStringList offeredAt(EditorWindow& window, const char* script, int line, int column, const char* typed)
{
    window->setDocumentText(script);
    editortext::setCaret(window->editor(), line, column);
    QTest::keyClicks(window->editor(), typed);
    QTest::keyClick(window->editor(), Qt::Key_Space, Qt::ControlModifier);
    QStringList offered = window->completion()->isActive() ? window->completion()->shownInsertTexts() : QStringList();
    QTest::keyClick(window->editor(), Qt::Key_Escape);
    return offered;
}

} // namespace

TEST(UnitCompletion, RoutinesOfAUnitOnlyWhereItIsUsed)
{
    EditorWindow window;
    const QStringList without = offeredAt(window, "begin\r\n  \r\nend.", 2, 3, "Map");
    EXPECT_FALSE(without.contains("MapCreate")) << without.join(' ').toStdString();
    const QStringList with = offeredAt(window, "uses Maps, Strings;\r\nbegin\r\n  \r\nend.", 3, 3, "Ma");
    EXPECT_TRUE(with.contains("MapCreate")) << with.join(' ').toStdString();
    EXPECT_TRUE(with.contains("MapSet();"));
    const QStringList sorted = offeredAt(window, "uses Strings;\r\nbegin\r\n  \r\nend.", 3, 3, "S");
    ASSERT_TRUE(sorted.contains("Split()")) << sorted.join(' ').toStdString();
    // Merged into the list in its order: the names starting with "S" come
    // sorted, before those holding an "s" elsewhere.
    QStringList starting;
    for (const QString& name : sorted)
        if (name.startsWith('S', Qt::CaseInsensitive))
            starting << name;
    ASSERT_EQ(sorted.mid(0, starting.size()), starting);
    QStringList names = starting;
    std::sort(names.begin(), names.end(),
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(starting, names);
}

TEST(UnitCompletion, UnitNamesAfterUses)
{
    EditorWindow window;
    EXPECT_EQ(offeredAt(window, "program P;\r\nuses \r\nbegin end.", 2, 6, ""),
        QStringList({"Folders", "TextFiles", "Strings", "Maps", "Processes", "Json"}));
    EXPECT_EQ(offeredAt(window, "uses Maps, \r\nbegin end.", 1, 12, "T"), QStringList({"TextFiles", "Strings"}));
    // After the clause's ";" the routines are back.
    EXPECT_TRUE(offeredAt(window, "uses Maps; \r\nbegin end.", 1, 12, "Cop").contains("CopyFile();"));
    EXPECT_FALSE(unitcompletion::inUsesClause("{ uses "));
    EXPECT_FALSE(unitcompletion::inUsesClause("S := 'uses "));
    EXPECT_TRUE(unitcompletion::inUsesClause("uses { a comment } Maps,"));
    EXPECT_TRUE(unitcompletion::inUsesClause("#!/usr/bin/env qn\nuses "));
}

TEST(UnitCompletion, CallTipsOfUnitRoutines)
{
    EditorWindow window;
    window->setDocumentText("uses Strings;\r\nbegin\r\n  \r\nend.");
    editortext::setCaret(window->editor(), 3, 3);
    QTest::keyClicks(window->editor(), "Split('a,b', ");
    CallTips* tips = window->callTips();
    ASSERT_TRUE(tips->isShown());
    EXPECT_EQ(tips->routine(), "Split");
    EXPECT_EQ(tips->text(), "function Split(S: string; <b>Separator: string</b>): TStringArray;");
    // Without the unit there is no such routine, and no tip.
    window->setDocumentText("begin\r\n  \r\nend.");
    editortext::setCaret(window->editor(), 2, 3);
    QTest::keyClicks(window->editor(), "Split(");
    EXPECT_FALSE(tips->isShown());
}
