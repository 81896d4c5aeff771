/*
 * Answers the editor's dialogs in tests without opening a window, through the UserDialogs
 * interface the editor calls. A test fills the queues before it triggers an action; a question
 * then records what it was asked and takes the front entry of its queue, and an empty queue gives
 * a declining answer. Afterwards the test reads the recorded lists. Open and Save draw on one
 * queue of names, so scripted names must follow the order in which both kinds of dialog appear.
 */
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
    std::deque<Answer> answers; // next answers to Yes/No/Cancel questions
    std::deque<bool> replaceAnswers; // next answers to "replace the file?" (none: No)
    std::deque<QString> fileNames; // next file names chosen ("" = cancel)
    std::deque<bool> yesNoAnswers; // next answers to Yes/No questions (none: No)
    std::deque<int> numbers; // next numbers typed (none: cancel)
    std::deque<QString> texts; // next texts typed (none: cancel)
    // Returns false and leaves the printer untouched unless a test assigns a function of its own.
    std::function<bool(QPrinter&)> printer = [](QPrinter&) { return false; };

    QStringList questions;
    QStringList savePresets;
    QStringList replaceQuestions;
    QStringList yesNoQuestions;
    QStringList numberQuestions;
    QStringList textQuestions;
    // Counts Open dialogs only; a Save dialog shows up in savePresets instead.
    int openDialogs = 0;
    QStringList openFolders; // where each Open dialog started
    std::vector<ShownMessage> messages;

    Answer askYesNoCancel(QWidget*, const QString& caption, const QString& text) override
    {
        questions << caption + '|' + text;
        // An unscripted question gets Cancel. The emptiness checks matter because front() and
        // pop_front() on an empty deque are undefined.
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
    bool askYesNo(QWidget*, const QString& caption, const QString& text) override
    {
        yesNoQuestions << caption + '|' + text;
        const bool yes = !yesNoAnswers.empty() && yesNoAnswers.front();
        if (!yesNoAnswers.empty())
            yesNoAnswers.pop_front();
        return yes;
    }
    // The three int arguments are ignored, so a scripted number comes back as it is, without a
    // range check. A scripted 0 looks the same as cancel.
    int askNumber(QWidget*, const QString& caption, const QString& label, int, int, int) override
    {
        numberQuestions << caption + '|' + label;
        const int number = numbers.empty() ? 0 : numbers.front();
        if (!numbers.empty())
            numbers.pop_front();
        return number;
    }
    // The proposed value is only recorded, as the third part of the entry; with no script the
    // result is a null string, not that value.
    QString askText(QWidget*, const QString& caption, const QString& label, const QString& value) override
    {
        textQuestions << caption + '|' + label + '|' + value;
        const QString text = texts.empty() ? QString() : texts.front();
        if (!texts.empty())
            texts.pop_front();
        return text;
    }
    void message(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) override
    {
        messages.push_back({parent != nullptr, icon, caption, text});
    }
    QString openFileName(QWidget*, const QString& folder, const QString&) override
    {
        ++openDialogs;
        openFolders << folder;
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
