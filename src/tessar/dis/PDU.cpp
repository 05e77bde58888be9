/*
 * Turns an EntityState into the 144-byte big-endian Entity State PDU and back. Writer appends each
 * field to a growing vector, while Reader walks a raw buffer with a cursor and checks no bounds.
 * For that reason decodeEntityState checks the size, the length field, the version, the PDU type,
 * the family and the articulation count before it reads anything. Both directions pass the marking
 * through sanitizeMarking, so sent and received markings obey the same character rules. The
 * timestamp helpers pack and unpack the time past the hour that the header carries.
 */
#include <tessar/dis/PDU.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace tessar {
namespace dis {

namespace {

constexpr double kSecondsPerHour = 3600.0;
// One hour spans this many timestamp units, the largest value that fits in the 31 bits left beside
// the absolute flag.
constexpr double kUnitsPerHour = 2147483647.0; // 2^31 - 1

// Appends big-endian fields to a buffer.
class Writer {
public:
    // Holds a reference to the caller's vector, which must outlive the Writer; every call appends,
    // most significant byte first.
    explicit Writer(std::vector<uint8_t>& buffer) : out(buffer) {}

    void u8(uint8_t value) { out.push_back(value); }
    void u16(uint16_t value)
    {
        out.push_back(static_cast<uint8_t>(value >> 8));
        out.push_back(static_cast<uint8_t>(value));
    }
    void u32(uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    void u64(uint64_t value)
    {
        for (int shift = 56; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    // The float's bit pattern is copied unchanged into an integer and sent like one, so byte order
    // is the only conversion.
    void f32(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        u32(bits);
    }
    void f64(double value)
    {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        u64(bits);
    }
    void vec3f(const osg::Vec3f& v)
    {
        f32(v.x());
        f32(v.y());
        f32(v.z());
    }
    void vec3d(const osg::Vec3d& v)
    {
        f64(v.x());
        f64(v.y());
        f64(v.z());
    }
    // Eight bytes: one per field, except the two-byte country code.
    void entityType(const EntityType& type)
    {
        u8(type.kind);
        u8(type.domain);
        u16(type.country);
        u8(type.category);
        u8(type.subcategory);
        u8(type.specific);
        u8(type.extra);
    }

private:
    std::vector<uint8_t>& out;
};

// Reads big-endian fields; the caller has checked the size beforehand.
class Reader {
public:
    // Starts at the first byte; each call advances position by the field's size, so fields must be
    // read in wire order.
    explicit Reader(const uint8_t* bytes) : data(bytes) {}

    uint8_t u8() { return data[position++]; }
    uint16_t u16()
    {
        const uint16_t value = static_cast<uint16_t>((data[position] << 8) | data[position + 1]);
        position += 2;
        return value;
    }
    uint32_t u32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | data[position++];
        }
        return value;
    }
    uint64_t u64()
    {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            value = (value << 8) | data[position++];
        }
        return value;
    }
    float f32()
    {
        const uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    double f64()
    {
        const uint64_t bits = u64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    osg::Vec3f vec3f()
    {
        const float x = f32();
        const float y = f32();
        const float z = f32();
        return osg::Vec3f(x, y, z);
    }
    osg::Vec3d vec3d()
    {
        const double x = f64();
        const double y = f64();
        const double z = f64();
        return osg::Vec3d(x, y, z);
    }
    EntityType entityType()
    {
        EntityType type;
        type.kind = u8();
        type.domain = u8();
        type.country = u16();
        type.category = u8();
        type.subcategory = u8();
        type.specific = u8();
        type.extra = u8();
        return type;
    }
    void skip(size_t count) { position += count; }

private:
    const uint8_t* data;
    size_t position = 0;
};

bool knownVersion(uint8_t version)
{
    // Versions 5, 6 and 7 pass; anything else is rejected before the body is read.
    return version >= 5 && version <= 7;
}

} // namespace

const char* decodeStatusName(DecodeStatus status)
{
    switch (status) {
    case DecodeStatus::Ok:
        return "ok";
    case DecodeStatus::TooShort:
        return "too short";
    case DecodeStatus::LengthMismatch:
        return "length field disagrees with the datagram";
    case DecodeStatus::UnknownVersion:
        return "unknown protocol version";
    case DecodeStatus::WrongPduType:
        return "not an entity state PDU";
    case DecodeStatus::WrongProtocolFamily:
        return "wrong protocol family";
    case DecodeStatus::BadArticulationCount:
        return "articulation parameter count disagrees with the length";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

std::string sanitizeMarking(const std::string& text)
{
    std::string result;
    // The limit counts output characters, so a multibyte character uses one of the 11 places.
    for (size_t i = 0; i < text.size() && result.size() < kMarkingLength; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            result.push_back(static_cast<char>(byte));
            continue;
        }
        result.push_back('?');
        // A UTF-8 sequence is one character: skip its continuation bytes.
        if (byte >= 0xc0) {
            // For "é" sent as 0xC3 0xA9, the lead byte adds one '?' and this loop swallows 0xA9; a
            // continuation byte with no lead byte before it gets its own '?'.
            while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80) {
                ++i;
            }
        }
    }
    return result;
}

std::vector<uint8_t> encodeEntityState(const EntityState& state)
{
    std::vector<uint8_t> buffer;
    buffer.reserve(kEntityStatePduSize);
    Writer out(buffer);

    out.u8(state.protocolVersion);
    out.u8(state.exerciseId);
    out.u8(kEntityStatePduType);
    out.u8(kEntityInformationFamily);
    out.u32(state.timestamp);
    // The length is fixed at 144 because the encoder writes no articulation parameters; the two
    // bytes after it are padding.
    out.u16(static_cast<uint16_t>(kEntityStatePduSize));
    out.u16(0);

    out.u16(state.id.site);
    out.u16(state.id.application);
    out.u16(state.id.entity);
    out.u8(state.forceId);
    out.u8(0); // no articulation parameters
    out.entityType(state.type);
    out.entityType(state.alternativeType);
    out.vec3f(state.linearVelocity);
    out.vec3d(state.location);
    out.vec3f(state.orientation);
    out.u32(state.appearance);

    out.u8(state.deadReckoningAlgorithm);
    for (uint8_t byte : state.deadReckoningParameters) {
        out.u8(byte);
    }
    out.vec3f(state.linearAcceleration);
    out.vec3f(state.angularVelocity);

    // Character-set byte, then the sanitized marking padded with zero bytes to exactly 11; an
    // 11-character marking has no terminating zero.
    out.u8(kMarkingCharacterSetAscii);
    const std::string marking = sanitizeMarking(state.marking);
    for (size_t i = 0; i < kMarkingLength; ++i) {
        out.u8(i < marking.size() ? static_cast<uint8_t>(marking[i]) : 0);
    }
    out.u32(state.capabilities);
    return buffer;
}

// out is assigned only when the status is Ok; on every failing status it keeps its previous
// contents.
DecodeStatus decodeEntityState(const uint8_t* data, size_t size, EntityState& out)
{
    if (!data || size < kPduHeaderSize) {
        return DecodeStatus::TooShort;
    }
    // Bytes 8 and 9 hold the big-endian length, which must equal the datagram size exactly, so
    // trailing extra bytes fail here.
    const size_t length = static_cast<size_t>((data[8] << 8) | data[9]);
    if (length != size) {
        return DecodeStatus::LengthMismatch;
    }
    if (!knownVersion(data[0])) {
        return DecodeStatus::UnknownVersion;
    }
    if (data[2] != kEntityStatePduType) {
        return DecodeStatus::WrongPduType;
    }
    if (data[3] != kEntityInformationFamily) {
        return DecodeStatus::WrongProtocolFamily;
    }
    // The 12-byte header was enough for the checks above, but the fixed body needs all 144 bytes.
    if (size < kEntityStatePduSize) {
        return DecodeStatus::TooShort;
    }
    // Byte 19 is the articulation count, and each parameter adds 16 bytes: two parameters need a
    // 176-byte datagram. The Reader stops at byte 144, so the parameters themselves are never
    // read.
    const size_t articulationCount = data[19];
    if (size != kEntityStatePduSize + articulationCount * kArticulationParameterSize) {
        return DecodeStatus::BadArticulationCount;
    }

    Reader in(data);
    EntityState state;
    state.protocolVersion = in.u8();
    state.exerciseId = in.u8();
    in.skip(2); // type and family, checked above
    state.timestamp = in.u32();
    in.skip(4); // length and padding

    state.id.site = in.u16();
    state.id.application = in.u16();
    state.id.entity = in.u16();
    state.forceId = in.u8();
    in.skip(1);
    state.type = in.entityType();
    state.alternativeType = in.entityType();
    state.linearVelocity = in.vec3f();
    state.location = in.vec3d();
    state.orientation = in.vec3f();
    state.appearance = in.u32();

    state.deadReckoningAlgorithm = in.u8();
    for (uint8_t& byte : state.deadReckoningParameters) {
        byte = in.u8();
    }
    state.linearAcceleration = in.vec3f();
    state.angularVelocity = in.vec3f();

    in.skip(1); // character set: anything but ASCII is shown as '?' below
    std::string marking;
    // The marking ends at the first zero byte. The skip keeps the cursor on the capabilities
    // field, and any bytes after the zero are ignored.
    for (size_t i = 0; i < kMarkingLength; ++i) {
        const char c = static_cast<char>(in.u8());
        if (c == '\0') {
            in.skip(kMarkingLength - i - 1);
            break;
        }
        marking.push_back(c);
    }
    state.marking = sanitizeMarking(marking);
    state.capabilities = in.u32();

    out = state;
    return DecodeStatus::Ok;
}

uint32_t makeTimestamp(double secondsPastHour, bool absolute)
{
    // fmod keeps the sign of its first argument, so a negative time wraps into the hour: -900 s
    // gives -0.25, then 0.75, which is 2700 s past the hour.
    double fraction = std::fmod(secondsPastHour, kSecondsPerHour) / kSecondsPerHour;
    if (fraction < 0.0) {
        fraction += 1.0;
    }
    // The cast truncates: 1800 s gives 0.5 × 2147483647 = 1073741823.5, so 1073741823 units.
    auto units = static_cast<uint32_t>(fraction * kUnitsPerHour);
    if (units > 0x7fffffffu) {
        units = 0x7fffffffu;
    }
    // The units fill the upper 31 bits and the flag the lowest: 1073741823 with absolute set gives
    // 2147483647.
    return (units << 1) | (absolute ? 1u : 0u);
}

double timestampSecondsPastHour(uint32_t timestamp)
{
    // Drops the flag bit and scales back: 2147483647 gives 1073741823 units, about 1799.9999992 s.
    return static_cast<double>(timestamp >> 1) / kUnitsPerHour * kSecondsPerHour;
}

bool timestampIsAbsolute(uint32_t timestamp)
{
    return (timestamp & 1u) != 0;
}

uint32_t currentTimestamp(bool absolute)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(system_clock::now().time_since_epoch());
    // Microseconds since the clock's epoch, reduced modulo one hour and then turned into seconds
    // past the hour.
    const auto pastHour = sinceEpoch.count() % (3600LL * 1000000LL);
    return makeTimestamp(static_cast<double>(pastHour) / 1e6, absolute);
}

} // namespace dis
} // namespace tessar
