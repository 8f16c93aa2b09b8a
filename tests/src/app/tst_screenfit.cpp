/*
 * Runs programs on a private X server under several scalings and fails when one of their windows
 * reaches past the screen. The launcher test watches from outside: it polls the X server through
 * Display, answers dialogs with a close request, and stops polling once the main window and the
 * server list have been seen. The dialog test starts a harness that measures its own windows and
 * prints their rectangles for the test to parse. Both start their program through startScaled,
 * which fetches the scaling columns itself, so their data functions add those columns first. The X
 * server and the launcher's stored settings outlive a row, so each row writes the setting it
 * depends on before the start.
 */
#include "common/orvantest.h"
#include "src/xvfb.h"

#include "core/launcherstore.h"

#include "registry/registry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// The scalings and fonts of a 1280 x 1024 screen that made the launcher's
// windows larger than the screen, and one of each kind left as it is.
struct Scaling
{
    const char *name;
    // Null here and in fontDpi becomes an empty QByteArray in the row, and startScaled then leaves
    // the variable out of the environment.
    const char *scaleFactor;
    const char *fontDpi;
    bool highDpi;
};
// The names are more than labels: the launcher test looks up the expected main size by name and
// compares with "font 144 dpi" to expect a box. A name changed only here would drop those checks
// without failing.
const Scaling scalings[] = {
    { "unscaled", nullptr, nullptr, true },
    { "scale 1.5", "1.5", nullptr, true },
    { "font 144 dpi", nullptr, "144", true },
    { "font 144 dpi unscaled", nullptr, "144", false },
};

// A top-level window of the display, as the X server has it (no window
// manager runs: the windows are the root's children, placed on it).
struct XWindow
{
    xcb_window_t id = 0;
    QString title;
    // The names of its _NET_WM_WINDOW_TYPE.
    QByteArray type;
    // Relative to the root, so in screen pixels; stays null when the geometry could not be read.
    QRect rect;
};

// An X client of its own that sees another process's windows only through the server. It holds one
// connection from construction to destruction, and most queries wait for the server's reply.
class Display
{
public:
    explicit Display(const QString &name)
        : m_connection(xcb_connect(name.toLatin1().constData(), nullptr))
    {
        // xcb_connect returns an object even on failure, never null, so the error has to be asked
        // for. m_root then stays null, which isOpen reports, and the destructor can still
        // disconnect.
        if (!xcb_connection_has_error(m_connection))
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    ~Display() { xcb_disconnect(m_connection); }
    bool isOpen() const { return m_root != nullptr; }
    // Needs an open display, since m_root is read unchecked.
    QRect screen() const { return QRect(0, 0, m_root->width_in_pixels, m_root->height_in_pixels); }

    // The mapped windows of the process.
    QList<XWindow> windowsOf(qint64 pid)
    {
        QList<XWindow> windows;
        // Replies are allocated by xcb and freed here with free. The query lists the root's direct
        // children only, not windows nested in them.
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root->root),
                                                            nullptr);
        if (!tree)
            return windows;
        // Points into the reply, so tree must live until the loop is over.
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t window = children[i];
            xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
                    m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
            // A window may be destroyed between the tree query and this one; its missing reply
            // counts as not viewable.
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            // property returns a CARDINAL as decimal text, so process 4321 is matched as "4321". A
            // window without the property gives an empty value and is passed over.
            if (!viewable || property(window, "_NET_WM_PID", XCB_ATOM_CARDINAL) != QByteArray::number(pid))
                continue;
            XWindow found;
            found.id = window;
            found.title = QString::fromUtf8(property(window, "_NET_WM_NAME", atom("UTF8_STRING")));
            found.type = property(window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM);
            xcb_get_geometry_reply_t *geometry =
                    xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
            // A child's position is relative to its parent, here the root, so x and y need no
            // translation.
            if (geometry)
                found.rect = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
            free(geometry);
            windows.append(found);
        }
        free(tree);
        return windows;
    }

    // What a window manager's close button sends.
    void askToClose(xcb_window_t window)
    {
        // Sent as raw bytes, so the fields not set below must be zero rather than stack contents.
        xcb_client_message_event_t event;
        memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        // By the window manager protocol the first word names the request and the second carries
        // its time.
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        // xcb buffers requests; without the flush the event could wait here until some later
        // query.
        xcb_flush(m_connection);
    }

    // The whole screen with all its windows, or a null image when it cannot be read in the
    // expected layout.
    QImage picture()
    {
        const QRect all = screen();
        xcb_get_image_reply_t *reply = xcb_get_image_reply(
                m_connection,
                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root->root, 0, 0, uint16_t(all.width()),
                              uint16_t(all.height()), ~0u),
                nullptr);
        QImage image;
        // Accepts four bytes a pixel only, 1280 x 1024 x 4 = 5242880 for this screen; another
        // pixel size would be misread as RGB32. QImage merely borrows the buffer it is given, so
        // copy() must come before the reply is freed.
        if (reply && xcb_get_image_data_length(reply) == all.width() * all.height() * 4)
            image = QImage(xcb_get_image_data(reply), all.width(), all.height(), QImage::Format_RGB32).copy();
        free(reply);
        return image;
    }

