/*
 * Sends the local entity as DIS Entity State PDUs and keeps a table of remote entities heard over
 * UDP. A publish goes out on the heartbeat, or sooner when peers' dead reckoning of the last send
 * drifts past a position or orientation threshold. Received datagrams are decoded, filtered,
 * stored with local-frame values, and removed after a timeout. One mutex guards the settings,
 * sockets, table and counters. Log records are queued under the mutex and written after it is
 * released by `flushRecords`. `openReceiver` must come before `pollReceiver`, with one
 * `closeReceiver` per successful open. `setSettings` marks the send socket for rebuilding at the
 * next send.
 */
#include <tessar/dis/DISEndpoint.h>

#include <tessar/dis/DISLog.h>
#include <tessar/dis/DeadReckoning.h>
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
#include <cmath>
#include <cstring>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>

namespace tessar {
namespace dis {

namespace {

// Number of our own encoded PDUs kept in `recentlySent`. Multicast loopback returns our sends to
// our own receiver, and these copies let `handleDatagram` recognise them.
constexpr size_t kRecentlySentLimit = 64;
// Datagrams per `recvmmsg` call. With 64 KiB slots, each receiving thread holds 2 MiB.
constexpr int kDatagramsPerRead = 32;
// Room for the largest UDP datagram, so none is cut short.
constexpr size_t kReceiveBufferSize = 65536;
// The kernel's queue for our socket: about 4 s of 1000 entities at 5 Hz, so a
// slow frame or a burst does not cost datagrams.
constexpr int kSocketReceiveBuffer = 4 * 1024 * 1024;

// What no entity on or near the Earth can report. The centre of the Earth
// (an all-zero location) is the usual sign of a sender that never set it.
constexpr double kMinLocationRadius = 6.2e6; // metres from the Earth's centre
// Upper bound on the distance from the Earth's centre accepted by `isPlausible`.
constexpr double kMaxLocationRadius = 1.0e8;
constexpr double kMaxSpeed = 1.2e4;          // m/s, above escape velocity
constexpr double kMaxAcceleration = 1.0e4;   // m/s^2, about 1000 g

// Longer entity timeouts, as good as none, are not counted on the clock.
constexpr double kLongestTimeout = 1.0e9; // seconds, some 30 years

// Joins and leaves logged one by one per window; beyond that one summary.
constexpr std::chrono::seconds kRecordWindow(10);
// At most this many join and leave records are queued per 10 s window. The rest are only counted
// in `unloggedJoins` and `unloggedLeaves` for the window's summary.
constexpr int kRecordsPerWindow = 20;

bool isFinite(const osg::Vec3d& v)
{
    // A NaN or an infinity in any component fails the check.
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

bool isPlausible(const EntityState& state)
{
    const osg::Vec3d velocity(state.linearVelocity);
    const osg::Vec3d acceleration(state.linearAcceleration);
    // Non-finite values are checked first, so the lengths below are never NaN.
    if (!isFinite(state.location) || !isFinite(velocity) || !isFinite(acceleration)
        || !isFinite(osg::Vec3d(state.orientation)) || !isFinite(osg::Vec3d(state.angularVelocity))) {
        return false;
    }
    const double radius = state.location.length();
    // For example, a velocity of (10000, 8000, 0) has length 12806 m/s, which is above
    // `kMaxSpeed`, so the state is dropped.
    return radius >= kMinLocationRadius && radius <= kMaxLocationRadius
        && velocity.length() <= kMaxSpeed && acceleration.length() <= kMaxAcceleration;
}

std::string describeEntity(const EntityId& id, const std::string& marking)
{
    // Formats an entity as site:application:entity followed by the quoted marking.
    return std::to_string(id.site) + ":" + std::to_string(id.application) + ":"
        + std::to_string(id.entity) + " \"" + marking + "\"";
}

std::string formatSeconds(double seconds)
{
    std::ostringstream text;
    // Default stream formatting gives up to six significant digits with no trailing zeros: 5
    // prints as "5" and 2.5 as "2.5".
    text << seconds;
    return text.str();
}

double secondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

std::string systemError()
{
    // Reads `errno`, so it must be called straight after the failing call, before anything else
    // can change it.
    return std::strerror(errno);
}

bool parseAddress(const std::string& text, uint32_t& address)
{
    in_addr parsed{};
    // Only dotted IPv4 text is accepted. The result stays in network byte order, and `address` is
    // left untouched on failure.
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
    // The limited broadcast address is recognised without listing the interfaces.
    if (ntohl(address) == INADDR_BROADCAST) {
        return true;
    }
    ifaddrs* interfaces = nullptr;
    // If the interfaces cannot be listed, the address is treated as not a broadcast address.
    if (getifaddrs(&interfaces) != 0) {
        return false;
    }
    bool found = false;
    for (ifaddrs* item = interfaces; item && !found; item = item->ifa_next) {
        if (!(item->ifa_flags & IFF_BROADCAST) || !item->ifa_broadaddr
            || item->ifa_broadaddr->sa_family != AF_INET) {
            continue;
        }
        // Each interface's broadcast address is compared in network byte order. The loop stops at
        // the first match.
        const auto* broadcast = reinterpret_cast<const sockaddr_in*>(item->ifa_broadaddr);
        found = broadcast->sin_addr.s_addr == address;
    }
    freeifaddrs(interfaces);
    return found;
}

// Room for a batch of datagrams read at once, with the headers that point
// into it; each receiving thread has its own.
struct ReceiveBatch {
    // Not cleared: the pages a batch never fills stay untouched.
    std::unique_ptr<uint8_t[]> data{new uint8_t[kDatagramsPerRead * kReceiveBufferSize]};
    iovec slots[kDatagramsPerRead];
    mmsghdr headers[kDatagramsPerRead];

    // Each header points at its own iovec, and each iovec points at its own 64 KiB slot. Header
    // names stay null, so sender addresses are not collected.
    ReceiveBatch()
    {
        for (int i = 0; i < kDatagramsPerRead; ++i) {
            slots[i].iov_base = slot(i);
            slots[i].iov_len = kReceiveBufferSize;
            headers[i] = mmsghdr{};
            headers[i].msg_hdr.msg_iov = &slots[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
    }
    // Copying is deleted because the headers point into the object's own members.
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

    uint8_t* slot(int index) { return data.get() + index * kReceiveBufferSize; }
};

void closeSocket(int& socket)
{
    // The descriptor is set to -1 after closing, so a second call does nothing.
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
}

} // namespace

namespace {

// Where an entity whose motion was heard at `heard` is at `when`, in local
// metres and (heading, pitch, roll).
// Seconds to dead-reckon a state heard at `heard` for, at `when`.
double reckonedSeconds(std::chrono::steady_clock::time_point heard, std::chrono::steady_clock::time_point when)
{
    // A `when` earlier than `heard` gives 0. A long silence is extrapolated no further than
    // `kMaxDeadReckoningSeconds`.
    return std::max(0.0, std::min(kMaxDeadReckoningSeconds, secondsBetween(heard, when)));
}

void motionPoseAt(const EntityMotion& motion, std::chrono::steady_clock::time_point heard,
                  std::chrono::steady_clock::time_point when, const LocalFrame& frame,
                  osg::Vec3d& position, osg::Vec3d& headingPitchRoll)
{
    // Reckons in geocentric terms first, then converts the result into the local frame.
    const DeadReckonedPose pose = deadReckon(motion, reckonedSeconds(heard, when));
    position = frame.toLocal(pose.location);
    headingPitchRoll = frame.headingPitchRoll(pose.orientation);
}

LocalFrame frameOf(const DISSettings& settings)
{
    return LocalFrame(settings.originLatitude, settings.originLongitude, settings.originAltitude);
}

} // namespace

void RemoteEntity::poseAt(std::chrono::steady_clock::time_point when, const DISSettings& settings,
                          osg::Vec3d& position, osg::Vec3d& headingPitchRoll) const
{
    // Builds the motion and the local frame on every call.
    motionPoseAt(EntityMotion::of(state), receiveTime, when, frameOf(settings), position, headingPitchRoll);
}

void RemoteEntitySnapshot::poseAt(std::chrono::steady_clock::time_point when, const DISSettings& settings,
                                  osg::Vec3d& position, osg::Vec3d& headingPitchRoll) const
{
    // Builds the frame from the settings on each call. When many snapshots are placed, building
    // one `LocalFrame` and using the overload below avoids repeating that work.
    poseAt(when, frameOf(settings), position, headingPitchRoll);
}

void RemoteEntitySnapshot::poseAt(std::chrono::steady_clock::time_point when, const LocalFrame& frame,
                                  osg::Vec3d& position, osg::Vec3d& headingPitchRoll) const
{
    // If the algorithm rotates, the orientation is reckoned too. Otherwise only the position
    // moves, and heading, pitch and roll stay as they were when the snapshot was copied.
    if (turnsWhileReckoned(motion.deadReckoningAlgorithm)) {
        motionPoseAt(motion, receiveTime, when, frame, position, headingPitchRoll);
        return;
    }
    position = frame.toLocal(deadReckon(motion, reckonedSeconds(receiveTime, when)).location);
    headingPitchRoll = this->headingPitchRoll;
}

DISEndpoint::DISEndpoint(const DISSettings& initialSettings)
    : recordWindowStart(Clock::now())
{
    // Through `setSettings`, the initial settings get the same normalisation as later ones, and
    // `localFrame` is set.
    setSettings(initialSettings);
}

DISEndpoint::~DISEndpoint()
{
    // Closes the receiving socket whatever `receiverUsers` says.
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
    // Only versions 6 and 7 are accepted. A 5, for example, becomes 7, and the warning below
    // reports the 5 the caller gave.
    const bool badVersion = normalized.protocolVersion != 6 && normalized.protocolVersion != 7;
    if (badVersion) {
        normalized.protocolVersion = 7;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Compares against the previous settings, which the constructor's call still holds at
        // their defaults.
        const bool moved = normalized.originLatitude != settings.originLatitude
            || normalized.originLongitude != settings.originLongitude
            || normalized.originAltitude != settings.originAltitude;
        settings = normalized;
        // `localFrame` must be updated before the loop, because `setLocalValues` converts with it.
        localFrame = frameOf(normalized);
        if (moved) {
            // What the table holds in local terms is about the new origin now.
            for (auto& item : remoteEntities) {
                setLocalValues(item.second);
            }
        }
        // The socket is rebuilt at the next send even if the address and port are unchanged.
        sendSocketStale = true;
        // Setting the epoch makes the next `removeStaleEntities` walk the table and recompute
        // deadlines with the new timeout.
        nextStaleCheck = Clock::time_point(); // the timeout may have changed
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
        // The callback is copied out and called after the lock is released, so it may itself call
        // this endpoint without deadlocking.
        source = localEntitySource;
    }
    osg::Vec3d position;
    osg::Vec3d headingPitchRoll;
    osg::Vec3f velocity;
    if (source) {
        // Without a source, the position, orientation and velocity stay zero, which puts the
        // entity at the local origin.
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
    // The alternative type repeats the entity type. Acceleration and angular velocity keep their
    // `EntityState` defaults.
    state.alternativeType = current.entityType;
    state.location = localToGeocentric(position, latitude, longitude, current.originAltitude);
    state.linearVelocity = localVectorToGeocentric(osg::Vec3d(velocity), latitude, longitude);
    state.orientation = headingPitchRollToEuler(headingPitchRoll, latitude, longitude);
    // Declares `kDeadReckoningFPW`, which `publish` also uses when it reckons the last published
    // state to measure drift.
    state.deadReckoningAlgorithm = kDeadReckoningFPW;
    state.marking = current.marking;
    return state;
}

bool DISEndpoint::sendPublished(const EntityState& state, Clock::time_point now)
{
    // `send` takes the mutex itself, so it is called before the lock here.
    const bool sent = send(state);
    std::lock_guard<std::mutex> lock(mutex);
    // A failed send counts as published too: it is retried at the pace of
    // publishing, not every frame.
    lastPublished = state;
    lastPublishedAt = now;
    // With no heartbeat, publishing stays off, so `publish` sends nothing after a one-off
    // `sendEntityState`.
    publishing = settings.heartbeatInterval > 0.0;
    return sent;
}

bool DISEndpoint::sendEntityState()
{
    // The time is taken before the source callback runs, so it marks the start of building the
    // state.
    const Clock::time_point now = Clock::now();
    return sendPublished(makeLocalEntityState(), now);
}

bool DISEndpoint::publish()
{
    return publish(Clock::now());
}

bool DISEndpoint::publish(Clock::time_point now)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // `publish` does nothing until `sendEntityState` has made a first send with a heartbeat
        // set.
        if (!publishing || settings.heartbeatInterval <= 0.0) {
            return false;
        }
    }
    // Built between the two locked sections, because building takes the lock and calls the source.
    const EntityState state = makeLocalEntityState();
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const double elapsed = secondsBetween(lastPublishedAt, now);
        if (elapsed >= settings.heartbeatInterval) {
            due = true;
        } else {
            // What every peer believes now.
            const DeadReckonedPose believed = deadReckon(lastPublished, std::max(0.0, elapsed));
            // Converts the threshold from degrees to radians: 3° is about 0.052 rad.
            const double threshold = settings.orientationThreshold * 3.14159265358979323846 / 180.0;
            due = (believed.location - state.location).length() > settings.positionThreshold
                || angleBetweenEuler(believed.orientation, osg::Vec3d(state.orientation)) > threshold;
        }
    }
    return due && sendPublished(state, now);
}

bool DISEndpoint::prepareSendSocket(std::string& error)
{
    // Called only from `send` with the mutex held. The socket is reused until a settings change
    // marks it stale.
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
        // The TTL is clamped to a byte: 300 becomes 255. The results of the multicast options are
        // not checked.
        const int ttl = std::max(0, std::min(255, settings.multicastTtl));
        const int loop = 1; // other testbeds on this machine listen too
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    } else if (isBroadcast(address)) {
        const int on = 1;
        // The kernel refuses `sendto` to a broadcast address on a socket without `SO_BROADCAST`,
        // so failing to set it fails the preparation.
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            error = "cannot broadcast: " + systemError();
            ::close(fd);
            return false;
        }
    }
    sendSocket = fd;
    // The destination is cached, so later settings take effect only after the next rebuild.
    destinationAddress = address;
    destinationPort = settings.port;
    sendSocketStale = false;
    return true;
}

bool DISEndpoint::send(const EntityState& state)
{
    // Encoding happens before the lock is taken.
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
                // Only complete sends are remembered for the own-PDU check.
                recentlySent.push_back(pdu);
                if (recentlySent.size() > kRecentlySentLimit) {
                    recentlySent.pop_front();
                }
                ++statistics.sent;
                sendFailing = false;
                return true;
            }
            error = written < 0 ? systemError() : "short write";
        }
        ++statistics.sendFailures;
        // The first failure of an outage is logged at once; while it lasts,
        // one record per window says how many more there were.
        const Clock::time_point now = Clock::now();
        // Within 10 s of the last logged failure, failures are only counted. For example, a 30 s
        // outage logs about three records.
        if (sendFailing && now - lastSendFailureRecord < kRecordWindow) {
            ++unloggedSendFailures;
            return false;
        }
        if (unloggedSendFailures > 0) {
            // A count still pending from an earlier outage is reported with the next logged
            // failure.
            error += " (and " + std::to_string(unloggedSendFailures) + " more failed sends before)";
        }
        sendFailing = true;
        lastSendFailureRecord = now;
        unloggedSendFailures = 0;
    }
    // Logged outside the lock: a log listener may well ask us for statistics.
    logRecord(logging::ERROR, __FILE__, __LINE__,
              "Cannot send entity state PDU to " + destinationText + ": " + error);
    return false;
}

