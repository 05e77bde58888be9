// The Kestrin Testbed host: reads its options into the engine's settings, then
// constructs, initializes and starts the shell.

#include <tessar/application/Application.h>
#include <tessar/dis/DISInterface.h>
#include <tessar/qtapplication/QtApplication.h>

#include "BenchFigures.h"

#include <QCommandLineParser>
#include <QGLWidget>
#include <QGraphicsView>
#include <QImage>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>


namespace {

// Holds the parsed command line. Every field keeps the default shown here unless its option was
// given, and main hands the fields to the engine, the DIS interface and the exit-time reports.
struct Options {
    bool scenarioGen = false;
    bool fullScreen = false;
    unsigned int width = 1024;
    unsigned int height = 768;
    std::string layoutFile;
    std::string pluginPath;
    bool showWaterMark = true;
    // -1 means --watermark-width was absent, and main then leaves the engine's width untouched,
    // since it calls setWaterMarkWidth only for values of 0 or more.
    int waterMarkWidth = -1;
    // Stays -1 without --samples, and main passes it to setMultiSamples unchanged.
    int samples = -1;
    bool dis = false;
    bool disJoin = false;
    tessar::dis::DISSettings disSettings;
    // Zero only when --frames is absent, because parsing refuses a zero count.
    unsigned int frames = 0;
    double timeScale = 1.0;
    std::string screenshot;
    std::string sceneDump;
    bool hud = false;
    bool helpOverlay = false;
    // This and frameLog also switch on the engine's frame-time recording, because both reports are
    // built from getFrameTimes.
    std::string benchReport;
    std::string frameLog;
    std::string disReport;
    bool resetLayout = false;
};

// Printed only for -h or --help; error messages point the user here with "see --help".
const char* const usage =
    "Usage: kestrin [options]\n"
    "\n"
    "Kestrin Testbed: the 3-D terrain simulation shell.\n"
    "\n"
    "Options:\n"
    "  --scenario-gen          show the main window with menus, toolbars and console\n"
    "  --fullscreen            full screen (ignored with --scenario-gen)\n"
    "  --size WxH              window size in pixels (default 1024x768)\n"
    "  --layout FILE           GUI layout file in <root>/plugins/, whatever --plugin-path\n"
    "                          says (default gui_layout.xml)\n"
    "  --plugin-path DIR       folder of the GUI plug-ins (default <root>/plugins/)\n"
    "  --watermark-width N     width of the watermark logo in pixels (default 200)\n"
    "  --no-watermark          hide the watermark logo\n"
    "  --samples N             samples per pixel of the 3-D view, 0 for none (default:\n"
    "                          the graphics driver's usual multisampling)\n"
    "  --dis                   enable DIS networking (Entity State PDUs; E sends one)\n"
    "  --dis-join              join a running exercise instead of starting a new one\n"
    "  --dis-exercise N        exercise id (default 1)\n"
    "  --dis-id S:A:E          site, application and entity id of this testbed (default 1:1:1)\n"
    "  --dis-force N           force id (default 1, friendly)\n"
    "  --dis-type KIND:DOM:CTRY:CAT:SUB:SPECIFIC:EXTRA  entity type (default 1:1:225:1:0:0:0)\n"
    "  --dis-marking TEXT      marking, at most 11 ASCII characters (default KESTRIN)\n"
    "  --dis-address ADDR      destination IPv4 address: unicast, broadcast or multicast\n"
    "                          group (default 127.0.0.1)\n"
    "  --dis-port N            destination port (default 3000)\n"
    "  --dis-receive-port N    port to listen on (default: the destination port)\n"
    "  --dis-origin LAT,LON,ALT  geographic origin of the terrain (degrees, metres)\n"
    "  --dis-ttl N             hops a multicast PDU may travel (default 1: this subnet)\n"
    "  --dis-heartbeat S       after the first E, publish the camera at least every S\n"
    "                          seconds and whenever it moves 1 m or turns 3 degrees\n"
    "                          away from where peers dead-reckon it (default 5;\n"
    "                          0: one PDU per E)\n"
    "  --dis-timeout S         forget a remote entity not heard for S seconds\n"
    "                          (default 12; 0 keeps it); at most 2000 are kept\n"
    "  --dis-report FILE       at exit, write this testbed's id and every remote\n"
    "                          entity with its marking and last position to FILE\n"
    "  --hud                   switch the HUD on at start (U toggles it)\n"
    "  --help-overlay          switch the key help on at start (H toggles it)\n"
    "  --time-scale S          simulated seconds per real second of the sun's clock\n"
    "                          (default 1; 0 stops it)\n"
    "  --frames N              quit after N frames\n"
    "  --screenshot FILE       save the last frame, overlays included, as PNG\n"
    "  --dump-scene FILE       at exit, write the camera and scene as F8 does\n"
    "                          (to scene.osg) to FILE, e.g. scene.osgt\n"
    "  --bench-report FILE     at exit, write frames, frames per second, the time to the\n"
    "                          first frame, peak resident set and multisample count to FILE\n"
    "  --frame-log FILE        at exit, write the start of every frame to FILE, one a\n"
    "                          line, in seconds of the system's monotonic clock\n"
    "  --reset-layout          start from the default window arrangement instead of the\n"
    "                          one remembered from the last run\n"
    "  -h, --help              show this text\n"
    "  -v, --version           show the version\n"
    "\n"
    "Folders: KESTRIN_ROOT, KESTRIN_SCENARIO_PATH, KESTRIN_DECAL_PATH and\n"
    "KESTRIN_IMAGE_PATH override the installation root and its data folders;\n"
    "KESTRIN_LOG_PROPERTIES names the log4cpp properties file.\n";

// "a<sep>b<sep>c" as numbers; false unless exactly `count` numbers parse.
bool parseList(const std::string& text, char separator, std::size_t count, std::vector<double>& values)
{
    // Cleared first so that the count compared at the end covers only this text and never values
    // left over from an earlier call.
    values.clear();
    std::istringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) {
        char* end = nullptr;
        // The whole part must be a number: "3a" leaves end on 'a', and an empty part such as the
        // middle of "1::3" is refused rather than read as 0.
        const double value = std::strtod(part.c_str(), &end);
        if (part.empty() || *end != '\0') {
            return false;
        }
        values.push_back(value);
    }
    // Too few and too many both fail. With a count of 3, "1:2" and "1:2:3:4" are refused and
    // "1:2:3" gives {1, 2, 3}.
    return values.size() == count;
}

