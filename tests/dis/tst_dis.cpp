#include <tessar/dis/DISEndpoint.h>
#include <tessar/dis/DISInterface.h>
#include <tessar/dis/DISSettings.h>
#include <tessar/dis/DISThread.h>
#include <tessar/dis/DeadReckoning.h>
#include <tessar/dis/Geocentric.h>
#include <tessar/dis/PDU.h>
#include <tessar/logging/Logger.h>

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using namespace tessar::dis;

// Registers osg::Vec3d with Qt's meta-type system so it can be used as a QTest data column through
// addColumn and QFETCH.
Q_DECLARE_METATYPE(osg::Vec3d)

namespace {

// Degrees-to-radians factor, so 90 * kDegrees is pi/2. Angles are converted with it before being
// compared in radians.
constexpr double kDegrees = M_PI / 180.0;

// The test's own UDP socket on 127.0.0.1, to capture and to inject datagrams.
class TestSocket {
public:
    // Port 0 lets the kernel choose a free ephemeral port, and getsockname then reads back the
    // port it chose. If socket() or bind() fails, bound stays false and port() reports 0.
    explicit TestSocket(uint16_t port = 0)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        local.sin_port = htons(port);
        // The && short-circuits, so bind is never called on a descriptor of -1.
        bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        socklen_t length = sizeof local;
        if (bound && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            boundPort = ntohs(local.sin_port);
        }
    }
    // Only a descriptor that was actually opened is closed.
    ~TestSocket()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Copying is deleted because two copies would close the same descriptor twice.
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;

    bool isBound() const { return bound; }
    uint16_t port() const { return boundPort; }

    // Returns true only when the whole datagram was handed to the kernel. A failed sendto returns
    // -1, which never equals the size.
    bool sendTo(uint16_t port, const QByteArray& bytes) const
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(port);
        return ::sendto(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0,
                        reinterpret_cast<sockaddr*>(&target), sizeof target)
            == bytes.size();
    }

    // Non-blocking: false while nothing has arrived. A datagram already taken
    // counts, since QTRY_VERIFY evaluates its condition once more after success.
    bool receive(QByteArray& datagram) const
    {
        // A datagram taken earlier is reported again without another read, so QTRY_VERIFY's extra
        // evaluation neither consumes a second datagram nor returns false. For this to work, the
        // caller must start with a null QByteArray.
        if (!datagram.isNull()) {
            return true;
        }
        // 65536 bytes holds the largest UDP payload, so no datagram is cut short on this path.
        char buffer[65536];
        // MSG_DONTWAIT makes recv return -1 at once when nothing is queued, instead of blocking
        // the test thread. QTRY_VERIFY then just polls again.
        const ssize_t size = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (size < 0) {
            return false;
        }
        datagram = QByteArray(buffer, static_cast<int>(size));
        return true;
    }

private:
    int fd = -1;
    bool bound = false;
    uint16_t boundPort = 0;
};

// A port nobody uses right now.
uint16_t freePort()
{
    // The probe binds an ephemeral port, reads its number and releases it when it goes out of
    // scope, so the port is unbound again by the time the caller uses it. It returns 0 if the bind
    // failed.
    TestSocket probe;
    return probe.port();
}

// Counts the records of the DIS library's category.
class RecordCounter : public tessar::logging::LogListener {
public:
    // Registers with the Logger singleton for as long as the object lives, so a test counts only
    // records logged after the counter was created. Several tests rely on that by creating the
    // counter after setup steps whose records they do not want.
    RecordCounter() { tessar::logging::Logger::instance()->addListener(this); }
    ~RecordCounter() override { tessar::logging::Logger::instance()->removeListener(this); }

    // Can be called from the endpoint's receive thread as well as the test thread, hence the mutex
    // around messages. Only the "dis" category is kept, and level, file and line are ignored.
    void log(const std::string& category, tessar::logging::_Level, const std::string&, int,
             const std::string& message) override
    {
        if (category == "dis") {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(message);
            ++records;
        }
    }

    // Moves the collected messages out to the caller. The atomic records counter is not touched,
    // so it keeps the running total.
    std::vector<std::string> takeMessages()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(messages);
    }

    // Atomic so tests can read it without taking the mutex while another thread may still be
    // logging.
    std::atomic<int> records{0};

private:
    std::mutex mutex;
    std::vector<std::string> messages;
};

// Both sending and listening use loopback. receivePort 0 makes the receiver bind an ephemeral
// port, so several endpoints in one test never collide. The send port keeps its default of 3000,
// as interfaceDefaults shows, until a test changes it.
DISSettings loopbackSettings(EntityId id, const std::string& marking)
{
    DISSettings settings;
    settings.entityId = id;
    settings.marking = marking;
    settings.address = "127.0.0.1";
    settings.listenAddress = "127.0.0.1";
    settings.receivePort = 0;
    return settings;
}

// An endpoint with its receiving thread, on a free loopback port.
struct Peer {
    // endpoint is declared before thread, so it is built first and destroyed last. The thread is
    // handed a pointer to it and must never outlive it.
    Peer(EntityId id, const std::string& marking)
        : endpoint(loopbackSettings(id, marking)), thread(&endpoint)
    {
    }
    // DISThread::start reports success as 0. The receive port is bound only then, so port() is
    // meaningful only after start().
    bool start() { return thread.start() == 0; }
    uint16_t port() const { return endpoint.getReceivePort(); }
    // Changes only the destination port, by reading the settings, editing them and passing the
    // copy back through setSettings.
    void sendTo(uint16_t port)
    {
        DISSettings settings = endpoint.getSettings();
        settings.port = port;
        endpoint.setSettings(settings);
    }
    // The position is captured by value so the source stays valid after the caller's variable is
    // gone. The heading and velocity arguments are left as the endpoint passed them.
    void standAt(const osg::Vec3d& position)
    {
        endpoint.setLocalEntitySource(
            [position](osg::Vec3d& local, osg::Vec3d&, osg::Vec3f&) { local = position; });
    }

    DISEndpoint endpoint;
    DISThread thread;
};

// Each field gets distinct, recognizable values so encodeLayout can find them at fixed offsets.
// For example the timestamp 0x12345678 must appear as bytes 12 34 56 78 at offset 4. Exercise 9
// and a location next to the Earth's centre make receivers refuse this state, so receive tests use
// receivableState instead.
EntityState sampleState()
{
    EntityState state;
    state.protocolVersion = 7;
    state.exerciseId = 9;
    state.timestamp = 0x12345678;
    state.id = EntityId{0x0102, 0x0304, 0x0506};
    state.forceId = 2;
    state.type = EntityType{1, 2, 0x00e1, 4, 5, 6, 7};
    state.alternativeType = EntityType{8, 9, 0x0a0b, 12, 13, 14, 15};
    state.linearVelocity.set(1.0f, -2.0f, 0.5f);
    state.location.set(1.0, -2.0, 0.25);
    state.orientation.set(0.5f, -2.0f, 1.0f);
    state.appearance = 0xa1b2c3d4;
    state.deadReckoningAlgorithm = 4;
    // Only the first dead-reckoning parameter byte is set, so encodeLayout expects 04 ee 00
    // starting at offset 88.
    state.deadReckoningParameters[0] = 0xee;
    state.linearAcceleration.set(-2.0f, 1.0f, 0.5f);
    state.angularVelocity.set(0.5f, 0.5f, -2.0f);
    state.marking = "KESTRIN";
    state.capabilities = 0x01020304;
    return state;
}

// A state a receiver accepts: of exercise 1, standing on the ground.
EntityState receivableState()
{
    // Exercise 1 matches the default DISSettings exercise, and a point 500 m above the ellipsoid
    // at 48 N 11 E passes the receiver's plausibility checks. Every other field comes from
    // sampleState.
    EntityState state = sampleState();
    state.exerciseId = 1;
    state.location = tessar::dis::geodeticToGeocentric(48.0, 11.0, 500.0);
    return state;
}

QByteArray toBytes(const std::vector<uint8_t>& data)
{
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
}

// Every field is compared with ==, including floats and doubles, so a round trip passes only if
// encode and decode keep every bit.
bool sameEntityState(const EntityState& a, const EntityState& b)
{
    return a.protocolVersion == b.protocolVersion && a.exerciseId == b.exerciseId
        && a.timestamp == b.timestamp && a.id == b.id && a.forceId == b.forceId
        && a.type == b.type && a.alternativeType == b.alternativeType
        && a.linearVelocity == b.linearVelocity && a.location == b.location
        && a.orientation == b.orientation && a.appearance == b.appearance
        && a.deadReckoningAlgorithm == b.deadReckoningAlgorithm
        && a.deadReckoningParameters == b.deadReckoningParameters
        && a.linearAcceleration == b.linearAcceleration && a.angularVelocity == b.angularVelocity
        && a.marking == b.marking && a.capabilities == b.capabilities;
}

// std::remainder with a 2*pi divisor yields a difference in [-pi, pi], so angles that differ only
// by a wrap count as equal. For example, a = 3.1 and b = -3.1 give 6.2 - 2*pi, about -0.083.
double angleDifference(double a, double b)
{
    return std::remainder(a - b, 2.0 * M_PI);
}

// Standard IPv4 header checksum: it sums big-endian 16-bit words, folds the carries back into the
// low 16 bits and inverts the result. The checksum field must be zero while summing, which
// writePcap ensures. Only even lengths are summed completely; a trailing odd byte would be
// skipped, but the 20-byte header has none.
quint16 ipChecksum(const QByteArray& header)
{
    quint32 sum = 0;
    for (int i = 0; i + 1 < header.size(); i += 2) {
        sum += (quint8(header[i]) << 8) | quint8(header[i + 1]);
    }
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return quint16(~sum);
}

// One datagram as a pcap capture on Ethernet, from 127.0.0.1:sourcePort to
// 127.0.0.1:destinationPort.
bool writePcap(const QString& path, const QByteArray& payload, quint16 sourcePort,
               quint16 destinationPort)
{
    QByteArray ip;
    {
        QDataStream out(&ip, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::BigEndian);
        out << quint8(0x45) << quint8(0) << quint16(20 + 8 + payload.size()) << quint16(1)
            << quint16(0x4000) << quint8(64) << quint8(17) << quint16(0)
            << quint32(0x7f000001) << quint32(0x7f000001);
    }
    // The checksum is computed over the header with its field still zero, then written big-endian
    // into bytes 10 and 11.
    const quint16 checksum = ipChecksum(ip);
    ip[10] = char(checksum >> 8);
    ip[11] = char(checksum & 0xff);

    // Ethernet II frame between two locally administered MAC addresses, carrying EtherType 0x0800
    // (IPv4). After the IP header comes an 8-byte UDP header with length 8 + payload and checksum
    // 0, which IPv4 allows to mean "no checksum".
    QByteArray frame;
    {
        QDataStream out(&frame, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::BigEndian);
        const char destinationMac[] = {2, 0, 0, 0, 0, 2};
        const char sourceMac[] = {2, 0, 0, 0, 0, 1};
        out.writeRawData(destinationMac, 6);
        out.writeRawData(sourceMac, 6);
        out << quint16(0x0800);
        out.writeRawData(ip.constData(), ip.size());
        out << sourcePort << destinationPort << quint16(8 + payload.size()) << quint16(0);
        out.writeRawData(payload.constData(), payload.size());
    }

    // Returns false if the file cannot be created. The file closes when QFile goes out of scope.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // Classic pcap headers are written little-endian so the magic reads as a1b2c3d4 to readers.
    // The global header gives version 2.4, zone 0, zero sigfigs, snaplen 65535 and the link type.
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint32(0xa1b2c3d4) << quint16(2) << quint16(4) << qint32(0) << quint32(0)
        << quint32(65535) << quint32(1); // linktype 1: Ethernet
    // Record header: a fixed timestamp with zero microseconds, then captured and original length,
    // which are equal because the whole frame is stored.
    out << quint32(1700000000) << quint32(0) << quint32(frame.size()) << quint32(frame.size());
    out.writeRawData(frame.constData(), frame.size());
    // The stream's status reflects any failed write to the file.
    return out.status() == QDataStream::Ok;
}

} // namespace

