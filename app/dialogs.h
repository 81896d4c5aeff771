#pragma once
// Every question the editor asks the user goes through this layer, so that
// tests can answer the message boxes and file dialogs without a person.

#include <QMessageBox>
#include <QString>

class QPrinter;
class QWidget;

class UserDialogs {
public:
    enum class Answer { Yes, No, Cancel };

    virtual ~UserDialogs() = default;

    // A modal box with Yes, No and Cancel.
    virtual Answer askYesNoCancel(QWidget* parent, const QString& caption, const QString& text) = 0;
    // A modal box with Yes and No; true for Yes.
    virtual bool confirmReplace(QWidget* parent, const QString& caption, const QString& text) = 0;
    // A modal question with Yes and No; true for Yes.
    virtual bool askYesNo(QWidget* parent, const QString& caption, const QString& text) = 0;
    // Asks for a whole number from `minimum` to `maximum`; 0 when cancelled.
    virtual int askNumber(
        QWidget* parent, const QString& caption, const QString& label, int value, int minimum, int maximum)
        = 0;
    // Asks for a line of text, preset with `value`; a null string when cancelled.
    virtual QString askText(QWidget* parent, const QString& caption, const QString& label, const QString& value) = 0;
    // A modal box with one OK button. `parent` is null for a box with no owner.
    virtual void message(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) = 0;
    // Empty when the user cancels; the dialog starts in `folder`.
    virtual QString openFileName(QWidget* parent, const QString& folder, const QString& filter) = 0;
    virtual QString saveFileName(QWidget* parent, const QString& preset, const QString& filter) = 0;
    // Lets the user choose the printer; false when cancelled.
    virtual bool setUpPrinter(QWidget* parent, QPrinter& printer) = 0;
};

// The width a dialog needs for the window manager to show `caption` whole
// in its title bar, beside the bar's buttons.
int titledWidth(const QWidget& dialog, const QString& caption);

// The real dialogs of the desktop.
class QtDialogs : public UserDialogs {
public:
    Answer askYesNoCancel(QWidget* parent, const QString& caption, const QString& text) override;
    bool confirmReplace(QWidget* parent, const QString& caption, const QString& text) override;
    bool askYesNo(QWidget* parent, const QString& caption, const QString& text) override;
    int askNumber(
        QWidget* parent, const QString& caption, const QString& label, int value, int minimum, int maximum) override;
    QString askText(QWidget* parent, const QString& caption, const QString& label, const QString& value) override;
    void message(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) override;
    QString openFileName(QWidget* parent, const QString& folder, const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& preset, const QString& filter) override;
    bool setUpPrinter(QWidget* parent, QPrinter& printer) override;
};
