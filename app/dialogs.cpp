#include "app/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>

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

UserDialogs::Answer QtDialogs::askYesNoCancel(QWidget* parent, const QString& caption, const QString& text)
{
    switch (showBox(
        parent, QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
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
    return showBox(parent, QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

bool QtDialogs::askYesNo(QWidget* parent, const QString& caption, const QString& text)
{
    return showBox(parent, QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
        == QMessageBox::Yes;
}

int titledWidth(const QWidget& dialog, const QString& caption)
{
    QFont title = dialog.font();
    title.setBold(true);
    // The buttons of a title bar take about as much as three tall letters each.
    return QFontMetrics(title).horizontalAdvance(caption) + 10 * QFontMetrics(title).height();
}

int QtDialogs::askNumber(
    QWidget* parent, const QString& caption, const QString& label, int value, int minimum, int maximum)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(label);
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setIntRange(minimum, maximum);
    dialog.setIntValue(value);
    // The window manager cuts a title wider than the dialog ("Перей…троке");
    // room for the title and its buttons.
    // Once shown: the dialog fixes its size from its layout when it shows.
    QTimer::singleShot(0, &dialog, [&dialog, caption] { dialog.setMinimumWidth(titledWidth(dialog, caption)); });
    return dialog.exec() == QDialog::Accepted ? dialog.intValue() : 0;
}

QString QtDialogs::askText(QWidget* parent, const QString& caption, const QString& label, const QString& value)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, label, QLineEdit::Normal, value, &ok);
    return ok ? (text.isNull() ? QString(QLatin1String("")) : text) : QString();
}

void QtDialogs::message(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    showBox(parent, icon, caption, text, QMessageBox::Ok);
}

QString QtDialogs::openFileName(QWidget* parent, const QString& folder, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, QString(), folder, filter);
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