// Tests of the DIS library: codec, conversions, and endpoints talking on loopback.
class TestDis : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test function and returns the shared DISInterface singleton to its
    // defaults.
    void cleanup();

    void encodeLayout_data();
    void encodeLayout();
    void roundTrip_data();
    void roundTrip();
    void marking_data();
    void marking();
    void decodeStatus_data();
    void decodeStatus();
    void timestamp_data();
    void timestamp();

    void geodeticToGeocentric_data();
    void geodeticToGeocentric();
    void localAxesAtEquator();
    void localRoundTrip_data();
    void localRoundTrip();
    void orientationKnownValues_data();
    void orientationKnownValues();
    void orientationRoundTrip_data();
    void orientationRoundTrip();

    void interfaceDefaults();
    void settingsAreNormalized();
    void localEntityState();
    void disabledInterfaceSendsNothing();
    void sendFailureLogsOneRecord();
    void sendDecodedByTshark();

    void twoPeersSeeEachOther();
    void ownPdusIgnoredButNotSameIdFromAnotherSender();
    void malformedDatagramsAreDropped_data();
    void malformedDatagramsAreDropped();
    void staleEntitiesLeaveTheTable();
    void staleEntityLeavesWhileOthersAreHeard();
    void staleTimeoutAppliesAtOnce_data();
    void staleTimeoutAppliesAtOnce();
    void onePollReadsEveryWaitingDatagram();
    void snapshotMatchesTheTable();
    void implausibleStatesAreDropped_data();
    void implausibleStatesAreDropped();
    void fullTableTurnsOverOneOffEntitiesOnly();
    void joinsAndLeavesAreLoggedBounded();
    void reportListsTheTable();

    void deadReckoning_data();
    void deadReckoning();
    void bodyRatesTurnAboutTheBodysOwnAxes();
    void publishing_data();
    void publishing();
    void heartbeatKeepsAStillEntityAlive();
    void publishedVelocityLetsPeersFollow();

    void threadStartStopJoin();
    void threadNeverStartedIsHarmless();
    void threadStartFailsWhenPortIsTaken();
    void receivePortSharedOnlyForBroadcastAndMulticast_data();
    void receivePortSharedOnlyForBroadcastAndMulticast();
    void joinSimulation_data();
    void joinSimulation();
};

// Without this reset, a test that enabled DIS, pointed it at a capture port or installed a source
// capturing test locals would leak that state into the next test. interfaceDefaults relies on the
// values restored here.
void TestDis::cleanup()
{
    DISInterface* dis = DISInterface::instance();
    dis->disEnabled = false;
    dis->startsNewSimulation = true;
    dis->setSettings(DISSettings());
    dis->setLocalEntitySource(nullptr);
    dis->getEndpoint()->clearRemoteEntities();
}

// ---- codec -----------------------------------------------------------------

void TestDis::encodeLayout_data()
{
    // Each row gives a byte offset into the 144-byte PDU and the big-endian bytes expected there.
    // Floats appear in IEEE form: 1.0f is 3f800000, -2.0f is c0000000 and 0.5f is 3f000000. The
    // location is three doubles, starting 3ff0000000000000 for 1.0.
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("protocol version") << 0 << QByteArray::fromHex("07");
    QTest::newRow("exercise id") << 1 << QByteArray::fromHex("09");
    QTest::newRow("pdu type") << 2 << QByteArray::fromHex("01");
    QTest::newRow("protocol family") << 3 << QByteArray::fromHex("01");
    QTest::newRow("timestamp") << 4 << QByteArray::fromHex("12345678");
    // 0x0090 is 144, the length of an entity state with no articulation parameters.
    QTest::newRow("length") << 8 << QByteArray::fromHex("0090");
    QTest::newRow("padding") << 10 << QByteArray::fromHex("0000");
    QTest::newRow("entity id") << 12 << QByteArray::fromHex("010203040506");
    // Force id 2, then an articulation count of 0.
    QTest::newRow("force, no articulation") << 18 << QByteArray::fromHex("0200");
    QTest::newRow("entity type") << 20 << QByteArray::fromHex("010200e104050607");
    QTest::newRow("alternative type") << 28 << QByteArray::fromHex("08090a0b0c0d0e0f");
    QTest::newRow("linear velocity") << 36 << QByteArray::fromHex("3f800000c00000003f000000");
    QTest::newRow("location")
        << 48 << QByteArray::fromHex("3ff0000000000000c0000000000000003fd0000000000000");
    QTest::newRow("orientation") << 72 << QByteArray::fromHex("3f000000c00000003f800000");
    QTest::newRow("appearance") << 84 << QByteArray::fromHex("a1b2c3d4");
    // Algorithm 4, then the start of the 15 parameter bytes that run up to offset 104.
    QTest::newRow("dead reckoning") << 88 << QByteArray::fromHex("04ee00");
    QTest::newRow("linear acceleration") << 104 << QByteArray::fromHex("c00000003f8000003f000000");
    QTest::newRow("angular velocity") << 116 << QByteArray::fromHex("3f0000003f000000c0000000");
    // A character-set byte 01 followed by the 11-byte marking field, zero-padded, as the marking
    // test also checks.
    QTest::newRow("marking") << 128 << QByteArray::fromHex("014b45535452494e00000000");
    QTest::newRow("capabilities") << 140 << QByteArray::fromHex("01020304");
}

// Comparing hex strings makes a mismatch print readable bytes. The size check comes first so mid()
// always reads inside the PDU.
void TestDis::encodeLayout()
{
    QFETCH(int, offset);
    QFETCH(QByteArray, expected);

    const QByteArray pdu = toBytes(encodeEntityState(sampleState()));
    QCOMPARE(pdu.size(), 144);
    QCOMPARE(pdu.mid(offset, expected.size()).toHex(), expected.toHex());
}

// Covers both accepted protocol versions, marking lengths 0, 1 and the full 11 characters, and
// locations spread over the globe with fractional metres.
void TestDis::roundTrip_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("marking");
    QTest::addColumn<osg::Vec3d>("location");

    QTest::newRow("version 7") << 7 << "KESTRIN" << osg::Vec3d(4176543.25, 854321.5, 4721234.125);
    QTest::newRow("version 6") << 6 << "K" << osg::Vec3d(-6378137.0, 1e-3, -0.5);
    QTest::newRow("full marking") << 7 << "ABCDEFGHIJK" << osg::Vec3d(0.0, 0.0, 6356752.314245);
    QTest::newRow("empty marking") << 7 << "" << osg::Vec3d(1.0, 2.0, 3.0);
}

// The velocity and orientation values are float literals, so they survive the PDU's 32-bit fields
// exactly and sameEntityState can demand bit equality.
void TestDis::roundTrip()
{
    QFETCH(int, version);
    QFETCH(QString, marking);
    QFETCH(osg::Vec3d, location);

    EntityState state = sampleState();
    state.protocolVersion = static_cast<uint8_t>(version);
    state.marking = marking.toStdString();
    state.location = location;
    state.linearVelocity.set(12.5f, -0.125f, 3.0e-4f);
    state.orientation.set(-3.0f, 1.25f, 0.001f);

    const std::vector<uint8_t> pdu = encodeEntityState(state);
    EntityState decoded;
    QCOMPARE(decodeEntityState(pdu.data(), pdu.size(), decoded), DecodeStatus::Ok);
    QVERIFY(sameEntityState(decoded, state));
}

void TestDis::marking_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("default") << QByteArray("KESTRIN") << QByteArray("KESTRIN");
    QTest::newRow("too long") << QByteArray("ABCDEFGHIJKLMNOP") << QByteArray("ABCDEFGHIJK");
    QTest::newRow("non-ascii") << QByteArray("Z\xc3\xbcrich") << QByteArray("Z?rich");
    QTest::newRow("non-ascii near the end")
        << QByteArray("ABCDEFGHIJ\xe2\x82\xac\xe2\x82\xac") << QByteArray("ABCDEFGHIJ?");
    QTest::newRow("control character") << QByteArray("A\tB") << QByteArray("A?B");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
}

// Checks sanitizeMarking on its own and then that the encoder applies the same rule. The PDU field
// is the 01 byte plus the sanitized text padded with zeros to 11 bytes; the empty row gives 01 and
// eleven zero bytes.
void TestDis::marking()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);

    QCOMPARE(QByteArray::fromStdString(sanitizeMarking(text.toStdString())), expected);

    EntityState state = sampleState();
    state.marking = text.toStdString();
    const QByteArray pdu = toBytes(encodeEntityState(state));
    QByteArray field = expected;
    field.append(QByteArray(11 - expected.size(), '\0'));
    QCOMPARE(pdu.mid(128, 12).toHex(), (QByteArray(1, '\1') + field).toHex());
}

// Every malformed row starts from a valid 144-byte PDU and changes one thing, so the expected
// status can be blamed on that change alone.
void TestDis::decodeStatus_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("status");

    const QByteArray valid = toBytes(encodeEntityState(sampleState()));
    auto changed = [&valid](int offset, const QByteArray& bytes) {
        QByteArray copy = valid;
        copy.replace(offset, bytes.size(), bytes);
        return copy;
    };

    QTest::newRow("valid") << valid << int(DecodeStatus::Ok);
    QTest::newRow("empty") << QByteArray() << int(DecodeStatus::TooShort);
    // 11 bytes cannot hold the 12-byte PDU header, so the decoder stops before reading the length.
    QTest::newRow("11 bytes") << valid.left(11) << int(DecodeStatus::TooShort);
    // The header claims 200 bytes but only 144 arrived.
    QTest::newRow("length 200 in 144 bytes")
        << changed(8, QByteArray::fromHex("00c8")) << int(DecodeStatus::LengthMismatch);
    QTest::newRow("truncated to 100 bytes")
        << valid.left(100) << int(DecodeStatus::LengthMismatch);
    // Version 99 is refused, while version 5 in the next row is still decoded.
    QTest::newRow("version 99") << changed(0, "\x63") << int(DecodeStatus::UnknownVersion);
    QTest::newRow("version 5") << changed(0, "\x05") << int(DecodeStatus::Ok);
    QTest::newRow("pdu type 2") << changed(2, "\x02") << int(DecodeStatus::WrongPduType);
    QTest::newRow("family 2") << changed(3, "\x02") << int(DecodeStatus::WrongProtocolFamily);

    // The header's length now agrees with the 100 bytes present, but that is below the 144-byte
    // minimum of an entity state, so the result is TooShort rather than LengthMismatch.
    QByteArray shortPdu = valid.left(100);
    shortPdu[8] = 0;
    shortPdu[9] = 100;
    QTest::newRow("entity state of 100 bytes") << shortPdu << int(DecodeStatus::TooShort);

    // Adds one 16-byte articulation record and sets the length to 160 = 144 + 16. With the count
    // at offset 19 set to 1 this is valid. A count of 2 would need 176 bytes, so it is refused as
    // BadArticulationCount.
    QByteArray articulated = valid + QByteArray(16, '\x5a');
    articulated[8] = 0;
    articulated[9] = char(160);
    articulated[19] = 1;
    QTest::newRow("one articulation parameter") << articulated << int(DecodeStatus::Ok);
    articulated[19] = 2;
    QTest::newRow("articulation count too high")
        << articulated << int(DecodeStatus::BadArticulationCount);
}

// On failure the output must be left untouched, which the "untouched" marking proves. On success a
// few fixed fields are checked, showing that an appended articulation record does not shift them.
void TestDis::decodeStatus()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, status);

    EntityState decoded;
    decoded.marking = "untouched";
    const DecodeStatus result = decodeEntityState(
        reinterpret_cast<const uint8_t*>(datagram.constData()), size_t(datagram.size()), decoded);
    QCOMPARE(int(result), status);
    if (result == DecodeStatus::Ok) {
        QCOMPARE(decoded.id, sampleState().id);
        QCOMPARE(decoded.location, sampleState().location);
        QCOMPARE(decoded.capabilities, sampleState().capabilities);
    } else {
        QCOMPARE(decoded.marking, std::string("untouched"));
    }
}

