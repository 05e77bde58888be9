#include <tessar/dis/DISEndpoint.h>

#include <tessar/dis/DISLog.h>
#include <tessar/dis/Geocentric.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessar {
namespace dis {

namespace {

constexpr size_t kRecentlySentLimit = 64;
constexpr int kDatagramsPerPoll = 256;
constexpr size_t kReceiveBufferSize = 65536;

std::string systemError()
{
    return std::strerror(errno);
}

bool parseAddress(const std::string& text, uint32_t& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
        return false;
    }
    address = parsed.s_addr;
    return true;
}

bool isMulticast(uint32_t address)
{
    return IN_MULTICAST(ntohl(address));
}

// The limited broadcast address or the broadcast address of one of our interfaces.
bool isBroadcast(uint32_t address)
{
    if (ntohl(address) == INADDR_BROADCAST) {
        return true;
    }
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return false;
    }
    bool found = false;
    for (ifaddrs* item = interfaces; item && !found; item = item->ifa_next) {
        if (!(item->ifa_flags & IFF_BROADCAST) || !item->ifa_broadaddr
            || item->ifa_broadaddr->sa_family != AF_INET) {
            continue;
        }
        const auto* broadcast = reinterpret_cast<const sockaddr_in*>(item->ifa_broadaddr);
        found = broadcast->sin_addr.s_addr == address;
    }
    freeifaddrs(interfaces);
    return found;
}

void closeSocket(int& socket)
{
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
}

} // namespace

DISEndpoint::DISEndpoint(const DISSettings& initialSettings)
{
    setSettings(initialSettings);
}

DISEndpoint::~DISEndpoint()
{
    closeSocket(sendSocket);
    closeSocket(receiveSocket);
}

DISSettings DISEndpoint::getSettings() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return settings;
}

void DISEndpoint::setSettings(const DISSettings& newSettings)
{
    DISSettings normalized = newSettings;
    normalized.marking = sanitizeMarking(newSettings.marking);
    const bool badVersion = normalized.protocolVersion != 6 && normalized.protocolVersion != 7;
    if (badVersion) {
        normalized.protocolVersion = 7;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        settings = normalized;
        sendSocketStale = true;
    }
    if (badVersion) {
        logRecord(logging::WARN, __FILE__, __LINE__,
                  "DIS protocol version " + std::to_string(newSettings.protocolVersion)
                      + " is not supported, using 7");
    }
}

void DISEndpoint::setLocalEntitySource(LocalEntitySource source)
{
    std::lock_guard<std::mutex> lock(mutex);
    localEntitySource = std::move(source);
}

EntityState DISEndpoint::makeLocalEntityState() const
{
    DISSettings current;
    LocalEntitySource source;
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = settings;
        source = localEntitySource;
    }
    osg::Vec3d position;
    osg::Vec3d headingPitchRoll;
    osg::Vec3f velocity;
    if (source) {
        source(position, headingPitchRoll, velocity);
    }
    const double latitude = current.originLatitude;
    const double longitude = current.originLongitude;

    EntityState state;
    state.protocolVersion = current.protocolVersion;
    state.exerciseId = current.exerciseId;
    state.timestamp = currentTimestamp(current.absoluteTimestamps);
    state.id = current.entityId;
    state.forceId = current.forceId;
    state.type = current.entityType;
    state.alternativeType = current.entityType;
    state.location = localToGeocentric(position, latitude, longitude, current.originAltitude);
    state.linearVelocity = localVectorToGeocentric(osg::Vec3d(velocity), latitude, longitude);
    state.orientation = headingPitchRollToEuler(headingPitchRoll, latitude, longitude);
    state.deadReckoningAlgorithm = kDeadReckoningFPW;
    state.marking = current.marking;
    return state;
}

bool DISEndpoint::sendEntityState()
{
    return send(makeLocalEntityState());
}

