/*
 * A front for the callbacks in actions_: the dialog collects an expression and a new value, hands
 * them over, and computes nothing itself. Answers come back through showResult(), which fills the
 * read-only result field. paused_ gates evaluate() and modify(), so the owner has to call
 * setPaused(true) before either of them does anything.
 */
#include "app/debug/evaluatedialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

EvaluateDialog::EvaluateDialog(Actions actions, QWidget* parent) : QDialog(parent), actions_(std::move(actions))
{
    setObjectName(QStringLiteral("EvaluateDialog"));
    setWindowTitle(QStringLiteral("Вычислить/изменить"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    expression_ = new QComboBox(this);
    expression_->setEditable(true);
    // The combo box does not store typed text on its own; evaluate() adds it, trimmed and without
    // repeats.
    expression_->setInsertPolicy(QComboBox::NoInsert);
    expression_->setMinimumContentsLength(30);
    form->addRow(QStringLiteral("Выражение:"), expression_);
    result_ = new QPlainTextEdit(this);
    result_->setReadOnly(true);
    result_->setMinimumHeight(80);
    form->addRow(QStringLiteral("Результат:"), result_);
    newValue_ = new QLineEdit(this);
    form->addRow(QStringLiteral("Новое значение:"), newValue_);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(this);
    evaluateButton_ = buttons->addButton(QStringLiteral("Вычислить"), QDialogButtonBox::ActionRole);
    modifyButton_ = buttons->addButton(QStringLiteral("Изменить"), QDialogButtonBox::ActionRole);
    watchButton_ = buttons->addButton(QStringLiteral("Наблюдать"), QDialogButtonBox::ActionRole);
    buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    evaluateButton_->setDefault(true);
    layout->addWidget(buttons);
    connect(evaluateButton_, &QPushButton::clicked, this, &EvaluateDialog::evaluate);
    connect(modifyButton_, &QPushButton::clicked, this, &EvaluateDialog::modify);
    // Watching does not depend on paused_, and setPaused() leaves this button enabled.
    connect(watchButton_, &QPushButton::clicked, this, [this] {
        const QString text = expression_->currentText().trimmed();
        if (!text.isEmpty())
            actions_.watch(text);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Enter in the new value assigns it rather than evaluating again.
    connect(newValue_, &QLineEdit::returnPressed, this, &EvaluateDialog::modify);
    // Comes last because it touches the buttons and fields created above.
    setPaused(false);
}

// An empty `expression` keeps the text from last time and evaluates nothing.
void EvaluateDialog::open(const QString& expression)
{
    if (!expression.isEmpty())
        expression_->setCurrentText(expression);
    QDialog::show();
    raise();
    activateWindow();
    expression_->setFocus();
    // lineEdit() exists because the constructor made the box editable.
    expression_->lineEdit()->selectAll();
    if (!expression.isEmpty())
        evaluate();
}

// Pausing leaves the result field alone, so the message set while running stays until an answer
// replaces it.
void EvaluateDialog::setPaused(bool paused)
{
    paused_ = paused;
    evaluateButton_->setEnabled(paused);
    modifyButton_->setEnabled(paused);
    newValue_->setEnabled(paused);
    if (!paused)
        result_->setPlainText(QStringLiteral("Скрипт не остановлен"));
}

void EvaluateDialog::evaluate()
{
    const QString text = expression_->currentText().trimmed();
    if (text.isEmpty() || !paused_)
        return;
    // The search is case-sensitive, so "a" and "A" get separate entries. New ones go on top; a
    // repeated one keeps its place.
    if (expression_->findText(text) < 0)
        expression_->insertItem(0, text);
    // The answer may come after the dialog is destroyed; the pointer is null by then and the
    // answer is dropped.
    QPointer<EvaluateDialog> self(this);
    actions_.evaluate(text, [self](bool ok, const QString& value) {
        if (self)
            self->showResult(ok, value);
    });
}

// The new value is passed on as typed, untrimmed and possibly empty. Unlike evaluate(), this adds
// nothing to the list.
void EvaluateDialog::modify()
{
    const QString text = expression_->currentText().trimmed();
    if (text.isEmpty() || !paused_)
        return;
    QPointer<EvaluateDialog> self(this);
    actions_.modify(text, newValue_->text(), [self](bool ok, const QString& value) {
        if (self)
            self->showResult(ok, value);
    });
}

void EvaluateDialog::showResult(bool ok, const QString& text)
{
    QPalette palette = result_->palette();
    // The palette persists between calls, so a success has to restore the normal colour after an
    // error.
    palette.setColor(QPalette::Text, ok ? this->palette().text().color() : QColor(200, 0, 0));
    result_->setPalette(palette);
    result_->setPlainText(text);
}