private:
    // The 0 lets the server create a name it does not know yet, so XCB_ATOM_NONE comes back only
    // when the request fails.
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
                m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return result;
    }
    // A number for a CARDINAL, the names for ATOMs (joined by commas), the
    // text otherwise.
    QByteArray property(xcb_window_t window, const char *name, xcb_atom_t type)
    {
        // The length counts 32-bit units, so at most 4096 bytes are fetched and a longer value is
        // cut there.
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, window, atom(name), type, 0, 1024), nullptr);
        QByteArray value;
        // For an absent property the server answers with type None, and for one of another type
        // with the real type and no data; both end as an empty value.
        if (reply && reply->type == type && xcb_get_property_value_length(reply) > 0) {
            const void *data = xcb_get_property_value(reply);
            if (type == XCB_ATOM_CARDINAL) {
                // Only the first number of the property is used.
                value = QByteArray::number(*static_cast<const uint32_t *>(data));
            } else if (type == XCB_ATOM_ATOM) {
                const auto *atoms = static_cast<const xcb_atom_t *>(data);
                QList<QByteArray> names;
                // The length is in bytes and an atom takes four, so 8 bytes are two atoms. A
                // window with several types therefore gives a list, which callers search with
                // contains.
                for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) {
                    xcb_get_atom_name_reply_t *atomName =
                            xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atoms[i]), nullptr);
                    // The name in the reply has no terminating zero, so its length is passed
                    // along.
                    if (atomName)
                        names.append(QByteArray(xcb_get_atom_name_name(atomName),
                                                xcb_get_atom_name_name_length(atomName)));
                    free(atomName);
                }
                value = names.join(',');
            } else {
                value = QByteArray(static_cast<const char *>(data), xcb_get_property_value_length(reply));
            }
        }
        free(reply);
        return value;
    }

    xcb_connection_t *m_connection;
    // Points into data owned by m_connection, so it is valid only until the disconnect.
    xcb_screen_t *m_root = nullptr;
};

// Gives for example "Orvan at 48,182 1184x660". The launcher test also compares this text to
// notice that a window moved, resized or changed its title.
QString describe(const QString &name, const QRect &rect)
{
    return QStringLiteral("%1 at %2,%3 %4x%5")
            .arg(name)
            .arg(rect.x())
            .arg(rect.y())
            .arg(rect.width())
            .arg(rect.height());
}

} // namespace

// The programs under test are separate processes because Qt reads its scaling variables when an
// application starts; one process could not go through all the rows.
class tst_ScreenFit : public QObject
{
    Q_OBJECT

    Xvfb m_xvfb;
    // How long a launcher may take to show its window on a busy machine.
    static constexpr int showLimitMs = 120000;

    // Makes the row's folder from its tag, each run of other characters becoming one underscore:
    // "scale 1.5, about" gives "scale_1.5_about".
    static QString artefacts(const QString &row)
    {
        const QString folder = OrvanTest::binaryPath(
                QStringLiteral("test-artefacts/src_screenfit/")
                + QString(row).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]+")), QStringLiteral("_")));
        QDir().mkpath(folder);
        return folder;
    }

    // The names must match the QFETCH lines of startScaled, and the rows must stream these three
    // values first, in this order.
    static void addScalingColumns()
    {
        QTest::addColumn<QByteArray>("scaleFactor");
        QTest::addColumn<QByteArray>("fontDpi");
        QTest::addColumn<bool>("highDpi");
    }