bool DISEndpoint::prepareSendSocket(std::string& error)
{
    if (!sendSocketStale && sendSocket >= 0) {
        return true;
    }
    closeSocket(sendSocket);
    uint32_t address = 0;
    if (!parseAddress(settings.address, address)) {
        error = "'" + settings.address + "' is not an IPv4 address";
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "no socket: " + systemError();
        return false;
    }
    if (isMulticast(address)) {
        const int ttl = std::max(0, std::min(255, settings.multicastTtl));
        const int loop = 1; // other testbeds on this machine listen too
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    } else if (isBroadcast(address)) {
        const int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            error = "cannot broadcast: " + systemError();
            ::close(fd);
            return false;
        }
    }
    sendSocket = fd;
    destinationAddress = address;
    destinationPort = settings.port;
    sendSocketStale = false;
    return true;
}

bool DISEndpoint::send(const EntityState& state)
{
    const std::vector<uint8_t> pdu = encodeEntityState(state);
    std::string error;
    std::string destinationText;
    {
        std::lock_guard<std::mutex> lock(mutex);
        destinationText = settings.address + ":" + std::to_string(settings.port);
        if (prepareSendSocket(error)) {
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_addr.s_addr = destinationAddress;
            target.sin_port = htons(destinationPort);
            const ssize_t written =
                ::sendto(sendSocket, pdu.data(), pdu.size(), MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr*>(&target), sizeof target);
            if (written == static_cast<ssize_t>(pdu.size())) {
                recentlySent.push_back(pdu);
                if (recentlySent.size() > kRecentlySentLimit) {
                    recentlySent.pop_front();
                }
                ++statistics.sent;
                return true;
            }
            error = written < 0 ? systemError() : "short write";
        }
        ++statistics.sendFailures;
    }
    // Logged outside the lock: a log listener may well ask us for statistics.
    logRecord(logging::ERROR, __FILE__, __LINE__,
              "Cannot send entity state PDU to " + destinationText + ": " + error);
    return false;
}

bool DISEndpoint::openReceiver()
{
    std::string error;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (receiverUsers > 0) {
            ++receiverUsers;
            return true;
        }
        const uint16_t port = settings.effectiveReceivePort();
        const std::string where = settings.listenAddress + ":" + std::to_string(port);
        uint32_t listenAddress = 0;
        uint32_t group = 0;
        const bool multicast = parseAddress(settings.address, group) && isMulticast(group);
        const bool joinGroup = settings.joinMulticastGroup && multicast;
        // Broadcasts and multicasts reach every socket bound to the port, so
        // testbeds on one machine may share it. A unicast datagram goes to
        // one of the sharers, picked by the kernel: sharing a unicast port
        // would split another testbed's traffic without a word.
        const bool shareable = multicast || isBroadcast(group);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        if (!parseAddress(settings.listenAddress, listenAddress)) {
            error = "'" + settings.listenAddress + "' is not an IPv4 address";
        } else if (fd < 0) {
            error = "no socket: " + systemError();
        } else {
            local.sin_addr.s_addr = listenAddress;
            if (shareable) {
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
                setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
            }
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
                error = systemError();
            }
        }
        if (error.empty()) {
            if (joinGroup) {
                ip_mreq membership{};
                membership.imr_multiaddr.s_addr = group;
                membership.imr_interface.s_addr = htonl(INADDR_ANY);
                if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership)
                    != 0) {
                    error = "cannot join group " + settings.address + ": " + systemError();
                }
            }
        }
        if (error.empty()) {
            sockaddr_in bound{};
            socklen_t length = sizeof bound;
            getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
            receiveSocket = fd;
            receivePort = ntohs(bound.sin_port);
            receiverUsers = 1;
            return true;
        }
        if (fd >= 0) {
            ::close(fd);
        }
        error = "Cannot listen for DIS on " + where + ": " + error;
    }
    logRecord(logging::ERROR, __FILE__, __LINE__, error);
    return false;
}

void DISEndpoint::closeReceiver()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (receiverUsers == 0) {
        return;
    }
    if (--receiverUsers == 0) {
        closeSocket(receiveSocket);
        receivePort = 0;
    }
}

