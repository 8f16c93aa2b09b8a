/*
 * Reaches the windows of other processes over plain XCB, passes requests between launcher
 * instances and runs the launcher's modal dialogs. The window functions share one path: a process
 * id is matched against _NET_WM_PID to get a window id, and a second short-lived connection then
 * sends the request to that window. XCB allocates the replies, and the function that asked for one
 * frees it. Dialogs go through execDialog, which bounds them to their screen and hands them to a
 * replaceable runner.
 */
#include "ui/windowutils.h"

#include "core/constants.h"
#include "core/instancemessages.h"
#include "core/testswitches.h"
#include "system/attachedprocess.h"
#include "ui/windowfit.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// How long a launcher window may take to answer whether it is one.
constexpr int areYouMeTimeoutMs = 200;

} // namespace

bool restoreRunningLauncher()
{
    // The running launcher's main window listens for the message; anything
    // else that answers with another result is not a launcher.
    qint64 answer = 0;
    // Two things must hold: the message is delivered and answered within the timeout, 200 ms
    // unless a test switch gives another, and the answer is the agreed number. A window that
    // answers with anything else is treated like no answer.
    if (!sendInstanceMessage(Launcher::areYouMeMessageName, QCoreApplication::applicationPid(), 0,
                             Launcher::TestSwitches::areYouMeTimeoutMs().value_or(areYouMeTimeoutMs), &answer)
            || answer != qint64(Launcher::areYouMeMessage)) {
        return false;
    }
    // Like a sent window message: waits until the other instance handled it.
    qint64 ignored = 0;
    // The result is dropped: true means that a launcher answered the first message, not that it
    // managed to restore its window.
    sendInstanceMessage(Launcher::restoreMainWindowMessageName, 0, 0, -1, &ignored);
    return true;
}

void removeWindowDropShadow(QWidget *widget)
{
    if (widget)
        widget->winId();
}

namespace {

// The 1 asks for the atom only if it exists already, so a name nobody has interned yields
// XCB_ATOM_NONE instead of creating an atom. A failed request yields the same value.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // free accepts null, so a failed request needs no branch of its own.
    free(reply);
    return atom;
}

// The windows of a WINDOW or CARDINAL list property, empty when it is absent.
std::vector<xcb_window_t> windowListProperty(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    std::vector<xcb_window_t> windows;
    if (property == XCB_ATOM_NONE)
        return windows;
    // The length is counted in 32-bit units and set high enough to get the whole list in one
    // reply, so no loop over partial reads is needed.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_WINDOW, 0, UINT32_MAX / 4),
            nullptr);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_WINDOW) {
        const auto *values = static_cast<const xcb_window_t *>(xcb_get_property_value(reply));
        // The value length is in bytes and an id takes four: 12 bytes are three windows. The ids
        // are copied out because the reply that holds them is freed next.
        windows.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return windows;
}

// Only the direct children of the root, not their descendants. An unanswered request gives an
// empty list, which the caller treats as no windows.
std::vector<xcb_window_t> rootChildren(xcb_connection_t *connection, xcb_window_t root)
{
    std::vector<xcb_window_t> windows;
    xcb_query_tree_reply_t *reply = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (reply) {
        const xcb_window_t *children = xcb_query_tree_children(reply);
        windows.assign(children, children + xcb_query_tree_children_length(reply));
    }
    free(reply);
    return windows;
}

// Writes pid only on success, and only when the property is exactly one 32-bit CARDINAL. A window
// that never set its process id returns false and is passed over by the search.
bool windowPid(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t pidAtom, qint64 *pid)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    const bool found = reply && reply->format == 32 && reply->type == XCB_ATOM_CARDINAL
            && xcb_get_property_value_length(reply) == 4;
    if (found)
        *pid = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
    free(reply);
    return found;
}

} // namespace

WId findProcessWindow(qint64 pid)
{
    // A connection of our own: the application may run on another platform
    // plugin (offscreen) or none at all.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return 0;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even when it fails, so the error has to be asked
    // for, and the failed object still has to be disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return 0;
    }
    WId found = 0;
    const xcb_atom_t pidAtom = internAtom(connection, "_NET_WM_PID");
    if (pidAtom != XCB_ATOM_NONE) {
        for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem && !found;
             xcb_screen_next(&it)) {
            const xcb_window_t root = it.data->root;
            // The list is read per screen, since each root window has its own. An empty one means
            // that no window manager keeps it, and the root's children take its place.
            std::vector<xcb_window_t> windows =
                    windowListProperty(connection, root, internAtom(connection, "_NET_CLIENT_LIST"));
            if (windows.empty())
                windows = rootChildren(connection, root);
            for (xcb_window_t window : windows) {
                qint64 owner = 0;
                if (windowPid(connection, window, pidAtom, &owner) && owner == pid) {
                    // The first match ends both loops: the break leaves this one, and the !found
                    // condition stops the walk over the screens.
                    found = window;
                    break;
                }
            }
        }
    }
    xcb_disconnect(connection);
    return found;
}