bool DISEndpoint::openReceiver(std::string* reason)
{
    std::string error;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A later caller only shares the open socket. That socket keeps the port and address it
        // was bound with, even if the settings have changed since.
        if (receiverUsers > 0) {
            ++receiverUsers;
            return true;
        }
        const uint16_t port = settings.effectiveReceivePort();
        const std::string where = settings.listenAddress + ":" + std::to_string(port);
        uint32_t listenAddress = 0;
        uint32_t group = 0;
        // The group is taken from the send address, so the receiver joins the group it sends to.
        // An unparsable send address counts as unicast.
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
        // The listen address is checked before the socket result, so a bad address is the error
        // reported even when the socket also failed.
        if (!parseAddress(settings.listenAddress, listenAddress)) {
            error = "'" + settings.listenAddress + "' is not an IPv4 address";
        } else if (fd < 0) {
            error = "no socket: " + systemError();
        } else {
            local.sin_addr.s_addr = listenAddress;
            // As root the system's cap on socket buffers does not apply.
            if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketReceiveBuffer,
                           sizeof kSocketReceiveBuffer)
                != 0) {
                setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketReceiveBuffer,
                           sizeof kSocketReceiveBuffer);
            }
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
                // Leaves the choice of interface for the membership to the kernel.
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
            // With port 0 the kernel picks a free port, and `receivePort` reports that port rather
            // than 0.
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
    // Logged after the lock is released. `reason` is optional.
    logRecord(logging::ERROR, __FILE__, __LINE__, error);
    if (reason) {
        *reason = error;
    }
    return false;
}

