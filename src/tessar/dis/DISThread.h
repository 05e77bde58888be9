#pragma once

#include <OpenThreads/Thread>

#include <atomic>
#include <chrono>

namespace tessar {
namespace dis {

class DISEndpoint;

// Receives DIS datagrams in the background and feeds them to an endpoint's
// table of remote entities. Started once; stop() then join() ends it.
class DISThread : public OpenThreads::Thread {
public:
    // Listens for DISInterface's endpoint unless given another; the endpoint
    // must outlive the thread.
    explicit DISThread(DISEndpoint* endpoint = nullptr);
    ~DISThread() override;
    DISThread(const DISThread&) = delete;
    DISThread& operator=(const DISThread&) = delete;

    // Binds the receive socket before the thread runs, so a caller may send as
    // soon as this returns; when the socket cannot be bound it logs one record
    // and returns non-zero without starting. (Hides the base's non-virtual start.)
    int start();
    // How long the thread waits for a datagram before it looks at stop().
    static constexpr int pollIntervalMs = 50;
    // How long datagrams gather after the socket was drained.
    static constexpr std::chrono::milliseconds gatherTime{2};

    // Asks the thread to end; it notices within one poll interval.
    void stop();
    // Waits for the end of run(); harmless when never started or already joined.
    int join();

protected:
    void run() override;

private:
    DISEndpoint* endpoint;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> receiverOpened{false};
    std::atomic<bool> started{false};
    std::atomic<bool> joined{false};
};

} // namespace dis
} // namespace tessar
