/*
 * Adapts the completion lists to the units a script uses. listsAt is the entry point: inside a
 * uses clause it offers unit names instead of the caller's entries, elsewhere it merges in the
 * routines of the used units. The display and insert lists run in parallel, so entry i of one
 * belongs to entry i of the other.
 */
#include "app/unitcompletion.h"

#include <algorithm>

#include "compiler/tokenizer.h"

namespace unitcompletion {

std::vector<quarn::RoutineDeclaration> usedRoutines(const QString& script)
{
    std::vector<quarn::RoutineDeclaration> routines;
    for (const std::string& unit : quarn::UsedUnits(script.toStdString())) {
        const auto& more = quarn::UnitRoutineDeclarations(unit);
        routines.insert(routines.end(), more.begin(), more.end());
    }
    return routines;
}

// The last token that is neither an identifier nor a comma decides: "uses A, B" is inside the
// clause, while the semicolon in "uses A;" ends it.
bool inUsesClause(const QString& before)
{
    TPSPascalParser parser;
    const std::string text = before.toStdString();
    // A "#!" first line is no part of the script.
    const std::size_t start = text.compare(0, 2, "#!") == 0 ? std::min(text.find_first_of("\r\n"), text.size()) : 0;
    // If the "#!" line has no line end yet, start equals the text's size and the parser gets an
    // empty script.
    parser.SetScriptText(std::string_view(text).substr(start));
    bool inUses = false;
    for (; parser.TokenKind() != CSTI_EOF; parser.NextToken()) {
        if (parser.TokenKind() == CSTII_uses)
            inUses = true;
        else if (parser.TokenKind() != CSTI_Identifier && parser.TokenKind() != CSTI_Comma)
            inUses = false;
    }
    // A comment or string left open at the caret hides the clause.
    const QString tail = before.right(1);
    return inUses
        && (tail.isEmpty() || tail[0].isLetterOrNumber() || tail[0] == '_' || tail[0] == ',' || tail[0].isSpace());
}

QString displayLine(const quarn::RoutineDeclaration& routine)
{
    // An empty result type marks a procedure. Both kind words, like "unit" in listsAt, are padded
    // to eleven characters.
    const bool function = !routine.resultType.empty();
    QString line = QString::fromLatin1(function ? "function   " : "procedure  ")
        + QStringLiteral("\\column{}\\style{+B}") + QString::fromStdString(routine.name);
    if (!routine.params.empty()) {
        QStringList params;
        for (const std::string& p : routine.params)
            params << QString::fromStdString(p);
        line += QStringLiteral("\\style{-B}(") + params.join(QStringLiteral("; ")) + ')';
    }
    if (function)
        line += ':' + QString::fromStdString(routine.resultType);
    return line + ';';
}

// A procedure Foo with parameters gives "Foo();", a function "Foo()" without the semicolon, since
// its call may stand inside an expression.
QString insertLine(const quarn::RoutineDeclaration& routine)
{
    QString line = QString::fromStdString(routine.name);
    if (!routine.params.empty())
        line += QStringLiteral("()");
    return routine.resultType.empty() ? line + ';' : line;
}

void listsAt(const QString& before, const QString& script, QStringList& display, QStringList& insert)
{
    if (inUsesClause(before)) {
        display.clear();
        insert.clear();
        for (const std::string& unit : quarn::UnitNames()) {
            display << QStringLiteral("unit       \\column{}\\style{+B}") + QString::fromStdString(unit);
            insert << QString::fromStdString(unit);
        }
        return;
    }
    const std::vector<quarn::RoutineDeclaration> routines = usedRoutines(script);
    // The caller's lists stay as they are, in their own order.
    if (routines.empty())
        return;
    // Pairing the texts keeps them together through the sort. Entries beyond the shorter list are
    // dropped.
    QList<QPair<QString, QString>> lines;
    for (qsizetype i = 0; i < display.size() && i < insert.size(); ++i)
        lines.append({display[i], insert[i]});
    for (const quarn::RoutineDeclaration& r : routines)
        lines.append({displayLine(r), insertLine(r)});
    // Being stable, the sort leaves the caller's entries ahead of unit routines whose insert text
    // is equal apart from case.
    std::stable_sort(lines.begin(), lines.end(),
        [](const auto& a, const auto& b) { return a.second.compare(b.second, Qt::CaseInsensitive) < 0; });
    display.clear();
    insert.clear();
    for (const auto& [shown, inserted] : lines) {
        display << shown;
        insert << inserted;
    }
}

} // namespace unitcompletion