void DISEndpoint::closeReceiver()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Unmatched closes are ignored, and only the last user's close shuts the socket.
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
        // The descriptor is copied under the lock. Polling and reading then run without it, so
        // other threads are not blocked while this one waits.
        fd = receiveSocket;
    }
    if (fd < 0) {
        return -1;
    }
    pollfd waiting{fd, POLLIN, 0};
    int count = 0;
    // A negative timeout is clamped to 0, which makes the poll return at once rather than wait
    // indefinitely.
    if (::poll(&waiting, 1, std::max(0, timeoutMs)) > 0 && (waiting.revents & POLLIN)) {
        // One system call reads a batch: a crowd sends thousands a second.
        thread_local ReceiveBatch batch;
        while (count < maxDatagramsPerPoll) {
            const int read = ::recvmmsg(fd, batch.headers, kDatagramsPerRead, MSG_DONTWAIT, nullptr);
            if (read <= 0) {
                break; // drained (EAGAIN) or a transient error; the next poll tries again
            }
            for (int i = 0; i < read; ++i) {
                handleDatagram(batch.slot(i), batch.headers[i].msg_len);
            }
            // Whole batches are counted, so `count` can overshoot `maxDatagramsPerPoll` by up to
            // 31. For example, with a cap of 100, three full batches make 96, and a fourth read
            // brings the count to 128.
            count += read;
            if (read < kDatagramsPerRead) {
                break; // drained
            }
        }
    }
    // Runs on every call, including after a timeout with nothing read.
    removeStaleEntities();
    return count;
}

