#pragma once
// The About box: product name, version, makers, and the web and e-mail links.

#include <QDialog>
#include <QLabel>
#include <QUrl>

// A label that shows a link: blue, red under the mouse, opens its address.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    LinkLabel(const QString& text, QUrl target, QWidget* parent);
    const QUrl& target() const { return target_; }
    QColor textColour() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setTextColour(const QColor& colour);
    QUrl target_;
};

class TFAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFAbout(QWidget* parent = nullptr);

    LinkLabel* webLink() const { return webLink_; }
    LinkLabel* mailLink() const { return mailLink_; }

    // "mailto:" address "?subject=" subject "&body=", blanks turned into "-".
    static QUrl mailUrl(const QString& address, const QString& subject);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    LinkLabel* webLink_;
    LinkLabel* mailLink_;
};
