#include "app/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QPrintDialog>
#include <QPrinter>

namespace {

// The texts name files and quote scripts, so they are never read as markup.
QMessageBox::StandardButton showBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

UserDialogs::Answer QtDialogs::askYesNoCancel(QWidget* parent, const QString& caption,
                                              const QString& text)
{
    switch (showBox(parent, QMessageBox::Question, caption, text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::Cancel:
        return Answer::Cancel;
    default:
        return Answer::No;
    }
}

bool QtDialogs::confirmReplace(QWidget* parent, const QString& caption, const QString& text)
{
    return showBox(parent, QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::No) == QMessageBox::Yes;
}

bool QtDialogs::askYesNo(QWidget* parent, const QString& caption, const QString& text)
{
    return showBox(parent, QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::Yes) == QMessageBox::Yes;
}

int QtDialogs::askNumber(QWidget* parent, const QString& caption, const QString& label, int value,
                         int minimum, int maximum)
{
    bool ok = false;
    const int number = QInputDialog::getInt(parent, caption, label, value, minimum, maximum, 1, &ok);
    return ok ? number : 0;
}

void QtDialogs::message(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                        const QString& text)
{
    showBox(parent, icon, caption, text, QMessageBox::Ok);
}

QString QtDialogs::openFileName(QWidget* parent, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

QString QtDialogs::saveFileName(QWidget* parent, const QString& preset, const QString& filter)
{
    // The overwrite prompt is on by default.
    return QFileDialog::getSaveFileName(parent, QString(), preset, filter);
}

bool QtDialogs::setUpPrinter(QWidget* parent, QPrinter& printer)
{
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}