    // A program on the test's own display under the row's scaling, with the
    // launcher's high-DPI setting stored as the row says.
    void startScaled(QProcess *process, const QString &program, const QStringList &arguments)
    {
        QFETCH(QByteArray, scaleFactor);
        QFETCH(QByteArray, fontDpi);
        QFETCH(bool, highDpi);
        // A failed check returns from this function only, so callers test currentTestFailed before
        // going on. The setting is stored before the program starts.
        QVERIFY(Platform::Registry::setValue(launcherStorePath, QStringLiteral("LauncherEnableHighDpiScaling"),
                                             highDpi));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), m_xvfb.display());
        // Scaling variables of the user's own session would otherwise be inherited and scale even
        // the "unscaled" row.
        for (const QString &name : { QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("QT_FONT_DPI"),
                                     QStringLiteral("QT_AUTO_SCREEN_SCALE_FACTOR"),
                                     QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"),
                                     QStringLiteral("QT_SCREEN_SCALE_FACTORS") }) {
            environment.remove(name);
        }
        if (!scaleFactor.isEmpty())
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scaleFactor));
        if (!fontDpi.isEmpty())
            environment.insert(QStringLiteral("QT_FONT_DPI"), QString::fromLatin1(fontDpi));
        // The X keyboard library reads past the strings xcb hands it, which
        // the sanitizers' strict string checks report before any of our code
        // runs.
        const QString sanitizerOptions = environment.value(QStringLiteral("ASAN_OPTIONS"));
        // Options are separated by colons and a later one overrides an earlier one, so this goes
        // at the end.
        if (!sanitizerOptions.isEmpty())
            environment.insert(QStringLiteral("ASAN_OPTIONS"), sanitizerOptions + QStringLiteral(":strict_string_checks=0"));
        process->setProcessEnvironment(environment);
        // Their logs are not what the test looks at.
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(program, arguments);
        QVERIFY2(process->waitForStarted(), qPrintable(program));
    }

    // Run by scope guards, so a failed check cannot leave a program behind. Waiting for its end
    // keeps its windows off the shared display when the next row starts.
    static void stop(QProcess *process)
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips all the tests of the class.
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
        QVERIFY(m_xvfb.start(QStringLiteral("1280x1024x24")));
    }

    // The launcher itself, with its native server list: the splash, any box
    // it asks (answered as a window manager's close button would), the
    // main window and the list, each on the screen, and the main window at
    // its default size where that fits.
    void launcherWindowsFitTheScreen_data()
    {
        addScalingColumns();
        QTest::addColumn<bool>("asks");
        QTest::addColumn<QSize>("mainSize");
        // The main window's default size, in the screen's pixels, where the
        // screen leaves room for it.
        const QMap<QString, QSize> nominal{ { "unscaled", QSize(1184, 660) },
                                            { "font 144 dpi unscaled", QSize(1184, 660) } };
        for (const Scaling &scaling : scalings) {
            // Too small a screen for even the minimum size switches the
            // scaling off for the next start, with a box.
            const bool asks = QByteArray(scaling.name) == "font 144 dpi";
            // Rows missing from nominal get an invalid QSize, which turns the size check off. At
            // scale 1.5 the default width would be 1184 x 1.5 = 1776, more than the 1280 there
            // are.
            QTest::newRow(scaling.name) << QByteArray(scaling.scaleFactor) << QByteArray(scaling.fontDpi)
                                        << scaling.highDpi << asks << nominal.value(scaling.name);
        }
    }
    void launcherWindowsFitTheScreen()
    {
        QFETCH(bool, asks);
        QFETCH(QSize, mainSize);
        // A geometry stored by an earlier run or row could replace the default size this test
        // compares with.
        QVERIFY(Platform::Registry::removeValue(launcherStorePath, QStringLiteral("LauncherWindowGeometry")));
        Display display(m_xvfb.display());
        QVERIFY(display.isOpen());
        const QRect screen = display.screen();
        const QString folder = artefacts(QTest::currentDataTag());

        QProcess launcher;
        // Declared after the process, so it runs before the process object is destroyed.
        const auto stopLauncher = qScopeGuard([&] { stop(&launcher); });
        startScaled(&launcher, OrvanTest::binaryPath(QStringLiteral("src/orvanlauncher")), { QStringLiteral("-d") });
        if (QTest::currentTestFailed())
            return;

        // Each window as it was seen, and how many pictures were taken.
        QMap<xcb_window_t, QString> seen;
        int pictures = 0;
        bool asked = false;
        bool listed = false;
        QRect main;
        QElapsedTimer timer;
        timer.start();
        // Also ends when the launcher exits early; the check after the loop then fails with the
        // windows seen so far, without waiting out the limit.
        while ((main.isNull() || !listed) && launcher.state() == QProcess::Running && timer.elapsed() < showLimitMs) {
            // Runs the event loop as well, which lets QProcess notice that the launcher has ended.
            QTest::qWait(200);
            for (const XWindow &window : display.windowsOf(launcher.processId())) {
                const QString name = describe(window.title + QLatin1Char(' ') + window.type, window.rect);
                QVERIFY2(screen.contains(window.rect), qPrintable(name + " lies off the screen"));
                const bool dialog = window.type.contains("_NET_WM_WINDOW_TYPE_DIALOG");
                // The title alone does not decide: a dialog or splash titled "Orvan" is not taken
                // for the main window.
                if (!dialog && !window.type.contains("_NET_WM_WINDOW_TYPE_SPLASH")
                    && window.title == QLatin1String("Orvan")) {
                    main = window.rect;
                }
                // Stays true once set, so the list and the main window need not be seen in the
                // same poll.
                listed = listed || window.title == QLatin1String("Server list - Orvan Launcher");
                // An unchanged window is neither pictured nor asked again. One that moved or was
                // retitled has a new text and goes through once more.
                if (seen.value(window.id) == name)
                    continue;
                seen.insert(window.id, name);
                display.picture().save(folder + QStringLiteral("/%1.png").arg(++pictures));
                if (dialog) {
                    // The picture is taken first, since the request may make the box disappear.
                    asked = true;
                    display.askToClose(window.id);
                }
            }
        }
        const QString windows = QStringList(seen.values()).join(QLatin1String("; "));
        QVERIFY2(!main.isNull() && listed, qPrintable(windows));
        qInfo().noquote() << "Windows seen:" << windows;
        // The windows once they have drawn.
        QTest::qWait(500);
        for (const XWindow &window : display.windowsOf(launcher.processId()))
            QVERIFY2(screen.contains(window.rect), qPrintable(describe(window.title, window.rect)));
        display.picture().save(folder + QStringLiteral("/%1.png").arg(++pictures));
        // The row stored true before the start, so false here can only have been written since.
        if (asks) {
            QVERIFY2(asked, qPrintable(windows));
            QCOMPARE(Platform::Registry::value(launcherStorePath, QStringLiteral("LauncherEnableHighDpiScaling")).toBool(),
                     false);
        }
        if (mainSize.isValid())
            QCOMPARE(main.size(), mainSize);
    }

    // Each dialog of the menu and of the update, run as the launcher runs it.
    void dialogsFitTheScreen_data()
    {
        addScalingColumns();
        QTest::addColumn<QString>("dialog");
        for (const Scaling &scaling : scalings) {
            for (const char *dialog : { "settings", "cache", "clientsettings", "diagnostics", "about", "update" }) {
                // Four scalings by six dialogs make 24 rows, such as "scale 1.5, about"; the tag
                // also names the artefact folder.
                QTest::addRow("%s, %s", scaling.name, dialog) << QByteArray(scaling.scaleFactor)
                                                               << QByteArray(scaling.fontDpi) << scaling.highDpi
                                                               << QString::fromLatin1(dialog);
            }
        }
    }
    void dialogsFitTheScreen()
    {
        QFETCH(QString, dialog);
        QProcess harness;
        const auto stopHarness = qScopeGuard([&] { stop(&harness); });
        startScaled(&harness, OrvanTest::binaryPath(QStringLiteral("tests/src/screenfitharness")),
                    { dialog, artefacts(QTest::currentDataTag()) });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(harness.waitForFinished(showLimitMs));
        QCOMPARE(harness.exitCode(), 0);
        const QList<QByteArray> lines = harness.readAllStandardOutput().split('\n');
        // An exit code of 0 alone would not show that the harness got to its end.
        QVERIFY2(lines.contains("done"), lines.join('\n').constData());
        int windows = 0;
        for (const QByteArray &line : lines) {
            const QList<QByteArray> words = line.split(' ');
            // A window line has eleven words: "window", a name without spaces, the frame's x, y,
            // width and height, a word that is not read, and the same four numbers for the area.
            // Other lines are skipped.
            if (words.size() != 11 || words.first() != "window")
                continue;
            ++windows;
            const QRect frame(words.at(2).toInt(), words.at(3).toInt(), words.at(4).toInt(), words.at(5).toInt());
            const QRect area(words.at(7).toInt(), words.at(8).toInt(), words.at(9).toInt(), words.at(10).toInt());
            QVERIFY2(area.contains(frame), qPrintable(describe(QString::fromLatin1(words.at(1)), frame)
                                                      + QLatin1String(" lies off ") + describe(QString(), area)));
        }
        // Without this a harness that printed no readable window line would pass.
        QVERIFY(windows > 0);
    }
};

ORVAN_TEST_GUI_MAIN(tst_ScreenFit)
#include "tst_screenfit.moc"
