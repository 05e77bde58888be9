#pragma once

#include <tessar/dis/PDU.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessar {
namespace dis {

// How this testbed appears on the DIS network and where it sends and listens.
struct DISSettings {
    uint8_t exerciseId = 1;
    uint8_t protocolVersion = 7; // 6 or 7
    EntityId entityId;
    uint8_t forceId = 1; // friendly
    EntityType entityType;
    std::string marking = "KESTRIN"; // at most 11 ASCII characters

    // Destination of our PDUs: a dotted IPv4 address (unicast, broadcast or a
    // multicast group) and port.
    std::string address = "127.0.0.1";
    uint16_t port = 3000;
    // Negative: the same as port; 0: any free port (DISEndpoint::getReceivePort
    // tells which).
    int receivePort = -1;
    // The local address the receiver binds; the wildcard also hears broadcasts.
    std::string listenAddress = "0.0.0.0";
    // Joins the group when the destination address is a multicast one.
    bool joinMulticastGroup = true;
    int multicastTtl = 1;
    // Timestamps from a synchronised clock (absolute) or our own (relative).
    bool absoluteTimestamps = false;
    // A remote entity not heard for this many seconds leaves the table; 0 keeps it.
    // The default is 2.4 heartbeats.
    double entityTimeout = 12.0;
    // After its first send the local entity is published: again as soon as the
    // pose peers dead-reckon from the last PDU strays from the true one by more
    // than either threshold, and at least every heartbeatInterval seconds.
    // 0 sends one PDU per request and nothing more.
    double heartbeatInterval = 5.0;
    double positionThreshold = 1.0;    // metres
    double orientationThreshold = 3.0; // degrees
    // The most remote entities the table holds. When it is full a new entity
    // takes the place of the one heard once longest ago; when every entity has
    // been heard more than once the newcomer is refused (both are counted).
    // While a flood of one-off ids lasts, a new peer may be displaced before
    // it is heard again; it settles in once the flood ends.
    size_t maxRemoteEntities = 2000;

    // The terrain's local origin, used to convert local metres to geocentric.
    double originLatitude = 48.1372;  // degrees
    double originLongitude = 11.5755; // degrees
    double originAltitude = 520.0;    // metres above the ellipsoid

    uint16_t effectiveReceivePort() const
    {
        return receivePort < 0 ? port : static_cast<uint16_t>(receivePort);
    }
};

} // namespace dis
} // namespace tessar
