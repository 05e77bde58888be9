#pragma once

#include <cstddef>
#include <istream>
#include <map>
#include <string>

namespace tessar {
namespace xml_parser {

// Streams a document and reports its elements to the subclass. Malformed input
// (bad nesting, truncation, bytes that are not in the document's encoding,
// elements nested deeper than getMaxDepth(), an entity expanding past 4096
// characters or all references together past expansionLimit) stops the parse,
// is logged once in the "xml_parser" category with source, line and reason,
// and makes parse() return non-zero. Never throws; time and memory stay linear
// in the document's size.
class AbstractXMLReader {
public:
    // Deepest element nesting a new reader accepts (the document element is
    // level 1): enough for the shell's own files, and a deep hostile file is
    // refused early.
    static constexpr int defaultMaxDepth = 256;
    // The limit that is none: the reader takes documents of any depth, in time
    // and memory linear in their size, and builds no call stack per level.
    static constexpr int noDepthLimit = 0;
    // Entity references of one document may add expansionFactor times its size
    // in characters, at least minExpansion and at most maxExpansion.
    static constexpr std::size_t expansionFactor = 16;
    static constexpr std::size_t minExpansion = std::size_t(1) << 20;
    static constexpr std::size_t maxExpansion = std::size_t(64) << 20;
    static std::size_t expansionLimit(std::size_t documentSize);

    AbstractXMLReader();
    virtual ~AbstractXMLReader();

    // 0 on success; non-zero on a read or parse error (also for a stream that
    // is not open or is empty).
    int parse(std::istream& stream);

    // Elements nested deeper than `levels` are refused; noDepthLimit (or any
    // value below 1) accepts every depth.
    void setMaxDepth(int levels);
    // The limit in force, noDepthLimit when there is none.
    int getMaxDepth() const;

    // Names the document in error records (a file path, usually).
    void setSourceName(const std::string& name);
    const std::string& getSourceName() const;

    // Empty after a successful parse.
    const std::string& getErrorString() const;
    // Line of the error, 0 when there is none.
    int getErrorLine() const;

protected:
    virtual void startDocument();
    virtual void startElement(const std::string& name,
                              const std::map<std::string, std::string>& attributes) = 0;
    virtual void characters(const std::string& text) = 0;
    virtual void endElement(const std::string& name) = 0;
    virtual void endDocument();

private:
    std::string sourceName;
    std::string errorString;
    int errorLine;
    int maxDepth;
};

} // namespace xml_parser
} // namespace tessar
