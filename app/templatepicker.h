#pragma once
// The list of code templates, offered when Ctrl+Enter finds no template of
// the word before the caret: each entry's name and first line; the one
// picked replaces the word, expanded as if its name had been typed.

#include <QObject>

#include <functional>

class QListWidget;
class QsciScintilla;
class TemplateList;

class TemplatePicker : public QObject {
    Q_OBJECT
public:
    TemplatePicker(QsciScintilla* editor, const TemplateList& templates);

    void open();
    bool isOpen() const;
    QListWidget* list() const { return list_; }
    // The first line of a body as the list shows it: the caret mark left out.
    static QString firstLine(const QStringList& body);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pick();
    void close();

    QsciScintilla* editor_;
    const TemplateList& templates_;
    QListWidget* list_;
};

// Ctrl+Enter (the number pad's too) expands the template named by the word
// before the caret, and lists the templates when there is none; not while
// the completion list is open, whose Enter it is.
class TemplateKey : public QObject {
public:
    // `listTemplates` opens the list of templates.
    TemplateKey(QsciScintilla* editor, const TemplateList& templates, std::function<void()> listTemplates,
        std::function<bool()> completionOpen);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QsciScintilla* editor_;
    const TemplateList& templates_;
    std::function<void()> listTemplates_;
    std::function<bool()> completionOpen_;
};
