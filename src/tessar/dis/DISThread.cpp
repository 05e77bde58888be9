#include <tessar/dis/DISThread.h>

#include <tessar/dis/DISEndpoint.h>
#include <tessar/dis/DISInterface.h>
#include <tessar/dis/DISLog.h>

#include <sstream>
#include <thread>

namespace tessar {
namespace dis {

DISThread::DISThread(DISEndpoint* listeningEndpoint)
    : endpoint(listeningEndpoint ? listeningEndpoint : DISInterface::instance()->getEndpoint())
{
}

DISThread::~DISThread()
{
    // The base class would cancel a running thread; end it cleanly instead.
    stop();
    join();
    if (receiverOpened.exchange(false)) {
        endpoint->closeReceiver(); // opened by start() but run() never took it over
    }
}

int DISThread::start()
{
    if (started) {
        return -1;
    }
    stopRequested = false;
    if (!endpoint->openReceiver()) {
        return -1;
    }
    receiverOpened = true;
    const int result = OpenThreads::Thread::start();
    if (result == 0) {
        started = true;
        // Whoever reads the log of an exercise learns where this testbed talks.
        const DISSettings settings = endpoint->getSettings();
        std::ostringstream message;
        message << "DIS on: exercise " << int(settings.exerciseId) << ", entity "
                << settings.entityId.site << ':' << settings.entityId.application << ':'
                << settings.entityId.entity << " \"" << settings.marking << "\", sending to "
                << settings.address << ':' << settings.port << ", listening on "
                << settings.listenAddress << ':' << endpoint->getReceivePort();
        logRecord(logging::NOTICE, __FILE__, __LINE__, message.str());
    } else if (receiverOpened.exchange(false)) {
        endpoint->closeReceiver();
    }
    return result;
}

void DISThread::stop()
{
    stopRequested = true;
}

int DISThread::join()
{
    if (!started || joined.exchange(true)) {
        return 0;
    }
    return OpenThreads::Thread::join();
}

void DISThread::run()
{
    started = true; // also when started through the base class
    if (!receiverOpened.exchange(true) && !endpoint->openReceiver()) {
        receiverOpened = false;
        return;
    }
    while (!stopRequested) {
        const int read = endpoint->pollReceiver(pollIntervalMs);
        if (read > 0 && read < DISEndpoint::maxDatagramsPerPoll) {
            // Drained. A crowd's datagrams come a few at a time, thousands a
            // second, and waking for each takes the processor from the frame:
            // let the next ones gather for a moment and read them in one go.
            // None waits longer than that, well under a frame.
            std::this_thread::sleep_for(gatherTime);
        }
    }
    if (receiverOpened.exchange(false)) {
        endpoint->closeReceiver();
    }
}

} // namespace dis
} // namespace tessar
