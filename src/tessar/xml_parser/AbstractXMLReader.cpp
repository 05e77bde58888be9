#include <tessar/xml_parser/AbstractXMLReader.h>

#include <tessar/logging/Logger.h>

#include <QByteArray>
#include <QXmlStreamReader>

#include <climits>
#include <exception>
#include <iterator>
#include <sstream>

namespace tessar {
namespace xml_parser {

namespace {

// Generous for real entities, yet a "billion laughs" document stops at its first expansion.
constexpr int entityExpansionLimit = 4096;

std::string toStd(const QStringRef& text)
{
    return text.toString().toStdString();
}

bool isWhitespace(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

} // namespace

AbstractXMLReader::AbstractXMLReader()
    : errorLine(0)
{
}

AbstractXMLReader::~AbstractXMLReader() = default;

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
                    << ", line " << line << ": " << reason;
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
        const std::string data{std::istreambuf_iterator<char>(stream),
                               std::istreambuf_iterator<char>()};
        if (stream.bad()) {
            return fail("reading the stream failed", 0);
        }
        if (data.empty()) {
            return fail("the document is empty", 0);
        }
        if (data.size() > static_cast<std::size_t>(INT_MAX)) {
            return fail("the document is too large", 0);
        }

        // data outlives the reader, so the raw bytes need no copy.
        QXmlStreamReader reader(QByteArray::fromRawData(data.data(), static_cast<int>(data.size())));
        // Prefixes and xmlns declarations stay plain names and attributes, so they write back unchanged.
        reader.setNamespaceProcessing(false);
        // External entities are never resolved by QXmlStreamReader; internal ones are bounded here.
        reader.setEntityExpansionLimit(entityExpansionLimit);

        // Qt splits text at CDATA sections and references; the subclass sees one run,
        // and none for the indentation between elements.
        std::string pendingText;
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
                std::map<std::string, std::string> attributes;
                for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                    attributes[toStd(attribute.qualifiedName())] = toStd(attribute.value());
                }
                startElement(toStd(reader.qualifiedName()), attributes);
                break;
            }
            case QXmlStreamReader::EndElement:
                flushText();
                endElement(toStd(reader.qualifiedName()));
                break;
            case QXmlStreamReader::Characters:
                pendingText += toStd(reader.text());
                break;
            case QXmlStreamReader::EndDocument:
                endDocument();
                break;
            default: // declaration, DTD, comments, processing instructions
                break;
            }
        }
        if (reader.hasError()) {
            const qint64 line = reader.lineNumber();
            return fail(reader.errorString().toStdString(),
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