void TestDis::timestamp_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<quint32>("expected");

    QTest::newRow("top of the hour, relative") << 0.0 << false << quint32(0);
    QTest::newRow("top of the hour, absolute") << 0.0 << true << quint32(1);
    QTest::newRow("half past, relative") << 1800.0 << false << quint32(1073741823u << 1);
    QTest::newRow("quarter past, absolute") << 900.0 << true << quint32((536870911u << 1) | 1u);
    QTest::newRow("next hour wraps") << 5400.0 << false << quint32(1073741823u << 1);
}

// Because the count is truncated, converting back loses less than one unit, which the 2e-6 s bound
// allows.
void TestDis::timestamp()
{
    QFETCH(double, seconds);
    QFETCH(bool, absolute);
    QFETCH(quint32, expected);

    const uint32_t stamp = makeTimestamp(seconds, absolute);
    QCOMPARE(stamp, expected);
    QCOMPARE(timestampIsAbsolute(stamp), absolute);
    // One unit is 3600 / (2^31 - 1) s, about 1.7 microseconds.
    QVERIFY(std::abs(timestampSecondsPastHour(stamp) - std::fmod(seconds, 3600.0)) < 2e-6);
}

// ---- conversions -------------------------------------------------------------

void TestDis::geodeticToGeocentric_data()
{
    // Expected values follow the WGS84 ellipsoid: equatorial radius 6378137 m and polar radius
    // 6356752.314245 m. Altitude is added along the surface normal, which at the poles is the z
    // axis, so 10 m at the south pole gives -(6356752.314245 + 10).
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<double>("altitude");
    QTest::addColumn<osg::Vec3d>("expected");

    QTest::newRow("equator, prime meridian") << 0.0 << 0.0 << 0.0 << osg::Vec3d(6378137.0, 0, 0);
    QTest::newRow("equator, 90 east, 1000 m")
        << 0.0 << 90.0 << 1000.0 << osg::Vec3d(0, 6379137.0, 0);
    QTest::newRow("equator, date line") << 0.0 << 180.0 << 0.0 << osg::Vec3d(-6378137.0, 0, 0);
    QTest::newRow("north pole") << 90.0 << 0.0 << 0.0 << osg::Vec3d(0, 0, 6356752.314245179);
    QTest::newRow("south pole, 10 m") << -90.0 << 0.0 << 10.0
                                      << osg::Vec3d(0, 0, -6356762.314245179);
}

// The tolerance is a micrometre, and a failure prints the computed point to six decimals.
void TestDis::geodeticToGeocentric()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(double, altitude);
    QFETCH(osg::Vec3d, expected);

    const osg::Vec3d result = tessar::dis::geodeticToGeocentric(latitude, longitude, altitude);
    QVERIFY2((result - expected).length() < 1e-6,
             qPrintable(QString("%1 %2 %3").arg(result.x(), 0, 'f', 6).arg(result.y(), 0, 'f', 6)
                            .arg(result.z(), 0, 'f', 6)));
}

void TestDis::localAxesAtEquator()
{
    // At 0 N 0 E east is +Y, north is +Z and up is +X of the geocentric frame.
    QVERIFY((localVectorToGeocentric(osg::Vec3d(1, 0, 0), 0, 0) - osg::Vec3d(0, 1, 0)).length()
            < 1e-12);
    // Local y, north, maps to geocentric +Z at this point.
    QVERIFY((localVectorToGeocentric(osg::Vec3d(0, 1, 0), 0, 0) - osg::Vec3d(0, 0, 1)).length()
            < 1e-12);
    // Local z, up, maps to geocentric +X.
    QVERIFY((localVectorToGeocentric(osg::Vec3d(0, 0, 1), 0, 0) - osg::Vec3d(1, 0, 0)).length()
            < 1e-12);
    // The origin at altitude 0 on the equator and prime meridian is the geocentric point (a, 0,
    // 0).
    QVERIFY((localToGeocentric(osg::Vec3d(0, 0, 0), 0, 0, 0) - osg::Vec3d(6378137.0, 0, 0))
                .length()
            < 1e-9);
}

// Three rows use the default origin of DISSettings. The arctic-west and southern-east rows cover
// other quadrants and altitudes.
void TestDis::localRoundTrip_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<double>("altitude");
    QTest::addColumn<osg::Vec3d>("local");

    const DISSettings defaults;
    const double lat = defaults.originLatitude;
    const double lon = defaults.originLongitude;
    const double alt = defaults.originAltitude;
    QTest::newRow("default origin, origin") << lat << lon << alt << osg::Vec3d(0, 0, 0);
    QTest::newRow("default origin, 3 km out")
        << lat << lon << alt << osg::Vec3d(3000.125, -2500.5, 150.25);
    QTest::newRow("default origin, below") << lat << lon << alt << osg::Vec3d(-4000, 4000, -50);
    QTest::newRow("arctic, west") << 78.2 << -150.0 << 0.0 << osg::Vec3d(-4999.75, 1234.5, 7.0);
    QTest::newRow("southern, high") << -33.9 << 151.2 << 2200.0 << osg::Vec3d(4000, -4000, 900);
}

// Checks four properties: the point round trip, preserved distances, up along the ellipsoid
// normal, and the direction round trip. Directions are rotated without the origin offset, so their
// round trip can be held to 1e-12.
void TestDis::localRoundTrip()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(double, altitude);
    QFETCH(osg::Vec3d, local);

    const osg::Vec3d geocentric = localToGeocentric(local, latitude, longitude, altitude);
    const osg::Vec3d back = geocentricToLocal(geocentric, latitude, longitude, altitude);
    QVERIFY((back - local).length() < 1e-6);
    // Distances survive: the local frame is a rotation plus the origin offset.
    const osg::Vec3d origin = tessar::dis::geodeticToGeocentric(latitude, longitude, altitude);
    QVERIFY(std::abs((geocentric - origin).length() - local.length()) < 1e-6);
    // Straight up is the ellipsoid normal.
    const osg::Vec3d above = localToGeocentric(osg::Vec3d(0, 0, 100), latitude, longitude, altitude);
    QVERIFY((above - tessar::dis::geodeticToGeocentric(latitude, longitude, altitude + 100))
                .length()
            < 1e-6);
    const osg::Vec3d velocity(12.0, -3.5, 0.25);
    QVERIFY((geocentricVectorToLocal(localVectorToGeocentric(velocity, latitude, longitude),
                                     latitude, longitude)
             - velocity)
                .length()
            < 1e-12);
}

// The inputs are heading, pitch and roll in the local frame. The outputs are DIS psi, theta and
// phi relative to the geocentric axes, all given in degrees here.
void TestDis::orientationKnownValues_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<osg::Vec3d>("headingPitchRoll"); // degrees
    QTest::addColumn<osg::Vec3d>("psiThetaPhi");      // degrees

    // Body x east (+Y), y south (-Z), z down (-X).
    QTest::newRow("equator, heading east")
        << 0.0 << 0.0 << osg::Vec3d(90, 0, 0) << osg::Vec3d(90, 0, -90);
    // Body x along -X, y along +Y, z along -Z: turned 180 about z, then rolled over.
    QTest::newRow("north pole, heading north")
        << 90.0 << 0.0 << osg::Vec3d(0, 0, 0) << osg::Vec3d(180, 0, 180);
    // Nose up at 0 N 0 E: body x up (+X), y east (+Y), z north (+Z), the geocentric axes.
    QTest::newRow("equator, nose up")
        << 0.0 << 0.0 << osg::Vec3d(0, 90, 0) << osg::Vec3d(0, 0, 0);
}

// Each angle is compared modulo 2*pi, so 180 and -180 degrees count as the same. The failure
// message prints the computed angle in degrees.
void TestDis::orientationKnownValues()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(osg::Vec3d, headingPitchRoll);
    QFETCH(osg::Vec3d, psiThetaPhi);

    const osg::Vec3d euler =
        headingPitchRollToEuler(headingPitchRoll * kDegrees, latitude, longitude);
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(std::abs(angleDifference(euler[i], psiThetaPhi[i] * kDegrees)) < 1e-9,
                 qPrintable(QString("angle %1 is %2 degrees").arg(i).arg(euler[i] / kDegrees)));
    }
}

// Pitches stay away from plus or minus 90 degrees, where heading and roll cannot be told apart and
// a round trip would not be unique.
void TestDis::orientationRoundTrip_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<osg::Vec3d>("headingPitchRoll"); // degrees

    const DISSettings defaults;
    QTest::newRow("level north") << defaults.originLatitude << defaults.originLongitude
                                 << osg::Vec3d(0, 0, 0);
    QTest::newRow("climbing turn") << defaults.originLatitude << defaults.originLongitude
                                   << osg::Vec3d(30, 10, -20);
    QTest::newRow("diving south-west") << defaults.originLatitude << defaults.originLongitude
                                       << osg::Vec3d(-135, -45, 60);
    QTest::newRow("southern hemisphere") << -33.9 << 151.2 << osg::Vec3d(170, 5, 179);
    QTest::newRow("equator") << 0.0 << 0.0 << osg::Vec3d(90, 0, 0);
}

// Converting to DIS Euler angles and back must return the same heading, pitch and roll to 1e-9
// rad, modulo full turns.
void TestDis::orientationRoundTrip()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(osg::Vec3d, headingPitchRoll);

    const osg::Vec3d radians = headingPitchRoll * kDegrees;
    const osg::Vec3d euler = headingPitchRollToEuler(radians, latitude, longitude);
    const osg::Vec3d back = eulerToHeadingPitchRoll(euler, latitude, longitude);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(std::abs(angleDifference(back[i], radians[i])) < 1e-9);
    }
}

// ---- the local entity and sending -------------------------------------------------

void TestDis::interfaceDefaults()
{
    // instance() must return the same object every time. The checked values are those restored by
    // cleanup, or the initial ones if this test runs first.
    DISInterface* dis = DISInterface::instance();
    QVERIFY(dis);
    QCOMPARE(DISInterface::instance(), dis);
    QCOMPARE(dis->disEnabled, false);
    QCOMPARE(dis->startsNewSimulation, true);

    const DISSettings settings = dis->getSettings();
    QCOMPARE(int(settings.exerciseId), 1);
    QCOMPARE(int(settings.protocolVersion), 7);
    QCOMPARE(settings.entityId, (EntityId{1, 1, 1}));
    QCOMPARE(int(settings.forceId), 1);
    QCOMPARE(settings.entityType, (EntityType{1, 1, 225, 1, 0, 0, 0}));
    QCOMPARE(settings.marking, std::string("KESTRIN"));
    QCOMPARE(settings.address, std::string("127.0.0.1"));
    QCOMPARE(int(settings.port), 3000);
    // With no receive port configured, the effective receive port follows the send port, here
    // 3000.
    QCOMPARE(int(settings.effectiveReceivePort()), 3000);
}

// The counter is created before the endpoint so that the record from the constructor's
// normalization is counted.
void TestDis::settingsAreNormalized()
{
    DISSettings settings;
    settings.marking = "A very long marking";
    settings.protocolVersion = 5;
    settings.port = 4000;
    RecordCounter counter;
    DISEndpoint endpoint(settings);

    const DISSettings stored = endpoint.getSettings();
    // The 19-character marking is cut to its first 11 characters.
    QCOMPARE(stored.marking, std::string("A very long"));
    // Version 5 is raised to 7 with exactly one log record. A later setSettings with version 6
    // keeps 6 and logs nothing.
    QCOMPARE(int(stored.protocolVersion), 7);
    QCOMPARE(counter.records.load(), 1);
    // The receive port was not set, so it follows send port 4000.
    QCOMPARE(int(stored.effectiveReceivePort()), 4000);

    settings.protocolVersion = 6;
    endpoint.setSettings(settings);
    QCOMPARE(int(endpoint.getSettings().protocolVersion), 6);
    QCOMPARE(counter.records.load(), 1);
}

