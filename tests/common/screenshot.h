#ifndef ORVAN_TEST_SCREENSHOT_H
#define ORVAN_TEST_SCREENSHOT_H

// Pictures of the windows that GUI tests show, and the check that goes with
// every picture: no text of the window needs more room than its widget gives
// it, at the default font and with every font a quarter larger (how a
// desktop scaled to 125 % draws the same window).

#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>
#include <QtMath>
#include <QtTest>

#include <functional>

namespace OrvanTest {

namespace TextFit {

inline QString describe(const QWidget *widget, const QString &text, const QSize &needed, const QRect &room)
{
    const QString name = widget->objectName().isEmpty() ? QString() : QLatin1Char(' ') + widget->objectName();
    return QStringLiteral("%1%2 \"%3\" needs %4x%5, has %6x%7")
            .arg(QLatin1String(widget->metaObject()->className()), name, text)
            .arg(needed.width())
            .arg(needed.height())
            .arg(room.width())
            .arg(room.height());
}

// The part of widget's rect, in its own coordinates, that its ancestors up
// to the window leave visible. Content inside a scroll area may scroll and
// counts as visible.
inline QRect visiblePart(const QWidget *widget)
{
    QRect visible = widget->rect();
    QPoint offset;
    const QWidget *child = widget;
    for (const QWidget *parent = widget->parentWidget(); parent && !child->isWindow();
         child = parent, parent = parent->parentWidget()) {
        if (const auto *area = qobject_cast<const QAbstractScrollArea *>(parent->parentWidget())) {
            if (area->viewport() == parent)
                break;
        }
        offset += child->pos();
        visible &= parent->rect().translated(-offset);
    }
    return visible;
}

// Whether text of the size needed, placed in room as alignment places it,
// stays inside room and inside what the ancestors show of the widget.
inline bool fits(const QWidget *widget, const QSize &needed, const QRect &room, Qt::Alignment alignment)
{
    const QRect placed = QStyle::alignedRect(widget->layoutDirection(), alignment, needed, room);
    const QRect visible = visiblePart(widget);
    return room.contains(placed) && visible.contains(placed);
}

inline bool isRichText(const QLabel *label)
{
    return label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

inline QString checkLabel(const QLabel *label)
{
    const QString text = label->text();
    if (text.isEmpty())
        return QString();
    const QFontMetrics metrics(label->font());
    QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    int indent = label->indent();
    if (indent < 0 && label->frameWidth() > 0)
        indent = metrics.horizontalAdvance(QLatin1Char('x')) - 2 * label->margin();
    const Qt::Alignment alignment = label->alignment();
    if (indent > 0) {
        if (alignment & Qt::AlignLeft)
            room.setLeft(room.left() + indent);
        if (alignment & Qt::AlignRight)
            room.setRight(room.right() - indent);
        if (alignment & Qt::AlignTop)
            room.setTop(room.top() + indent);
        if (alignment & Qt::AlignBottom)
            room.setBottom(room.bottom() - indent);
    }

    QSize needed;
    if (isRichText(label)) {
        // Laid out as the label lays it out: no document margin, wrapped at
        // the room's width when the label wraps.
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(text);
        if (label->wordWrap())
            document.setTextWidth(room.width());
        needed = QSize(qCeil(label->wordWrap() ? document.idealWidth() : document.size().width()),
                       qCeil(document.size().height()));
    } else {
        int flags = Qt::TextExpandTabs | (label->wordWrap() ? Qt::TextWordWrap : 0);
        if (label->buddy())
            flags |= Qt::TextShowMnemonic;
        // Lines as long as they are when nothing wraps; wrapped lines at the
        // room's width, of which a word longer than the room sticks out.
        const QRect bounds = metrics.boundingRect(QRect(0, 0, label->wordWrap() ? room.width() : 100000, 100000),
                                                  flags, text);
        needed = bounds.size();
        if (!label->wordWrap()) {
            int widest = 0;
            for (const QString &line : text.split(QLatin1Char('\n')))
                widest = qMax(widest, metrics.horizontalAdvance(line));
            needed.setWidth(qMax(needed.width(), widest));
        }
    }
    if (fits(label, needed, room, alignment))
        return QString();
    return describe(label, text, needed, room);
}

inline QString checkButton(QAbstractButton *button)
{
    const QString text = button->text();
    if (text.isEmpty())
        return QString();
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = text;
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QStyle *style = button->style();
    QRect room = button->contentsRect();
    if (qobject_cast<QPushButton *>(button))
        room = style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    else if (qobject_cast<QCheckBox *>(button))
        room = style->subElementRect(QStyle::SE_CheckBoxContents, &option, button);
    else if (qobject_cast<QRadioButton *>(button))
        room = style->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
    else if (auto *tool = qobject_cast<QToolButton *>(button); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
        return QString();
    QSize needed = button->fontMetrics().size(Qt::TextShowMnemonic, text);
    if (!option.icon.isNull())
        needed.rwidth() += option.iconSize.width() + 4;
    const bool boxed = qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button);
    if (fits(button, needed, room, boxed ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter))
        return QString();
    return describe(button, text, needed, room);
}

// Sections as narrow as the header's own resizing to the contents would
// make them are wide enough.
inline QStringList checkHeader(const QHeaderView *header)
{
    QStringList cut;
    const QAbstractItemModel *model = header->model();
    if (!model)
        return cut;
    for (int logical = 0; logical < header->count(); ++logical) {
        if (header->isSectionHidden(logical) || header->sectionSize(logical) <= 0)
            continue;
        QStyleOptionHeader option;
        option.initFrom(header);
        option.orientation = header->orientation();
        option.section = logical;
        option.text = model->headerData(logical, header->orientation(), Qt::DisplayRole).toString();
        if (option.text.isEmpty())
            continue;
        const QVariant font = model->headerData(logical, header->orientation(), Qt::FontRole);
        QFont bold = font.canConvert<QFont>() ? font.value<QFont>() : header->font();
        bold.setBold(true);
        option.fontMetrics = QFontMetrics(bold);
        option.icon = model->headerData(logical, header->orientation(), Qt::DecorationRole).value<QIcon>();
        if (header->isSortIndicatorShown())
            option.sortIndicator = QStyleOptionHeader::SortDown;
        const QSize needed = header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header);
        const int room = header->sectionSize(logical);
        if ((header->orientation() == Qt::Horizontal ? needed.width() : needed.height()) > room)
            cut.append(describe(header, option.text, needed,
                                header->orientation() == Qt::Horizontal ? QRect(0, 0, room, header->height())
                                                                        : QRect(0, 0, header->width(), room)));
    }
    return cut;
}

// Cells as wide as their delegate asks for show their whole text; the
// rows that a scroll bar reaches count, those the tree keeps collapsed not.
inline QStringList checkCells(QAbstractItemView *view)
{
    QStringList cut;
    QAbstractItemModel *model = view->model();
    if (!model)
        return cut;
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.state &= ~QStyle::State_MouseOver;
    option.font = view->font();
    option.fontMetrics = QFontMetrics(option.font);
    const int small = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(small, small);
    option.decorationPosition = QStyleOptionViewItem::Left;
    option.decorationAlignment = Qt::AlignCenter;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.textElideMode = view->textElideMode();
    option.widget = view;
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            for (int column = 0; column < model->columnCount(parent); ++column) {
                const QModelIndex index = model->index(row, column, parent);
                const QRect cell = view->visualRect(index);
                const QString text = index.data(Qt::DisplayRole).toString();
                if (cell.isEmpty() || text.isEmpty())
                    continue;
                const QSize needed = view->itemDelegate(index)->sizeHint(option, index);
                if (needed.width() > cell.width())
                    cut.append(describe(view, text, needed, cell));
            }
            const QModelIndex first = model->index(row, 0, parent);
            if (model->hasChildren(first) && !view->visualRect(model->index(0, 0, first)).isEmpty())
                walk(first);
        }
    };
    walk(view->rootIndex());
    return cut;
}

