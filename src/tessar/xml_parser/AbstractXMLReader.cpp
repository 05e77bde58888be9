#include <tessar/xml_parser/AbstractXMLReader.h>

#include <tessar/logging/Logger.h>

#include <tessar/qtutils/Strings.h>

#include <QByteArray>
#include <QtAlgorithms>
#include <QIODevice>
#include <QString>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <sstream>
#include <vector>

namespace tessar {
namespace xml_parser {

namespace {

// Generous for real entities, yet a "billion laughs" document stops at its first expansion.
constexpr int entityExpansionLimit = 4096;

std::string toStd(const QStringRef& text)
{
    return qtutils::toStdString(text);
}

bool isWhitespace(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

int lineAt(const QString& text, int at)
{
    return 1 + static_cast<int>(std::count(text.constBegin(), text.constBegin() + at, QChar('\n')));
}

// The encoding name the XML declaration gives, empty without one.
std::string declaredEncoding(const std::string& data)
{
    std::size_t start = data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (data.compare(start, 5, "<?xml") != 0) {
        return std::string();
    }
    const std::size_t end = data.find("?>", start);
    const std::string declaration = data.substr(start, end == std::string::npos ? 256 : end - start);
    const std::size_t key = declaration.find("encoding");
    if (key == std::string::npos) {
        return std::string();
    }
    const std::size_t quote = declaration.find_first_of("\"'", key);
    if (quote == std::string::npos) {
        return std::string();
    }
    const std::size_t close = declaration.find(declaration[quote], quote + 1);
    return declaration.substr(quote + 1, close == std::string::npos ? 0 : close - quote - 1);
}

bool isUtf8Name(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return name == "utf-8" || name == "utf8";
}

// UTF-16 or UTF-32 by byte order mark or by the zero bytes around the first '<'.
bool looksWide(const std::string& data)
{
    if (data.size() < 2) {
        return false;
    }
    const auto byte = [&data](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    return (byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF) ||
           byte(0) == 0 || byte(1) == 0;
}

// The document as the reader decodes it: UTF-8 unless a byte order mark, the
// zero bytes of UTF-16 or the declaration say otherwise.
bool decode(const std::string& data, bool utf8, QString& text, QTextCodec*& codec)
{
    const QByteArray bytes = QByteArray::fromRawData(data.data(), static_cast<int>(data.size()));
    codec = nullptr;
    if (utf8) {
        text = QString::fromUtf8(bytes);
        return true;
    }
    codec = QTextCodec::codecForUtfText(bytes, nullptr);
    if (!codec && bytes.size() >= 2) {
        if (bytes[0] == 0 && bytes[1] != 0) {
            codec = QTextCodec::codecForName("UTF-16BE");
        } else if (bytes[0] != 0 && bytes[1] == 0) {
            codec = QTextCodec::codecForName("UTF-16LE");
        }
    }
    if (!codec) {
        codec = QTextCodec::codecForName(QByteArray::fromStdString(declaredEncoding(data)));
    }
    if (!codec) {
        return false;
    }
    text = codec->toUnicode(bytes);
    return true;
}

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == '_' || c == ':' || c == '-' || c == '.' ||
           c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_SpacingCombining;
}

// The name of the entity reference at text[at] ('&'), empty when there is none;
// `end` is set past its ';'.
QString referenceAt(const QString& text, int at, int& end)
{
    constexpr int longestName = 1000;
    int i = at + 1;
    while (i < text.size() && i - at <= longestName && isNameChar(text[i])) {
        ++i;
    }
    if (i == at + 1 || i >= text.size() || text[i] != ';') {
        end = at + 1;
        return QString();
    }
    end = i + 1;
    return text.mid(at + 1, i - at - 1);
}

// Saturates instead of overflowing: any sum past the cap is refused anyway.
qint64 addCapped(qint64 a, qint64 b)
{
    constexpr qint64 cap = qint64(1) << 50;
    return std::min(cap, a + b);
}

// The replacement length of each declared entity with its nested references
// expanded, computed without recursion; a recursive entity counts as endless.
std::map<QString, qint64> expandedLengths(const QXmlStreamEntityDeclarations& declarations)
{
    struct Entity {
        qint64 literal = 0;
        std::vector<QString> references;
        std::size_t next = 0;
        qint64 length = -1;
        bool visiting = false;
    };
    std::map<QString, Entity> entities;
    for (const QXmlStreamEntityDeclaration& declaration : declarations) {
        if (!declaration.systemId().isEmpty() || !declaration.publicId().isEmpty()) {
            continue; // external: never loaded
        }
        Entity& entity = entities[declaration.name().toString()];
        entity = Entity();
        const QString value = declaration.value().toString();
        for (int i = 0; i < value.size();) {
            int end = i + 1;
            const QString name = value[i] == '&' ? referenceAt(value, i, end) : QString();
            if (name.isEmpty() || name.startsWith('#')) {
                ++entity.literal;
            } else {
                entity.references.push_back(name);
            }
            i = end;
        }
    }
    constexpr qint64 endless = qint64(1) << 50;
    for (auto& start : entities) {
        std::vector<Entity*> stack{&start.second};
        while (!stack.empty()) {
            Entity& entity = *stack.back();
            if (entity.length >= 0) {
                stack.pop_back();
                continue;
            }
            entity.visiting = true;
            bool ready = true;
            while (entity.next < entity.references.size()) {
                const auto found = entities.find(entity.references[entity.next]);
                if (found == entities.end()) {
                    ++entity.next; // predefined or undeclared: one character at most
                    ++entity.literal;
                    continue;
                }
                Entity& inner = found->second;
                if (inner.length < 0 && inner.visiting) {
                    inner.length = endless;
                }
                if (inner.length < 0) {
                    stack.push_back(&inner);
                    ready = false;
                    break;
                }
                entity.literal = addCapped(entity.literal, inner.length);
                ++entity.next;
            }
            if (ready) {
                entity.length = entity.literal;
                entity.visiting = false;
                stack.pop_back();
            }
        }
    }
    std::map<QString, qint64> lengths;
    for (const auto& entity : entities) {
        lengths[entity.first] = entity.second.length;
    }
    return lengths;
}

// Index just past the markup starting at text[at] that expands no reference
// (a comment, CDATA section, processing instruction or the document type
// declaration with its internal subset); `at` itself when there is none.
int skipInertMarkup(const QString& text, int at)
{
    auto skipPast = [&text](int from, const QString& terminator) {
        const int found = text.indexOf(terminator, from);
        return found < 0 ? text.size() : found + terminator.size();
    };
    const QStringRef rest = text.midRef(at);
    if (rest.startsWith(QLatin1String("<!--"))) {
        return skipPast(at + 4, QStringLiteral("-->"));
    }
    if (rest.startsWith(QLatin1String("<![CDATA["))) {
        return skipPast(at + 9, QStringLiteral("]]>"));
    }
    if (rest.startsWith(QLatin1String("<?"))) {
        return skipPast(at + 2, QStringLiteral("?>"));
    }
    if (rest.startsWith(QLatin1String("<!DOCTYPE"))) {
        bool subset = false;
        for (int i = at + 9; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == '"' || c == '\'') {
                const int close = text.indexOf(c, i + 1);
                i = close < 0 ? text.size() : close;
            } else if (text.midRef(i).startsWith(QLatin1String("<!--"))) {
                i = skipPast(i + 4, QStringLiteral("-->")) - 1;
            } else if (c == '[') {
                subset = true;
            } else if (c == ']') {
                subset = false;
            } else if (c == '>' && !subset) {
                return i + 1;
            }
        }
        return text.size();
    }
    return at;
}

// The position (in `text`) of the reference at which the references to
// declared entities, in content and attribute values, expand past `limit`
// characters in total; -1 when they stay within it.
int excessiveReference(const QString& text, const std::map<QString, qint64>& lengths, qint64 limit)
{
    qint64 total = 0;
    for (int i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c == '<') {
            const int past = skipInertMarkup(text, i);
            i = past > i ? past : i + 1;
            continue;
        }
        if (c != '&') {
            ++i;
            continue;
        }
        int end = i + 1;
        const auto found = lengths.find(referenceAt(text, i, end));
        if (found != lengths.end()) {
            total = addCapped(total, found->second);
            if (total > limit) {
                return i;
            }
        }
        i = end;
    }
    return -1;
}

constexpr std::size_t blockSize = std::size_t(1) << 16;

// Up to blockSize more bytes of the stream, appended to `data`; false when
// there were none. The stream's state is left alone, as an istreambuf_iterator
// leaves it.
bool readBlock(std::streambuf& buffer, std::string& data)
{
    const std::size_t before = data.size();
    data.resize(before + blockSize);
    const std::streamsize got = buffer.sgetn(&data[before], static_cast<std::streamsize>(blockSize));
    data.resize(before + static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
    return got > 0;
}

// Follows bytes as they pass, block by block, and finds the first one that is
// not well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF), with the line it stands on.
class Utf8Check {
public:
    // How many of the `size` bytes may pass: all of them, or those before the
    // sequence that is not UTF-8 (which failed() then reports).
    std::size_t pass(const char* data, std::size_t size)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            // Markup is mostly ASCII: eight bytes at a time while it is.
            while (need == 0 && i + 8 <= size) {
                std::uint64_t word;
                std::memcpy(&word, bytes + i, 8);
                if (word & 0x8080808080808080u) {
                    break;
                }
                lines += lineBreaks(word);
                i += 8;
            }
            if (i == size) {
                break;
            }
            const unsigned char c = bytes[i];
            if (need > 0) {
                if (c < low || c > high) {
                    return stop(i);
                }
                low = 0x80;
                high = 0xBF;
                --need;
                continue;
            }
            if (c < 0x80) {
                lines += c == '\n';
                continue;
            }
            lead = offset + i;
            if (c >= 0xC2 && c <= 0xDF) {
                need = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                need = 2;
                low = c == 0xE0 ? 0xA0 : 0x80;
                high = c == 0xED ? 0x9F : 0xBF;
            } else if (c >= 0xF0 && c <= 0xF4) {
                need = 3;
                low = c == 0xF0 ? 0x90 : 0x80;
                high = c == 0xF4 ? 0x8F : 0xBF;
            } else {
                return stop(i);
            }
        }
        offset += size;
        return size;
    }

