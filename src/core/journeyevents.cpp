/*
 * Keeps one process-wide handler pointer, null until it is set; this code never deletes it.
 */
#include "core/journeyevents.h"

namespace {
JourneyEvents *s_handler = nullptr;
}

JourneyEvents::~JourneyEvents() = default;

JourneyEvents *JourneyEvents::handler()
{
    return s_handler;
}

void JourneyEvents::setHandler(JourneyEvents *handler)
{
    s_handler = handler;
}
