/*
 * Builds small windows and checks three things: whether their text is cut, whether they stay
 * within the screen's available area, and how a long path is shortened. Where a slot has a twin
 * ending in _data, the rows of the twin reach it through QFETCH; the other slots set up one case
 * by hand. A case prepares its widgets, calls the fitting function before the window shows, waits
 * for the window to be exposed and then measures, because showing is what settles frame, position
 * and layout. Expected sizes are largely derived from size hints and the running screen rather
 * than written as pixel counts.
 */
#include "common/orvantest.h"
#include "common/screenshot.h"

#include "ui/windowfit.h"

#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>

namespace {

// Used on one line, wrapped at 300 pixels and doubled. Two copies together must be tall enough to
// push dialogGrowsToItsText past its minimum height of 200, so shortening this text can break that
// slot.
const QString longSentence = QStringLiteral(
        "The Orvan launcher has downloaded an update (version 7). Press OK to apply the update or Cancel to stay "
        "on the current version. Update will be applied automatically in 30 seconds.");

} // namespace

class tst_WindowFit : public QObject
{
    Q_OBJECT

private slots:
    // The check behind every screenshot: what it reports as cut, and that a
    // widget at its own size hint passes.
    void cutTexts_data()
    {
        // The kind selects the branch that builds the widget in cutTexts; a name that matches none
        // of the tested ones falls through to the header branch.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("squeezed");
        // Five kinds with two rows each. QTest stores a streamed const char * as a QString, which
        // is the type the kind column declares.
        for (const char *kind : { "plain", "rich", "wrapped", "button", "header" }) {
            QTest::newRow(qPrintable(QStringLiteral("%1 at its hint").arg(QLatin1String(kind)))) << kind << false;
            QTest::newRow(qPrintable(QStringLiteral("%1 squeezed").arg(QLatin1String(kind)))) << kind << true;
        }
    }
    void cutTexts()
    {
        QFETCH(QString, kind);
        QFETCH(bool, squeezed);
        QWidget window;
        window.resize(800, 600);
        QWidget *widget = nullptr;
        QSize size;
        if (kind == "plain" || kind == "rich" || kind == "wrapped") {
            auto *label = new QLabel(&window);
            label->setWordWrap(kind == "wrapped");
            label->setText(kind == "rich"      ? "Shared cache folder is at <b>C:/Orvan/SharedCache/</b>"
                           : kind == "plain" ? "Verify integrity of downloaded files and purge extra files"
                                             : longSentence);
            widget = label;
            // A wrapped label keeps its width and loses a line.
            size = kind == "wrapped" ? QSize(300, label->heightForWidth(300) - (squeezed ? 5 : 0))
                                     : label->sizeHint() - QSize(squeezed ? 5 : 0, 0);
        } else if (kind == "button") {
            // A button's hint has room around its text for the frame, so taking off 5 pixels might
            // cut nothing. A third of the width reaches the text: a hint of 120 leaves 80.
            auto *button = new QPushButton(QStringLiteral("Show in Explorer"), &window);
            widget = button;
            size = button->sizeHint() - QSize(squeezed ? button->sizeHint().width() / 3 : 0, 0);
        } else {
            // A view does not own its model, so the window is the parent of both and deletes them.
            auto *model = new QStandardItemModel(1, 2, &window);
            model->setHorizontalHeaderLabels({ "Installed Version", "Size" });
            auto *tree = new QTreeView(&window);
            tree->setModel(model);
            // The model's cells are empty, so the width of column 0 comes from its header label.
            // Halving that section afterwards is then sure to cut the label.
            tree->resizeColumnToContents(0);
            if (squeezed)
                tree->header()->resizeSection(0, tree->header()->sectionSize(0) / 2);
            widget = tree;
            // Wide enough for both columns, so the halved section is the one text that can be cut.
            size = QSize(600, 200);
        }
        // The window has no layout, which would otherwise replace this geometry with one of its
        // own.
        widget->setGeometry(QRect(QPoint(10, 10), size));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QStringList cut = OrvanTest::cutTexts(&window);
        // A squeezed row expects exactly one entry. In the header case this also shows that the
        // untouched second section is not reported.
        QCOMPARE(cut.size(), squeezed ? 1 : 0);
    }