// True when every value is a whole number from 0 to maximum. For example, 2.5 fails the round trip
// through long and -1 fails the lower bound. NaN is refused because it compares unequal to itself,
// and infinity is refused because it exceeds maximum.
bool inRange(const std::vector<double>& values, double maximum)
{
    for (double value : values) {
        if (value < 0.0 || value > maximum || value != static_cast<double>(static_cast<long>(value))) {
            return false;
        }
    }
    return true;
}

bool parseUnsigned(const char* text, unsigned int& value)
{
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    // Refuses an empty text, trailing characters, a leading '-' (which strtoul would turn into a
    // huge value) and anything above 1000000. The last limit also keeps the cast below within
    // unsigned int.
    if (!text[0] || *end != '\0' || text[0] == '-' || parsed > 1000000UL) {
        return false;
    }
    // Written only on success.
    value = static_cast<unsigned int>(parsed);
    return true;
}

// Every option of the command line; those with a value say what the value must be.
struct OptionEntry {
    // The long option name, without dashes, as QCommandLineParser and findOption expect it.
    const char* name;
    const char* valueName; // null for a switch
    const char* needs;     // the error when the value is missing or wrong
};

// The table's order drives both registration with the parser and the value checks in parseOptions.
// When several values are bad, the one reported is the first in this order, not the first on the
// command line.
const OptionEntry optionTable[] = {
    {"scenario-gen", nullptr, nullptr},
    {"fullscreen", nullptr, nullptr},
    {"size", "WxH", "needs WIDTHxHEIGHT, e.g. 800x600"},
    {"layout", "FILE", "needs a file name"},
    {"plugin-path", "DIR", "needs a folder"},
    {"watermark-width", "N", "needs a width in pixels"},
    {"samples", "N", "needs a number of samples per pixel, 0 to 64"},
    {"no-watermark", nullptr, nullptr},
    {"dis", nullptr, nullptr},
    {"dis-join", nullptr, nullptr},
    {"dis-exercise", "N", "needs an exercise id from 0 to 255"},
    {"dis-id", "S:A:E", "needs SITE:APPLICATION:ENTITY, each 0 to 65535"},
    {"dis-force", "N", "needs a force id from 0 to 255"},
    {"dis-type", "KIND:DOM:CTRY:CAT:SUB:SPECIFIC:EXTRA",
     "needs KIND:DOMAIN:COUNTRY:CATEGORY:SUBCATEGORY:SPECIFIC:EXTRA"},
    {"dis-marking", "TEXT", "needs at most 11 ASCII characters"},
    {"dis-address", "ADDR", "needs an IPv4 address"},
    {"dis-port", "N", "needs a port from 1 to 65535"},
    {"dis-receive-port", "N", "needs a port from 1 to 65535"},
    {"dis-origin", "LAT,LON,ALT", "needs LATITUDE,LONGITUDE,ALTITUDE in degrees and metres"},
    {"dis-ttl", "N", "needs a multicast time-to-live from 0 to 255"},
    {"dis-heartbeat", "S", "needs seconds from 0.1 to 3600, or 0 to send only when E is pressed"},
    {"dis-timeout", "S", "needs seconds from 0.1 to 3600, or 0 to keep silent entities"},
    {"dis-report", "FILE", "needs a file name"},
    {"hud", nullptr, nullptr},
    {"help-overlay", nullptr, nullptr},
    {"time-scale", "S", "needs a number of simulated seconds per second, 0 to 86400"},
    {"frames", "N", "needs a positive number of frames"},
    {"screenshot", "FILE", "needs a file name"},
    {"dump-scene", "FILE", "needs a file name"},
    {"bench-report", "FILE", "needs a file name"},
    {"frame-log", "FILE", "needs a file name"},
    {"reset-layout", nullptr, nullptr},
};