// Only layout requests: a test's timers and downloads must not move on
// while its window is pictured.
inline void settleLayouts()
{
    // A layout that grows its window asks its parent layout again.
    for (int round = 0; round < 4; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Whether window's layout asks for more than its screen's available area
// (less the window's frame) gives.
inline bool outgrowsScreen(const QWidget *window)
{
    const QScreen *screen = window->screen();
    const QLayout *layout = window->layout();
    if (!screen || !layout)
        return false;
    const QSize frame = window->frameGeometry().size() - window->size();
    const QSize room = screen->availableGeometry().size() - frame;
    const QSize wanted = layout->totalMinimumSize();
    return wanted.width() > room.width() || wanted.height() > room.height();
}

// Every font of window a factor larger until the object goes: the window's
// own and those its widgets set with a size of their own.
class ScaledFonts
{
public:
    ScaledFonts(QWidget *window, qreal factor)
    {
        QList<QWidget *> widgets{ window };
        widgets += window->findChildren<QWidget *>();
        QList<QPair<QWidget *, QFont>> scaled;
        for (QWidget *widget : qAsConst(widgets)) {
            const bool own = widget->testAttribute(Qt::WA_SetFont);
            if (widget != window && !(own && (widget->font().resolve() & QFont::SizeResolved)))
                continue;
            m_saved.append({ widget, own ? widget->font() : QFont() });
            QFont font = widget->font();
            if (font.pointSizeF() > 0)
                font.setPointSizeF(font.pointSizeF() * factor);
            else
                font.setPixelSize(qRound(font.pixelSize() * factor));
            scaled.append({ widget, font });
        }
        for (const auto &item : qAsConst(scaled))
            item.first->setFont(item.second);
        settleLayouts();
    }
    ~ScaledFonts()
    {
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
            if (it->first)
                it->first->setFont(it->second);
        }
        settleLayouts();
    }

private:
    QList<QPair<QPointer<QWidget>, QFont>> m_saved;
};

} // namespace TextFit

