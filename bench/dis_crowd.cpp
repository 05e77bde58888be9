// A crowd of remote DIS entities: sends Entity State PDUs for N entities,
// each updated at a given rate, to a testbed on this machine for a given
// time, then prints how many datagrams it sent. The entities stand on a grid
// around the terrain's middle and drive in circles, with their velocity
// filled in, as real simulators send them.
//
//   bench_dis_crowd PORT [ENTITIES [RATE_HZ [SECONDS]]]

#include <tessar/dis/DISSettings.h>
#include <tessar/dis/Geocentric.h>
#include <tessar/dis/PDU.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_dis_crowd PORT [ENTITIES [RATE_HZ [SECONDS]]]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int entities = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    const double rate = argc > 3 ? std::max(0.1, std::atof(argv[3])) : 5.0;
    const double seconds = argc > 4 ? std::max(0.1, std::atof(argv[4])) : 60.0;

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<uint16_t>(port));

    const tessar::dis::DISSettings origin;
    const int side = static_cast<int>(std::ceil(std::sqrt(entities)));
    auto localPose = [side](int index, double time, osg::Vec3d& position, osg::Vec3d& velocity,
                            double& heading) {
        const double spacing = 40.0;
        const osg::Vec3d centre((index % side - side / 2) * spacing, (index / side - side / 2) * spacing, 20.0);
        const double radius = 10.0, speed = 0.5; // rad/s around the circle
        const double angle = speed * time + index;
        position = centre + osg::Vec3d(radius * std::cos(angle), radius * std::sin(angle), 0.0);
        velocity.set(-radius * speed * std::sin(angle), radius * speed * std::cos(angle), 0.0);
        heading = std::atan2(velocity.x(), velocity.y());
    };

    // Every tick sends the entities whose turn it is, so the load is even.
    const double tick = 0.01;
    const int ticksPerUpdate = std::max(1, static_cast<int>(std::lround(1.0 / (rate * tick))));
    const auto start = std::chrono::steady_clock::now();
    long sent = 0;
    long failed = 0;
    tessar::dis::EntityState state;
    state.deadReckoningAlgorithm = tessar::dis::kDeadReckoningFPW;
    // A tick's datagrams leave in one system call: the sender shares the
    // machine with the testbed it measures, so it costs as little as it can.
    std::vector<std::vector<uint8_t>> pdus;
    std::vector<iovec> slots;
    std::vector<mmsghdr> headers;
    for (long t = 0;; ++t) {
        auto due = start + std::chrono::duration<double>(t * tick);
        const auto now = std::chrono::steady_clock::now();
        if (now - due > std::chrono::duration<double>(0.25)) {
            // Stopped for a while (a benchmark taking turns): go on from now
            // rather than send the ticks missed in one burst.
            t = static_cast<long>(std::chrono::duration<double>(now - start).count() / tick);
            due = start + std::chrono::duration<double>(t * tick);
        }
        std::this_thread::sleep_until(due);
        const double time = t * tick;
        if (time >= seconds) {
            break;
        }
        pdus.clear();
        for (int index = static_cast<int>(t % ticksPerUpdate); index < entities; index += ticksPerUpdate) {
            osg::Vec3d position, velocity;
            double heading = 0.0;
            localPose(index, time, position, velocity, heading);
            state.id = tessar::dis::EntityId{2, 2, static_cast<uint16_t>(index + 1)};
            state.forceId = static_cast<uint8_t>(1 + index % 3);
            state.marking = "C" + std::to_string(index + 1);
            state.location = tessar::dis::localToGeocentric(position, origin.originLatitude, origin.originLongitude,
                                                           origin.originAltitude);
            state.linearVelocity = osg::Vec3f(
                tessar::dis::localVectorToGeocentric(velocity, origin.originLatitude, origin.originLongitude));
            state.orientation = osg::Vec3f(tessar::dis::headingPitchRollToEuler(
                osg::Vec3d(heading, 0.0, 0.0), origin.originLatitude, origin.originLongitude));
            pdus.push_back(tessar::dis::encodeEntityState(state));
        }
        slots.resize(pdus.size());
        headers.resize(pdus.size());
        for (size_t i = 0; i < pdus.size(); ++i) {
            slots[i] = iovec{pdus[i].data(), pdus[i].size()};
            headers[i] = mmsghdr{};
            headers[i].msg_hdr.msg_name = &target;
            headers[i].msg_hdr.msg_namelen = sizeof target;
            headers[i].msg_hdr.msg_iov = &slots[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        // A datagram the kernel refuses counts as failed; the rest still go.
        for (size_t next = 0; next < headers.size();) {
            const int done = ::sendmmsg(fd, headers.data() + next, static_cast<unsigned int>(headers.size() - next), 0);
            if (done <= 0) {
                ++failed;
                ++next;
                continue;
            }
            for (int i = 0; i < done; ++i) {
                if (headers[next + i].msg_len == pdus[next + i].size()) {
                    ++sent;
                } else {
                    ++failed;
                }
            }
            next += static_cast<size_t>(done);
        }
    }
    ::close(fd);
    std::printf("sent %ld\nfailed %ld\nentities %d\nrate_hz %g\nseconds %g\n", sent, failed, entities, rate,
                seconds);
    return failed == 0 ? 0 : 1;
}