bool DISEndpoint::isOwnPdu(const uint8_t* data, size_t size) const
{
    // Requires the mutex. Compares bytes against up to 64 remembered PDUs.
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
    // Decoding happens before the lock is taken.
    const DecodeStatus status = decodeEntityState(data, size, state);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Each datagram ends in exactly one of malformed, other exercise, own, implausible,
        // refused or accepted. So `received` equals the sum of those counters.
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
        if (!isPlausible(state)) {
            ++statistics.implausible;
            return;
        }
        auto found = remoteEntities.find(state.id);
        if (found == remoteEntities.end()) {
            // A full table either displaces an entity heard only once or refuses the newcomer.
            if (!admitNewEntity()) {
                ++statistics.refused;
                return;
            }
            found = remoteEntities.emplace(state.id, RemoteEntity()).first;
            joinOrder.push_back(state.id);
            ++remoteGeneration;
            ++statistics.joined;
            noteTableEvent("DIS entity " + describeEntity(state.id, state.marking) + " joined", true);
        }
        RemoteEntity& entity = found->second;
        entity.id = state.id;
        // Staleness is measured from when the datagram was handled, not from the PDU's timestamp.
        entity.receiveTime = Clock::now();
        if (entity.updates == 0) {
            // Only a new entity can have a deadline earlier than the current `nextStaleCheck`,
            // because later updates only push deadlines further out.
            nextStaleCheck = std::min(nextStaleCheck, staleAfter(entity.receiveTime));
        }
        // The marking is copied before `state` is moved into the entity.
        entity.marking = state.marking;
        entity.state = std::move(state);
        setLocalValues(entity);
        ++entity.updates;
        ++statistics.accepted;
    }
    // Logs the join, and any window summary, after the lock is released.
    flushRecords();
}

