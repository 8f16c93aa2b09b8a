#include "ui/windowfit.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QTextDocument>
#include <QWidget>
#include <QWindow>
#include <QtMath>

namespace {

QScreen *screenOf(const QWidget *window)
{
    if (QScreen *screen = QGuiApplication::screenAt(window->frameGeometry().center()))
        return screen;
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

QMargins frameOf(const QWidget *window)
{
    // Known once the window manager has framed the window; until then the
    // frame is taken as none.
    const QWindow *handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

// The size a window's client area may take on the screen's available area.
QSize screenRoom(const QWidget *window, const QRect &area)
{
    const QMargins frame = frameOf(window);
    return area.marginsRemoved(frame).size().expandedTo(QSize(1, 1));
}

// A minimum larger than room would keep the window from fitting.
void lowerMinimum(QWidget *window, const QSize &room)
{
    // A layout sets the window's minimum when it activates: the minimum to
    // lower is the one it sets.
    QLayout *layout = window->layout();
    if (layout)
        layout->activate();
    const QSize minimum = window->minimumSize();
    if (minimum.width() <= room.width() && minimum.height() <= room.height())
        return;
    // A side set here is the window's own from now on: the side that fits
    // is left to the layout (0) unless it was set by hand, so that content
    // added later still gets its room there.
    const QSize fromLayout = layout ? layout->totalMinimumSize() : QSize(0, 0);
    const auto side = [](int wanted, int limit, int layoutSide) {
        return wanted > limit ? limit : wanted > layoutSide ? wanted : 0;
    };
    window->setMinimumSize(side(minimum.width(), room.width(), fromLayout.width()),
                           side(minimum.height(), room.height(), fromLayout.height()));
    if (layout) {
        layout->invalidate();
        layout->activate();
    }
}

} // namespace

void fitToScreen(QWidget *window)
{
    if (!window || !window->isWindow())
        return;
    const QScreen *screen = screenOf(window);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize room = screenRoom(window, area);
    lowerMinimum(window, room);
    const QSize size = window->size().boundedTo(room);
    if (size != window->size())
        window->resize(size);
    // A dialog that nobody placed is centred on its parent or screen, within
    // the available area, when it shows.
    if (qobject_cast<QDialog *>(window) && !window->testAttribute(Qt::WA_Moved))
        return;
    const QMargins frame = frameOf(window);
    const QSize outer = window->size().grownBy(frame);
    const QPoint at = window->pos();
    const QPoint onArea(qBound(area.left(), at.x(), area.left() + area.width() - outer.width()),
                        qBound(area.top(), at.y(), area.top() + area.height() - outer.height()));
    if (onArea != at)
        window->move(onArea);
}

void growToFitLayout(QWidget *window)
{
    QLayout *layout = window ? window->layout() : nullptr;
    if (!layout)
        return;
    layout->activate();
    QSize wanted = window->size().expandedTo(layout->totalMinimumSize());
    if (layout->hasHeightForWidth())
        wanted.setHeight(qMax(wanted.height(), layout->totalHeightForWidth(wanted.width())));
    wanted = wanted.boundedTo(window->maximumSize());
    // Never past the screen: what does not fit there the window cannot show.
    if (const QScreen *screen = window->isWindow() ? screenOf(window) : nullptr) {
        const QSize room = screenRoom(window, screen->availableGeometry());
        lowerMinimum(window, room);
        wanted = wanted.boundedTo(room);
    }
    if (wanted != window->size())
        window->resize(wanted);
}

namespace {

// Runs after the window's layout has taken the request.
class LayoutFitter : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Shown at the size its hints give, which a hand-set minimum size
        // may have cut; later texts and fonts ask by a layout request.
        if ((event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) && watched == parent())
            growToFitLayout(static_cast<QWidget *>(watched));
        return false;
    }
};

} // namespace

void keepFittingLayout(QWidget *window)
{
    window->installEventFilter(new LayoutFitter(window));
}

namespace {

const QString screenFitterName = QStringLiteral("screenFitter");

// Fits its window when it is shown, before the window maps.
class ScreenFitter : public QObject
{
public:
    explicit ScreenFitter(QWidget *window)
        : QObject(window)
    {
        setObjectName(screenFitterName);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched == parent())
            fitToScreen(static_cast<QWidget *>(watched));
        return false;
    }
};

} // namespace

void keepOnScreen(QWidget *window)
{
    // Once for a window run more than once.
    if (window && !window->findChild<QObject *>(screenFitterName, Qt::FindDirectChildrenOnly))
        window->installEventFilter(new ScreenFitter(window));
}

ElidedPathLabel::ElidedPathLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

void ElidedPathLabel::setPath(const QString &sentence, const QString &path)
{
    m_sentence = sentence;
    m_path = path;
    setToolTip(path);
    updateText();
    updateGeometry();
}

QSize ElidedPathLabel::sizeHint() const
{
    const int frame = width() - contentsRect().width() + 2 * margin();
    // Kerning may want a few pixels more than the document says.
    const int whole = htmlWidth(m_sentence.arg(m_path.toHtmlEscaped())) + frame + 4;
    return QSize(qMax(whole, minimumSizeHint().width()), QLabel::sizeHint().height());
}

QSize ElidedPathLabel::minimumSizeHint() const
{
    // As high as one line; as narrow as the sentence with a short path.
    return QSize(fontMetrics().averageCharWidth() * 20, QLabel::minimumSizeHint().height());
}

void ElidedPathLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateText();
}

void ElidedPathLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateText();
        updateGeometry();
    }
}

int ElidedPathLabel::htmlWidth(const QString &html) const
{
    QTextDocument document;
    document.setDefaultFont(font());
    document.setDocumentMargin(0);
    document.setHtml(html);
    return qCeil(document.idealWidth());
}

void ElidedPathLabel::updateText()
{
    const int room = contentsRect().width() - 2 * margin();
    const auto widthOf = [this](const QString &html) { return htmlWidth(html); };
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // The path in bold next to the sentence's own words; kerning may want
    // a few pixels more than the metrics say.
    int pathRoom = room - widthOf(m_sentence.arg(QString()));
    QString shown = m_sentence.arg(m_path.toHtmlEscaped());
    for (int attempt = 0; attempt < 8 && widthOf(shown) > room && pathRoom > 0; ++attempt) {
        shown = m_sentence.arg(metrics.elidedText(m_path, Qt::ElideMiddle, pathRoom).toHtmlEscaped());
        pathRoom -= 4;
    }
    if (shown != text())
        setText(shown);
}
