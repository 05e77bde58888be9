#pragma once

// Hostile files, one table for every reader of XML files (the XML library, the
// GUI layout, the scenario files): nesting far past the reader's depth limit,
// entity amplification, truncation, binary data, bytes in the wrong encoding,
// and the encodings that must be read correctly. Large ones are made here at
// test time; small binary ones are kept in tests/fixtures/hostile/.
//
// Each program describes its own document shape (root element, and an element
// that may nest in itself) and feeds every row to its own reader.

#include <tessar/xml_parser/AbstractXMLReader.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTextCodec>

#include <vector>

namespace hostile {

// A document of one kind: `head` opens the root (and `headDepth` elements in
// all) and ends with a line break, `tail` closes them; `nestedOpen` (with %1
// for a name, quoted as an attribute value) and `nestedClose` make an element
// that may stand inside the head and inside itself.
struct Shape {
    QByteArray head;
    int headDepth;
    QByteArray tail;
    QByteArray nestedOpen;
    QByteArray nestedClose;
};

struct HostileFile {
    QByteArray name;  // row tag
    QByteArray bytes;
    bool accepted;    // read correctly (a nested element named decodedName()); otherwise refused
    int line;         // the line a refusal names (0: no line applies)
    QString reason;   // part of the refusal's reason
};

// The name in the encoding rows, "Höhe", as the reader must deliver it.
inline QString decodedName()
{
    return QString::fromUtf8("H\xC3\xB6he");
}

// Far deeper than the reader accepts, and deep enough to overflow a stack.
constexpr int hostileDepth = 50000;
// One 4,000-character entity referenced 100,000 times: 300 KB that would expand to 400 million characters.
constexpr int amplifiedEntityLength = 4000;
constexpr int amplifiedReferences = 100000;

namespace detail {

inline QByteArray nested(const Shape& shape, const QByteArray& name)
{
    QByteArray open = shape.nestedOpen;
    return open.replace("%1", name);
}

inline int lineOf(const QByteArray& bytes, int offset)
{
    return 1 + bytes.left(offset).count('\n');
}

inline QByteArray declaration(const char* encoding)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\n";
}

inline QByteArray entityDeclaration(const Shape& shape)
{
    return "<!DOCTYPE hostile [\n<!ENTITY e \"" + QByteArray(amplifiedEntityLength, 'x') + "\">\n]>\n" +
           shape.head;
}

inline QByteArray fixture(const char* fileName)
{
    QFile file(QStringLiteral(TESSAR_SOURCE_DIR "/tests/fixtures/hostile/") + fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The row's document with "Höhe" as the nested element's name, in that encoding.
inline QByteArray encoded(const Shape& shape, const char* declared, const char* codecName)
{
    QByteArray utf8 = (declared ? declaration(declared) : QByteArray()) + shape.head +
                      nested(shape, "H\xC3\xB6he") + shape.nestedClose + "\n" + shape.tail;
    return QTextCodec::codecForName(codecName)->fromUnicode(QString::fromUtf8(utf8));
}

} // namespace detail

inline std::vector<HostileFile> hostileFiles(const Shape& shape)
{
    using namespace detail;
    std::vector<HostileFile> rows;
    const QByteArray utf8 = declaration("UTF-8");

    {
        // Each element on a line of its own: the refusal names the first one too deep.
        QByteArray bytes = utf8 + shape.head;
        const int firstTooDeep = tessar::xml_parser::AbstractXMLReader::defaultMaxDepth + 1 - shape.headDepth;
        int offset = 0;
        for (int i = 1; i <= hostileDepth; ++i) {
            if (i == firstTooDeep) {
                offset = bytes.size();
            }
            bytes += nested(shape, "n" + QByteArray::number(i)) + "\n";
        }
        for (int i = 0; i < hostileDepth; ++i) {
            bytes += shape.nestedClose;
        }
        bytes += "\n" + shape.tail;
        rows.push_back({"deep", bytes, false, lineOf(bytes, offset), "nested deeper than"});
    }
    {
        QByteArray bytes = utf8 + entityDeclaration(shape) + nested(shape, "amplified");
        const int line = lineOf(bytes, bytes.size());
        for (int i = 0; i < amplifiedReferences; ++i) {
            bytes += "&e;";
        }
        bytes += shape.nestedClose + "\n" + shape.tail;
        rows.push_back({"amplified text", bytes, false, line, "entity references expand"});
        // The same in UTF-16, where every character is two bytes.
        const QByteArray wide = QTextCodec::codecForName("UTF-16")->fromUnicode(
            QString::fromUtf8(bytes.replace("encoding=\"UTF-8\"", "encoding=\"UTF-16\"")));
        rows.push_back({"amplified text, UTF-16", wide, false, line, "entity references expand"});
    }
    {
        // The same references spread over attribute values, ten to an element.
        QByteArray bytes = utf8 + entityDeclaration(shape);
        const int line = lineOf(bytes, bytes.size());
        const QByteArray tenReferences = QByteArray("&e;").repeated(10);
        for (int i = 0; i < amplifiedReferences / 10; ++i) {
            bytes += nested(shape, tenReferences) + shape.nestedClose;
        }
        bytes += "\n" + shape.tail;
        rows.push_back({"amplified attributes", bytes, false, line, "entity references expand"});
    }
    {
        // Cut off inside a start tag, as a full disk leaves it.
        const QByteArray whole = utf8 + shape.head + nested(shape, "kept") + "\n" + nested(shape, "cut");
        const QByteArray bytes = whole.left(whole.size() - 3);
        rows.push_back({"truncated", bytes, false, lineOf(bytes, bytes.size()), "Premature end of document"});
    }
    rows.push_back({"binary (a gzip file)", fixture("layout.xml.gz"), false, 1, "not valid UTF-8"});
    {
        // The reader's own message differs by Qt version; its line does not.
        const QByteArray bytes = utf8 + shape.head + nested(shape, QByteArray("a\0b", 3)) +
                                 shape.nestedClose + "\n" + shape.tail;
        rows.push_back({"NUL byte", bytes, false, lineOf(bytes, bytes.indexOf('\0')), QString()});
    }
    rows.push_back({"empty", QByteArray(), false, 0, "empty"});

    const int nameLine = 2 + shape.head.count('\n');
    rows.push_back({"Latin-1 declared UTF-8", encoded(shape, "UTF-8", "ISO-8859-1"), false, nameLine,
                    "not valid UTF-8"});
    rows.push_back({"Latin-1, no declaration", encoded(shape, nullptr, "ISO-8859-1"), false, nameLine - 1,
                    "not valid UTF-8"});
    {
        // An overlong form of '/', which a lenient decoder turns into a path separator.
        QByteArray bytes = utf8 + shape.head + nested(shape, "a\xC0\xAF" "b") + shape.nestedClose + "\n" +
                           shape.tail;
        rows.push_back({"overlong UTF-8", bytes, false, nameLine, "not valid UTF-8"});
    }

    rows.push_back({"UTF-8 with byte order mark", "\xEF\xBB\xBF" + encoded(shape, "UTF-8", "UTF-8"), true, 0,
                    QString()});
    rows.push_back({"Latin-1 declared ISO-8859-1", encoded(shape, "ISO-8859-1", "ISO-8859-1"), true, 0,
                    QString()});
    // Qt's UTF-16 codec writes a byte order mark.
    rows.push_back({"UTF-16 with byte order mark", encoded(shape, "UTF-16", "UTF-16"), true, 0, QString()});
    return rows;
}

} // namespace hostile