void DISEndpoint::setLocalValues(RemoteEntity& entity) const
{
    // Requires the mutex and an up-to-date `localFrame`.
    entity.localPosition = localFrame.toLocal(entity.state.location);
    entity.headingPitchRoll = localFrame.headingPitchRoll(osg::Vec3d(entity.state.orientation));
    entity.localVelocity = localFrame.vectorToLocal(osg::Vec3d(entity.state.linearVelocity));
}

bool DISEndpoint::admitNewEntity()
{
    // A limit of 0 is treated as 1.
    if (remoteEntities.size() < std::max<size_t>(1, settings.maxRemoteEntities)) {
        return true;
    }
    // The oldest entity heard only once gives way: in a flood of one-off ids
    // the table keeps turning over, so a real peer gets in at the latest when
    // the flood ends, while peers that keep talking cannot be pushed out.
    while (!joinOrder.empty()) {
        const EntityId oldest = joinOrder.front();
        // Ids are popped even when they cannot be displaced. Their `updates` count only grows, so
        // they could never become eligible again. Ids of entities already removed are popped as
        // well.
        joinOrder.pop_front();
        const auto found = remoteEntities.find(oldest);
        if (found != remoteEntities.end() && found->second.updates == 1) {
            remoteEntities.erase(found);
            ++statistics.evicted;
            return true;
        }
    }
    return false;
}