bool DISEndpoint::isReceiverOpen() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return receiveSocket >= 0;
}

uint16_t DISEndpoint::getReceivePort() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return receivePort;
}

int DISEndpoint::pollReceiver(int timeoutMs)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex);
        fd = receiveSocket;
    }
    if (fd < 0) {
        return -1;
    }
    pollfd waiting{fd, POLLIN, 0};
    int count = 0;
    if (::poll(&waiting, 1, std::max(0, timeoutMs)) > 0 && (waiting.revents & POLLIN)) {
        std::vector<uint8_t> buffer(kReceiveBufferSize);
        while (count < kDatagramsPerPoll) {
            const ssize_t size = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (size < 0) {
                break; // drained (EAGAIN) or a transient error; the next poll tries again
            }
            handleDatagram(buffer.data(), static_cast<size_t>(size));
            ++count;
        }
    }
    removeStaleEntities();
    return count;
}

bool DISEndpoint::isOwnPdu(const uint8_t* data, size_t size) const
{
    for (const std::vector<uint8_t>& pdu : recentlySent) {
        if (pdu.size() == size && std::equal(pdu.begin(), pdu.end(), data)) {
            return true;
        }
    }
    return false;
}

void DISEndpoint::handleDatagram(const uint8_t* data, size_t size)
{
    EntityState state;
    const DecodeStatus status = decodeEntityState(data, size, state);

    std::lock_guard<std::mutex> lock(mutex);
    ++statistics.received;
    if (status != DecodeStatus::Ok) {
        ++statistics.malformed[static_cast<size_t>(status)];
        return;
    }
    if (state.exerciseId != settings.exerciseId) {
        ++statistics.otherExercise;
        return;
    }
    // Byte-for-byte one of ours, so sent by this process (with the entity id we
    // had then); another process using our id still shows up.
    if (isOwnPdu(data, size)) {
        ++statistics.ignoredOwn;
        return;
    }
    const double latitude = settings.originLatitude;
    const double longitude = settings.originLongitude;
    RemoteEntity& entity = remoteEntities[state.id];
    entity.id = state.id;
    entity.state = state;
    entity.localPosition =
        geocentricToLocal(state.location, latitude, longitude, settings.originAltitude);
    entity.headingPitchRoll =
        eulerToHeadingPitchRoll(osg::Vec3d(state.orientation), latitude, longitude);
    entity.localVelocity =
        geocentricVectorToLocal(osg::Vec3d(state.linearVelocity), latitude, longitude);
    entity.receiveTime = std::chrono::steady_clock::now();
    entity.marking = state.marking;
    ++remoteGeneration;
    ++statistics.accepted;
}

void DISEndpoint::removeStaleEntities()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (settings.entityTimeout <= 0.0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto timeout = std::chrono::duration<double>(settings.entityTimeout);
    bool removed = false;
    for (auto it = remoteEntities.begin(); it != remoteEntities.end();) {
        if (now - it->second.receiveTime > timeout) {
            it = remoteEntities.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed) {
        ++remoteGeneration;
    }
}

bool DISEndpoint::listen(double seconds)
{
    if (!openReceiver()) {
        return false;
    }
    const uint64_t acceptedBefore = getStatistics().accepted;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollReceiver(static_cast<int>(std::min<long long>(left.count(), 50)));
    }
    closeReceiver();
    return getStatistics().accepted > acceptedBefore;
}

std::vector<RemoteEntity> DISEndpoint::getRemoteEntities() const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<RemoteEntity> entities;
    entities.reserve(remoteEntities.size());
    for (const auto& item : remoteEntities) {
        entities.push_back(item.second);
    }
    return entities;
}

uint64_t DISEndpoint::getRemoteGeneration() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return remoteGeneration;
}

void DISEndpoint::clearRemoteEntities()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!remoteEntities.empty()) {
        remoteEntities.clear();
        ++remoteGeneration;
    }
}

DISStatistics DISEndpoint::getStatistics() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return statistics;
}

} // namespace dis
} // namespace tessar
