// Reading, building, writing and deleting very deep XML documents: for each
// depth, a chain of nested elements with an attribute and a little text per
// level is read by an XMLNodeCreator with the depth limit lifted, its depth is
// checked, and it is written back and deleted. The depths run in the same
// rounds (ABAB), so a load that comes or goes weighs on all of them. Each
// round also times how soon a reader with the default limit refuses the
// deepest document, as the shell does with its own files.
//
// Usage: bench_xml_depth [--levels 10000,100000] [--rounds 7]
// Prints, per round and depth (wall-clock milliseconds, and the thread's CPU
// time for the reading, which other work on a busy machine does not inflate):
//   xml_depth levels N parse_build_ms X parse_build_cpu_ms C write_ms Y delete_ms Z bytes B
//   xml_depth_refuse levels N refuse_ms X limit L

#include <tessar/xml_parser/XMLNode.h>
#include <tessar/xml_parser/XMLNodeCreator.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <time.h>

namespace {

using tessar::xml_parser::AbstractXMLReader;
using tessar::xml_parser::XMLNode;
using tessar::xml_parser::XMLNodeCreator;

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// <level n="1">step 1
// <level n="2">step 2
// ...</level></level>
std::string deepDocument(int levels)
{
    std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    for (int level = 1; level <= levels; ++level) {
        const std::string n = std::to_string(level);
        document += "<level n=\"" + n + "\">step " + n + "\n";
    }
    for (int level = 1; level <= levels; ++level) {
        document += "</level>";
    }
    document += "\n";
    return document;
}

// The length of the chain of first children, checking each level's attribute
// and text on the way; -1 when a level is not the one the document holds.
int chainDepth(const XMLNode* root)
{
    int depth = 0;
    for (const XMLNode* node = root; node; node = node->getChild(0)) {
        ++depth;
        const std::string n = std::to_string(depth);
        if (node->name != "level" || node->getAttributeValue("n") != n || node->text != "step " + n ||
            node->getNumChildren() > 1) {
            return -1;
        }
    }
    return depth;
}

std::vector<int> parseList(const char* text)
{
    std::vector<int> values;
    std::istringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        values.push_back(std::atoi(item.c_str()));
    }
    return values;
}

// Reads, checks, writes and deletes one document; false when the tree is not
// the document's.
bool measureDeep(const std::string& document, int levels)
{
    std::istringstream stream(document); // as a file would be, apart from the reading
    // Every read starts with the free memory handed back to the system, as in
    // a process that reads one document: the allocator would otherwise keep
    // a small tree's memory from the round before, but not a large one's
    // (it trims only above a threshold), and the small reads alone would
    // skip the page faults.
    malloc_trim(0);
    auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuMilliseconds();
    std::unique_ptr<XMLNodeCreator> creator(new XMLNodeCreator());
    creator->setMaxDepth(AbstractXMLReader::noDepthLimit);
    const int status = creator->parse(stream);
    const double parseCpuMs = threadCpuMilliseconds() - cpuStart;
    const double parseMs = millisecondsSince(start);
    if (status != 0) {
        std::fprintf(stderr, "levels %d: refused: %s\n", levels, creator->getErrorString().c_str());
        return false;
    }
    const int depth = chainDepth(creator->getRoot());
    if (depth != levels) {
        std::fprintf(stderr, "levels %d: the tree read has depth %d\n", levels, depth);
        return false;
    }

    start = std::chrono::steady_clock::now();
    std::ostringstream written;
    creator->getRoot()->asXML(written, 0);
    const double writeMs = millisecondsSince(start);
    const std::string text = written.str();
    // Every element written, the deepest one last opened.
    if (text.find("<level n=\"" + std::to_string(levels) + "\">step " + std::to_string(levels) + "</level>") ==
        std::string::npos) {
        std::fprintf(stderr, "levels %d: the deepest element is missing from the written text\n", levels);
        return false;
    }

    start = std::chrono::steady_clock::now();
    creator.reset();
    const double deleteMs = millisecondsSince(start);

    std::printf("xml_depth levels %d parse_build_ms %.3f parse_build_cpu_ms %.3f write_ms %.3f delete_ms %.3f "
                "bytes %zu\n",
                levels, parseMs, parseCpuMs, writeMs, deleteMs, text.size());
    return true;
}

// The shell's own readers keep the default limit: how soon is the document refused?
bool measureRefusal(const std::string& document, int levels)
{
    std::istringstream stream(document);
    const auto start = std::chrono::steady_clock::now();
    XMLNodeCreator creator;
    creator.setSourceName("deep.xml");
    const int status = creator.parse(stream);
    const double refuseMs = millisecondsSince(start);
    const std::string expected =
        "nested deeper than " + std::to_string(AbstractXMLReader::defaultMaxDepth) + " elements";
    if (status == 0 || creator.getErrorString().find(expected) == std::string::npos) {
        std::fprintf(stderr, "levels %d: not refused at the default limit: %s\n", levels,
                     creator.getErrorString().c_str());
        return false;
    }
    std::printf("xml_depth_refuse levels %d refuse_ms %.3f limit %d\n", levels, refuseMs,
                creator.getMaxDepth());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> levels{10000, 100000};
    int rounds = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--levels") == 0) {
            levels = parseList(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[i + 1]);
        }
    }
    if (levels.empty() || rounds < 1) {
        std::fprintf(stderr, "usage: %s [--levels 10000,100000] [--rounds 7]\n", argv[0]);
        return 2;
    }

    std::vector<std::string> documents;
    for (const int count : levels) {
        documents.push_back(deepDocument(count));
    }
    for (int round = 1; round <= rounds; ++round) {
        for (std::size_t i = 0; i < levels.size(); ++i) {
            if (!measureDeep(documents[i], levels[i])) {
                return 1;
            }
        }
        if (!measureRefusal(documents.back(), levels.back())) {
            return 1;
        }
        std::fflush(stdout);
    }
    return 0;
}