    // A label that runs past its window's edge is cut there.
    void cutByTheWindowEdge()
    {
        QWidget window;
        window.resize(200, 100);
        auto *label = new QLabel(QStringLiteral("Verify integrity of downloaded files"), &window);
        // The label has all the size it asks for, so the cut comes from the window alone: starting
        // at x 150 in a window 200 wide, 50 pixels of it show.
        label->setGeometry(QRect(QPoint(150, 10), label->sizeHint()));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(OrvanTest::cutTexts(&window).size(), 1);
    }

    // A dialog with a minimum size set by hand grows for a text set after it
    // showed, and for a larger font.
    void dialogGrowsToItsText()
    {
        QDialog dialog;
        dialog.setMinimumSize(300, 200);
        auto *layout = new QVBoxLayout(&dialog);
        auto *title = new QLabel(QStringLiteral("Downloading new version 7"), &dialog);
        layout->addWidget(title);
        auto *status = new QLabel(&dialog);
        status->setWordWrap(true);
        // A minimum height set by hand takes the place of the label's own minimum size hint, so
        // these 100 pixels say nothing about what the text needs.
        status->setMinimumHeight(100);
        layout->addWidget(status, 1);
        // Called while the status is still empty, so the growth checked below has to come from a
        // reaction to the later text.
        keepFittingLayout(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        status->setText(longSentence + QLatin1Char(' ') + longSentence);
        // A changed text makes Qt post a layout request rather than lay out at once. Measuring
        // before it is handled would see the old size.
        OrvanTest::TextFit::settleLayouts();
        QCOMPARE(OrvanTest::cutTexts(&dialog), QStringList());
        QVERIFY(dialog.height() > 200);
        // Lives to the end of the slot, so the comparison runs with the larger font. The text is
        // not set again: the font change alone has to make the dialog fit.
        OrvanTest::TextFit::ScaledFonts larger(&dialog, 1.25);
        QCOMPARE(OrvanTest::cutTexts(&dialog), QStringList());
    }

    // A window shown on a screen too small for it is cut to the screen and
    // moved onto it; one that fits keeps its size and place, and a dialog
    // nobody placed is centred as before.
    void shownOnTheScreen_data()
    {
        // A default QRect or QSize is invalid and stands for "not set": the test then skips
        // setGeometry or setMinimumSize.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("given");
        QTest::addColumn<QSize>("minimum");
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QTest::newRow("fits") << "window" << QRect(area.topLeft() + QPoint(50, 40), QSize(300, 200)) << QSize();
        QTest::newRow("larger") << "window" << QRect(-166, -30, 1184, 660) << QSize();
        QTest::newRow("larger minimum") << "window" << QRect(-50, -30, 900, 660) << QSize(900, 660);
        // Starts 100 pixels left of the corner and 50 above it, so about 200 by 150 pixels stick
        // out. It has to move but is small enough to keep its size.
        QTest::newRow("off the corner") << "window" << QRect(area.bottomRight() - QPoint(100, 50), QSize(300, 200))
                                        << QSize();
        QTest::newRow("placed dialog") << "dialog" << QRect(-50, -30, 900, 660) << QSize();
        QTest::newRow("unplaced dialog") << "dialog" << QRect() << QSize(900, 660);
        QTest::newRow("layout larger") << "layout" << QRect() << QSize();
    }
    void shownOnTheScreen()
    {
        QFETCH(QString, kind);
        QFETCH(QRect, given);
        QFETCH(QSize, minimum);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // A "layout" row gets a QDialog too. The labels and the layout have the window as parent
        // and go with it.
        std::unique_ptr<QWidget> window(kind == "window" ? new QWidget : new QDialog);
        if (kind == "layout") {
            // A layout that asks for more than the screen, grown by its fitter.
            auto *layout = new QVBoxLayout(window.get());
            auto *label = new QLabel(longSentence, window.get());
            // Larger than the available area in both directions, whatever screen the test runs on.
            label->setMinimumSize(area.size() + QSize(200, 100));
            layout->addWidget(label);
            keepFittingLayout(window.get());
        }
        // Children of its own, as every launcher window has.
        new QLabel(QStringLiteral("Orvan"), window.get());
        if (minimum.isValid())
            window->setMinimumSize(minimum);
        if (given.isValid())
            window->setGeometry(given);
        // Comes after the minimum, the geometry and the children are set and before show, so it
        // meets the window as its creator left it.
        keepOnScreen(window.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY2(area.contains(window->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                            .arg(window->x())
                                                                            .arg(window->y())
                                                                            .arg(window->width())
                                                                            .arg(window->height())));
        // The offscreen screen's windows have a frame.
        const QSize room = area.size() - (window->frameGeometry().size() - window->size());
        // Width and height are limited separately. With an area of 800 by 800 and a frame that
        // adds 4 and 24, room is 796 by 776, and a given 1184 by 660 becomes 796 by 660. The
        // position is compared only when the given rectangle lay inside the area.
        if (given.isValid() && area.contains(given))
            QCOMPARE(window->geometry(), given);
        else if (given.isValid())
            QCOMPARE(window->size(), given.size().boundedTo(room));
        // The frame is what gets centred, not the area inside it.
        if (kind == "dialog" && !given.isValid())
            QCOMPARE(window->frameGeometry().center(), area.center());
        // The window can be made as small as the screen, no further than the
        // minimum it was given.
        QVERIFY(window->minimumWidth() <= room.width() && window->minimumHeight() <= room.height());
        // With the same room of 796 by 776, a minimum of 900 by 660 becomes 796 by 660: the side
        // that fits is left alone.
        if (minimum.isValid())
            QCOMPARE(window->minimumSize(), minimum.boundedTo(room));
    }

    // Cut to the screen's width, a window still grows in height for rows
    // added once it shows.
    void laterRowsStillGetTheirRoom()
    {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *wide = new QLabel(QStringLiteral("Solvane"), &window);
        // Makes the layout's minimum width impossible to meet, so the width has to be cut while
        // the height stays free.
        wide->setMinimumWidth(area.width() + 200);
        layout->addWidget(wide);
        keepOnScreen(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(area.contains(window.frameGeometry()));
        // Taken after the window shows, so it holds the height before any row is added. Three rows
        // of at least 60 add 180, and layout spacing comes on top, hence the "at least" below.
        const int before = window.height();
        for (int row = 0; row < 3; ++row) {
            auto *label = new QLabel(QStringLiteral("Ambrel"), &window);
            label->setMinimumHeight(60);
            layout->addWidget(label);
        }
        // The new rows show once the event loop runs.
        QTRY_VERIFY2(window.height() >= before + 180, qPrintable(QString::number(window.height())));
        // The height still follows the layout's full minimum, although the width can't.
        QCOMPARE(window.minimumHeight(), layout->totalMinimumSize().height());
        QVERIFY(window.width() <= area.width());
    }

    void pathElidedInTheMiddle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("elided");
        QTest::newRow("short") << "C:/Orvan/" << false;
        QTest::newRow("long") << "C:/Users/Player/AppData/Local/Orvan/Games/Online/Shared/OrvanSharedCache/" << true;
        // In a rich-text label the ampersand and angle brackets would be read as markup, so the
        // label has to show them escaped.
        QTest::newRow("markup") << "C:/A & <B>/" << false;
    }
    void pathElidedInTheMiddle()
    {
        QFETCH(QString, path);
        QFETCH(bool, elided);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *label = new ElidedPathLabel(&window);
        // The path goes in unescaped and apart from its template, so shortening can work on the
        // path and leave the bold tags whole.
        label->setPath(QStringLiteral("Shared cache folder is at <b>%1</b>"), path);
        layout->addWidget(label);
        window.resize(400, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The tooltip holds the plain, full path even while the label shows a shortened one.
        QCOMPARE(label->toolTip(), path);
        // U+2026 is the ellipsis. Comparing with the flag also fails a short path that was elided
        // without need.
        QVERIFY2(label->text().contains(QChar(0x2026)) == elided, qPrintable(label->text()));
        if (elided) {
            // Both ends of the path stay.
            QVERIFY2(label->text().contains("<b>C:/Use"), qPrintable(label->text()));
            QVERIFY2(label->text().contains("Cache/</b>"), qPrintable(label->text()));
        } else {
            QCOMPARE(label->text(), "Shared cache folder is at <b>" + path.toHtmlEscaped() + "</b>");
        }
        QCOMPARE(OrvanTest::cutTexts(&window), QStringList());
        // Wider, the whole path shows again.
        window.resize(1200, 60);
        OrvanTest::TextFit::settleLayouts();
        // Holds for the long row too, so the label must elide from the full path each time and not
        // from its own shortened text.
        QCOMPARE(label->text(), "Shared cache folder is at <b>" + path.toHtmlEscaped() + "</b>");
    }
};

ORVAN_TEST_GUI_MAIN(tst_WindowFit)
#include "tst_windowfit.moc"