// The endpoint is built without a source first, so the entity stands at the origin with a relative
// timestamp.
void TestDis::localEntityState()
{
    DISSettings settings = loopbackSettings(EntityId{4, 5, 6}, "LOCAL");
    settings.exerciseId = 3;
    settings.protocolVersion = 6;
    settings.forceId = 2;
    settings.entityType = EntityType{1, 2, 13, 3, 4, 5, 6};
    DISEndpoint endpoint(settings);
    const double lat = settings.originLatitude;
    const double lon = settings.originLongitude;
    const double alt = settings.originAltitude;

    // Without a source the entity stands at the origin.
    EntityState state = endpoint.makeLocalEntityState();
    QVERIFY((state.location - tessar::dis::geodeticToGeocentric(lat, lon, alt)).length() < 1e-6);
    QCOMPARE(timestampIsAbsolute(state.timestamp), false);

    const osg::Vec3d position(250.0, -120.0, 33.0);
    const osg::Vec3d headingPitchRoll(0.7, 0.1, -0.2);
    const osg::Vec3f velocity(3.0f, 4.0f, 0.0f);
    endpoint.setLocalEntitySource([&](osg::Vec3d& p, osg::Vec3d& hpr, osg::Vec3f& v) {
        p = position;
        hpr = headingPitchRoll;
        v = velocity;
    });
    // Identity, exercise, version, force and type come from the settings, and the alternative type
    // repeats the entity type. Position and velocity are converted from local to geocentric. The
    // orientation is checked by converting it back, with float tolerance.
    state = endpoint.makeLocalEntityState();
    QCOMPARE(state.id, (EntityId{4, 5, 6}));
    QCOMPARE(int(state.exerciseId), 3);
    QCOMPARE(int(state.protocolVersion), 6);
    QCOMPARE(int(state.forceId), 2);
    QCOMPARE(state.type, settings.entityType);
    QCOMPARE(state.alternativeType, settings.entityType);
    QCOMPARE(state.marking, std::string("LOCAL"));
    QCOMPARE(int(state.deadReckoningAlgorithm), int(kDeadReckoningFPW));
    QVERIFY((state.location - localToGeocentric(position, lat, lon, alt)).length() < 1e-6);
    QVERIFY((osg::Vec3d(state.linearVelocity)
             - localVectorToGeocentric(osg::Vec3d(velocity), lat, lon))
                .length()
            < 1e-5);
    const osg::Vec3d back = eulerToHeadingPitchRoll(osg::Vec3d(state.orientation), lat, lon);
    QVERIFY((back - headingPitchRoll).length() < 1e-5); // the PDU carries floats

    // Turning on absolute timestamps through setSettings takes effect on the next state built.
    settings.absoluteTimestamps = true;
    endpoint.setSettings(settings);
    QCOMPARE(timestampIsAbsolute(endpoint.makeLocalEntityState().timestamp), true);
}

// The singleton is pointed at the capture socket before anything is sent. cleanup switches it back
// off afterwards.
void TestDis::disabledInterfaceSendsNothing()
{
    TestSocket capture;
    QVERIFY(capture.isBound());
    DISInterface* dis = DISInterface::instance();
    DISSettings settings = dis->getSettings();
    settings.port = capture.port();
    dis->setSettings(settings);
    RecordCounter counter;
    const uint64_t sentBefore = dis->getStatistics().sent;

    // While disEnabled is false the send is refused silently: nothing is counted as sent and
    // nothing is logged.
    QVERIFY(!dis->sendEntityStatePDU());
    QCOMPARE(dis->getStatistics().sent, sentBefore);
    QCOMPARE(counter.records.load(), 0);

    // Enabled, one send reaches the capture socket as a single 144-byte datagram.
    dis->disEnabled = true;
    QVERIFY(dis->sendEntityStatePDU());
    QCOMPARE(dis->getStatistics().sent, sentBefore + 1);
    QByteArray datagram;
    QTRY_VERIFY(capture.receive(datagram));
    QCOMPARE(datagram.size(), 144);
}

// The counter is created after setSettings, so it counts only records from the sends. The
// unparseable address makes each send fail.
void TestDis::sendFailureLogsOneRecord()
{
    DISInterface* dis = DISInterface::instance();
    DISSettings settings = dis->getSettings();
    settings.address = "not-an-address";
    dis->setSettings(settings);
    dis->disEnabled = true;
    RecordCounter counter;
    const DISStatistics before = dis->getStatistics();

    // The first failure is counted and logged once, and nothing is counted as sent.
    QVERIFY(!dis->sendEntityStatePDU());
    QCOMPARE(counter.records.load(), 1);
    QCOMPARE(dis->getStatistics().sendFailures, before.sendFailures + 1);
    QCOMPARE(dis->getStatistics().sent, before.sent);
    // The same outage, sent at every frame, is not logged at every frame.
    for (int frame = 0; frame < 50; ++frame) {
        QVERIFY(!dis->sendEntityStatePDU());
    }
    QCOMPARE(counter.records.load(), 1);
    QCOMPARE(dis->getStatistics().sendFailures, before.sendFailures + 51);

    // A usable address again and the next send goes out.
    TestSocket capture;
    // After a successful send, the next failure counts as a new outage and is logged again,
    // bringing the total to two records.
    settings.address = "127.0.0.1";
    settings.port = capture.port();
    dis->setSettings(settings);
    QVERIFY(dis->sendEntityStatePDU());
    QCOMPARE(counter.records.load(), 1);

    // A new outage is logged at once.
    settings.address = "not-an-address";
    dis->setSettings(settings);
    QVERIFY(!dis->sendEntityStatePDU());
    QCOMPARE(counter.records.load(), 2);
}

// The test is skipped when tshark cannot be found. Otherwise a real datagram from the singleton is
// captured, wrapped in a pcap file and decoded by tshark's DIS dissector as an independent check
// of the wire format.
void TestDis::sendDecodedByTshark()
{
    const QString tshark = QStandardPaths::findExecutable("tshark");
    if (tshark.isEmpty()) {
        QSKIP("tshark is not installed (apt-get install tshark); the capture is not decoded");
    }
    TestSocket capture;
    QVERIFY(capture.isBound());
    DISInterface* dis = DISInterface::instance();
    DISSettings settings;
    settings.exerciseId = 9;
    settings.entityId = EntityId{3, 44, 555};
    settings.marking = "TSHARK-1";
    settings.address = "127.0.0.1";
    settings.port = capture.port();
    dis->setSettings(settings);
    const osg::Vec3d position(120.5, -340.25, 12.0);
    dis->setLocalEntitySource([&position](osg::Vec3d& p, osg::Vec3d& hpr, osg::Vec3f& v) {
        p = position;
        hpr.set(0.3, 0.0, 0.0);
        v.set(1.0f, 2.0f, 0.0f);
    });
    dis->disEnabled = true;
    QVERIFY(dis->sendEntityStatePDU());
    QByteArray datagram;
    QTRY_VERIFY(capture.receive(datagram));
    QCOMPARE(datagram.size(), 144);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath("entity_state.pcap");
    // Source port 40000 appears only in the capture. tshark sees the datagram as sent from there
    // to the capture socket's port.
    QVERIFY(writePcap(file, datagram, 40000, capture.port()));

    const QStringList fields{"dis.proto_ver",
                             "dis.exer_id",
                             "dis.pdu_type",
                             "dis.proto_fam",
                             "dis.pdu_length",
                             "dis.entity_id_site",
                             "dis.entity_id_application",
                             "dis.entity_id_entity",
                             "dis.entity_marking",
                             "dis.entity_location.x",
                             "dis.entity_location.y",
                             "dis.entity_location.z"};
    // "-d udp.port==N,dis" forces the DIS dissector on the capture port. "-T fields" with the ';'
    // separator prints the chosen fields of the one packet on a single line, in the order listed.
    QStringList arguments{"-r", file, "-d", QString("udp.port==%1,dis").arg(capture.port()),
                          "-T", "fields", "-E", "separator=;"};
    for (const QString& field : fields) {
        arguments << "-e" << field;
    }
    QProcess process;
    process.start(tshark, arguments);
    // tshark gets up to 120 s, since starting it can be slow. A non-zero exit shows its stderr.
    QVERIFY2(process.waitForFinished(120000), "tshark did not finish");
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    const QString output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    const QStringList values = output.split(';');
    // A field count other than the twelve requested means a field was missing or the output was
    // not understood. The raw output is printed.
    QVERIFY2(values.size() == fields.size(), qPrintable(output));

    QCOMPARE(values[0], QString("7"));
    QCOMPARE(values[1], QString("9"));
    QCOMPARE(values[2], QString("1"));
    QCOMPARE(values[3], QString("1"));
    QCOMPARE(values[4], QString("144"));
    QCOMPARE(values[5], QString("3"));
    QCOMPARE(values[6], QString("44"));
    QCOMPARE(values[7], QString("555"));
    QCOMPARE(values[8], QString("TSHARK-1"));
    // tshark prints the location as decimal text, so it is compared within a millimetre rather
    // than exactly.
    const osg::Vec3d expected = localToGeocentric(position, settings.originLatitude,
                                                  settings.originLongitude,
                                                  settings.originAltitude);
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const double value = values[9 + i].toDouble(&ok);
        QVERIFY2(ok, qPrintable(values[9 + i]));
        QVERIFY2(std::abs(value - expected[i]) < 1e-3, qPrintable(values[9 + i]));
    }
}

// ---- receiving -----------------------------------------------------------------

void TestDis::twoPeersSeeEachOther()
{
    // Each peer binds its own ephemeral port, and each is then told to send to the other. Both
    // positions are about the same default origin, so each side's localPosition should equal what
    // the other side sent.
    Peer alpha(EntityId{1, 1, 1}, "ALPHA");
    Peer bravo(EntityId{1, 1, 2}, "BRAVO");
    QVERIFY(alpha.start());
    QVERIFY(bravo.start());
    QVERIFY(alpha.port() != bravo.port());
    alpha.sendTo(bravo.port());
    bravo.sendTo(alpha.port());
    const osg::Vec3d alphaPosition(10.0, 20.0, 0.0);
    const osg::Vec3d bravoPosition(-30.0, 40.0, 5.0);
    alpha.standAt(alphaPosition);
    bravo.standAt(bravoPosition);

    QVERIFY(alpha.endpoint.sendEntityState());
    QVERIFY(bravo.endpoint.sendEntityState());
    QTRY_COMPARE(alpha.endpoint.getRemoteEntities().size(), size_t(1));
    QTRY_COMPARE(bravo.endpoint.getRemoteEntities().size(), size_t(1));

    const RemoteEntity seenByAlpha = alpha.endpoint.getRemoteEntities().front();
    QCOMPARE(seenByAlpha.id, (EntityId{1, 1, 2}));
    QCOMPARE(QString::fromStdString(seenByAlpha.marking), QString("BRAVO"));
    QVERIFY((seenByAlpha.localPosition - bravoPosition).length() < 1e-6);
    const RemoteEntity seenByBravo = bravo.endpoint.getRemoteEntities().front();
    QCOMPARE(seenByBravo.id, (EntityId{1, 1, 1}));
    QCOMPARE(QString::fromStdString(seenByBravo.marking), QString("ALPHA"));
    QVERIFY((seenByBravo.localPosition - alphaPosition).length() < 1e-6);

    // A second PDU updates the entry in place; the set of entities, and so
    // the generation, stays.
    const uint64_t generation = alpha.endpoint.getRemoteGeneration();
    const osg::Vec3d moved(-31.0, 42.0, 5.0);
    bravo.standAt(moved);
    QVERIFY(bravo.endpoint.sendEntityState());
    QTRY_VERIFY((alpha.endpoint.getRemoteEntities().front().localPosition - moved).length() < 1e-6);
    QCOMPARE(alpha.endpoint.getRemoteEntities().size(), size_t(1));
    QCOMPARE(alpha.endpoint.getRemoteEntities().front().updates, uint64_t(2));
    QCOMPARE(alpha.endpoint.getRemoteGeneration(), generation);
    // No PDU here came from the receiving endpoint itself, so none was ignored as its own.
    QCOMPARE(alpha.endpoint.getStatistics().ignoredOwn, uint64_t(0));
}

