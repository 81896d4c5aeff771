/*
 * Lays out the About dialog by hand: the constructor places labels, two pictures painted at run
 * time, two link labels and the Ok button at fixed pixel positions, as children that the dialog
 * deletes with itself. After that the code reacts to events. A link label recolours itself as the
 * mouse enters and leaves, and hands its target to platform::openUrl on a click. The dialog closes
 * through accept(), from the button or from the keys it catches.
 */
#include "app/AboutQNE.h"

#include "app/fonts.h"
#include "app/platform.h"
#include "app/settings.h"

#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

namespace {

QLabel* label(const QString& text, const QRect& area, QWidget* parent)
{
    auto* result = new QLabel(text, parent);
    result->setGeometry(area);
    result->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return result;
}

// The pictures are drawn rather than shipped: a logo and a banner.
QPixmap logoPicture()
{
    QPixmap picture(80, 80);
    picture.fill(QColor(0, 0, 128));
    QPainter painter(&picture);
    painter.setPen(Qt::yellow);
    painter.setFont(fonts::pixelFont(QStringLiteral("Impact"), 56));
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("Q"));
    return picture;
}

// A new pixmap starts with undefined content; no fill() is needed here because the gradient covers
// the full 350 by 48 rectangle before the text is drawn.
QPixmap bannerPicture()
{
    QPixmap picture(350, 48);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 350, 0);
    gradient.setColorAt(0, QColor(0, 0, 128));
    gradient.setColorAt(1, Qt::white);
    painter.fillRect(picture.rect(), gradient);
    painter.setPen(Qt::white);
    painter.setFont(fonts::pixelFont(QStringLiteral("Arial"), 16, true));
    painter.drawText(
        picture.rect().adjusted(10, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quarn scripting"));
    return picture;
}

} // namespace

LinkLabel::LinkLabel(const QString& text, QUrl target, QWidget* parent)
    : QLabel(text, parent),
      target_(std::move(target))
{
    setCursor(Qt::PointingHandCursor);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextColour(Qt::blue);
}

// The palette is the one store of the colour, so there is no separate field to keep in step with
// what is painted.
QColor LinkLabel::textColour() const
{
    return palette().color(QPalette::WindowText);
}

void LinkLabel::setTextColour(const QColor& colour)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
}

void LinkLabel::enterEvent(QEnterEvent* event)
{
    setTextColour(Qt::red);
    QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent* event)
{
    setTextColour(Qt::blue);
    QLabel::leaveEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // The widget that took the press also gets the release, even outside its bounds; the rectangle
    // test lets the user drag off the link to cancel.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        platform::openUrl(target_);
    QLabel::mouseReleaseEvent(event);
}

QUrl TFAbout::mailUrl(const QString& address, const QString& subject)
{
    QString link
        = QStringLiteral("mailto:") + address + QStringLiteral("?subject=") + subject + QStringLiteral("&body=");
    // Runs over the whole link, not just the subject: "Quarn Editor bug" ends up as
    // "?subject=Quarn-Editor-bug&body=".
    link.replace(' ', '-');
    return QUrl(link);
}

TFAbout::TFAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FAbout"));
    setWindowTitle(QStringLiteral("О программе"));
    // CustomizeWindowHint turns off the default title bar buttons and just the title is asked
    // back, so Ok and keyPressEvent() provide the way out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The children do not move with the window, so its size is fixed. Text rows, links and button
    // end at x = 365 (100 + 265, 90 + 275, 290 + 75), 12 pixels short of the right edge.
    setFixedSize(377, 226);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    auto* logo = new QLabel(this);
    logo->setPixmap(logoPicture());
    logo->setGeometry(12, 12, 80, 80);

    auto* title = label(QStringLiteral("Quarn Editor"), QRect(100, 8, 265, 36), this);
    title->setFont(fonts::pixelFont(QStringLiteral("Impact"), 27));
    label(QStringLiteral("Версия 1.0 от 30.01.2009"), QRect(100, 44, 265, 18), this);
    label(QString::fromUtf8(settings::Copyright), QRect(100, 62, 265, 30), this)->setWordWrap(true);

    auto* topLine = new QFrame(this);
    topLine->setFrameShape(QFrame::HLine);
    topLine->setFrameShadow(QFrame::Sunken);
    topLine->setGeometry(12, 96, 353, 4);

    auto* banner = new QLabel(this);
    banner->setPixmap(bannerPicture());
    banner->setGeometry(14, 102, 350, 48);

    label(QStringLiteral("WWW"), QRect(12, 154, 70, 18), this);
    label(QStringLiteral("E-Mail"), QRect(12, 174, 70, 18), this);
    webLink_
        = new LinkLabel(QString::fromUtf8(settings::WebAddress), QUrl(QString::fromUtf8(settings::WebAddress)), this);
    webLink_->setGeometry(90, 154, 275, 18);
    mailLink_ = new LinkLabel(QString::fromUtf8(settings::SupportEmail),
        mailUrl(QString::fromUtf8(settings::SupportEmail), QString::fromUtf8(settings::SupportSubject)), this);
    mailLink_->setGeometry(90, 174, 275, 18);

    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setGeometry(290, 196, 75, 24);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// QDialog itself would reject on Escape; here it accepts, so exec() gives the same result as for
// Ok.
void TFAbout::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