// The texts that window shows cut, one line each: visible labels (rich
// text too, wrapped ones by their wrapped lines), buttons, header sections
// and the cells of item views whose text needs more room than they give it.
inline QStringList cutTexts(QWidget *window)
{
    QStringList cut;
    QList<QWidget *> widgets{ window };
    widgets += window->findChildren<QWidget *>();
    for (QWidget *widget : qAsConst(widgets)) {
        if (widget != window && !widget->isVisibleTo(window))
            continue;
        if (widget->window() != window)
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            const QString fault = TextFit::checkLabel(label);
            if (!fault.isEmpty())
                cut.append(fault);
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            const QString fault = TextFit::checkButton(button);
            if (!fault.isEmpty())
                cut.append(fault);
        } else if (auto *header = qobject_cast<QHeaderView *>(widget)) {
            cut += TextFit::checkHeader(header);
        } else if (auto *view = qobject_cast<QAbstractItemView *>(widget)) {
            cut += TextFit::checkCells(view);
        }
    }
    return cut;
}

// Saves the picture of window as folder/name.png and, with every font a
// quarter larger, as folder/name-125.png; fails the calling test when
// either shows a cut text.
inline void saveScreenshot(QWidget *window, const QString &folder, const QString &name)
{
    QDir().mkpath(folder);
    // A dialog that a test runs without showing it is pictured as it would
    // be shown, then hidden again.
    const bool hidden = window->isWindow() && !window->isVisible();
    if (hidden)
        window->show();
    const auto hideAgain = qScopeGuard([window, hidden] {
        if (hidden)
            window->hide();
    });
    QCoreApplication::processEvents(); // pending layout requests
    TextFit::settleLayouts();
    QVERIFY(window->grab().save(folder + QLatin1Char('/') + name + QLatin1String(".png")));
    const QStringList cut = cutTexts(window);
    QStringList scaledCut;
    {
        TextFit::ScaledFonts larger(window, 1.25);
        QVERIFY(window->grab().save(folder + QLatin1Char('/') + name + QLatin1String("-125.png")));
        scaledCut = cutTexts(window);
        // A window never grows past its screen: what the larger fonts need
        // beyond it cannot be shown, which the picture records.
        if (!scaledCut.isEmpty() && TextFit::outgrowsScreen(window)) {
            qInfo("%s at 125 %% needs more than the screen:\n%s", qPrintable(name),
                  qPrintable(scaledCut.join(QLatin1Char('\n'))));
            scaledCut.clear();
        }
    }
    QVERIFY2(cut.isEmpty(), qPrintable(name + QLatin1String(": cut texts:\n") + cut.join(QLatin1Char('\n'))));
    QVERIFY2(scaledCut.isEmpty(),
             qPrintable(name + QLatin1String(" at 125 %: cut texts:\n") + scaledCut.join(QLatin1Char('\n'))));
}

} // namespace OrvanTest

#endif // ORVAN_TEST_SCREENSHOT_H
