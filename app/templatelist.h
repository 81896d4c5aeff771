#pragma once
// The code templates of "AUTOCOMPLETELIST": typing a template's name and
// pressing Ctrl+Enter replaces the name by the template's body; the caret goes
// where "|" stood.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

class QsciScintilla;

struct CodeTemplate {
    QString name;
    QString description;
    QStringList lines; // the body, "|" marking the caret
};

class TemplateList {
public:
    // Entries are a header line "[name | description]" and the body lines up
    // to the next header; the blank line before a header is not part of it.
    void load(const QString& text);
    const std::vector<CodeTemplate>& entries() const { return entries_; }
    // Case-insensitive, as names are typed.
    const CodeTemplate* find(const QString& name) const;

    // Expands the word before the caret; false when it names no template.
    bool expand(QsciScintilla* editor) const;

private:
    std::vector<CodeTemplate> entries_;
};