// Linear search by name. It returns null for names outside the table, which include h, help, v and
// version.
const OptionEntry* findOption(const QString& name)
{
    for (const OptionEntry& entry : optionTable) {
        if (name == QLatin1String(entry.name)) {
            return &entry;
        }
    }
    return nullptr;
}

// One line on standard error naming the option, and the exit code of a bad command line.
int commandLineError(const QString& option, const std::string& why)
{
    // The 2 returned here is the process's exit code, because parseOptions returns it and main
    // passes it on.
    std::cerr << "kestrin: " << option.toLocal8Bit().constData() << ": " << why << "; see --help" << std::endl;
    return 2;
}

// 0 to go on, otherwise the process's exit code (after --help, --version or an error).
int parseOptions(int argc, char** argv, Options& options)
{
    QCommandLineParser parser;
    // Options that follow a stray positional argument are still parsed as options, so they are
    // checked like any other.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    QCommandLineOption help(QStringList{"h", "help"});
    QCommandLineOption version(QStringList{"v", "version"});
    parser.addOption(help);
    parser.addOption(version);
    for (const OptionEntry& entry : optionTable) {
        // An entry with a value name becomes an option that takes a value. The descriptions stay
        // empty because the usage text is written by hand.
        parser.addOption(entry.valueName ? QCommandLineOption(entry.name, QString(), entry.valueName)
                                         : QCommandLineOption(entry.name));
    }

    QStringList arguments;
    // argv[0] is included because QCommandLineParser::parse treats the first argument as the
    // program name.
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString name = parser.unknownOptionNames().first();
            // A one-letter name is shown with a single dash and any longer one with two. For
            // example, "--frobnicate" gives "kestrin: --frobnicate: unknown option; see --help".
            return commandLineError((name.size() == 1 ? "-" : "--") + name, "unknown option");
        }
        // The parser's other complaints: a value missing at the end, or one
        // given to a switch ("--dis=1"); both quote the option.
        const QString error = parser.errorText();
        const int open = error.indexOf('\'');
        const int close = error.lastIndexOf('\'');
        // Takes the text between the first and last single quote. For an error reading "Missing
        // value after '--size'." that is "--size". If the error has no quotes, the whole text
        // stands in as the option.
        const QString option = open >= 0 && close > open ? error.mid(open + 1, close - open - 1) : error;
        // Leading dashes are stripped for the table lookup, so "--size" finds the size entry and
        // its "needs" text.
        const OptionEntry* entry = findOption(QString(option).remove(QRegularExpression("^-+")));
        if (entry && !entry->valueName) {
            return commandLineError(option, "takes no value");
        }
        // "needs a value" is the fallback when the quoted text names no valued table option.
        return commandLineError(option, entry && entry->needs ? entry->needs : "needs a value");
    }
    if (!parser.positionalArguments().isEmpty()) {
        return commandLineError(parser.positionalArguments().first(), "unexpected argument");
    }
    // Help is checked before version, so giving both prints only the usage.
    if (parser.isSet(help)) {
        std::cout << usage;
        // -1 means a clean stop; main turns it into exit code 0.
        return -1;
    }
    if (parser.isSet(version)) {
        std::cout << "kestrin " << KESTRIN_VERSION << std::endl;
        return -1;
    }

    options.scenarioGen = parser.isSet("scenario-gen");
    options.fullScreen = parser.isSet("fullscreen");
    options.showWaterMark = !parser.isSet("no-watermark");
    options.dis = parser.isSet("dis");
    options.disJoin = parser.isSet("dis-join");
    options.resetLayout = parser.isSet("reset-layout");
    options.hud = parser.isSet("hud");
    options.helpOverlay = parser.isSet("help-overlay");

    // The values, in the order of the table; each is checked as it is read.
    for (const OptionEntry& entry : optionTable) {
        // Skips switches and any valued option that was not given.
        if (!entry.valueName || !parser.isSet(entry.name)) {
            continue;
        }
        const std::string option = std::string("--") + entry.name;
        // If an option is repeated, QCommandLineParser returns its last value.
        const std::string value = parser.value(entry.name).toLocal8Bit().toStdString();
        // Every refusal below goes through this lambda, which reports the option with its table
        // text and returns exit code 2.
        auto fail = [&option, &entry]() { return commandLineError(QString::fromStdString(option), entry.needs); };
        tessar::dis::DISSettings& dis = options.disSettings;
        std::vector<double> numbers;
        unsigned int number = 0;
        if (option == "--dis-exercise") {
            // The limit of 255 keeps the value within the uint8_t it is stored in.
            if (!parseUnsigned(value.c_str(), number) || number > 255) {
                return fail();
            }
            dis.exerciseId = static_cast<uint8_t>(number);
        } else if (option == "--dis-id") {
            // For example, "1:2:3" gives site 1, application 2 and entity 3, while "70000:1:1" is
            // refused because 70000 is above 65535.
            if (!parseList(value, ':', 3, numbers) || !inRange(numbers, 65535)) {
                return fail();
            }
            dis.entityId.site = static_cast<uint16_t>(numbers[0]);
            dis.entityId.application = static_cast<uint16_t>(numbers[1]);
            dis.entityId.entity = static_cast<uint16_t>(numbers[2]);
        } else if (option == "--dis-force") {
            if (!parseUnsigned(value.c_str(), number) || number > 255) {
                return fail();
            }
            dis.forceId = static_cast<uint8_t>(number);
        } else if (option == "--dis-type") {
            // Seven whole numbers separated by colons. For example, the default "1:1:225:1:0:0:0"
            // passes, and a list of six fields is refused.
            if (!parseList(value, ':', 7, numbers) || !inRange(numbers, 255) || !inRange({numbers[2]}, 65535)) {
                return fail();
            }
            dis.entityType.kind = static_cast<uint8_t>(numbers[0]);
            dis.entityType.domain = static_cast<uint8_t>(numbers[1]);
            dis.entityType.country = static_cast<uint16_t>(numbers[2]);
            dis.entityType.category = static_cast<uint8_t>(numbers[3]);
            dis.entityType.subcategory = static_cast<uint8_t>(numbers[4]);
            dis.entityType.specific = static_cast<uint8_t>(numbers[5]);
            dis.entityType.extra = static_cast<uint8_t>(numbers[6]);
        } else if (option == "--dis-marking") {
            // The PDU has room for 11 characters; a longer marking would be cut.
            if (value.size() > 11) {
                // Longer markings are refused instead of being silently cut to fit the PDU.
                return fail();
            }
            dis.marking = value;
        } else if (option == "--dis-address") {
            // Refused here rather than at the first PDU, minutes into a run.
            in_addr parsed{};
            // inet_pton returns 1 only for dotted IPv4 text, so a host name such as "localhost" or
            // an IPv6 address is refused.
            if (inet_pton(AF_INET, value.c_str(), &parsed) != 1) {
                return fail();
            }
            dis.address = value;
        } else if (option == "--dis-port") {
            // Port 0 is refused, as is anything above 65535, so the uint16_t cast cannot wrap.
            if (!parseUnsigned(value.c_str(), number) || number == 0 || number > 65535) {
                return fail();
            }
            dis.port = static_cast<uint16_t>(number);
        } else if (option == "--dis-receive-port") {
            if (!parseUnsigned(value.c_str(), number) || number == 0 || number > 65535) {
                return fail();
            }
            dis.receivePort = static_cast<int>(number);
        } else if (option == "--dis-origin") {
            // strtod accepts "nan" and "inf", hence the finiteness check before the ranges:
            // latitude from -90 to 90, longitude from -180 to 180, altitude from -12000 to 100000
            // m. For example, "51.5,-0.1,30" passes.
            if (!parseList(value, ',', 3, numbers) ||
                !std::all_of(numbers.begin(), numbers.end(), [](double v) { return std::isfinite(v); }) ||
                numbers[0] < -90.0 || numbers[0] > 90.0 || numbers[1] < -180.0 || numbers[1] > 180.0 ||
                numbers[2] < -12000.0 || numbers[2] > 100000.0) {
                return fail();
            }
            dis.originLatitude = numbers[0];
            dis.originLongitude = numbers[1];
            dis.originAltitude = numbers[2];
        } else if (option == "--dis-ttl") {
            if (!parseUnsigned(value.c_str(), number) || number > 255) {
                return fail();
            }
            dis.multicastTtl = static_cast<int>(number);
        } else if (option == "--dis-heartbeat" || option == "--dis-timeout") {
            char* end = nullptr;
            const double seconds = std::strtod(value.c_str(), &end);
            // Accepts exactly 0, or any value from 0.1 to 3600. For example, 0.05 is refused, and
            // NaN fails every comparison, so the negation refuses it too.
            if (value.empty() || *end != '\0' || !(seconds == 0.0 || (seconds >= 0.1 && seconds <= 3600.0))) {
                return fail();
            }
            (option == "--dis-heartbeat" ? dis.heartbeatInterval : dis.entityTimeout) = seconds;
        } else if (option == "--dis-report") {
            options.disReport = value;
        } else if (option == "--size") {
            // The text is split at the first lower-case 'x'. For example, "800x600" gives 800 by
            // 600, while "800X600", "800x" and "0x600" are refused.
            const std::string::size_type x = value.find('x');
            if (x == std::string::npos || !parseUnsigned(value.substr(0, x).c_str(), options.width) ||
                !parseUnsigned(value.substr(x + 1).c_str(), options.height) || options.width == 0 ||
                options.height == 0) {
                return fail();
            }
        } else if (option == "--layout") {
            options.layoutFile = value;
        } else if (option == "--plugin-path") {
            if (value.empty()) {
                return fail();
            }
            // Guarantees a trailing slash: "plugins" becomes "plugins/", and "plugins/" is kept as
            // is.
            options.pluginPath = value.back() == '/' ? value : value + '/';
        } else if (option == "--watermark-width") {
            unsigned int width = 0;
            if (!parseUnsigned(value.c_str(), width)) {
                return fail();
            }
            // Any width from 0 to 1000000 is accepted, as parseUnsigned allows.
            options.waterMarkWidth = static_cast<int>(width);
        } else if (option == "--samples") {
            unsigned int samples = 0;
            // 0 is allowed and passed on as 0.
            if (!parseUnsigned(value.c_str(), samples) || samples > 64) {
                return fail();
            }
            options.samples = static_cast<int>(samples);
        } else if (option == "--time-scale") {
            char* end = nullptr;
            options.timeScale = std::strtod(value.c_str(), &end);
            // The value is stored before it is checked, but a refusal ends the process anyway. The
            // !(>= 0) form also refuses NaN, which a plain < 0 test would let through.
            if (value.empty() || *end != '\0' || !(options.timeScale >= 0.0) || options.timeScale > 86400.0) {
                return fail();
            }
        } else if (option == "--frames") {
            // A zero frame count is refused.
            if (!parseUnsigned(value.c_str(), options.frames) || options.frames == 0) {
                return fail();
            }
        } else if (option == "--screenshot") {
            options.screenshot = value;
        } else if (option == "--dump-scene") {
            options.sceneDump = value;
        } else if (option == "--bench-report") {
            options.benchReport = value;
        } else if (option == "--frame-log") {
            options.frameLog = value;
        }
    }
    // Every given option has been read and passed its check.
    return 0;
}

