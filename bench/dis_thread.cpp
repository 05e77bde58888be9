// How long the DIS receive thread takes to start, and to end after stop()
// with no traffic at all: stop() must make join() return promptly. Prints
// medians and maxima over many rounds, and the worst stop+join over the
// thread's poll interval.

#include <tessar/dis/DISEndpoint.h>
#include <tessar/dis/DISThread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const double pollIntervalMs = tessar::dis::DISThread::pollIntervalMs;

    tessar::dis::DISSettings settings;
    settings.listenAddress = "127.0.0.1";
    settings.receivePort = 0; // any free port: nothing will arrive
    tessar::dis::DISEndpoint endpoint(settings);

    std::vector<double> starts;
    std::vector<double> stops;
    for (int round = 0; round < rounds; ++round) {
        tessar::dis::DISThread thread(&endpoint);
        const Clock::time_point begin = Clock::now();
        if (thread.start() != 0) {
            std::fprintf(stderr, "dis_thread: the receive thread did not start\n");
            return 1;
        }
        const Clock::time_point started = Clock::now();
        // Let the thread settle into its wait, at a different phase each round.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + (round * 7) % 60));
        const Clock::time_point stopping = Clock::now();
        thread.stop();
        thread.join();
        const Clock::time_point joined = Clock::now();
        starts.push_back(milliseconds(begin, started));
        stops.push_back(milliseconds(stopping, joined));
    }
    const double worst = *std::max_element(stops.begin(), stops.end());
    std::printf("dis_start_ms median %.3f max %.3f\n", median(starts),
                *std::max_element(starts.begin(), starts.end()));
    std::printf("dis_stop_join_ms median %.3f max %.3f rounds %d\n", median(stops), worst, rounds);
    std::printf("dis_stop_join_over_poll max %.3f\n", worst / pollIntervalMs);
    return 0;
}