namespace {

// Runs work with a connection of our own, when the display can be reached.
template<typename Work>
void withDisplay(Work work)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    // The connection lives for this call only, so work must finish with it before returning.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection))
        work(connection);
    xcb_disconnect(connection);
}

// XCB_WINDOW_NONE when the window is gone by now, which activateProcessWindow tests before using
// the result.
xcb_window_t rootOf(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_get_geometry_reply_t *reply = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (reply)
        root = reply->root;
    free(reply);
    return root;
}

// destination receives the event while window is the one it is about: the same window for a close
// request, but the root and the client's window for an activation.
void sendClientMessage(xcb_connection_t *connection, xcb_window_t destination, xcb_window_t window, xcb_atom_t type,
                       uint32_t data0, uint32_t data1, uint32_t eventMask)
{
    xcb_client_message_event_t event;
    // Zeroed first, so that the three data words not set below go out as 0.
    memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = data0;
    event.data.data32[1] = data1;
    xcb_send_event(connection, 0, destination, eventMask, reinterpret_cast<const char *>(&event));
}

} // namespace

void closeProcessWindow(AttachedProcess *process)
{
    if (!process)
        return;
    const WId window = findProcessWindow(process->processId());
    if (window) {
        withDisplay([window](xcb_connection_t *connection) {
            // With an empty event mask the server delivers the event to the client that created
            // the window, whatever events it selected.
            sendClientMessage(connection, xcb_window_t(window), xcb_window_t(window),
                              internAtom(connection, "WM_PROTOCOLS"), internAtom(connection, "WM_DELETE_WINDOW"),
                              XCB_CURRENT_TIME, XCB_EVENT_MASK_NO_EVENT);
            // Like a sent message: back once the server has handled it.
            free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        });
        return;
    }
    // Reached only when no window was found. QProcess::close kills the process, so this path does
    // not let the client end by itself.
    if (QProcess *own = process->process())
        own->close();
}

void activateProcessWindow(AttachedProcess *process)
{
    if (!process)
        return;
    const WId found = findProcessWindow(process->processId());
    if (!found)
        return;
    withDisplay([found](xcb_connection_t *connection) {
        const xcb_window_t window = xcb_window_t(found);
        // Mapped before the focus is asked for: the X server refuses the focus to a window that is
        // not viewable.
        xcb_map_window(connection, window);
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        const xcb_window_t root = rootOf(connection, window);
        const xcb_atom_t active = internAtom(connection, "_NET_ACTIVE_WINDOW");
        // A non-empty client list is taken as the sign of a running window manager; without one
        // nobody would act on the _NET_ACTIVE_WINDOW message, and the focus is set directly.
        const bool managed = root != XCB_WINDOW_NONE
                && !windowListProperty(connection, root, internAtom(connection, "_NET_CLIENT_LIST")).empty();
        if (managed && active != XCB_ATOM_NONE) {
            // Source 2: a pager or task bar asks, which window managers obey.
            sendClientMessage(connection, root, window, active, 2, XCB_CURRENT_TIME,
                              XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
        } else {
            xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        }
        // Requests are buffered on the connection; waiting for this reply writes them out and lets
        // the server handle them before withDisplay disconnects.
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    });
}

QString processExecutablePath(qint64 pid)
{
    if (pid <= 0)
        return QString();
    constexpr int maxLength = 2048;
    char buffer[maxLength];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t length = readlink(link.constData(), buffer, sizeof buffer);
    // readlink neither terminates the text nor reports that it cut it. A length of 2048 fills the
    // buffer and may be a cut path, so it is refused; 2047 is the longest accepted.
    if (length <= 0 || length >= maxLength)
        return QString();
    return QFile::decodeName(QByteArray(buffer, int(length)));
}

namespace {
// A function-local static, made on first use; until setDialogRunner fills it, it is empty and
// execDialog falls back to QDialog::exec.
DialogRunner &dialogRunner()
{
    static DialogRunner runner;
    return runner;
}
} // namespace

void setDialogRunner(DialogRunner runner)
{
    dialogRunner() = std::move(runner);
}

int execDialog(QDialog *dialog)
{
    // Must come before the dialog runs, because the fitting happens on its show event. Running the
    // same dialog again adds no second filter.
    keepOnScreen(dialog);
    const DialogRunner &runner = dialogRunner();
    return runner ? runner(dialog) : dialog->exec();
}

int runDialog(QDialog *dialog)
{
    // The main window's title, as before the dialogs left it.
    dialog->setWindowTitle(QCoreApplication::translate("MainWindow", "Orvan"));
    return execDialog(dialog);
}
