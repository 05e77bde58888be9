#pragma once

#include <tessar/dis/Geocentric.h>

#include <osg/Vec3d>
#include <osg/Vec3f>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessar {
namespace dis {

// Identifies one simulated entity on the network.
struct EntityId {
    uint16_t site = 1;
    uint16_t application = 1;
    uint16_t entity = 1;

    bool operator==(const EntityId& other) const
    {
        return site == other.site && application == other.application && entity == other.entity;
    }
    bool operator!=(const EntityId& other) const { return !(*this == other); }
    bool operator<(const EntityId& other) const
    {
        if (site != other.site) {
            return site < other.site;
        }
        if (application != other.application) {
            return application < other.application;
        }
        return entity < other.entity;
    }
};

// What an entity is (kind, domain, country, ...); the default is a land platform.
struct EntityType {
    uint8_t kind = 1;
    uint8_t domain = 1;
    uint16_t country = 225;
    uint8_t category = 1;
    uint8_t subcategory = 0;
    uint8_t specific = 0;
    uint8_t extra = 0;

    bool operator==(const EntityType& other) const
    {
        return kind == other.kind && domain == other.domain && country == other.country
            && category == other.category && subcategory == other.subcategory
            && specific == other.specific && extra == other.extra;
    }
    bool operator!=(const EntityType& other) const { return !(*this == other); }
};

constexpr uint8_t kEntityStatePduType = 1;
constexpr uint8_t kEntityInformationFamily = 1;
constexpr size_t kPduHeaderSize = 12;
constexpr size_t kEntityStatePduSize = 144;
constexpr size_t kArticulationParameterSize = 16;
constexpr size_t kMarkingLength = 11;
constexpr uint8_t kMarkingCharacterSetAscii = 1;
// Dead-reckoning algorithms: F fixed orientation or R rotating, P constant
// velocity or V constant acceleration, W world or B body axes.
constexpr uint8_t kDeadReckoningOther = 0;
constexpr uint8_t kDeadReckoningStatic = 1;
constexpr uint8_t kDeadReckoningFPW = 2;
constexpr uint8_t kDeadReckoningRPW = 3;
constexpr uint8_t kDeadReckoningRVW = 4;
constexpr uint8_t kDeadReckoningFVW = 5;
constexpr uint8_t kDeadReckoningFPB = 6;
constexpr uint8_t kDeadReckoningRPB = 7;
constexpr uint8_t kDeadReckoningRVB = 8;
constexpr uint8_t kDeadReckoningFVB = 9;

// The contents of one Entity State PDU, in the units and frames the network uses.
struct EntityState {
    uint8_t protocolVersion = 7;
    uint8_t exerciseId = 1;
    uint32_t timestamp = 0;
    EntityId id;
    uint8_t forceId = 1;
    EntityType type;
    EntityType alternativeType;
    osg::Vec3f linearVelocity;  // geocentric, m/s
    osg::Vec3d location;        // geocentric (WGS-84 ECEF), m
    osg::Vec3f orientation;     // psi, theta, phi in radians, relative to the geocentric axes
    uint32_t appearance = 0;
    uint8_t deadReckoningAlgorithm = kDeadReckoningFPW;
    std::array<uint8_t, 15> deadReckoningParameters{};
    osg::Vec3f linearAcceleration; // geocentric, m/s^2
    osg::Vec3f angularVelocity;    // body axes, rad/s
    std::string marking;           // at most 11 ASCII characters
    uint32_t capabilities = 0;
};

// Why a datagram was not accepted as an Entity State PDU. The other-exercise
// check belongs to the receiver, not to the codec.
enum class DecodeStatus {
    Ok = 0,
    TooShort,
    LengthMismatch,
    UnknownVersion,
    WrongPduType,
    WrongProtocolFamily,
    BadArticulationCount,
};
constexpr size_t kDecodeStatusCount = 7;

const char* decodeStatusName(DecodeStatus status);

// Makes a marking the network accepts: each non-ASCII or control character
// becomes '?', and the result is cut to 11 characters.
std::string sanitizeMarking(const std::string& text);

// Big-endian, 144 bytes, no articulation parameters; the marking is sanitized.
std::vector<uint8_t> encodeEntityState(const EntityState& state);

// Accepts protocol versions 5 to 7; articulation parameters are skipped.
DecodeStatus decodeEntityState(const uint8_t* data, size_t size, EntityState& out);

// The timestamp field: the time past the hour in units of 3600 s / (2^31 - 1),
// shifted left by one, with the low bit set for absolute (clock-synchronised) time.
uint32_t makeTimestamp(double secondsPastHour, bool absolute);
double timestampSecondsPastHour(uint32_t timestamp);
bool timestampIsAbsolute(uint32_t timestamp);
// The timestamp for now, from the system clock.
uint32_t currentTimestamp(bool absolute);

} // namespace dis
} // namespace tessar