void DISEndpoint::noteTableEvent(const std::string& record, bool joined)
{
    rollRecordWindow(Clock::now());
    // Requires the mutex. Records are only queued here, and `flushRecords` writes them after the
    // lock is released.
    if (recordsInWindow < kRecordsPerWindow) {
        ++recordsInWindow;
        pendingRecords.push_back(record);
    } else if (joined) {
        ++unloggedJoins;
    } else {
        ++unloggedLeaves;
    }
}

void DISEndpoint::rollRecordWindow(Clock::time_point now)
{
    // A window closes only when this is called, so it may run past 10 s. The summary states its
    // actual length.
    if (now - recordWindowStart < kRecordWindow) {
        return;
    }
    // Counts for this window are taken as differences from the snapshot made when the window
    // opened.
    const uint64_t refused = statistics.refused - statisticsAtWindowStart.refused;
    const uint64_t evicted = statistics.evicted - statisticsAtWindowStart.evicted;
    const uint64_t implausible = statistics.implausible - statisticsAtWindowStart.implausible;
    if (unloggedJoins || unloggedLeaves || refused || evicted || implausible) {
        std::ostringstream text;
        text << "DIS in the last " << formatSeconds(secondsBetween(recordWindowStart, now))
             << " s: " << unloggedJoins << " more entities joined and " << unloggedLeaves
             << " more left than logged; " << refused << " refused and " << evicted
             << " displaced by a full table of " << settings.maxRemoteEntities << "; "
             << implausible << " entity states dropped for an impossible location or motion";
        pendingRecords.push_back(text.str());
    }
    recordWindowStart = now;
    recordsInWindow = 0;
    unloggedJoins = 0;
    unloggedLeaves = 0;
    statisticsAtWindowStart = statistics;
}

void DISEndpoint::flushRecords()
{
    std::vector<std::string> records;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Must be called without the mutex held. The queue is swapped out under the lock and
        // logged after it is released.
        records.swap(pendingRecords);
    }
    for (const std::string& record : records) {
        logRecord(logging::NOTICE, __FILE__, __LINE__, record);
    }
}

DISEndpoint::Clock::time_point DISEndpoint::staleAfter(Clock::time_point heard) const
{
    // One of centuries would overflow the clock.
    if (settings.entityTimeout <= 0.0 || settings.entityTimeout > kLongestTimeout) {
        // A timeout of 0 or less, or one beyond `kLongestTimeout`, never expires. Otherwise a 12 s
        // timeout makes an entity stale 12 s after it was heard.
        return Clock::time_point::max();
    }
    return heard + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(settings.entityTimeout));
}

void DISEndpoint::removeStaleEntities()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto now = Clock::now();
        // A window that has ended sums up what it left unlogged, also when
        // nothing joins or leaves now.
        rollRecordWindow(now);
        // Until the entity heard longest ago can be stale, no entity is: the
        // table is not walked at every poll.
        if (now >= nextStaleCheck) {
            const std::string why =
                " left: not heard for " + formatSeconds(settings.entityTimeout) + " s";
            // A timeout of 0 keeps every entity.
            const auto timeout = settings.entityTimeout > 0.0
                ? std::chrono::duration<double>(settings.entityTimeout)
                : std::chrono::duration<double>::max();
            bool removed = false;
            nextStaleCheck = Clock::time_point::max();
            for (auto it = remoteEntities.begin(); it != remoteEntities.end();) {
                // The comparison is strict, so an entity silent for exactly the timeout is kept.
                if (now - it->second.receiveTime > timeout) {
                    noteTableEvent("DIS entity " + describeEntity(it->first, it->second.marking) + why,
                                   false);
                    ++statistics.removed;
                    it = remoteEntities.erase(it);
                    removed = true;
                } else {
                    // The survivors' earliest deadline decides when the table is walked next.
                    nextStaleCheck = std::min(nextStaleCheck, staleAfter(it->second.receiveTime));
                    ++it;
                }
            }
            if (removed) {
                ++remoteGeneration;
            }
        }
        // Ids of entities long gone would pile up in a table that keeps turning over.
        if (joinOrder.size() > 2 * remoteEntities.size() + 64) {
            std::deque<EntityId> kept;
            for (const EntityId& id : joinOrder) {
                const auto found = remoteEntities.find(id);
                if (found != remoteEntities.end() && found->second.updates == 1) {
                    kept.push_back(id);
                }
            }
            joinOrder.swap(kept);
        }
    }
    flushRecords();
}

