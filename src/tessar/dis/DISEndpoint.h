#pragma once

#include <tessar/dis/DISSettings.h>
#include <tessar/dis/DeadReckoning.h>
#include <tessar/dis/Geocentric.h>
#include <tessar/dis/PDU.h>

#include <osg/Vec3d>
#include <osg/Vec3f>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tessar {
namespace dis {

// Fills in where the local entity is, in local metres and radians (see
// Geocentric.h), and its velocity, which peers dead-reckon with.
using LocalEntitySource = std::function<void(osg::Vec3d& localPosition,
                                             osg::Vec3d& headingPitchRoll,
                                             osg::Vec3f& localVelocity)>;

// What we know about one entity of another simulator.
struct RemoteEntity {
    EntityId id;
    EntityState state;           // the latest PDU, as received
    osg::Vec3d localPosition;    // converted back to local metres
    osg::Vec3d headingPitchRoll; // local, radians
    osg::Vec3f localVelocity;    // local, m/s
    std::chrono::steady_clock::time_point receiveTime;
    std::string marking;
    uint64_t updates = 0; // entity states heard since it joined the table

    // Where the entity is at `when`, dead-reckoned from its latest state by
    // the algorithm that state names: local metres and (heading, pitch, roll).
    void poseAt(std::chrono::steady_clock::time_point when, const DISSettings& settings,
                osg::Vec3d& position, osg::Vec3d& headingPitchRoll) const;
};

// What a frame needs to draw a remote entity: plain values, so that a crowd
// is copied in one go, without an allocation per entity.
struct RemoteEntitySnapshot {
    EntityId id;
    uint8_t forceId = 0;
    std::array<char, kMarkingLength + 1> marking{}; // NUL-terminated
    EntityMotion motion;                            // of the latest state
    osg::Vec3d headingPitchRoll;                    // of the latest state, local, radians
    std::chrono::steady_clock::time_point receiveTime;

    // As RemoteEntity::poseAt.
    void poseAt(std::chrono::steady_clock::time_point when, const DISSettings& settings,
                osg::Vec3d& position, osg::Vec3d& headingPitchRoll) const;
    // The same, in a frame worked out once for a whole crowd; an entity that
    // does not turn keeps the orientation worked out when it was heard.
    void poseAt(std::chrono::steady_clock::time_point when, const LocalFrame& frame,
                osg::Vec3d& position, osg::Vec3d& headingPitchRoll) const;
};

// Longest a remote entity is dead-reckoned without being heard: a pose that
// old is a guess, whatever the timeout says.
constexpr double kMaxDeadReckoningSeconds = 30.0;

// Counters of what the endpoint sent and what became of every datagram it received.
struct DISStatistics {
    uint64_t sent = 0;
    uint64_t sendFailures = 0;
    uint64_t received = 0;      // datagrams read from the socket
    uint64_t accepted = 0;      // entity states that updated the table
    uint64_t ignoredOwn = 0;    // our own PDUs coming back
    uint64_t otherExercise = 0; // valid PDUs of another exercise
    uint64_t implausible = 0;   // non-finite or impossible location or motion
    uint64_t refused = 0;       // new entities turned away by a full table
    uint64_t evicted = 0;       // entities heard once, displaced by a newcomer
    uint64_t joined = 0;        // entities that joined the table
    uint64_t removed = 0;       // entities that left it, not heard for too long
    std::array<uint64_t, kDecodeStatusCount> malformed{}; // indexed by DecodeStatus

    uint64_t malformedCount(DecodeStatus reason) const
    {
        return malformed[static_cast<size_t>(reason)];
    }
    uint64_t malformedTotal() const
    {
        uint64_t total = 0;
        for (uint64_t count : malformed) {
            total += count;
        }
        return total;
    }
};

// One DIS participant: sends the local entity's state and keeps the table of
// remote entities heard on its receive socket. DISInterface holds the
// process's endpoint; tests build as many as they need.
class DISEndpoint {
public:
    explicit DISEndpoint(const DISSettings& settings = DISSettings());
    ~DISEndpoint();
    DISEndpoint(const DISEndpoint&) = delete;
    DISEndpoint& operator=(const DISEndpoint&) = delete;

    DISSettings getSettings() const;
    // The marking is sanitized and a protocol version other than 6 or 7 becomes 7.
    // A new destination applies from the next send, a new receive port from the
    // next openReceiver.
    void setSettings(const DISSettings& settings);

    void setLocalEntitySource(LocalEntitySource source);
    // The local entity's state as it would be sent now.
    EntityState makeLocalEntityState() const;

