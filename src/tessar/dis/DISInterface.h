#pragma once

#include <tessar/dis/DISEndpoint.h>
#include <tessar/dis/DISSettings.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessar {
namespace dis {

// The process's presence on the DIS network: its settings, the local entity it
// announces, and the remote entities the DISThread hears. A process-wide singleton.
class DISInterface {
public:
    static DISInterface* instance();

    // While false nothing is sent and joinSimulation hears nothing.
    bool disEnabled = false;
    // Whether the application starts its own exercise rather than joining one.
    bool startsNewSimulation = true;

    DISSettings getSettings() const;
    void setSettings(const DISSettings& settings);

    // Without a source the local entity stands at the origin.
    void setLocalEntitySource(LocalEntitySource source);

    // Sends one PDU for the local entity and from then on publishes it (see
    // DISSettings::heartbeatInterval); false while disabled, and false with
    // one log record when the socket cannot send.
    bool sendEntityStatePDU();
    // Called every frame; sends when a heartbeat is due or the local entity
    // strayed from where peers dead-reckon it. Nothing while disabled.
    bool publish();

    std::vector<RemoteEntity> getRemoteEntities() const;
    // See DISEndpoint::copyRemoteEntities.
    void copyRemoteEntities(std::vector<RemoteEntitySnapshot>& into) const;
    size_t getRemoteEntityCount() const;
    uint64_t getRemoteGeneration() const;
    DISStatistics getStatistics() const;
    // See DISEndpoint::writeReport; false when the file cannot be written.
    bool writeReport(const std::string& file) const;

    // Listens on the receive port for up to `seconds` and adopts the entities
    // of a running exercise; true when any was heard.
    bool joinSimulation(double seconds);

    // What the DISThread listens with.
    DISEndpoint* getEndpoint();

private:
    DISInterface();
    ~DISInterface();
    DISInterface(const DISInterface&) = delete;
    DISInterface& operator=(const DISInterface&) = delete;

    DISEndpoint endpoint;
};

} // namespace dis
} // namespace tessar