    // The input ended: a sequence cut short is not UTF-8 either.
    void end()
    {
        if (need > 0) {
            bad = true;
        }
    }

    bool failed() const { return bad; }
    // Offset of the first byte of the sequence that is not UTF-8, and its line.
    std::size_t failedAt() const { return lead; }
    int failedLine() const { return lines >= INT_MAX ? INT_MAX : static_cast<int>(lines) + 1; }

private:
    // Line breaks among eight ASCII bytes: each byte that equals '\n' becomes
    // zero, and a zero byte is the only one without its high bit after the sum.
    static std::size_t lineBreaks(std::uint64_t word)
    {
        const std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0Au;
        const std::uint64_t t = ((x & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | x;
        return static_cast<std::size_t>(qPopulationCount(quint64(~t & 0x8080808080808080u)));
    }

    std::size_t stop(std::size_t at)
    {
        if (need == 0) {
            lead = offset + at;
        }
        bad = true;
        // What precedes the sequence passes; a lead byte already passed only
        // leaves the decoder waiting for the rest.
        const std::size_t cut = lead >= offset ? lead - offset : at;
        offset += at;
        return cut;
    }

    std::size_t offset = 0; // bytes checked before the current block
    std::size_t lead = 0;   // where the last multi-byte sequence started
    std::size_t lines = 0;  // line breaks passed
    int need = 0;           // continuation bytes still expected
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    bool bad = false;
};

// The document as Qt reads it: the bytes read ahead (`head`), then the rest of
// the stream straight into Qt's buffer as it asks for more, so a large document
// is never held whole, and a deep one is refused having read little of it.
// A UTF-8 document is checked on the way: reading stops before a byte that is
// not UTF-8, and after `limit` bytes.
class DocumentDevice : public QIODevice {
public:
    DocumentDevice(const std::string& head, std::streambuf* rest, bool utf8, qint64 limit)
        : head(head)
        , rest(rest)
        , utf8(utf8)
        , limit(limit)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    bool atEnd() const override { return finished; }

    // Bytes handed to Qt so far.
    qint64 delivered() const { return total; }
    // Reading stopped at `limit` with more of the stream left.
    bool overLimit() const { return truncated; }
    const Utf8Check& check() const { return utf8Check; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (finished || maxSize <= 0) {
            return 0;
        }
        const qint64 wanted = std::min(maxSize, limit - total);
        qint64 got = 0;
        if (wanted <= 0) {
            truncated = rest && rest->sgetc() != std::char_traits<char>::eof();
        } else if (headPos < head.size()) {
            got = std::min<qint64>(wanted, static_cast<qint64>(head.size() - headPos));
            std::memcpy(data, head.data() + headPos, static_cast<std::size_t>(got));
            headPos += static_cast<std::size_t>(got);
        } else if (rest) {
            got = std::max<std::streamsize>(0, rest->sgetn(data, static_cast<std::streamsize>(wanted)));
        }
        if (got > 0 && utf8) {
            const std::size_t passed = utf8Check.pass(data, static_cast<std::size_t>(got));
            if (utf8Check.failed()) {
                finished = true;
                got = static_cast<qint64>(passed);
            }
        }
        if (got == 0) {
            finished = true;
            // A sequence cut by the size limit is the limit's fault.
            if (utf8 && !truncated) {
                utf8Check.end();
            }
        }
        total += got;
        return got;
    }

    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const std::string& head;
    std::size_t headPos = 0;
    std::streambuf* rest;
    bool utf8;
    qint64 limit;
    qint64 total = 0;
    bool finished = false;
    bool truncated = false;
    Utf8Check utf8Check;
};

// Control characters from a hostile document do not belong in a log line.
std::string printable(std::string text)
{
    std::replace_if(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
    return text;
}

} // namespace

std::size_t AbstractXMLReader::expansionLimit(std::size_t documentSize)
{
    const std::size_t scaled =
        documentSize > maxExpansion / expansionFactor ? maxExpansion : expansionFactor * documentSize;
    return std::min<std::size_t>(maxExpansion, std::max<std::size_t>(minExpansion, scaled));
}


AbstractXMLReader::AbstractXMLReader()
    : errorLine(0)
    , maxDepth(defaultMaxDepth)
{
}

AbstractXMLReader::~AbstractXMLReader() = default;

void AbstractXMLReader::setMaxDepth(int levels)
{
    maxDepth = levels > 0 ? levels : noDepthLimit;
}

int AbstractXMLReader::getMaxDepth() const
{
    return maxDepth;
}

void AbstractXMLReader::setSourceName(const std::string& name)
{
    sourceName = name;
}

const std::string& AbstractXMLReader::getSourceName() const
{
    return sourceName;
}

const std::string& AbstractXMLReader::getErrorString() const
{
    return errorString;
}

int AbstractXMLReader::getErrorLine() const
{
    return errorLine;
}

void AbstractXMLReader::startDocument()
{
}

void AbstractXMLReader::endDocument()
{
}

int AbstractXMLReader::parse(std::istream& stream)
{
    errorString.clear();
    errorLine = 0;

    // Records the failure for the caller and, once, for the operator.
    auto fail = [this](const std::string& reason, int line) {
        errorString = reason;
        errorLine = line;
        try {
            std::ostringstream message;
            message << "XML error in " << (sourceName.empty() ? "<stream>" : sourceName)
                    << ", line " << line << ": " << printable(reason);
            logging::Logger::instance()->write("xml_parser", logging::ERROR,
                                                "src/tessar/xml_parser/AbstractXMLReader", __LINE__,
                                                message.str());
        } catch (...) {
            // a throwing listener must not turn a reported error into a crash
        }
        return 1;
    };

    try {
        startDocument();
        if (!stream) {
            return fail("the stream is not open or not readable", 0);
        }
        // The first block tells the encoding and usually holds the prolog; the
        // rest of a document is read as the parse goes.
        std::streambuf& buffer = *stream.rdbuf();
        std::string data;
        readBlock(buffer, data);
        if (stream.bad()) {
            return fail("reading the stream failed", 0);
        }
        if (data.empty()) {
            return fail("the document is empty", 0);
        }

        // A document that names no other encoding is UTF-8. Checked by this
        // reader, since Qt's reports bad bytes at the start of the block it decodes.
        const bool utf8 = !looksWide(data) &&
                          (declaredEncoding(data).empty() || isUtf8Name(declaredEncoding(data)));
        const auto notUtf8 = [&fail](const Utf8Check& check) {
            return fail("byte " + std::to_string(check.failedAt()) +
                            " is not valid UTF-8, and the document declares no other encoding",
                        check.failedLine());
        };
        const auto tooMuchText = [](qint64 size) {
            return "entity references expand to more than " +
                   std::to_string(expansionLimit(static_cast<std::size_t>(size))) +
                   " characters, the limit for a document of " + std::to_string(size) + " bytes";
        };
        const auto currentLine = [](const QXmlStreamReader& reader) {
            const qint64 line = reader.lineNumber();
            return line > INT_MAX ? INT_MAX : static_cast<int>(line);
        };

        // Entity references are bounded in total before Qt builds their text:
        // the prolog is read alone, and when it declares entities the whole
        // document is read and scanned first; when the references would expand
        // too far, it is read only up to the one that crosses the limit, so
        // what comes before it is still delivered.
        qint64 readable = INT_MAX;
        qint64 wholeSize = -1; // known only when the document was read whole
        int excessLine = 0;
        {
            QXmlStreamReader prolog;
            prolog.addData(QByteArray(data.data(), static_cast<int>(data.size())));
            for (;;) {
                const QXmlStreamReader::TokenType token = prolog.readNext();
                if (token == QXmlStreamReader::Invalid &&
                    prolog.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
                    const std::size_t before = data.size();
                    if (data.size() < std::size_t(INT_MAX) && readBlock(buffer, data)) {
                        prolog.addData(QByteArray(data.data() + before, static_cast<int>(data.size() - before)));
                        continue;
                    }
                }
                if (token == QXmlStreamReader::Invalid || token == QXmlStreamReader::StartElement) {
                    break;
                }
                if (token != QXmlStreamReader::DTD || prolog.entityDeclarations().isEmpty()) {
                    continue;
                }
                while (data.size() <= std::size_t(INT_MAX) && readBlock(buffer, data)) {
                }
                if (data.size() > std::size_t(INT_MAX)) {
                    return fail("the document is too large", 0);
                }
                if (utf8) {
                    Utf8Check check;
                    check.pass(data.data(), data.size());
                    check.end();
                    if (check.failed()) {
                        return notUtf8(check);
                    }
                }
                wholeSize = static_cast<qint64>(data.size());
                readable = wholeSize;
                QString text;
                QTextCodec* codec = nullptr;
                if (!decode(data, utf8, text, codec)) {
                    return fail("the document's encoding is unknown", currentLine(prolog));
                }
                const int position = excessiveReference(text, expandedLengths(prolog.entityDeclarations()),
                                                        qint64(expansionLimit(data.size())));
                if (position >= 0) {
                    excessLine = lineAt(text, position);
                    const QString before = text.left(position);
                    readable = codec ? codec->fromUnicode(before).size() : before.toUtf8().size();
                }
                break;
            }
        }

        // A document read whole was checked above; otherwise the bytes are checked as Qt reads them.
        DocumentDevice device(data, wholeSize < 0 ? &buffer : nullptr, utf8 && wholeSize < 0, readable);
        QXmlStreamReader reader(&device);
        // Prefixes and xmlns declarations stay plain names and attributes, so they write back unchanged.
        reader.setNamespaceProcessing(false);
        // External entities are never resolved by QXmlStreamReader; internal ones are bounded here.
        reader.setEntityExpansionLimit(entityExpansionLimit);

        // Qt splits text at CDATA sections and references; the subclass sees one run,
        // and none for the indentation between elements.
        std::string pendingText;
        int depth = 0;
        // Text and attribute values delivered, against what entities may add to
        // the document's own characters (those read so far, when it is not read
        // whole); the scan at the DTD already refuses more, this catches any
        // reference it could not see.
        const auto documentSize = [&device, wholeSize]() { return wholeSize >= 0 ? wholeSize : device.delivered(); };
        const auto overDelivered = [&documentSize](qint64 delivered) {
            const qint64 size = documentSize();
            return delivered > size + qint64(expansionLimit(static_cast<std::size_t>(size)));
        };
        qint64 delivered = 0;
        auto flushText = [this, &pendingText]() {
            if (!isWhitespace(pendingText)) {
                characters(pendingText);
            }
            pendingText.clear();
        };

        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                flushText();
                ++depth;
                if (maxDepth != noDepthLimit && depth > maxDepth) {
                    return fail("element <" + toStd(reader.qualifiedName()) + "> is nested deeper than " +
                                    std::to_string(maxDepth) + " elements",
                                currentLine(reader));
                }
                std::map<std::string, std::string> attributes;
                for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                    delivered += attribute.value().size();
                    attributes[toStd(attribute.qualifiedName())] = toStd(attribute.value());
                }
                if (overDelivered(delivered)) {
                    return fail(tooMuchText(documentSize()), currentLine(reader));
                }
                startElement(toStd(reader.qualifiedName()), attributes);
                break;
            }
            case QXmlStreamReader::EndElement:
                flushText();
                --depth;
                endElement(toStd(reader.qualifiedName()));
                break;
            case QXmlStreamReader::Characters:
                delivered += reader.text().size();
                if (overDelivered(delivered)) {
                    return fail(tooMuchText(documentSize()), currentLine(reader));
                }
                pendingText += toStd(reader.text());
                break;
            case QXmlStreamReader::EndDocument:
                endDocument();
                break;
            default: // declaration, DTD, comments, processing instructions
                break;
            }
        }
        // Where Qt saw the document end where reading stopped, the reason is
        // ours; a fault Qt found in what came before the bad byte comes first.
        const bool endedByUs =
            !reader.hasError() || reader.error() == QXmlStreamReader::PrematureEndOfDocumentError;
        if (device.check().failed() && endedByUs) {
            return notUtf8(device.check());
        }
        if (device.overLimit() && excessLine == 0) {
            return fail("the document is too large", 0);
        }
        if (excessLine > 0 && endedByUs) {
            return fail(tooMuchText(wholeSize), excessLine);
        }
        if (reader.hasError()) {
            const qint64 line = reader.lineNumber();
            return fail(qtutils::toStdString(reader.errorString()),
                        line > INT_MAX ? INT_MAX : static_cast<int>(line));
        }
    } catch (const std::exception& failure) {
        return fail(std::string("unexpected failure: ") + failure.what(), errorLine);
    } catch (...) {
        return fail("unexpected failure", errorLine);
    }
    return 0;
}

} // namespace xml_parser
} // namespace tessar
