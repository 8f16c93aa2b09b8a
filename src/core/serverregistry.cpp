/*
 * Holds one process-wide factory pointer; each create() calls it anew, or returns null while none
 * is set.
 */
#include "core/serverregistry.h"

namespace {
ServerRegistry::Factory s_factory = nullptr;
}

ServerRegistry::~ServerRegistry() = default;

ServerRegistry *ServerRegistry::create()
{
    return s_factory ? s_factory() : nullptr;
}

void ServerRegistry::setFactory(Factory factory)
{
    s_factory = factory;
}
