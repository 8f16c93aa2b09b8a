#include "ui/windowfit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QTextDocument>
#include <QWidget>
#include <QtMath>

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
