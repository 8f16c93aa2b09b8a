// A game client's window for the close and activate requests: one
// top-level window on $DISPLAY with _NET_WM_PID and WM_DELETE_WINDOW among
// its protocols. With the argument "unmapped" it stays unmapped. Prints the
// window id, then "delete" when asked to close, and ends.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

// Waits for the server's answer; a failed request gives XCB_ATOM_NONE.
static xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

int main(int argc, char *argv[])
{
    const bool unmapped = argc > 1 && strcmp(argv[1], "unmapped") == 0;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 1;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    // No event mask is selected. A close request sent with an empty mask still arrives, because it
    // goes to the window's creator.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const uint32_t pid = uint32_t(getpid());
    // The properties are set before the window is mapped, so whoever finds it mapped can already
    // read its process id.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &pid);
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(connection, "WM_DELETE_WINDOW");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);
    if (!unmapped)
        xcb_map_window(connection, window);
    // The reply itself is not used. The server handles requests in order, so its arrival proves
    // the window is set up before the id is printed.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    std::printf("%u\n", window);
    // Standard output to a pipe is buffered, and the reader would wait for the id.
    std::fflush(stdout);

    while (xcb_generic_event_t *event = xcb_wait_for_event(connection)) {
        // The top bit marks events sent by another client: 161 & 0x7f = 33, a client message.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
            if (message->type == protocols && message->data.data32[0] == deleteWindow) {
                std::printf("delete\n");
                std::fflush(stdout);
                // The break skips the free at the end of the loop.
                free(event);
                break;
            }
        }
        free(event);
    }
    xcb_disconnect(connection);
    return 0;
}
