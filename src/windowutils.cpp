/*
 * Finds windows and programs of other processes and brings a running launcher to the front.
 * restoreRunningLauncher does this with two instance messages, a probe and then the request.
 * findProcessWindow searches an X11 display for a window whose _NET_WM_PID matches, through
 * helpers that each fetch a reply, copy what they need and free it. processExecutablePath reads
 * the program's path from /proc.
 */
#include "src/windowutils.h"

#include "src/constants.h"
#include "src/instancemessages.h"

#include <QCoreApplication>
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
    if (!sendInstanceMessage(Launcher::areYouMeMessageName, QCoreApplication::applicationPid(), 0,
                             areYouMeTimeoutMs, &answer)
            || answer != qint64(Launcher::areYouMeMessage)) {
        return false;
    }
    // Like a sent window message: waits until the other instance handled it.
    qint64 ignored = 0;
    // The outcome is not checked: true means that a launcher answered the probe, not that its
    // window was restored.
    sendInstanceMessage(Launcher::restoreMainWindowMessageName, 0, 0, -1, &ignored);
    return true;
}

// Its one effect is that winId creates the native window if there is none yet.
void removeWindowDropShadow(QWidget *widget)
{
    if (widget)
        widget->winId();
}

namespace {

// The argument 1 means only if it exists: an unknown name gives XCB_ATOM_NONE instead of creating
// an atom.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// The windows of a WINDOW or CARDINAL list property, empty when it is absent.
std::vector<xcb_window_t> windowListProperty(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    std::vector<xcb_window_t> windows;
    if (property == XCB_ATOM_NONE)
        return windows;
    // The length limit counts 4-byte units, so dividing by 4 keeps the byte count within 32 bits.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_WINDOW, 0, UINT32_MAX / 4),
            nullptr);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_WINDOW) {
        const auto *values = static_cast<const xcb_window_t *>(xcb_get_property_value(reply));
        // The value length is in bytes, so 12 bytes give 3 windows. They are copied because the
        // data belongs to the reply freed below.
        windows.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return windows;
}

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

// Writes *pid only when it returns true. The length test ensures that one full 32-bit value is
// there before it is read.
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
    // xcb_connect returns an object even when it fails, so the error is tested separately and the
    // object still has to be released.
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
            std::vector<xcb_window_t> windows =
                    windowListProperty(connection, root, internAtom(connection, "_NET_CLIENT_LIST"));
            // Without a window manager that publishes a client list, the root's direct children
            // are searched instead.
            if (windows.empty())
                windows = rootChildren(connection, root);
            for (xcb_window_t window : windows) {
                qint64 owner = 0;
                if (windowPid(connection, window, pidAtom, &owner) && owner == pid) {
                    found = window;
                    break;
                }
            }
        }
    }
    xcb_disconnect(connection);
    return found;
}

QString processExecutablePath(qint64 pid)
{
    if (pid <= 0)
        return QString();
    constexpr int maxLength = 2048;
    char buffer[maxLength];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    // readlink adds no terminating null, so the returned length marks the end of the path.
    const ssize_t length = readlink(link.constData(), buffer, sizeof buffer);
    // A result that fills all 2048 bytes may have been cut off and counts as failure, which makes
    // 2047 bytes the longest path accepted. A negative length means the link could not be read,
    // for example because the process has ended.
    if (length <= 0 || length >= maxLength)
        return QString();
    return QFile::decodeName(QByteArray(buffer, int(length)));
}
