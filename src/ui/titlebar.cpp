/*
 * Stands in for the system's title bar: a title and three buttons in a row, acting on window(),
 * the top-level window, rather than on the direct parent. Dragging is a small state machine: a
 * left press records the grabbed point, moves shift the window by the distance from it, and the
 * release ends it. The height follows two inputs, the one requested through Settings and the font,
 * and is worked out again when either changes.
 */
#include "ui/titlebar.h"

#include "core/settings.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

// Registers the images when they are linked in from a static library. The macro declares a
// function of its own, so it must be used outside a namespace, hence a static function here.
static void initTitleBarResources()
{
    Q_INIT_RESOURCE(launcher);
}

namespace {

QToolButton *makeButton(QWidget *parent, const QString &normal, const QString &active)
{
    QIcon icon(normal);
    // Styles choose the Active picture for a hovered button only if it is auto-raised, so the two
    // settings belong together.
    icon.addFile(active, QSize(), QIcon::Active);
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(icon);
    return button;
}

} // namespace

TitleBar::TitleBar(QWidget *parent)
    : QWidget(parent)
{
    initTitleBarResources();
    auto *bar = new QHBoxLayout(this);
    bar->setMargin(0);
    bar->setContentsMargins(0, 0, 14, 0);
    // The stretch pushes what follows to the right end.
    bar->addStretch(1);

    // The buttons sit 5 pixels below the top; the title has the bar's whole
    // height, which its font's line needs.
    titleLabel = new QLabel(this);
    titleLabel->setStyleSheet(QStringLiteral("QLabel {background-color: transparent; color: white}"));
    bar->addWidget(titleLabel);
    auto *layout = new QHBoxLayout;
    layout->setMargin(0);
    layout->setContentsMargins(0, 5, 0, 0);
    bar->addLayout(layout);
    fitHeight();

    menuButton = makeButton(this, QStringLiteral("://images/icon.png"), QStringLiteral("://images/icon_active.png"));
    menuButton->setObjectName(QStringLiteral("menuButton"));
    layout->addWidget(menuButton);

    QToolButton *minimizeButton = makeButton(this, QStringLiteral("://images/minimize.png"),
                                             QStringLiteral("://images/minimize_active.png"));
    minimizeButton->setObjectName(QStringLiteral("minimizeButton"));
    connect(minimizeButton, &QToolButton::clicked, this, [this] { window()->showMinimized(); });
    layout->addWidget(minimizeButton);

    QToolButton *closeButton = makeButton(this, QStringLiteral("://images/close.png"),
                                          QStringLiteral("://images/close_active.png"));
    closeButton->setObjectName(QStringLiteral("closeButton"));
    // The window's own close handling decides what closing means.
    connect(closeButton, &QToolButton::clicked, this, [this] { window()->close(); });
    layout->addWidget(closeButton);

    connect(Settings::instance(), &Settings::setTitleBarHeight, this, [this](int height) {
        // Kept apart from the applied height, so that a later font change starts from the request.
        // With 24 asked and a line of 30 the bar is 30 high; once the line shrinks to 20 it
        // returns to 24.
        requestedHeight = height;
        fitHeight();
    });
}

void TitleBar::fitHeight()
{
    // Higher than asked only where a larger font's line would be cut.
    setFixedHeight(qMax(requestedHeight, titleLabel->fontMetrics().height()));
}

void TitleBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // titleLabel is null until the constructor has made it.
    if (event->type() == QEvent::FontChange && titleLabel)
        fitHeight();
}

void TitleBar::setMenu(QMenu *menu)
{
    // The button does not take ownership of the menu. InstantPopup opens it on the press, without
    // a clicked signal.
    menuButton->setMenu(menu);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
}

void TitleBar::setDevelopmentVersion(bool development)
{
    // False leaves the label as it is.
    if (development)
        titleLabel->setText(tr("Development version"));
}

void TitleBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    QWidget *top = window();
    // Qt's default double-click handler calls mousePressEvent, so both arrive here and the type
    // tells them apart. The XOR flips the maximised flag alone, and returning early starts no
    // drag.
    if (event->type() == QEvent::MouseButtonDblClick) {
        top->setWindowState(top->windowState() ^ Qt::WindowMaximized);
        return;
    }
    moving = true;
    const QPoint offset = top->mapFromGlobal(event->globalPos());
    pressX = offset.x();
    pressY = offset.y();
}

void TitleBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        moving = false;
}

void TitleBar::mouseMoveEvent(QMouseEvent *event)
{
    if (!moving)
        return;
    QWidget *top = window();
    // The point grabbed stays under the cursor.
    const QPoint mapped = top->mapFromGlobal(event->globalPos());
    // With the window at (100,100) grabbed at (40,10), a cursor at (160,115) maps to (60,15), and
    // the window moves to (120,105).
    top->move(top->pos() + mapped - QPoint(pressX, pressY));
}

// The bar draws nothing itself; its label and buttons are child widgets and paint themselves.
void TitleBar::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
}
