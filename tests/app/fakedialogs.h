#pragma once
// Scripted answers for the editor's message boxes and file dialogs.

#include "app/dialogs.h"

#include <QPrinter>
#include <QStringList>

#include <deque>
#include <ostream>
#include <functional>

struct ShownMessage {
    bool owned; // shown with the window as owner
    QMessageBox::Icon icon;
    QString caption;
    QString text;
};

class FakeDialogs : public UserDialogs {
public:
    std::deque<Answer> answers;        // next answers to Yes/No/Cancel questions
    std::deque<bool> replaceAnswers;   // next answers to "replace the file?" (none: No)
    std::deque<QString> fileNames;     // next file names chosen ("" = cancel)
    std::function<bool(QPrinter&)> printer = [](QPrinter&) { return false; };

    QStringList questions;
    QStringList savePresets;
    QStringList replaceQuestions;
    int openDialogs = 0;
    std::vector<ShownMessage> messages;

    Answer askYesNoCancel(QWidget*, const QString& caption, const QString& text) override
    {
        questions << caption + '|' + text;
        Answer a = answers.empty() ? Answer::Cancel : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return a;
    }
    bool confirmReplace(QWidget*, const QString& caption, const QString& text) override
    {
        replaceQuestions << caption + '|' + text;
        const bool yes = !replaceAnswers.empty() && replaceAnswers.front();
        if (!replaceAnswers.empty())
            replaceAnswers.pop_front();
        return yes;
    }
    void message(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                 const QString& text) override
    {
        messages.push_back({parent != nullptr, icon, caption, text});
    }
    QString openFileName(QWidget*, const QString&) override
    {
        ++openDialogs;
        return nextName();
    }
    QString saveFileName(QWidget*, const QString& preset, const QString&) override
    {
        savePresets << preset;
        return nextName();
    }
    bool setUpPrinter(QWidget*, QPrinter& p) override { return printer(p); }

private:
    QString nextName()
    {
        QString name = fileNames.empty() ? QString() : fileNames.front();
        if (!fileNames.empty())
            fileNames.pop_front();
        return name;
    }
};

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
