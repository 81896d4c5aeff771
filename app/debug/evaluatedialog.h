#pragma once
// "Вычислить/изменить": an expression evaluated in the chosen frame of the
// paused script, and a new value for the variable it names.

#include <QDialog>

#include <functional>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class EvaluateDialog : public QDialog {
    Q_OBJECT
public:
    // `answer` shows a result: ok false puts the message in its place.
    using Answer = std::function<void(bool ok, const QString& text)>;
    struct Actions {
        std::function<void(const QString& expression, Answer answer)> evaluate;
        std::function<void(const QString& expression, const QString& value, Answer answer)> modify;
        std::function<void(const QString& expression)> watch;
    };

    EvaluateDialog(Actions actions, QWidget* parent = nullptr);

    // Opens with `expression` and evaluates it at once when there is one.
    void open(const QString& expression);
    // Evaluates what is in the expression field.
    void evaluate();
    // Assigns the new value to what the expression names.
    void modify();
    void setPaused(bool paused);

    QComboBox* expression() const { return expression_; }
    QPlainTextEdit* result() const { return result_; }
    QLineEdit* newValue() const { return newValue_; }

private:
    void showResult(bool ok, const QString& text);

    Actions actions_;
    QComboBox* expression_;
    QPlainTextEdit* result_;
    QLineEdit* newValue_;
    QPushButton* evaluateButton_;
    QPushButton* modifyButton_;
    QPushButton* watchButton_;
    bool paused_ = false;
};