    // Sends the local entity's state and from then on publishes it (see
    // DISSettings::heartbeatInterval); false with one log record when it cannot.
    bool sendEntityState();
    bool send(const EntityState& state);

    // Called every frame: sends the local entity's state when a heartbeat is
    // due or its dead-reckoned pose has strayed. True when it sent.
    bool publish();
    bool publish(std::chrono::steady_clock::time_point now);

    // The receive socket is shared by its users (the thread, joinSimulation): the
    // first open binds it, the last close releases it. False with one log record
    // when it cannot be bound, the reason also in `error` when given.
    bool openReceiver(std::string* error = nullptr);
    void closeReceiver();
    bool isReceiverOpen() const;
    // The bound port while the receiver is open, otherwise 0.
    uint16_t getReceivePort() const;

    // Waits up to timeoutMs for datagrams and handles every one waiting, up to
    // maxDatagramsPerPoll, then drops entities not heard for too long. Only
    // between openReceiver and closeReceiver; returns the number of datagrams
    // read, -1 when not open. Fewer than the most means the socket is drained.
    int pollReceiver(int timeoutMs);
    static constexpr int maxDatagramsPerPoll = 256;
    void handleDatagram(const uint8_t* data, size_t size);
    // Drops entities not heard for the timeout and logs what the last record
    // window left unlogged.
    void removeStaleEntities();

    // Opens the receiver for `seconds` and takes every entity heard into the
    // table; true when at least one was.
    bool listen(double seconds);

    std::vector<RemoteEntity> getRemoteEntities() const;
    // The same table into `into`, reusing its storage.
    void copyRemoteEntities(std::vector<RemoteEntitySnapshot>& into) const;
    size_t getRemoteEntityCount() const;
    // Increases whenever an entity joins or leaves the table.
    uint64_t getRemoteGeneration() const;
    void clearRemoteEntities();
    DISStatistics getStatistics() const;

    // Who we are, every remote entity (id, marking, force, last reported
    // position, seconds since heard) and the statistics, one line each.
    void writeReport(std::ostream& out) const;

private:
    using Clock = std::chrono::steady_clock;

    bool isOwnPdu(const uint8_t* data, size_t size) const;
    bool prepareSendSocket(std::string& error);
    bool sendPublished(const EntityState& state, Clock::time_point now);
    // Under the lock.
    bool admitNewEntity();
    // The entity's position, orientation and velocity about the origin, from its state.
    void setLocalValues(RemoteEntity& entity) const;
    void noteTableEvent(const std::string& record, bool joined);
    void rollRecordWindow(Clock::time_point now);
    // Outside the lock: writes the records noted since the last call.
    void flushRecords();

    mutable std::mutex mutex;
    DISSettings settings;
    LocalFrame localFrame{0.0, 0.0, 0.0}; // of the settings' origin
    LocalEntitySource localEntitySource;

    int sendSocket = -1;
    bool sendSocketStale = true;
    uint32_t destinationAddress = 0; // network byte order
    uint16_t destinationPort = 0;

    int receiveSocket = -1;
    int receiverUsers = 0;
    uint16_t receivePort = 0;

    // Failed sends of one outage are logged once per record window.
    bool sendFailing = false;
    Clock::time_point lastSendFailureRecord;
    uint64_t unloggedSendFailures = 0;

    // The last PDUs we sent, to tell our own from another process's.
    std::deque<std::vector<uint8_t>> recentlySent;

    // Publishing the local entity: the last state sent, which peers dead-reckon.
    bool publishing = false;
    EntityState lastPublished;
    Clock::time_point lastPublishedAt;

    // When an entity heard at `heard` is not heard for the timeout.
    Clock::time_point staleAfter(Clock::time_point heard) const;

    std::map<EntityId, RemoteEntity> remoteEntities;
    // No entity can be stale before this (the earliest timeout of the table).
    Clock::time_point nextStaleCheck;
    // Entities in the order they joined; those still heard only once are the
    // first to give way when the table is full.
    std::deque<EntityId> joinOrder;
    uint64_t remoteGeneration = 0;
    DISStatistics statistics;

    // Joins and leaves are logged one by one up to a limit per window; beyond
    // it (a flood) one record per window sums them up.
    std::vector<std::string> pendingRecords;
    Clock::time_point recordWindowStart;
    int recordsInWindow = 0;
    uint64_t unloggedJoins = 0;
    uint64_t unloggedLeaves = 0;
    DISStatistics statisticsAtWindowStart;
};

} // namespace dis
} // namespace tessar