// The figures the benchmarks compare. The first frame compiles the scene's GL
// objects, so the rate counts from the second frame, which starts once the
// first is on screen.
bool writeBenchReport(const std::string& file, int requestedSamples, int samples)
{
    // Frame times are kept only when main switched on recording, which it does whenever
    // --bench-report is given.
    tessar::application::Application* engine = tessar::application::Application::instance();
    const std::vector<double> times = engine->getFrameTimes();
    // Three starts are the minimum for a rate over at least one interval after the excluded first
    // frame.
    if (times.size() < 3) {
        std::cerr << "kestrin: the benchmark report needs at least 3 frames" << std::endl;
        return false;
    }
    // Spans from the second frame's start to the last frame's start; n starts give n - 2 intervals
    // there. For example, starts {0.0, 0.5, 0.52, 0.54} give 0.04 s and 2 / 0.04 = 50 fps.
    const double seconds = times.back() - times[1];
    std::ofstream report(file);
    // first_frame_seconds is the process age now minus the time since the second frame began,
    // which is when the first frame was on screen. For example, an age of 10 s, an elapsed time of
    // 8 s and times[1] of 1.5 give 10 - 6.5 = 3.5 s.
    report << "frames " << times.size() << "\n"
           << "seconds " << seconds << "\n"
           << "fps " << (times.size() - 2) / seconds << "\n"
           << "first_frame_seconds " << bench::processAge() - (engine->getViewer()->elapsedTime() - times[1])
           << "\n"
           << "peak_rss_kb " << bench::peakResidentKilobytes() << "\n"
           << "samples_requested " << requestedSamples << "\n"
           << "samples " << samples << "\n";
    report.close();
    // Checked after close so that a file that failed to open and a failed write or flush are both
    // caught.
    if (!report) {
        std::cerr << "kestrin: cannot write the benchmark report " << file << std::endl;
    }
    return static_cast<bool>(report);
}