// twin is never started; it only sends. alpha sends to its own port twice and must drop both as
// its own. The twin's PDU has the same entity id but comes from another endpoint, so it is
// accepted, which shows own PDUs are recognized by more than the id.
void TestDis::ownPdusIgnoredButNotSameIdFromAnotherSender()
{
    Peer alpha(EntityId{1, 1, 1}, "ALPHA");
    Peer twin(EntityId{1, 1, 1}, "TWIN"); // misconfigured: the same id in another process
    QVERIFY(alpha.start());
    alpha.sendTo(alpha.port());
    twin.sendTo(alpha.port());

    QVERIFY(alpha.endpoint.sendEntityState());
    QVERIFY(alpha.endpoint.sendEntityState());
    QTRY_COMPARE(alpha.endpoint.getStatistics().ignoredOwn, uint64_t(2));
    QVERIFY(alpha.endpoint.getRemoteEntities().empty());
    // Dropping its own PDUs leaves the table and its generation untouched.
    QCOMPARE(alpha.endpoint.getRemoteGeneration(), uint64_t(0));

    QVERIFY(twin.endpoint.sendEntityState());
    QTRY_COMPARE(alpha.endpoint.getRemoteEntities().size(), size_t(1));
    QCOMPARE(QString::fromStdString(alpha.endpoint.getRemoteEntities().front().marking),
             QString("TWIN"));
    QCOMPARE(alpha.endpoint.getStatistics().ignoredOwn, uint64_t(2));
}

// The base datagram is receivable, so in each row only the changed bytes cause the drop. A reason
// of -1 marks a datagram from another exercise, which is counted separately from malformed ones.
void TestDis::malformedDatagramsAreDropped_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("reason"); // a DecodeStatus, or -1 for another exercise

    const QByteArray valid = toBytes(encodeEntityState(receivableState()));
    auto changed = [&valid](int offset, const QByteArray& bytes) {
        QByteArray copy = valid;
        copy.replace(offset, bytes.size(), bytes);
        return copy;
    };

    QTest::newRow("empty") << QByteArray() << int(DecodeStatus::TooShort);
    QTest::newRow("11 bytes") << valid.left(11) << int(DecodeStatus::TooShort);
    QTest::newRow("length 200 in 144 bytes")
        << changed(8, QByteArray::fromHex("00c8")) << int(DecodeStatus::LengthMismatch);
    QTest::newRow("version 99") << changed(0, "\x63") << int(DecodeStatus::UnknownVersion);
    QTest::newRow("other exercise") << changed(1, "\x02") << -1;
    QTest::newRow("pdu type 2") << changed(2, "\x02") << int(DecodeStatus::WrongPduType);
}

// A bad datagram and then a good one go through a real receive thread. The test waits until the
// good one is accepted, then checks that both were counted as received and that only the bad one
// was dropped, under the expected counter.
void TestDis::malformedDatagramsAreDropped()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, reason);

    Peer receiver(EntityId{1, 1, 1}, "RECEIVER");
    QVERIFY(receiver.start());
    TestSocket sender;
    QVERIFY(sender.sendTo(receiver.port(), datagram));

    EntityState good = receivableState();
    good.id = EntityId{7, 7, 7};
    QVERIFY(sender.sendTo(receiver.port(), toBytes(encodeEntityState(good))));

    QTRY_COMPARE(receiver.endpoint.getStatistics().accepted, uint64_t(1));
    const DISStatistics statistics = receiver.endpoint.getStatistics();
    QCOMPARE(statistics.received, uint64_t(2));
    if (reason < 0) {
        QCOMPARE(statistics.otherExercise, uint64_t(1));
        QCOMPARE(statistics.malformedTotal(), uint64_t(0));
    } else {
        QCOMPARE(statistics.malformedCount(DecodeStatus(reason)), uint64_t(1));
        QCOMPARE(statistics.malformedTotal(), uint64_t(1));
        QCOMPARE(statistics.otherExercise, uint64_t(0));
    }
    const std::vector<RemoteEntity> entities = receiver.endpoint.getRemoteEntities();
    QCOMPARE(entities.size(), size_t(1));
    QCOMPARE(entities.front().id, (EntityId{7, 7, 7}));
}

// With a 0.2 s timeout and no further PDUs, the entity must leave without the test sweeping, so
// the started thread removes stale entries itself.
void TestDis::staleEntitiesLeaveTheTable()
{
    Peer receiver(EntityId{1, 1, 1}, "RECEIVER");
    DISSettings settings = receiver.endpoint.getSettings();
    settings.entityTimeout = 0.2;
    receiver.endpoint.setSettings(settings);
    QVERIFY(receiver.start());

    const EntityState other = receivableState();
    TestSocket sender;
    QVERIFY(sender.sendTo(receiver.port(), toBytes(encodeEntityState(other))));
    QTRY_COMPARE(receiver.endpoint.getStatistics().accepted, uint64_t(1));

    // QTRY_VERIFY retries for up to five seconds, far longer than the timeout.
    QTRY_VERIFY(receiver.endpoint.getRemoteEntities().empty());
    // One change for the arrival, one for the removal.
    QCOMPARE(receiver.endpoint.getRemoteGeneration(), uint64_t(2));
}

// A datagram as another simulator would send it: entity `id` at `local`
// metres from the default origin, with a velocity and a force.
std::vector<uint8_t> entityDatagram(EntityId id, const osg::Vec3d& local = osg::Vec3d(),
                                    const std::string& marking = "OTHER",
                                    const osg::Vec3d& localVelocity = osg::Vec3d())
{
    // A default DISSettings supplies the same origin that loopbackSettings leaves in place, so the
    // local offsets given here match the receiver's frame. With zero acceleration and rotation and
    // the FPW algorithm, a receiver extrapolates the entity in a straight line at localVelocity.
    const DISSettings origin;
    EntityState state = receivableState();
    state.id = id;
    state.marking = marking;
    state.location = localToGeocentric(local, origin.originLatitude, origin.originLongitude,
                                       origin.originAltitude);
    state.linearVelocity =
        localVectorToGeocentric(localVelocity, origin.originLatitude, origin.originLongitude);
    state.linearAcceleration.set(0.0f, 0.0f, 0.0f);
    state.angularVelocity.set(0.0f, 0.0f, 0.0f);
    state.deadReckoningAlgorithm = kDeadReckoningFPW;
    return encodeEntityState(state);
}

// Feeds a datagram straight into the endpoint, with no socket or thread, so the effect is complete
// when the call returns.
void receive(DISEndpoint& endpoint, const std::vector<uint8_t>& datagram)
{
    endpoint.handleDatagram(datagram.data(), datagram.size());
}

// The table is swept only when its longest-unheard entity can be stale: one
// that stops talking still leaves on time while another keeps talking.
void TestDis::staleEntityLeavesWhileOthersAreHeard()
{
    // The timeout is 0.3 s. The loop keeps TALKER fresh every 20 ms and sweeps each time, until
    // QUIET is gone or five seconds pass.
    DISEndpoint endpoint(loopbackSettings(EntityId{1, 1, 1}, "RECEIVER"));
    DISSettings settings = endpoint.getSettings();
    settings.entityTimeout = 0.3;
    endpoint.setSettings(settings);
    receive(endpoint, entityDatagram(EntityId{5, 5, 1}, osg::Vec3d(), "QUIET"));
    QElapsedTimer clock;
    clock.start();
    auto quietGone = [&endpoint]() {
        const std::vector<RemoteEntity> entities = endpoint.getRemoteEntities();
        return entities.size() == 1 && entities.front().marking == "TALKER";
    };
    while (!quietGone() && clock.elapsed() < 5000) {
        receive(endpoint, entityDatagram(EntityId{5, 5, 2}, osg::Vec3d(), "TALKER"));
        endpoint.removeStaleEntities();
        QTest::qWait(20);
    }
    QVERIFY2(quietGone(), "the quiet entity left, the talking one stayed");
    // At least 250 ms must pass before QUIET leaves. That is the 0.3 s timeout less slack for
    // clock granularity, so it cannot have left early.
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString("left after %1 ms").arg(clock.elapsed())));

    // Silence: the talker leaves a timeout after it was last heard.
    clock.restart();
    // The comma expression sweeps before every check, so QTRY_VERIFY_WITH_TIMEOUT drives the
    // sweeping while it waits.
    QTRY_VERIFY_WITH_TIMEOUT((endpoint.removeStaleEntities(), endpoint.getRemoteEntityCount() == 0), 5000);
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString("left after %1 ms").arg(clock.elapsed())));
    // Two removals in total: QUIET first, then TALKER.
    QCOMPARE(endpoint.getStatistics().removed, uint64_t(2));
}

// Each row is a different order of events that could leave a sweep timed for a state other than
// the one actually held.
void TestDis::staleTimeoutAppliesAtOnce_data()
{
    QTest::addColumn<bool>("sweptEmptyFirst"); // the table was swept while empty
    QTest::addColumn<bool>("shortenedLater");  // heard under a long timeout, then shortened
    QTest::newRow("short timeout from the start") << false << false;
    QTest::newRow("joined a table swept empty") << true << false;
    QTest::newRow("timeout shortened after joining") << false << true;
}

// In every row, the single entity, last heard with a 0.1 s timeout in force, must be gone at the
// first sweep 150 ms later.
void TestDis::staleTimeoutAppliesAtOnce()
{
    QFETCH(bool, sweptEmptyFirst);
    QFETCH(bool, shortenedLater);
    DISEndpoint endpoint(loopbackSettings(EntityId{1, 1, 1}, "RECEIVER"));
    DISSettings settings = endpoint.getSettings();
    settings.entityTimeout = shortenedLater ? 3600.0 : 0.1;
    endpoint.setSettings(settings);
    if (sweptEmptyFirst) {
        endpoint.removeStaleEntities();
    }
    receive(endpoint, entityDatagram(EntityId{5, 5, 1}));
    // A sweep right after arrival must keep the fresh entity.
    endpoint.removeStaleEntities();
    QCOMPARE(endpoint.getRemoteEntityCount(), size_t(1));
    // Shortening the timeout from an hour to 0.1 s must apply to the entity already in the table.
    if (shortenedLater) {
        settings.entityTimeout = 0.1;
        endpoint.setSettings(settings);
    }
    QTest::qWait(150);
    endpoint.removeStaleEntities();
    QCOMPARE(endpoint.getRemoteEntityCount(), size_t(0));
    QCOMPARE(endpoint.getStatistics().removed, uint64_t(1));
}

// Datagrams are read in batches: a poll takes all that wait (up to its
// limit), and one too big for any entity state is counted, not lost.
void TestDis::onePollReadsEveryWaitingDatagram()
{
    // The receiver is opened without a thread, so nothing reads the socket until pollReceiver is
    // called.
    DISEndpoint endpoint(loopbackSettings(EntityId{1, 1, 1}, "RECEIVER"));
    QVERIFY(endpoint.openReceiver());
    TestSocket sender;
    const int entities = 100;
    for (int i = 0; i < entities; ++i) {
        QVERIFY(sender.sendTo(endpoint.getReceivePort(),
                              toBytes(entityDatagram(EntityId{5, 5, static_cast<uint16_t>(i + 1)}))));
        // After the 51st entity, a 60000-byte datagram of junk is queued in the middle of the
        // batch.
        if (i == entities / 2) {
            QVERIFY(sender.sendTo(endpoint.getReceivePort(), QByteArray(60000, '\x07')));
        }
    }
    QTest::qWait(50); // loopback delivers at once; this is slack
    // The returned count includes the junk datagram: 100 entities plus 1. All 100 distinct ids,
    // 5:5:1 to 5:5:100, are accepted, and the junk counts as malformed.
    QCOMPARE(endpoint.pollReceiver(1000), entities + 1);
    const DISStatistics statistics = endpoint.getStatistics();
    QCOMPARE(statistics.received, uint64_t(entities + 1));
    QCOMPARE(statistics.accepted, uint64_t(entities));
    QCOMPARE(statistics.malformedTotal(), uint64_t(1));
    QCOMPARE(endpoint.getRemoteEntityCount(), size_t(entities));
    // A second poll finds nothing left.
    QCOMPARE(endpoint.pollReceiver(0), 0);
    endpoint.closeReceiver();
}

