#include "telemetry/router.h"

Router::Router(QObject *parent)
    : QObject(parent)
{
}

Router *Router::instance()
{
    // Made on first use, on the main thread before any other thread logs
    // (main installs the handler before it starts anything), and kept for
    // the whole run.
    static Router *router = new Router(nullptr);
    return router;
}