bool DISEndpoint::listen(double seconds)
{
    // Shares an already open receiver if there is one.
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
        // Polls in slices of at most 50 ms until the deadline. Zero or negative `seconds` skips
        // polling.
        pollReceiver(static_cast<int>(std::min<long long>(left.count(), 50)));
    }
    closeReceiver();
    // Counts states accepted by any thread while this ran.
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

void DISEndpoint::copyRemoteEntities(std::vector<RemoteEntitySnapshot>& into) const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Reuses the caller's storage, so refreshing every frame need not allocate.
    into.resize(remoteEntities.size());
    auto out = into.begin();
    for (const auto& item : remoteEntities) {
        const RemoteEntity& entity = item.second;
        out->id = entity.id;
        out->forceId = entity.state.forceId;
        // Markings are cut to the array's size less one and always end with a NUL.
        const size_t length = std::min(entity.marking.size(), out->marking.size() - 1);
        std::copy_n(entity.marking.begin(), length, out->marking.begin());
        out->marking[length] = '\0';
        out->motion = EntityMotion::of(entity.state);
        // Keeps the receive-time orientation, which `poseAt` returns for algorithms that do not
        // turn.
        out->headingPitchRoll = entity.headingPitchRoll;
        out->receiveTime = entity.receiveTime;
        ++out;
    }
}

size_t DISEndpoint::getRemoteEntityCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return remoteEntities.size();
}

uint64_t DISEndpoint::getRemoteGeneration() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Changes on a join (including one that displaced another entity), a timeout removal or a
    // clear. Updates to known entities leave it unchanged, so callers can compare it to detect
    // membership changes.
    return remoteGeneration;
}

void DISEndpoint::clearRemoteEntities()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!remoteEntities.empty()) {
        // The statistics are kept, and nothing is logged.
        remoteEntities.clear();
        joinOrder.clear();
        ++remoteGeneration;
    }
}

DISStatistics DISEndpoint::getStatistics() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return statistics;
}

void DISEndpoint::writeReport(std::ostream& out) const
{
    // The time is read before the lock is taken. A negative age is shown as 0.
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    out << "local " << describeEntity(settings.entityId, settings.marking) << " exercise "
        << int(settings.exerciseId) << " force " << int(settings.forceId) << "\n";
    // Centimetres, and no "-0.00" for a coordinate a hair below zero.
    auto centimetres = [](double value) { return std::round(value * 100.0) / 100.0 + 0.0; };
    out << std::fixed;
    for (const auto& item : remoteEntities) {
        const RemoteEntity& entity = item.second;
        out << "remote " << describeEntity(entity.id, entity.marking) << " force "
            << int(entity.state.forceId) << std::setprecision(2) << " position "
            << centimetres(entity.localPosition.x()) << ' ' << centimetres(entity.localPosition.y())
            << ' ' << centimetres(entity.localPosition.z()) << " heard "
            << std::max(0.0, secondsBetween(entity.receiveTime, now)) << "\n";
    }
    // Restores the default float format for the statistics line.
    out.unsetf(std::ios::floatfield);
    out << "statistics sent " << statistics.sent << " received " << statistics.received
        << " accepted " << statistics.accepted << " own " << statistics.ignoredOwn
        << " other_exercise " << statistics.otherExercise << " malformed "
        << statistics.malformedTotal() << " implausible " << statistics.implausible << " refused "
        << statistics.refused << " evicted " << statistics.evicted << " removed "
        << statistics.removed << "\n";
}

} // namespace dis
} // namespace tessar