// What a frame copies of the table says what the table says.
void TestDis::snapshotMatchesTheTable()
{
    // Four entities are received: 5:5:2 moving at (4, -2, 0) m/s with an 11-character marking,
    // 5:5:1 with an empty marking, 5:5:3 oriented with fixed-orientation FVW, and 5:5:4 yawing
    // with RPB. The indices used below show that the table is listed in entity-id order, not
    // arrival order.
    DISEndpoint endpoint(loopbackSettings(EntityId{1, 1, 1}, "RECEIVER"));
    receive(endpoint, entityDatagram(EntityId{5, 5, 2}, osg::Vec3d(10.0, 20.0, 3.0), "ELEVENCHARS",
                                     osg::Vec3d(4.0, -2.0, 0.0)));
    receive(endpoint, entityDatagram(EntityId{5, 5, 1}, osg::Vec3d(-50.0, 0.0, 1.0), ""));
    // One heading north-east, nose up, that keeps its orientation; one that turns.
    const DISSettings origin;
    EntityState oriented = receivableState();
    oriented.id = EntityId{5, 5, 3};
    oriented.location = localToGeocentric(osg::Vec3d(100.0, 100.0, 10.0), origin.originLatitude,
                                          origin.originLongitude, origin.originAltitude);
    oriented.orientation = osg::Vec3f(headingPitchRollToEuler(osg::Vec3d(0.8, 0.2, 0.1), origin.originLatitude,
                                                              origin.originLongitude));
    oriented.deadReckoningAlgorithm = kDeadReckoningFVW;
    receive(endpoint, encodeEntityState(oriented));
    EntityState turning = oriented;
    turning.id = EntityId{5, 5, 4};
    turning.angularVelocity.set(0.0f, 0.0f, 0.5f); // yawing at 0.5 rad/s
    turning.deadReckoningAlgorithm = kDeadReckoningRPB;
    receive(endpoint, encodeEntityState(turning));

    // One and a half seconds ahead, so extrapolated poses differ visibly from the received ones.
    const auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    // Storage left from a bigger table is reused, and its old contents gone.
    std::vector<RemoteEntitySnapshot> copied(5);
    copied[1].marking.fill('x');
    // Compares the copy with getRemoteEntities entry by entry: id, force, marking, receive time,
    // and the pose both extrapolate for the same instant under the current settings.
    auto matchesTheTable = [&]() {
        const std::vector<RemoteEntity> table = endpoint.getRemoteEntities();
        endpoint.copyRemoteEntities(copied);
        QCOMPARE(copied.size(), table.size());
        const DISSettings settings = endpoint.getSettings();
        for (size_t i = 0; i < table.size(); ++i) {
            QCOMPARE(copied[i].id, table[i].id);
            QCOMPARE(int(copied[i].forceId), int(table[i].state.forceId));
            QCOMPARE(std::string(copied[i].marking.data()), table[i].marking);
            QCOMPARE(copied[i].receiveTime, table[i].receiveTime);
            osg::Vec3d position, hpr, expectedPosition, expectedHpr;
            copied[i].poseAt(later, settings, position, hpr);
            table[i].poseAt(later, settings, expectedPosition, expectedHpr);
            QVERIFY((position - expectedPosition).length() < 1e-9);
            for (int axis = 0; axis < 3; ++axis) {
                QVERIFY(std::abs(angleDifference(hpr[axis], expectedHpr[axis])) < 1e-9);
            }
        }
    };
    matchesTheTable();
    // A failed QCOMPARE inside the lambda only returns from the lambda, so the test must check for
    // failure itself and stop.
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(std::string(copied[1].marking.data()), std::string("ELEVENCHARS"));
    osg::Vec3d position, hpr;
    copied[2].poseAt(later, endpoint.getSettings(), position, hpr);
    // FVW keeps its orientation, so the heading is still 0.8 rad after 1.5 s.
    QVERIFY2(std::abs(angleDifference(hpr.x(), 0.8)) < 1e-6, "the oriented entity keeps its heading");
    copied[3].poseAt(later, endpoint.getSettings(), position, hpr);
    // Yawing at 0.5 rad/s for 1.5 s turns the entity well beyond 0.5 rad from its original
    // heading.
    QVERIFY2(std::abs(angleDifference(hpr.x(), 0.8)) > 0.5, "the turning entity has turned");

    // Another origin: the table's local values are about it from then on.
    DISSettings moved = endpoint.getSettings();
    moved.originLatitude += 0.01;
    moved.originLongitude -= 0.02;
    moved.originAltitude += 50.0;
    endpoint.setSettings(moved);
    matchesTheTable();
    if (QTest::currentTestFailed()) {
        return;
    }
    const RemoteEntity first = endpoint.getRemoteEntities().front();
    QVERIFY((first.localPosition - geocentricToLocal(first.state.location, moved.originLatitude,
                                                     moved.originLongitude, moved.originAltitude))
                .length() < 1e-6);
    // Back to the default origin, where positions are checked against the local values that were
    // sent.
    endpoint.setSettings(origin);
    matchesTheTable();
    // Dead-reckoned: 1.5 s at 4 m/s east, 2 m/s south.
    copied[1].poseAt(later, endpoint.getSettings(), position, hpr);
    // (10, 20, 3) plus 1.5 s of (4, -2, 0) m/s gives (16, 17, 3). The 0.3 m slack covers the time
    // between receipt and the moment `later` was taken, at about 4.5 m/s.
    QVERIFY2((position - osg::Vec3d(16.0, 17.0, 3.0)).length() < 0.3,
             qPrintable(QString("%1 %2 %3").arg(position.x()).arg(position.y()).arg(position.z())));
}

// Non-finite values in any vector, a location at the Earth's centre or a million kilometres out,
// and a velocity of 20 km/s, above escape velocity, must all be refused.
void TestDis::implausibleStatesAreDropped_data()
{
    QTest::addColumn<int>("field"); // 0 location, 1 velocity, 2 acceleration, 3 orientation
    QTest::addColumn<osg::Vec3d>("value");
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("location NaN") << 0 << osg::Vec3d(nan, 6.4e6, 0.0);
    QTest::newRow("location infinite") << 0 << osg::Vec3d(0.0, inf, 0.0);
    QTest::newRow("centre of the Earth") << 0 << osg::Vec3d(0.0, 0.0, 0.0);
    QTest::newRow("beyond the Moon") << 0 << osg::Vec3d(1.0e9, 0.0, 0.0);
    QTest::newRow("velocity NaN") << 1 << osg::Vec3d(0.0, nan, 0.0);
    QTest::newRow("faster than escape") << 1 << osg::Vec3d(2.0e4, 0.0, 0.0);
    QTest::newRow("acceleration infinite") << 2 << osg::Vec3d(0.0, 0.0, -inf);
    QTest::newRow("orientation NaN") << 3 << osg::Vec3d(nan, 0.0, 0.0);
}

// The field column picks which vector of a receivable state gets the bad value. NaN and infinity
// survive the narrowing to float.
void TestDis::implausibleStatesAreDropped()
{
    QFETCH(int, field);
    QFETCH(osg::Vec3d, value);
    DISEndpoint endpoint(loopbackSettings(EntityId{1, 1, 1}, "HERE"));
    EntityState state = receivableState();
    switch (field) {
    case 0:
        state.location = value;
        break;
    case 1:
        state.linearVelocity = osg::Vec3f(value);
        break;
    case 2:
        state.linearAcceleration = osg::Vec3f(value);
        break;
    default:
        state.orientation = osg::Vec3f(value);
    }
    receive(endpoint, encodeEntityState(state));
    // A refused state is counted as implausible and never reaches the table.
    QCOMPARE(endpoint.getStatistics().implausible, uint64_t(1));
    QCOMPARE(endpoint.getRemoteEntityCount(), size_t(0));

    // The same entity with a sound state is taken.
    receive(endpoint, encodeEntityState(receivableState()));
    // The same id with a sound state is accepted afterwards, so a refusal does not bar the entity.
    QCOMPARE(endpoint.getRemoteEntityCount(), size_t(1));
    QCOMPARE(endpoint.getStatistics().accepted, uint64_t(1));
}

// The table is capped at three entries.
void TestDis::fullTableTurnsOverOneOffEntitiesOnly()
{
    DISSettings settings = loopbackSettings(EntityId{1, 1, 1}, "HERE");
    settings.maxRemoteEntities = 3;
    DISEndpoint endpoint(settings);

    // A flood of one-off ids: the table stays at its cap, the oldest give way
    // and the newest is always in.
    for (uint16_t i = 1; i <= 50; ++i) {
        receive(endpoint, entityDatagram(EntityId{9, 9, i}));
        QVERIFY(endpoint.getRemoteEntityCount() <= 3);
    }
    std::vector<RemoteEntity> table = endpoint.getRemoteEntities();
    QCOMPARE(table.size(), size_t(3));
    QCOMPARE(table.back().id, (EntityId{9, 9, 50}));
    QCOMPARE(table.front().id, (EntityId{9, 9, 48}));
    QCOMPARE(endpoint.getStatistics().evicted, uint64_t(47));

    // Entities that keep talking hold their places against newcomers.
    endpoint.clearRemoteEntities();
    for (uint16_t i = 1; i <= 3; ++i) {
        receive(endpoint, entityDatagram(EntityId{1, 1, uint16_t(i + 1)}));
        receive(endpoint, entityDatagram(EntityId{1, 1, uint16_t(i + 1)}));
    }
    const uint64_t generation = endpoint.getRemoteGeneration();
    // A newcomer heard once is refused rather than evicting an entity that keeps talking. The
    // table, all site 1, and its generation stay as they were.
    receive(endpoint, entityDatagram(EntityId{9, 9, 99}));
    table = endpoint.getRemoteEntities();
    QCOMPARE(table.size(), size_t(3));
    for (const RemoteEntity& entity : table) {
        QCOMPARE(entity.id.site, uint16_t(1));
    }
    QCOMPARE(endpoint.getStatistics().refused, uint64_t(1));
    QCOMPARE(endpoint.getRemoteGeneration(), generation);
}

// The counter is created first, so every record from the endpoint is captured.
void TestDis::joinsAndLeavesAreLoggedBounded()
{
    RecordCounter records;
    DISSettings settings = loopbackSettings(EntityId{1, 1, 1}, "HERE");
    settings.entityTimeout = 0.2;
    DISEndpoint endpoint(settings);

    // The second PDU from 1:1:7 is an update and adds no record.
    receive(endpoint, entityDatagram(EntityId{1, 1, 7}, osg::Vec3d(), "SEVEN"));
    receive(endpoint, entityDatagram(EntityId{1, 1, 7}, osg::Vec3d(), "SEVEN"));
    std::vector<std::string> messages = records.takeMessages();
    QCOMPARE(messages.size(), size_t(1));
    QCOMPARE(QString::fromStdString(messages[0]), QString("DIS entity 1:1:7 \"SEVEN\" joined"));

    // After 300 ms, past the 0.2 s timeout, two sweeps log exactly one leave, and the message
    // gives the timeout.
    QTest::qWait(300);
    endpoint.removeStaleEntities();
    endpoint.removeStaleEntities();
    messages = records.takeMessages();
    QCOMPARE(messages.size(), size_t(1));
    QCOMPARE(QString::fromStdString(messages[0]),
             QString("DIS entity 1:1:7 \"SEVEN\" left: not heard for 0.2 s"));
    QCOMPARE(endpoint.getStatistics().removed, uint64_t(1));

    // A flood is not logged entity by entity.
    for (uint16_t i = 1; i <= 500; ++i) {
        receive(endpoint, entityDatagram(EntityId{9, 9, i}));
    }
    QCOMPARE(endpoint.getRemoteEntityCount(), size_t(500));
    // 20 records per window: the join and the leave above, then 18 joins.
    QCOMPARE(records.takeMessages().size(), size_t(18));
}