// Set by requestStop and polled from the Qt event loop by main's timer every 100 ms.
std::atomic<bool> stopRequested{false};
// A std::atomic<bool> may be written from a signal handler only if it is lock-free, so a platform
// where it is not fails to compile.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// The first SIGTERM or SIGINT asks for a clean end; a second one, should the
// clean end hang, ends the process as usual.
void requestStop(int signal)
{
    stopRequested = true;
    // Restores the default action, so a second SIGTERM or SIGINT kills the process if the clean
    // end hangs.
    std::signal(signal, SIG_DFL);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    const int parsed = parseOptions(argc, argv, options);
    if (parsed != 0) {
        // -1 after --help or --version becomes exit code 0, and a command-line error keeps its
        // code of 2.
        return parsed < 0 ? 0 : parsed;
    }

    // The engine is configured from the options before the shell exists; optional settings are
    // passed only when their option was given.
    tessar::application::Application* engine = tessar::application::Application::instance();
    engine->setScenarioGenMode(options.scenarioGen);
    engine->setFullScreen(options.fullScreen);
    engine->setShowWaterMark(options.showWaterMark);
    if (!options.layoutFile.empty()) {
        engine->setGuiLayoutFile(options.layoutFile);
    }
    if (!options.pluginPath.empty()) {
        engine->setPluginPath(options.pluginPath);
    }
    if (options.waterMarkWidth >= 0) {
        engine->setWaterMarkWidth(options.waterMarkWidth);
    }
    engine->setMultiSamples(options.samples);
    engine->setFrameLimit(options.frames);
    engine->setResetLayout(options.resetLayout);
    engine->getSunSource()->setTimeScale(options.timeScale);
    // Recording is switched on only when a report will read the times.
    engine->setFrameTimeRecording(!options.benchReport.empty() || !options.frameLog.empty());

    tessar::dis::DISInterface* dis = tessar::dis::DISInterface::instance();
    dis->setSettings(options.disSettings);
    // Settings are handed over even without --dis, and disEnabled alone decides whether DIS is
    // used.
    dis->disEnabled = options.dis;
    dis->startsNewSimulation = !options.disJoin;

    // A receive port that another program holds is an error now, not a
    // silent testbed later. The socket stays open for the receive thread.
    std::string disError;
    // The receiver is opened only with --dis, and main closes it only in that case.
    if (options.dis && !dis->getEndpoint()->openReceiver(&disError)) {
        std::cerr << "kestrin: " << disError << std::endl;
        return 2;
    }
    // The handlers go in after every early exit and before the shell starts, so only a running
    // testbed is asked to stop cleanly.
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);

    int exitCode = 0;
    {
        // A block scope so that every exit report is written while the shell and its GL viewport
        // still exist. The shell is destroyed before the DIS receiver is closed.
        tessar::qtapplication::QtApplication shell(argc, argv);
        // A stop request ends the run as the last frame would, unsaved
        // changes unasked: reports and screenshots are still written.
        QTimer stopPoll;
        // Runs every 100 ms while the event loop runs. Once a signal has set the flag, it asks the
        // engine to quit on each tick.
        QObject::connect(&stopPoll, &QTimer::timeout, [engine]() {
            if (stopRequested) {
                engine->quit();
                // A dialog waiting for an answer would hold the loop.
                if (QWidget* modal = QApplication::activeModalWidget()) {
                    modal->close();
                }
            }
        });
        stopPoll.start(100);
        shell.initialize(argc, argv, options.width, options.height);
        if (options.hud) {
            shell.switchHUD(true);
        }
        if (options.helpOverlay) {
            shell.switchHelp(true);
        }
        // Returns when the run ends; everything below is written after the last frame.
        shell.start();

        if (!options.disReport.empty()) {
            // Written whenever --dis-report is given, even without --dis.
            if (!dis->writeReport(options.disReport)) {
                std::cerr << "kestrin: cannot write the DIS report " << options.disReport << std::endl;
                exitCode = 1;
            }
        }

        if (!options.sceneDump.empty() && !engine->dumpScene(options.sceneDump)) {
            std::cerr << "kestrin: cannot write the scene to " << options.sceneDump << std::endl;
            exitCode = 1;
        }
        if (!options.screenshot.empty()) {
            // The screenshot is taken from the first view's viewport if that viewport is a
            // QGLWidget. No view, a different widget, a null image or a failed save all count as
            // an error.
            const QList<QGraphicsView*> views = shell.getGraphicsScene().views();
            auto* viewport = views.isEmpty() ? nullptr : qobject_cast<QGLWidget*>(views.first()->viewport());
            const QImage frame = viewport ? viewport->grabFrameBuffer() : QImage();
            if (frame.isNull() || !frame.save(QString::fromStdString(options.screenshot), "PNG")) {
                std::cerr << "kestrin: cannot write the screenshot " << options.screenshot << std::endl;
                // Exit code 1 marks an output that could not be written, apart from 2 for a bad
                // command line.
                exitCode = 1;
            } else {
                std::cout << "Screenshot written to " << options.screenshot << std::endl;
            }
        }
        if (!options.frameLog.empty() &&
            !bench::writeFrameLog(options.frameLog, engine->getFrameTimes(), engine->getViewer()->elapsedTime())) {
            std::cerr << "kestrin: cannot write the frame log " << options.frameLog << std::endl;
            exitCode = 1;
        }
        if (!options.benchReport.empty()) {
            const QList<QGraphicsView*> views = shell.getGraphicsScene().views();
            auto* viewport = views.isEmpty() ? nullptr : qobject_cast<QGLWidget*>(views.first()->viewport());
            const QGLFormat format = viewport ? viewport->format() : QGLFormat();
            // The sample count is reported as requested only when sample buffers were asked for;
            // max keeps a negative count out of the report.
            const int requested = format.sampleBuffers() ? std::max(0, format.samples()) : 0;
            // What the window's framebuffer really has, which may not be what was asked for.
            GLint sampleBuffers = 0;
            GLint samples = 0;
            if (viewport) {
                // The viewport's context is made current first, so the two queries describe this
                // window's framebuffer.
                viewport->makeCurrent();
                glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
                glGetIntegerv(GL_SAMPLES, &samples);
            }
            // Samples are counted only when the framebuffer really has sample buffers; otherwise 0
            // is reported.
            if (!writeBenchReport(options.benchReport, requested, sampleBuffers > 0 ? samples : 0)) {
                exitCode = 1;
            }
        }
    }
    if (options.dis) {
        // Closed after the shell block ends, only when --dis opened it.
        dis->getEndpoint()->closeReceiver();
    }
    // 0, or 1 if any exit-time report, dump or screenshot failed.
    return exitCode;
}
