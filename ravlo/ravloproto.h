#ifndef RAVLO_PROTO_H
#define RAVLO_PROTO_H

#include "ravlo/ravlo.h"

#include "orvan_launcher/ravlo.pb.h"

namespace ravlo_proto {

// A new machine description from the getters, on every call. Throws
// std::invalid_argument("Invalid osType") for an operating-system kind
// outside the schema's enumeration.
RAVLO_EXPORT platform::Information GetData();

} // namespace ravlo_proto

#endif // RAVLO_PROTO_H