// The report has one line for the local entity, one per remote entity in id order, and one of
// statistics.
void TestDis::reportListsTheTable()
{
    DISSettings settings = loopbackSettings(EntityId{1, 2, 3}, "HERE");
    settings.exerciseId = 1;
    settings.forceId = 2;
    DISEndpoint endpoint(settings);
    receive(endpoint, entityDatagram(EntityId{4, 5, 7}, osg::Vec3d(12.5, -3.25, 4.0), "LATER"));
    receive(endpoint, entityDatagram(EntityId{4, 5, 6}, osg::Vec3d(-100.0, -1e-9, 2.0), "FIRST"));
    // sampleState belongs to exercise 9, so it is counted as received and other_exercise but never
    // enters the table.
    receive(endpoint, encodeEntityState(sampleState())); // exercise 9: not ours

    std::ostringstream report;
    endpoint.writeReport(report);
    const QStringList lines = QString::fromStdString(report.str()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QString("local 1:2:3 \"HERE\" exercise 1 force 2"));
    // FIRST, 4:5:6, comes before LATER although it arrived later. Positions are local metres with
    // two decimals, -1e-9 must print as 0.00 and not -0.00, and "heard" is the age in seconds
    // below one.
    QVERIFY2(QRegularExpression("^remote 4:5:6 \"FIRST\" force 2 position -100\\.00 0\\.00 2\\.00 heard 0\\.\\d\\d$")
                 .match(lines[1]).hasMatch(), qPrintable(lines[1]));
    QVERIFY2(QRegularExpression("^remote 4:5:7 \"LATER\" force 2 position 12\\.50 -3\\.25 4\\.00 heard 0\\.\\d\\d$")
                 .match(lines[2]).hasMatch(), qPrintable(lines[2]));
    // Only the beginning of the statistics line is fixed: nothing sent, 3 received, 2 accepted,
    // none of our own, 1 from another exercise.
    QVERIFY2(lines[3].startsWith("statistics sent 0 received 3 accepted 2 own 0 other_exercise 1 "),
             qPrintable(lines[3]));
}

// ---- dead reckoning and publishing ----------------------------------------------

void TestDis::deadReckoning_data()
{
    // Over 2 s, velocity (3, -1, 2) m/s moves the entity by (6, -2, 4). The acceleration (1, 0,
    // -2) m/s^2 adds half of a times t squared, which is (2, 0, -4). A turn at 0.25 rad/s about
    // the level body's z axis raises psi from 0.3 to 0.8. Rotating algorithms turn, the W and V
    // variants differ in the acceleration term, and static, other and unknown ones stay put.
    QTest::addColumn<int>("algorithm");
    QTest::addColumn<osg::Vec3d>("expectedOffset");      // geocentric metres after 2 s
    QTest::addColumn<osg::Vec3d>("expectedOrientation"); // psi, theta, phi after 2 s

    // Velocity (3, -1, 2) m/s, acceleration (1, 0, -2) m/s^2; heading 0.3 rad,
    // level, turning about the body's z axis at 0.25 rad/s.
    const osg::Vec3d moved(6.0, -2.0, 4.0);
    const osg::Vec3d accelerated = moved + osg::Vec3d(2.0, 0.0, -4.0);
    const osg::Vec3d still(0.3, 0.0, 0.0);
    const osg::Vec3d turned(0.8, 0.0, 0.0);
    QTest::newRow("static") << int(kDeadReckoningStatic) << osg::Vec3d() << still;
    QTest::newRow("other") << int(kDeadReckoningOther) << osg::Vec3d() << still;
    QTest::newRow("FPW") << int(kDeadReckoningFPW) << moved << still;
    QTest::newRow("RPW") << int(kDeadReckoningRPW) << moved << turned;
    QTest::newRow("RVW") << int(kDeadReckoningRVW) << accelerated << turned;
    QTest::newRow("FVW") << int(kDeadReckoningFVW) << accelerated << still;
    QTest::newRow("RPB as RPW") << int(kDeadReckoningRPB) << moved << turned;
    QTest::newRow("unknown 42") << 42 << osg::Vec3d() << still;
}

// deadReckon extrapolates the received state by the given number of seconds from the moment it was
// sent.
void TestDis::deadReckoning()
{
    QFETCH(int, algorithm);
    QFETCH(osg::Vec3d, expectedOffset);
    QFETCH(osg::Vec3d, expectedOrientation);
    EntityState state = receivableState();
    state.deadReckoningAlgorithm = uint8_t(algorithm);
    state.linearVelocity.set(3.0f, -1.0f, 2.0f);
    state.linearAcceleration.set(1.0f, 0.0f, -2.0f);
    state.orientation.set(0.3f, 0.0f, 0.0f);
    state.angularVelocity.set(0.0f, 0.0f, 0.25f);

    const DeadReckonedPose pose = deadReckon(state, 2.0);
    QVERIFY2((pose.location - state.location - expectedOffset).length() < 1e-6,
             qPrintable(QString("moved by %1 %2 %3").arg((pose.location - state.location).x())
                            .arg((pose.location - state.location).y()).arg((pose.location - state.location).z())));
    // The orientation is compared through angleBetweenEuler within 1e-6 rad; a failure prints the
    // three computed angles.
    QVERIFY2(angleBetweenEuler(pose.orientation, expectedOrientation) < 1e-6,
             qPrintable(QString("psi %1 theta %2 phi %3").arg(pose.orientation.x())
                            .arg(pose.orientation.y()).arg(pose.orientation.z())));
    // Nothing has moved at the moment it was sent.
    QVERIFY((deadReckon(state, 0.0).location - state.location).length() < 1e-9);
}

// Pitch 0.4 and roll 0.2 make the body's down axis differ from the world vertical, so a body-axis
// turn and a world-axis turn give different results here.
void TestDis::bodyRatesTurnAboutTheBodysOwnAxes()
{
    // Pitched and rolled, turning about its own down axis: that axis keeps its
    // direction in the world and the nose swings about it, which a turn about
    // the world's axes would not do.
    EntityState state = receivableState();
    state.deadReckoningAlgorithm = kDeadReckoningRPW;
    state.orientation.set(0.3f, 0.4f, 0.2f);
    state.angularVelocity.set(0.0f, 0.0f, 0.25f);
    const osg::Vec3d before(state.orientation);
    const osg::Vec3d after = deadReckon(state, 2.0).orientation;

    // The body's x (nose), y and z (down) axes in the world: the columns of
    // Rz(psi) Ry(theta) Rx(phi).
    auto bodyAxis = [](const osg::Vec3d& euler, int column) {
        const double ca = std::cos(euler.x()), sa = std::sin(euler.x());
        const double cb = std::cos(euler.y()), sb = std::sin(euler.y());
        const double cc = std::cos(euler.z()), sc = std::sin(euler.z());
        switch (column) {
        case 0:
            return osg::Vec3d(ca * cb, sa * cb, -sb);
        case 1:
            return osg::Vec3d(ca * sb * sc - sa * cc, sa * sb * sc + ca * cc, cb * sc);
        default:
            return osg::Vec3d(ca * sb * cc + sa * sc, sa * sb * cc - ca * sc, cb * cc);
        }
    };
    // A rotation about the body's own z axis leaves that axis fixed in the world.
    QVERIFY2((bodyAxis(after, 2) - bodyAxis(before, 2)).length() < 1e-6, "the down axis stays put");
    // The nose is perpendicular to the rotation axis, so it turns through the whole angle: 0.25
    // rad/s times 2 s is 0.5 rad. std::min keeps rounding from pushing acos's argument above 1.
    const double swung = std::acos(std::min(1.0, bodyAxis(after, 0) * bodyAxis(before, 0)));
    QVERIFY2(std::abs(swung - 0.5) < 1e-6, qPrintable(QString("the nose swung %1 rad").arg(swung)));
}

// Each row states what the source reports one second after the first send and whether publish must
// send again. The position threshold lies between 0.8 and 1.2 m and the heading threshold between
// 2 and 4 degrees. A position reached by the announced velocity, 10 m/s for one second, costs
// nothing, while stopping 1.5 m short does. With a heartbeat of 0, even 50 m and 30 degrees send
// nothing.
void TestDis::publishing_data()
{
    QTest::addColumn<double>("heartbeat");
    QTest::addColumn<osg::Vec3d>("velocity");   // local, what the source says
    QTest::addColumn<osg::Vec3d>("position");   // local, one second after E
    QTest::addColumn<double>("heading");        // degrees, one second after E
    QTest::addColumn<bool>("sends");

    QTest::newRow("still") << 5.0 << osg::Vec3d() << osg::Vec3d() << 0.0 << false;
    QTest::newRow("moved 0.8 m") << 5.0 << osg::Vec3d() << osg::Vec3d(0.8, 0.0, 0.0) << 0.0 << false;
    QTest::newRow("moved 1.2 m") << 5.0 << osg::Vec3d() << osg::Vec3d(0.0, 1.2, 0.0) << 0.0 << true;
    QTest::newRow("turned 2 degrees") << 5.0 << osg::Vec3d() << osg::Vec3d() << 2.0 << false;
    QTest::newRow("turned 4 degrees") << 5.0 << osg::Vec3d() << osg::Vec3d() << 4.0 << true;
    QTest::newRow("where its velocity took it") << 5.0 << osg::Vec3d(10.0, 0.0, 0.0)
                                                << osg::Vec3d(10.0, 0.0, 0.0) << 0.0 << false;
    QTest::newRow("stopped short of it") << 5.0 << osg::Vec3d(10.0, 0.0, 0.0)
                                         << osg::Vec3d(8.5, 0.0, 0.0) << 0.0 << true;
    QTest::newRow("heartbeat 0: one PDU per E") << 0.0 << osg::Vec3d() << osg::Vec3d(50.0, 0.0, 0.0)
                                                << 30.0 << false;
}

// The source reads `where` and `headingNow` by reference, so changing them after the first send
// changes what publish compares against the extrapolation.
void TestDis::publishing()
{
    QFETCH(double, heartbeat);
    QFETCH(osg::Vec3d, velocity);
    QFETCH(osg::Vec3d, position);
    QFETCH(double, heading);
    QFETCH(bool, sends);

    DISSettings settings = loopbackSettings(EntityId{1, 1, 1}, "PUBLISHER");
    // A free port gives the sends a destination on loopback that nobody reads.
    settings.port = freePort();
    settings.heartbeatInterval = heartbeat;
    DISEndpoint endpoint(settings);
    osg::Vec3d where;
    double headingNow = 0.0;
    endpoint.setLocalEntitySource([&](osg::Vec3d& local, osg::Vec3d& hpr, osg::Vec3f& v) {
        local = where;
        hpr.set(osg::DegreesToRadians(headingNow), 0.0, 0.0);
        v = osg::Vec3f(velocity);
    });

    const auto start = std::chrono::steady_clock::now();
    // publish takes a steady_clock time point, so the test drives time itself. Before any send it
    // has nothing to extrapolate from and sends nothing.
    QVERIFY2(!endpoint.publish(start), "nothing is published before the first send");
    QVERIFY(endpoint.sendEntityState());
    const auto sentAt = std::chrono::steady_clock::now();
    QCOMPARE(endpoint.getStatistics().sent, uint64_t(1));
    where = position;
    headingNow = heading;
    QCOMPARE(endpoint.publish(sentAt + std::chrono::seconds(1)), sends);
    QCOMPARE(endpoint.getStatistics().sent, uint64_t(sends ? 2 : 1));
}

