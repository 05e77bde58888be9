#include <tessar/xml_parser/AbstractXMLReader.h>

#include <tessar/logging/Logger.h>

#include <tessar/qtutils/Strings.h>

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <algorithm>
#include <climits>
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

int lineAt(const char* begin, const char* at)
{
    const long line = 1 + std::count(begin, at, '\n');
    return line > INT_MAX ? INT_MAX : static_cast<int>(line);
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

// Offset of the first byte that is not well-formed UTF-8 (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or npos.
std::size_t firstInvalidUtf8(const std::string& data)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t size = data.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return i;
        }
        if (i + length > size || bytes[i + 1] < low || bytes[i + 1] > high) {
            return i;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) {
                return i;
            }
        }
        i += length;
    }
    return std::string::npos;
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

// The rest of the stream, read in blocks: read a character at a time, it took
// most of the time a deep document needs to be refused at the depth limit.
// The stream's state is left alone, as an istreambuf_iterator leaves it.
std::string readAll(std::istream& stream)
{
    constexpr std::size_t blockSize = std::size_t(1) << 16;
    std::string data;
    std::streambuf* const buffer = stream.rdbuf();
    // A string's or a file's buffer knows what is left: the text then needs
    // one allocation instead of growing (and being copied) as it is read.
    const std::streamsize left = buffer->in_avail();
    if (left > 0 && static_cast<std::size_t>(left) <= static_cast<std::size_t>(INT_MAX)) {
        data.reserve(static_cast<std::size_t>(left));
    }
    std::vector<char> block(blockSize);
    for (;;) {
        const std::streamsize got = buffer->sgetn(block.data(), static_cast<std::streamsize>(blockSize));
        if (got <= 0) {
            return data;
        }
        data.append(block.data(), static_cast<std::size_t>(got));
    }
}

// The first `size` bytes of `data`, not copied (data outlives them), as a
// device: Qt decodes a byte array whole before reading it, but a device 8 KiB
// at a time, so the decoded text of a large document never exists all at once.
class RawBytes {
public:
    RawBytes(const std::string& data, int size)
        : bytes(QByteArray::fromRawData(data.data(), size))
        , buffer(&bytes)
    {
        buffer.open(QIODevice::ReadOnly);
    }

    QIODevice* device() { return &buffer; }

private:
    QByteArray bytes;
    QBuffer buffer;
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
        const std::string data = readAll(stream);
        if (stream.bad()) {
            return fail("reading the stream failed", 0);
        }
        if (data.empty()) {
            return fail("the document is empty", 0);
        }
        if (data.size() > static_cast<std::size_t>(INT_MAX)) {
            return fail("the document is too large", 0);
        }

        // A document that names no other encoding is UTF-8. Checked here, since
        // the Qt reader reports bad bytes at the start of the block it decodes.
        const bool utf8 = !looksWide(data) &&
                          (declaredEncoding(data).empty() || isUtf8Name(declaredEncoding(data)));
        if (utf8) {
            const std::size_t bad = firstInvalidUtf8(data);
            if (bad != std::string::npos) {
                return fail("byte " + std::to_string(bad) +
                                " is not valid UTF-8, and the document declares no other encoding",
                            lineAt(data.data(), data.data() + bad));
            }
        }

        const std::string tooMuchText = "entity references expand to more than " +
                                        std::to_string(expansionLimit(data.size())) +
                                        " characters, the limit for a document of " +
                                        std::to_string(data.size()) + " bytes";
        const auto currentLine = [](const QXmlStreamReader& reader) {
            const qint64 line = reader.lineNumber();
            return line > INT_MAX ? INT_MAX : static_cast<int>(line);
        };

        // Entity references are bounded in total before Qt builds their text:
        // the prolog is read alone, and when the references would expand too
        // far, the document is read only up to the one that crosses the limit,
        // so what comes before it is still delivered.
        int readable = static_cast<int>(data.size());
        int excessLine = 0;
        {
            RawBytes bytes(data, readable);
            QXmlStreamReader prolog(bytes.device());
            while (!prolog.atEnd()) {
                const QXmlStreamReader::TokenType token = prolog.readNext();
                if (token == QXmlStreamReader::StartElement) {
                    break;
                }
                if (token != QXmlStreamReader::DTD || prolog.entityDeclarations().isEmpty()) {
                    continue;
                }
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
                    readable = std::min(readable, static_cast<int>(codec ? codec->fromUnicode(before).size()
                                                                         : before.toUtf8().size()));
                }
                break;
            }
        }

        RawBytes bytes(data, readable);
        QXmlStreamReader reader(bytes.device());
        // Prefixes and xmlns declarations stay plain names and attributes, so they write back unchanged.
        reader.setNamespaceProcessing(false);
        // External entities are never resolved by QXmlStreamReader; internal ones are bounded here.
        reader.setEntityExpansionLimit(entityExpansionLimit);

        // Qt splits text at CDATA sections and references; the subclass sees one run,
        // and none for the indentation between elements.
        std::string pendingText;
        int depth = 0;
        // Text and attribute values delivered, against what entities may add to
        // the document's own characters; the scan at the DTD already refuses
        // more, this catches any reference it could not see.
        const qint64 deliveryLimit = qint64(data.size()) + qint64(expansionLimit(data.size()));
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
                if (delivered > deliveryLimit) {
                    return fail(tooMuchText, currentLine(reader));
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
                if (delivered > deliveryLimit) {
                    return fail(tooMuchText, currentLine(reader));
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
        if (excessLine > 0 && (!reader.hasError() ||
                               reader.error() == QXmlStreamReader::PrematureEndOfDocumentError)) {
            return fail(tooMuchText, excessLine);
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
