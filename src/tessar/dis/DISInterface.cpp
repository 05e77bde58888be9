/*
 * Forwards each call of the process-wide DIS facade to the one DISEndpoint it owns. It adds only
 * the disEnabled gate, and only on the calls that send or listen. Reads of settings, table,
 * generation and statistics, and the report, pass straight through. A disabled process still shows
 * what its endpoint holds.
 */
#include <tessar/dis/DISInterface.h>

#include <fstream>

namespace tessar {
namespace dis {

DISInterface::DISInterface() = default;

DISInterface::~DISInterface() = default;

DISInterface* DISInterface::instance()
{
    // A function-local static is built on the first call, thread-safely since C++11, and destroyed
    // at exit; every call returns the same object.
    static DISInterface interface;
    return &interface;
}

DISSettings DISInterface::getSettings() const
{
    return endpoint.getSettings();
}

void DISInterface::setSettings(const DISSettings& settings)
{
    endpoint.setSettings(settings);
}

void DISInterface::setLocalEntitySource(LocalEntitySource source)
{
    endpoint.setLocalEntitySource(std::move(source));
}

bool DISInterface::sendEntityStatePDU()
{
    if (!disEnabled) {
        return false;
    }
    return endpoint.sendEntityState();
}

bool DISInterface::publish()
{
    // Short-circuit: while disabled the endpoint is not asked at all, so no heartbeat or threshold
    // check runs.
    return disEnabled && endpoint.publish();
}

size_t DISInterface::getRemoteEntityCount() const
{
    return endpoint.getRemoteEntityCount();
}

bool DISInterface::writeReport(const std::string& file) const
{
    std::ofstream out(file);
    endpoint.writeReport(out);
    // Closing before the test lets a failed final flush show in the stream state, so an unopenable
    // or unwritable file returns false.
    out.close();
    return static_cast<bool>(out);
}

std::vector<RemoteEntity> DISInterface::getRemoteEntities() const
{
    return endpoint.getRemoteEntities();
}

void DISInterface::copyRemoteEntities(std::vector<RemoteEntitySnapshot>& into) const
{
    endpoint.copyRemoteEntities(into);
}

uint64_t DISInterface::getRemoteGeneration() const
{
    return endpoint.getRemoteGeneration();
}

DISStatistics DISInterface::getStatistics() const
{
    return endpoint.getStatistics();
}

bool DISInterface::joinSimulation(double seconds)
{
    if (!disEnabled) {
        return false;
    }
    return endpoint.listen(seconds);
}

DISEndpoint* DISInterface::getEndpoint()
{
    return &endpoint;
}

} // namespace dis
} // namespace tessar