// A still entity is re-sent only by the heartbeat, 5 s by default. Since 4900 ms sends nothing and
// 5000 ms does, each heartbeat counts from the last send.
void TestDis::heartbeatKeepsAStillEntityAlive()
{
    DISSettings settings = loopbackSettings(EntityId{1, 1, 1}, "STILL");
    settings.port = freePort();
    DISEndpoint endpoint(settings);
    QVERIFY(endpoint.sendEntityState());
    const auto sentAt = std::chrono::steady_clock::now();
    using std::chrono::milliseconds;
    QVERIFY(!endpoint.publish(sentAt + milliseconds(4900)));
    QVERIFY(endpoint.publish(sentAt + milliseconds(5000)));
    QVERIFY(!endpoint.publish(sentAt + milliseconds(9900)));
    QVERIFY(endpoint.publish(sentAt + milliseconds(10000)));
    QCOMPARE(endpoint.getStatistics().sent, uint64_t(3));
}

// The truth moves east at 20 m/s until 0.5 s and then stands still. The source reports heading
// pi/2 and a velocity that drops to zero at the same moment.
void TestDis::publishedVelocityLetsPeersFollow()
{
    // A testbed's camera driving east at 20 m/s for half a second, then
    // standing: its peer dead-reckons it from the PDUs alone. The frames run
    // on a clock of the test's own, so only the datagrams' travel is real.
    Peer watcher(EntityId{1, 1, 2}, "WATCHER");
    QVERIFY(watcher.start());
    DISSettings settings = loopbackSettings(EntityId{1, 1, 1}, "MOVER");
    settings.port = watcher.port();
    DISEndpoint mover(settings);
    double simulated = 0.0; // seconds since the first PDU
    auto truth = [&simulated]() { return osg::Vec3d(20.0 * std::min(simulated, 0.5), 5.0, 2.0); };
    mover.setLocalEntitySource([&](osg::Vec3d& local, osg::Vec3d& hpr, osg::Vec3f& v) {
        local = truth();
        hpr.set(osg::PI_2, 0.0, 0.0);
        v.set(simulated < 0.5 ? 20.0f : 0.0f, 0.0f, 0.0f);
    });
    const auto start = std::chrono::steady_clock::now();
    QVERIFY(mover.sendEntityState());
    // Extrapolates the watcher's last received state by `since` seconds of the test's clock and
    // converts it to the watcher's local frame.
    auto believedByWatcher = [&](double since) {
        const RemoteEntity seen = watcher.endpoint.getRemoteEntities().front();
        const DISSettings origin = watcher.endpoint.getSettings();
        const DeadReckonedPose pose = deadReckon(seen.state, since);
        return geocentricToLocal(pose.location, origin.originLatitude, origin.originLongitude,
                                 origin.originAltitude);
    };

    double lastSent = 0.0;
    int sends = 1;
    // Sixty frames of 1/60 s each. Only publish decides whether a PDU goes out, and each send is
    // recorded with its simulated time.
    for (int frame = 1; frame <= 60; ++frame) {
        simulated = frame / 60.0;
        const auto now = start + std::chrono::microseconds(static_cast<long>(simulated * 1e6));
        if (mover.publish(now)) {
            lastSent = simulated;
            ++sends;
        }
        // At 29/60 s, about 0.483 s, the mover is still on the announced path, so the watcher's
        // extrapolation of the first PDU is within a centimetre.
        if (frame == 29) {
            // Moving as announced costs no PDU beyond the first.
            QCOMPARE(sends, 1);
            QTRY_COMPARE(watcher.endpoint.getStatistics().accepted, uint64_t(1));
            QVERIFY2((believedByWatcher(simulated) - truth()).length() < 0.01,
                     "the velocity sent lets the peer follow");
        }
    }
    // It stopped at 0.5 s: within a metre of drift, one more PDU says so.
    QCOMPARE(sends, 2);
    // After the stop the extrapolation runs 20 m per second past the truth, reaching a metre after
    // 1/20 s. Up to two more frames are allowed for the check to catch it.
    QVERIFY2(lastSent > 0.5 && lastSent <= 0.5 + 1.0 / 20.0 + 2.0 / 60.0,
             qPrintable(QString("sent at %1 s").arg(lastSent)));
    QTRY_COMPARE(watcher.endpoint.getStatistics().accepted, uint64_t(2));
    const RemoteEntity seen = watcher.endpoint.getRemoteEntities().front();
    // The second PDU carries zero velocity, so the watcher's extrapolation stays where the mover
    // stopped.
    QVERIFY(seen.localVelocity.length() < 1e-3);
    QVERIFY2((believedByWatcher(simulated - lastSent) - truth()).length() < 0.01, "standing where it stopped");
    QCOMPARE(mover.getStatistics().sent, uint64_t(2));
}

// ---- the thread ------------------------------------------------------------------

void TestDis::threadStartStopJoin()
{
    // The endpoint keeps the default send port 3000 and listens on an ephemeral port, both of
    // which appear in the start record.
    DISSettings settings = loopbackSettings(EntityId{1, 2, 3}, "IDLE");
    settings.exerciseId = 7;
    DISEndpoint endpoint(settings);
    DISThread thread(&endpoint);
    RecordCounter counter;
    QCOMPARE(thread.start(), 0);
    QVERIFY(thread.isRunning());
    QVERIFY(endpoint.isReceiverOpen());
    QVERIFY(endpoint.getReceivePort() != 0);
    // One record tells where this testbed talks; a second start adds none.
    QCOMPARE(thread.start(), -1);
    const std::vector<std::string> records = counter.takeMessages();
    QCOMPARE(records.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(records.front()),
             QString("DIS on: exercise 7, entity 1:2:3 \"IDLE\", sending to 127.0.0.1:3000, "
                     "listening on 127.0.0.1:%1")
                 .arg(endpoint.getReceivePort()));

    // stop followed by join returns 0 and closes the receiver. A second stop and join on the
    // stopped thread still return 0.
    thread.stop();
    QCOMPARE(thread.join(), 0);
    QVERIFY(!thread.isRunning());
    QVERIFY(!endpoint.isReceiverOpen());

    thread.stop();
    QCOMPARE(thread.join(), 0);
    QVERIFY(!thread.isRunning());
}

// Calling stop and join, or just destroying a thread that was never started, must succeed and
// never open the receiver.
void TestDis::threadNeverStartedIsHarmless()
{
    DISEndpoint endpoint(loopbackSettings(EntityId{1, 1, 1}, "IDLE"));
    {
        DISThread thread(&endpoint);
        thread.stop();
        QCOMPARE(thread.join(), 0);
        QVERIFY(!thread.isRunning());
    }
    {
        DISThread untouched(&endpoint);
    }
    QVERIFY(!endpoint.isReceiverOpen());
}

// The endpoint is told to listen on the occupant's port, so opening the receiver fails. start
// returns non-zero, nothing runs, and exactly one record explains the failure. stop and join still
// return 0.
void TestDis::threadStartFailsWhenPortIsTaken()
{
    TestSocket occupant; // binds without SO_REUSEADDR, so nobody can share its port
    QVERIFY(occupant.isBound());
    DISSettings settings = loopbackSettings(EntityId{1, 1, 1}, "LATE");
    settings.receivePort = occupant.port();
    DISEndpoint endpoint(settings);
    DISThread thread(&endpoint);
    RecordCounter counter;

    QVERIFY(thread.start() != 0);
    QVERIFY(!thread.isRunning());
    QVERIFY(!endpoint.isReceiverOpen());
    QCOMPARE(counter.records.load(), 1);
    thread.stop();
    QCOMPARE(thread.join(), 0);
}

void TestDis::receivePortSharedOnlyForBroadcastAndMulticast_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("shared");

    // A unicast datagram reaches one socket of those sharing its port.
    QTest::newRow("unicast") << "127.0.0.1" << false;
    // Broadcast and multicast datagrams reach every socket bound to their port, so endpoints
    // sending to such addresses may share a receive port.
    QTest::newRow("limited broadcast") << "255.255.255.255" << true;
    QTest::newRow("multicast group") << "239.255.42.99" << true;
}

// The first endpoint takes a known free port. The second tries the same one, and it must open only
// when the destination is broadcast or multicast.
void TestDis::receivePortSharedOnlyForBroadcastAndMulticast()
{
    QFETCH(QString, address);
    QFETCH(bool, shared);

    DISSettings settings = loopbackSettings(EntityId{1, 1, 1}, "FIRST");
    settings.address = address.toStdString();
    settings.joinMulticastGroup = false; // the port is the point, not the group
    settings.receivePort = freePort();
    DISEndpoint first(settings);
    QVERIFY(first.openReceiver());

    settings.entityId = EntityId{1, 1, 2};
    DISEndpoint second(settings);
    RecordCounter counter;
    // When sharing is allowed nothing is logged. When it is refused, one record names the address
    // and port and gives the system's text for EADDRINUSE.
    QCOMPARE(second.openReceiver(), shared);
    QCOMPARE(second.isReceiverOpen(), shared);
    const std::vector<std::string> records = counter.takeMessages();
    if (shared) {
        QVERIFY(records.empty());
        second.closeReceiver();
    } else {
        // The testbed that came second is told which port and why.
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(records.front()),
                 QString("Cannot listen for DIS on 127.0.0.1:%1: %2")
                     .arg(settings.receivePort)
                     .arg(QString::fromLocal8Bit(std::strerror(EADDRINUSE))));
    }
    first.closeReceiver();
}

// Joining succeeds only when DIS is enabled and another simulator is heard within the wait.
void TestDis::joinSimulation_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("exerciseRunning");
    QTest::addColumn<bool>("expected");

    QTest::newRow("exercise running") << true << true << true;
    QTest::newRow("silent network") << true << false << false;
    QTest::newRow("DIS disabled") << false << true << false;
}

// The singleton listens on a free port, where a second endpoint announces entity 2:2:2 every 20 ms
// from its own thread while exerciseRunning is set.
void TestDis::joinSimulation()
{
    QFETCH(bool, enabled);
    QFETCH(bool, exerciseRunning);
    QFETCH(bool, expected);

    const uint16_t port = freePort();
    QVERIFY(port != 0);
    DISInterface* dis = DISInterface::instance();
    DISSettings settings = loopbackSettings(EntityId{1, 1, 1}, "JOINER");
    settings.receivePort = port;
    dis->setSettings(settings);
    dis->disEnabled = enabled;

    // Another simulator announcing its entity the way simulators do, periodically.
    DISEndpoint running(loopbackSettings(EntityId{2, 2, 2}, "RUNNING"));
    DISSettings runningSettings = running.getSettings();
    runningSettings.port = port;
    running.setSettings(runningSettings);
    // Atomic because the announcer thread reads the flag while the test thread clears it.
    std::atomic<bool> announcing{exerciseRunning};
    std::thread announcer([&] {
        while (announcing) {
            running.sendEntityState();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    // joinSimulation waits with the argument 0.5. The announcer is stopped and joined before any
    // check, so a failed check cannot leave the thread running.
    const bool heard = dis->joinSimulation(0.5);
    announcing = false;
    announcer.join();

    QCOMPARE(heard, expected);
    const std::vector<RemoteEntity> entities = dis->getRemoteEntities();
    // A heard entity stays in the table after joining, and the receiver is closed again in every
    // row.
    QCOMPARE(entities.size(), size_t(expected ? 1 : 0));
    if (expected) {
        QCOMPARE(entities.front().id, (EntityId{2, 2, 2}));
        QCOMPARE(QString::fromStdString(entities.front().marking), QString("RUNNING"));
    }
    QVERIFY(!dis->getEndpoint()->isReceiverOpen());
}

// Generates main() with a non-GUI QCoreApplication to run TestDis. The moc include is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDis)
#include "tst_dis.moc"
