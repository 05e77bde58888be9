/*
 * Qt Test suite for the XML tree and its reader. It builds XMLNode trees in code and writes them
 * with asXML, and it reads documents back through XMLNodeCreator, checking the tree, the error
 * string and line, and the log records. A RecordingListener is registered with the Logger
 * singleton in init and removed in cleanup, so each test function takes, with take(), only the
 * "xml_parser" records logged since it began. difference walks two trees with its own stack and
 * reports the first mismatch under a shortened path. The tests cover escaping, child ownership,
 * malformed and external input, limits on depth and entity expansion, UTF-8 split across read
 * blocks, and separate parsers on several threads.
 */
#include "HostileFiles.h"

#include <tessar/logging/Logger.h>
#include <tessar/qtutils/Strings.h>
#include <tessar/xml_parser/XMLNode.h>
#include <tessar/xml_parser/XMLNodeCreator.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using tessar::logging::LogListener;
using tessar::qtutils::toQString;
using tessar::qtutils::toStdString;
using tessar::xml_parser::AbstractXMLReader;
using tessar::logging::Logger;
using tessar::xml_parser::XMLNode;
using tessar::xml_parser::XMLNodeCreator;

namespace {

// Keeps the records of the "xml_parser" category; listeners may be called from any thread.
class RecordingListener : public LogListener {
public:
    // One kept log call: its level and message; the category and the two unnamed arguments are not
    // stored.
    struct Record {
        tessar::logging::_Level level;
        std::string message;
    };

    void log(const std::string& category, tessar::logging::_Level level, const std::string&, int,
             const std::string& message) override
    {
        // Records of other categories are dropped, so the counts the tests check are of this
        // reader's messages alone.
        if (category != "xml_parser") {
            return;
        }
        // The lock is needed because parsersOnSeparateThreads logs from four threads at the same
        // time.
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back({level, message});
    }

    // Hands over every record so far and leaves the list empty, so two calls never return the same
    // record; a record logged during the swap lands in this batch or the next, never in both.
    std::vector<Record> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Record> taken;
        taken.swap(records);
        return taken;
    }

private:
    std::mutex mutex;
    std::vector<Record> records;
};

// How two nodes differ in themselves (not their children), empty when they do not.
QString nodeDifference(const XMLNode* expected, const XMLNode* actual)
{
    // Compares name, text, attributes and child count in that order and reports only the first
    // that differs, showing the actual value; the children themselves are left to difference.
    if (actual->name != expected->name) {
        return "name " + QString::fromStdString(actual->name);
    }
    if (actual->text != expected->text) {
        return "text [" + QString::fromStdString(actual->text) + "]";
    }
    // The whole attribute container is compared with !=, so keys and values must both match.
    if (actual->attributes != expected->attributes) {
        return "attributes differ";
    }
    if (actual->getNumChildren() != expected->getNumChildren()) {
        return QString("%1 children").arg(actual->getNumChildren());
    }
    return QString();
}

// The first difference between two trees in document order, empty when they
// match. It keeps a stack of its own, so trees of any depth compare.
QString difference(const XMLNode* expected, const XMLNode* actual)
{
    // One frame per node on the path from the roots down to the pair being compared.
    struct Level {
        const XMLNode* expected;
        const XMLNode* actual;
        int next; // the child to compare next
    };
    // The expected names along this stack form the path that report prints.
    std::vector<Level> path{{expected, actual, 0}};
    // "/a/b/c/d/.../w/x/y/z: reason", the middle of a deep path left out.
    auto report = [&path](const QString& reason) {
        // With a path of 10 levels, the names at 0 to 3 are printed, then "/...2 levels...", then
        // i jumps to 6 and the names at 6 to 9 follow; a path of 8 or fewer levels prints whole.
        constexpr std::size_t shown = 4;
        QString where;
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (path.size() > 2 * shown && i == shown) {
                where += QString("/...%1 levels...").arg(path.size() - 2 * shown);
                i = path.size() - shown;
            }
            where += "/" + QString::fromStdString(path[i].expected->name);
        }
        return where + ": " + reason;
    };

    // The roots are compared here because the loop only compares a node at the moment it is
    // pushed.
    QString reason = nodeDifference(expected, actual);
    if (!reason.isEmpty()) {
        return report(reason);
    }
    while (!path.empty()) {
        Level& top = path.back();
        // The pop keeps the walk going once a node's children are done. getChild(index) on the
        // actual node stays in range, because nodeDifference already found equal child counts
        // before this frame was pushed.
        if (top.next == top.expected->getNumChildren()) {
            path.pop_back();
            continue;
        }
        const int index = top.next++;
        const XMLNode* parent = top.actual;
        const XMLNode* child = parent->getChild(index);
        // A child whose back pointer names another node counts as a mismatch even when its
        // contents match.
        if (child->getParent() != parent) {
            return report(QString("child %1 has another parent").arg(index));
        }
        // push_back may reallocate the vector and leave top dangling, which is why top is no
        // longer touched.
        path.push_back({top.expected->getChild(index), child, 0}); // top is not used after this
        // Each child is checked as soon as it is pushed, so the first mismatch in document order
        // is reported, with the path ending at that child.
        reason = nodeDifference(path.back().expected, child);
        if (!reason.isEmpty()) {
            return report(reason);
        }
    }
    return QString();
}

// asXML writes into a string stream. The expected output in writesIndentedEscapedElements shows
// that indent 1 puts two spaces before the node and that each level below adds two more.
std::string toXML(const XMLNode& node, int indent = 0)
{
    std::ostringstream stream;
    node.asXML(stream, indent);
    return stream.str();
}

const char* const billionLaughs =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE lolz [\n"
    "  <!ENTITY lol \"lol\">\n"
    "  <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
    "  <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
    "  <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
    "  <!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
    "  <!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
    "  <!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
    "  <!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
    "  <!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
    "  <!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
    "]>\n"
    "<lolz>&lol9;</lolz>\n";

} // namespace

class TestXmlParser : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writesIndentedEscapedElements();
    void escapes_data();
    void escapes();
    void setAttributeUsesStreamFormatting();
    void roundTrip_data();
    void roundTrip();
    void childLookup();
    void childOwnership();
    void malformedInput_data();
    void malformedInput();
    void externalEntityIsNotLoaded();
    void parsersOnSeparateThreads();
    void hostileFiles_data();
    void hostileFiles();
    void depthLimit_data();
    void depthLimit();
    void veryDeepDocumentWithoutLimit();
    void expansionLimit_data();
    void expansionLimit();
    void deepTreeBuiltInCode();
    void utf8AcrossBlocks_data();
    void utf8AcrossBlocks();
    void deepDocumentRefusedEarly();

private:
    // A fresh listener for each test function; the Logger holds only a raw pointer to it.
    std::unique_ptr<RecordingListener> listener;
};

void TestXmlParser::init()
{
    // init runs before every test function and data row, so records left by an earlier one never
    // reach the next.
    listener.reset(new RecordingListener());
    Logger::instance()->addListener(listener.get());
}

void TestXmlParser::cleanup()
{
    // Removing before reset keeps the Logger from holding a pointer to a deleted listener.
    Logger::instance()->removeListener(listener.get());
    listener.reset();
}

void TestXmlParser::writesIndentedEscapedElements()
{
    XMLNode root("layout", nullptr);
    root.attributes["version"] = "2";
    root.attributes["author"] = "a<b & \"c\"\n";
    root.text = "intro";
    XMLNode* window = root.addChild("window");
    window->text = "x < y";
    window->addChild("empty")->attributes["id"] = "7";
    root.addChild("tail");

    // The expected bytes fix several rules at once. Attributes come out in key order ("author"
    // before "version", though version was set first), text follows its start tag on the same
    // line, a childless node without text is self-closing, a newline inside an attribute becomes
    // &#10;, and '<' in text becomes &lt;.
    QCOMPARE(QString::fromStdString(toXML(root, 1)),
             QString("  <layout author=\"a&lt;b &amp; &quot;c&quot;&#10;\" version=\"2\">intro\n"
                     "    <window>x &lt; y\n"
                     "      <empty id=\"7\"/>\n"
                     "    </window>\n"
                     "    <tail/>\n"
                     "  </layout>\n"));
}

void TestXmlParser::escapes_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("asText");
    QTest::addColumn<QByteArray>("asAttribute");

    QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc") << QByteArray("abc");
    QTest::newRow("markup at both ends")
        << QByteArray("<a & b>") << QByteArray("&lt;a &amp; b&gt;") << QByteArray("&lt;a &amp; b&gt;");
    QTest::newRow("quotes") << QByteArray("\"q\"'") << QByteArray("&quot;q&quot;'") << QByteArray("&quot;q&quot;'");
    // Text keeps the tab and the newline and escapes only the carriage return, while an attribute
    // turns all three into character references.
    QTest::newRow("tab and line breaks")
        << QByteArray("a\tb\nc\r") << QByteArray("a\tb\nc&#13;") << QByteArray("a&#9;b&#10;c&#13;");
    // XML 1.0 cannot carry them: each becomes U+FFFD.
    QTest::newRow("control characters")
        << QByteArray("\x01x\x1f") << QByteArray("\xEF\xBF\xBDx\xEF\xBF\xBD") << QByteArray("\xEF\xBF\xBDx\xEF\xBF\xBD");
    // Multi-byte UTF-8 is written through unchanged, both in text and in attributes.
    QTest::newRow("UTF-8 as it is") << QByteArray("H\xC3\xB6he") << QByteArray("H\xC3\xB6he") << QByteArray("H\xC3\xB6he");
}

void TestXmlParser::escapes()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, asText);
    QFETCH(QByteArray, asAttribute);

    XMLNode node("n", nullptr);
    node.text = value.toStdString();
    node.attributes["a"] = value.toStdString();
    // With no indent and no children, the text and the end tag share the line with the start tag.
    QCOMPARE(QByteArray::fromStdString(toXML(node)),
             "<n a=\"" + asAttribute + "\">" + asText + "</n>\n");
}

void TestXmlParser::setAttributeUsesStreamFormatting()
{
    XMLNode node("n", nullptr);
    node.setAttribute("half", 0.5);
    node.setAttribute("twenty", 20.0f);
    node.setAttribute("tiny", 1e-7);
    node.setAttribute("count", -3);
    node.setAttribute("label", std::string("a b"));
    // The expected strings follow default ostream formatting: six significant digits and no
    // trailing zeros, so 20.0f gives "20" and 1e-7 takes the exponent form "1e-07".
    QCOMPARE(node.getAttributeValue("half"), std::string("0.5"));
    QCOMPARE(node.getAttributeValue("twenty"), std::string("20"));
    QCOMPARE(node.getAttributeValue("tiny"), std::string("1e-07"));
    QCOMPARE(node.getAttributeValue("count"), std::string("-3"));
    QCOMPARE(node.getAttributeValue("label"), std::string("a b"));
    QVERIFY(node.hasAttribute("tiny"));
    QVERIFY(!node.hasAttribute("missing"));
    // A missing name reads as an empty string, so only hasAttribute tells absence apart.
    QCOMPARE(node.getAttributeValue("missing"), std::string());
}

void TestXmlParser::roundTrip_data()
{
    QTest::addColumn<QByteArray>("prologue");
    QTest::addColumn<int>("indent");

    // The prologue is put before the document element, so the reader must skip an XML declaration
    // or a comment there; indent feeds both writes.
    QTest::newRow("bare") << QByteArray() << 0;
    QTest::newRow("declaration") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") << 0;
    QTest::newRow("indented, comment before") << QByteArray("<!-- saved layout -->\n") << 3;
}

void TestXmlParser::roundTrip()
{
    QFETCH(QByteArray, prologue);
    QFETCH(int, indent);

    XMLNode original("scenario", nullptr);
    // The attributes carry markup and quotes, CR LF and tab, and a namespace declaration whose
    // prefix the "k:deep" element below uses.
    original.attributes["markup"] = "<a href=\"x\">&amp;\"'";
    original.attributes["lines"] = "one\ntwo\r\n\tthree";
    original.attributes["xmlns:k"] = "urn:kestrin";
    original.text = "Intro with <b>markup</b> & \"quotes\" 'too'\nand a second line";
    XMLNode* terrain = original.addChild("terrain");
    terrain->setAttribute("scale", 0.5);
    terrain->addChild("layer")->text = "first";
    XMLNode* second = terrain->addChild("layer");
    second->attributes["empty"] = "";
    // "]]>" inside ordinary text must be written so that it reads back unchanged.
    second->addChild("k:deep")->text = "]]> is fine in text";
    original.addChild("agent")->setAttribute("id", 1);
    original.addChild("agent")->setAttribute("id", 2);
    original.addChild("weather");

    std::string document(prologue.constData(), static_cast<std::size_t>(prologue.size()));
    document += toXML(original, indent);
    std::istringstream stream(document);
    XMLNodeCreator creator;
    QCOMPARE(creator.parse(stream), 0);
    QVERIFY(creator.getErrorString().empty());
    QCOMPARE(creator.getErrorLine(), 0);
    QVERIFY(listener->take().empty());

    // For the trees to match, the reader must not add the line breaks and indentation that asXML
    // puts between elements to any node's text.
    const QString diff = difference(&original, creator.getRoot());
    QVERIFY2(diff.isEmpty(), qPrintable(diff + "\n" + QString::fromStdString(document)));
    // Reading is stable: the tree read back writes the same bytes.
    QCOMPARE(QString::fromStdString(toXML(*creator.getRoot(), indent)),
             QString::fromStdString(toXML(original, indent)));
}

void TestXmlParser::childLookup()
{
    XMLNode root("root", nullptr);
    XMLNode* first = root.addChild("group");
    XMLNode* nested = first->addChild("item");
    XMLNode* deeper = nested->addChild("leaf");
    XMLNode* directItem = root.addChild("item");

    // With true the search looks at direct children only, so the later direct "item" is found.
    QCOMPARE(root.getChild("item", true), directItem);
    // Depth first: the first group's item comes before the later direct child.
    QCOMPARE(root.getChild("item", false), nested);
    QCOMPARE(root.getChild("leaf", true), static_cast<XMLNode*>(nullptr));
    QCOMPARE(root.getChild("leaf", false), deeper);
    // The node a search starts from is never a match itself.
    QCOMPARE(root.getChild("root", false), static_cast<XMLNode*>(nullptr));
    QCOMPARE(root.getChild("missing", false), static_cast<XMLNode*>(nullptr));

    QCOMPARE(root.getNumChildren(), 2);
    QCOMPARE(root.getChild(0), first);
    QCOMPARE(root.getChild(1), directItem);
    QCOMPARE(root.getChild(2), static_cast<XMLNode*>(nullptr));
    // Any index outside the range from 0 to getNumChildren()-1, negative ones included, yields
    // null.
    QCOMPARE(root.getChild(-1), static_cast<XMLNode*>(nullptr));
}

void TestXmlParser::childOwnership()
{
    XMLNode left("left", nullptr);
    XMLNode right("right", nullptr);
    XMLNode* moved = left.addChild("moved");
    moved->addChild("payload");
    XMLNode* stays = left.addChild("stays");

    // Re-parenting moves the node with its subtree, it does not copy it.
    QCOMPARE(right.addChild(moved), moved);
    QCOMPARE(moved->getParent(), &right);
    QCOMPARE(left.getNumChildren(), 1);
    QCOMPARE(left.getChild(0), stays);
    XMLNode* payload = right.getChild("payload", false);
    QVERIFY(payload);
    QCOMPARE(payload->getParent(), moved);

    // A node cannot adopt itself or an ancestor.
    QCOMPARE(moved->addChild(&right), static_cast<XMLNode*>(nullptr));
    // moved->getChild(0) is payload, a descendant of moved, so adopting moved under it would make
    // a cycle.
    QCOMPARE(moved->getChild(0)->addChild(moved), static_cast<XMLNode*>(nullptr));
    QCOMPARE(right.getNumChildren(), 1);

    // A node built with a parent is that parent's last child.
    XMLNode* built = new XMLNode("built", &left);
    QCOMPARE(left.getChild(1), built);
    QCOMPARE(built->getParent(), &left);

    // Deleting a child takes it out of its parent.
    delete stays;
    QCOMPARE(left.getNumChildren(), 1);
    QCOMPARE(left.getChild(0), built);

    // Children after the first keep their order when one between them goes.
    XMLNode* third = left.addChild("third");
    XMLNode* fourth = left.addChild("fourth");
    delete third;
    QCOMPARE(left.getNumChildren(), 2);
    QCOMPARE(left.getChild(0), built);
    QCOMPARE(left.getChild(1), fourth);

    // Once the children are released, right writes as a bare self-closing tag.
    right.releaseChildren();
    QCOMPARE(right.getNumChildren(), 0);
    QCOMPARE(right.getChild(0), static_cast<XMLNode*>(nullptr));
    QCOMPARE(toXML(right), std::string("<right/>\n"));
}

void TestXmlParser::malformedInput_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("missingFile");
    QTest::addColumn<int>("line"); // 0 where no line applies
    QTest::addColumn<QString>("rootName");
    QTest::addColumn<int>("rootChildren");
    QTest::addColumn<bool>("named"); // the reader was given a source name

    QTest::newRow("truncated") << QByteArray("<root>\n  <a>\n    <b/>\n") << false << 4
                               << "root" << 1 << true;
    QTest::newRow("wrong nesting") << QByteArray("<root>\n  <a>\n</root>\n</a>\n") << false << 3
                                   << "root" << 1 << true;
    // The first fault is the one reported, though Qt reads the bad byte with it.
    QTest::newRow("wrong nesting, a bad byte later") << QByteArray("<root>\n  <a>\n</root>\n\xFF</a>\n") << false
                                                      << 3 << "root" << 1 << true;
    QTest::newRow("two document elements") << QByteArray("<a/>\n<b/>\n") << false << 2 << "a" << 0 << true;
    QTest::newRow("undeclared entity") << QByteArray("<r>\n&nope;</r>") << false << 2 << "r" << 0 << true;
    QTest::newRow("entity bomb") << QByteArray(billionLaughs) << false << 14 << "lolz" << 0 << true;
    // 10,000 characters: harmless in itself, but past the limit we keep.
    QTest::newRow("entity over the limit")
        << QByteArray("<!DOCTYPE r [\n"
                      "  <!ENTITY a \"0123456789\">\n"
                      "  <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
                      "  <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
                      "  <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
                      "]>\n"
                      "<r>&d;</r>\n")
        << false << 7 << "r" << 0 << true;
    // Without a source name the message must name "<stream>". The empty root name shows that a
    // root node exists even when no element was read.
    QTest::newRow("garbage, no source name") << QByteArray("this is not XML\n") << false << 1 << "" << 0 << false;
    QTest::newRow("empty stream") << QByteArray() << false << 0 << "" << 0 << true;
    // An ifstream on a path that was never created gives a stream that is not open; it is refused
    // with no line.
    QTest::newRow("stream not open") << QByteArray() << true << 0 << "" << 0 << true;
}

void TestXmlParser::malformedInput()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, missingFile);
    QFETCH(int, line);
    QFETCH(QString, rootName);
    QFETCH(int, rootChildren);
    QFETCH(bool, named);

    XMLNodeCreator creator;
    {
        // A successful parse comes first, so the checks below can show that the failed parse
        // replaced this tree.
        std::istringstream previous("<previous><child/></previous>");
        QCOMPARE(creator.parse(previous), 0);
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = (dir.path() + "/layout.xml").toStdString();
    // The name the log message must contain: the temporary path, or "<stream>" when none was set.
    const std::string source = named ? path : "<stream>";
    if (named) {
        creator.setSourceName(path);
    }

    std::unique_ptr<std::istream> stream;
    if (missingFile) {
        stream.reset(new std::ifstream(path)); // never created
    } else {
        stream.reset(new std::istringstream(
            std::string(document.constData(), static_cast<std::size_t>(document.size()))));
    }

    QVERIFY(creator.parse(*stream) != 0);
    QVERIFY(!creator.getErrorString().empty());
    QCOMPARE(creator.getErrorLine(), line);

    // A fresh tree: what was read before the error, never the previous document.
    XMLNode* root = creator.getRoot();
    QVERIFY(root);
    QCOMPARE(QString::fromStdString(root->name), rootName);
    QCOMPARE(root->getNumChildren(), rootChildren);

    // Each failed parse yields exactly one ERROR record carrying the source, "line N" and the same
    // error string the creator reports.
    const auto records = listener->take();
    QCOMPARE(records.size(), std::size_t(1));
    QCOMPARE(records[0].level, tessar::logging::ERROR);
    const QString message = QString::fromStdString(records[0].message);
    QVERIFY2(message.contains(QString::fromStdString(source)), qPrintable(message));
    QVERIFY2(message.contains(QString("line %1").arg(line)), qPrintable(message));
    QVERIFY2(message.contains(QString::fromStdString(creator.getErrorString())), qPrintable(message));
}

void TestXmlParser::externalEntityIsNotLoaded()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString secretPath = dir.path() + "/secret.txt";
    QFile secret(secretPath);
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("TOP-SECRET");
    secret.close();

    // The file is named twice, once as a file URL and once as a bare path, because a reader may
    // resolve the two forms differently.
    const std::string document = "<!DOCTYPE r [\n"
                                 "  <!ENTITY byUrl SYSTEM \"file://" + secretPath.toStdString() + "\">\n"
                                 "  <!ENTITY byPath SYSTEM \"" + secretPath.toStdString() + "\">\n"
                                 "]>\n"
                                 "<r a=\"x\">[&byUrl;][&byPath;]</r>\n";
    std::istringstream stream(document);
    XMLNodeCreator creator;
    creator.setSourceName("external.xml");
    creator.parse(stream); // failing is acceptable, reading the file is not

    XMLNode* root = creator.getRoot();
    QVERIFY(root);
    QCOMPARE(root->name, std::string("r"));
    // Only the content is checked, not the status, so a reader that rejects external entities
    // passes just as one that leaves them empty.
    QVERIFY2(root->text.find("TOP-SECRET") == std::string::npos, root->text.c_str());
}

void TestXmlParser::parsersOnSeparateThreads()
{
    constexpr int threadCount = 4;
    constexpr int rounds = 40;
    // One slot per thread. Each thread writes only its own slot, so no lock is needed, and the
    // main thread reads the slots after join.
    struct Outcome {
        int succeeded = 0;
        int failed = 0;
        int wrongTrees = 0;
    };
    std::vector<Outcome> outcomes(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &outcomes]() {
            // Each thread has its own creator and reuses it for all 40 rounds.
            XMLNodeCreator creator;
            creator.setSourceName("thread" + std::to_string(t) + ".xml");
            for (int round = 0; round < rounds; ++round) {
                const std::string id = std::to_string(t) + "-" + std::to_string(round);
                // Even rounds are well formed; odd rounds leave <item> unclosed and must fail.
                std::istringstream stream(round % 2 == 0
                                              ? "<doc id=\"" + id + "\"><item>" + id + "</item></doc>"
                                              : "<doc id=\"" + id + "\"><item></doc>");
                if (creator.parse(stream) == 0) {
                    ++outcomes[t].succeeded;
                    const XMLNode* item = creator.getRoot()->getChild("item", true);
                    if (!item || item->text != id) {
                        ++outcomes[t].wrongTrees;
                    }
                } else {
                    ++outcomes[t].failed;
                }
                // Checked on failure too: the root keeps the id read before the error, so it must
                // carry this round's id and never the previous round's.
                if (creator.getRoot()->getAttributeValue("id") != id) {
                    ++outcomes[t].wrongTrees;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    const auto records = listener->take();
    // One record for each failed parse: 4 threads × 40 rounds / 2 = 80.
    QCOMPARE(records.size(), std::size_t(threadCount * rounds / 2));
    for (int t = 0; t < threadCount; ++t) {
        QCOMPARE(outcomes[t].succeeded, rounds / 2);
        QCOMPARE(outcomes[t].failed, rounds / 2);
        QCOMPARE(outcomes[t].wrongTrees, 0);
        const std::string source = "thread" + std::to_string(t) + ".xml";
        int fromThisThread = 0;
        for (const auto& record : records) {
            // Source names differ by the thread number, so counting messages that contain this
            // thread's name checks that each creator's name reaches its own 20 records.
            fromThisThread += record.message.find(source) != std::string::npos ? 1 : 0;
        }
        QCOMPARE(fromThisThread, rounds / 2);
    }
}

void TestXmlParser::hostileFiles_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");

    const hostile::Shape shape{"<doc>\n", 1, "</doc>\n", "<item name=\"%1\">", "</item>"};
    // Each generated file becomes one row named after the file.
    for (const hostile::HostileFile& file : hostile::hostileFiles(shape)) {
        QTest::newRow(file.name.constData()) << file.bytes << file.accepted << file.line << file.reason;
    }
}

// Every hostile file is refused with one record naming the file, the line and
// the reason, having built no more than the reader's depth of tree; the
// encodings a document may declare are read correctly.
void TestXmlParser::hostileFiles()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, accepted);
    QFETCH(int, line);
    QFETCH(QString, reason);

    std::istringstream stream(std::string(document.constData(), static_cast<std::size_t>(document.size())));
    XMLNodeCreator creator;
    creator.setSourceName("/data/hostile.xml");
    const int status = creator.parse(stream);
    const auto records = listener->take();

    // An accepted file must parse without a record, and its first direct item carries the name
    // that hostile::decodedName() gives.
    if (accepted) {
        QVERIFY2(status == 0, creator.getErrorString().c_str());
        QVERIFY(records.empty());
        const XMLNode* item = creator.getRoot()->getChild("item", true);
        QVERIFY(item);
        QCOMPARE(toQString(item->getAttributeValue("name")), hostile::decodedName());
        return;
    }

    QVERIFY(status != 0);
    QCOMPARE(creator.getErrorLine(), line);
    QVERIFY2(toQString(creator.getErrorString()).contains(reason), creator.getErrorString().c_str());
    QCOMPARE(records.size(), std::size_t(1));
    const QString message = toQString(records[0].message);
    // The message must start its location as "path, line N: ", with the source name that was set.
    QVERIFY2(message.contains(QString("/data/hostile.xml, line %1: ").arg(line)), qPrintable(message));
    // Every character of the message is at or above U+0020, so control bytes from the document
    // never reach the log.
    for (const QChar c : message) {
        QVERIFY2(c.unicode() >= 0x20, qPrintable(message)); // nothing of the file's control bytes
    }

    int depth = 0;
    // Walks down through the first direct "item" at each level; a refused file may have built no
    // more levels than the default limit.
    for (const XMLNode* node = creator.getRoot(); node; node = node->getChild("item", true)) {
        ++depth;
    }
    QVERIFY(depth <= AbstractXMLReader::defaultMaxDepth);
}

void TestXmlParser::depthLimit_data()
{
    QTest::addColumn<bool>("chosen");    // setMaxDepth(limit) is called, else the default holds
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("inForce");    // what getMaxDepth() then reports
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("accepted");

    const int byDefault = AbstractXMLReader::defaultMaxDepth;
    const int none = AbstractXMLReader::noDepthLimit;
    // The default allows a document exactly defaultMaxDepth elements deep and refuses one more.
    QTest::newRow("default, at the limit") << false << 0 << byDefault << byDefault << true;
    QTest::newRow("default, one deeper") << false << 0 << byDefault << byDefault + 1 << false;
    QTest::newRow("default, far deeper") << false << 0 << byDefault << 10 * byDefault << false;
    QTest::newRow("1, the document element alone") << true << 1 << 1 << 1 << true;
    QTest::newRow("1, one deeper") << true << 1 << 1 << 2 << false;
    QTest::newRow("40, at the limit") << true << 40 << 40 << 40 << true;
    QTest::newRow("40, one deeper") << true << 40 << 40 << 41 << false;
    QTest::newRow("1000, above the default") << true << 1000 << 1000 << 1000 << true;
    QTest::newRow("1000, one deeper") << true << 1000 << 1000 << 1001 << false;
    // Choosing the default value explicitly behaves like never choosing.
    QTest::newRow("the default chosen again") << true << byDefault << byDefault << byDefault + 1 << false;
    QTest::newRow("no limit") << true << none << none << 12 * byDefault << true;
    // A negative limit is reported back as noDepthLimit and lifts the limit.
    QTest::newRow("a negative limit is none") << true << -5 << none << 12 * byDefault << true;
}

void TestXmlParser::depthLimit()
{
    QFETCH(bool, chosen);
    QFETCH(int, limit);
    QFETCH(int, inForce);
    QFETCH(int, depth);
    QFETCH(bool, accepted);

    // One start tag per line, the document element on line 1.
    std::string document;
    // Each level records its depth in n, so the deepest node kept shows how far the tree was
    // built.
    for (int level = 1; level <= depth; ++level) {
        document += "<level n=\"" + std::to_string(level) + "\">\n";
    }
    for (int level = 1; level <= depth; ++level) {
        document += "</level>";
    }
    std::istringstream stream(document);
    XMLNodeCreator creator;
    // A new creator starts at the default limit before any setMaxDepth call.
    QCOMPARE(creator.getMaxDepth(), AbstractXMLReader::defaultMaxDepth);
    if (chosen) {
        creator.setMaxDepth(limit);
    }
    QCOMPARE(creator.getMaxDepth(), inForce);
    creator.setSourceName("deep.xml");
    QCOMPARE(creator.parse(stream) == 0, accepted);

    // Refused or not, the tree holds every level up to the limit.
    int levels = 0;
    const XMLNode* deepest = nullptr;
    for (const XMLNode* node = creator.getRoot(); node; node = node->getChild("level", true)) {
        ++levels;
        deepest = node;
    }
    // On refusal exactly inForce levels remain: with a limit of 40 and a depth of 41, the walk
    // counts 40 and the deepest node has n="40".
    QCOMPARE(levels, accepted ? depth : inForce);
    QCOMPARE(deepest->getAttributeValue("n"), std::to_string(levels));

    const auto records = listener->take();
    if (accepted) {
        QVERIFY(records.empty());
        QVERIFY(creator.getErrorString().empty());
        return;
    }
    const int line = inForce + 1;
    QCOMPARE(creator.getErrorLine(), line);
    QCOMPARE(records.size(), std::size_t(1));
    QCOMPARE(toQString(records[0].message),
             QString("XML error in deep.xml, line %1: element <level> is nested deeper than %2 elements")
                 .arg(line)
                 .arg(inForce));
}

// With the limit lifted, a document 100,000 levels deep is read, written, read
// back to the same tree and the same bytes, and deleted, all without recursion
// (the sanitizer builds, with their larger stack frames, would show any).
void TestXmlParser::veryDeepDocumentWithoutLimit()
{
    constexpr int depth = 100000;
    std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    for (int level = 1; level <= depth; ++level) {
        const std::string n = std::to_string(level);
        // Every level carries an entity in an attribute and one in its text, so decoding is
        // checked at each of the 100,000 levels.
        document += "<level n=\"" + n + "\" mark=\"a&amp;b\">step " + n + " &lt; next\n";
    }
    for (int level = 1; level <= depth; ++level) {
        document += "</level>";
    }

    XMLNodeCreator creator;
    creator.setSourceName("deep.xml");
    creator.setMaxDepth(AbstractXMLReader::noDepthLimit);
    {
        std::istringstream stream(document);
        QCOMPARE(creator.parse(stream), 0);
    }
    QVERIFY(listener->take().empty());
    int levels = 0;
    // Follows the first child down, so a misread that gave any level a second child or broke the
    // chain shows up.
    for (const XMLNode* node = creator.getRoot(); node; node = node->getChild(0)) {
        ++levels;
        const std::string n = std::to_string(levels);
        if (node->name != "level" || node->getAttributeValue("n") != n ||
            node->getAttributeValue("mark") != "a&b" || node->text != "step " + n + " < next" ||
            node->getNumChildren() > 1) {
            QFAIL(qPrintable(QString("level %1 is not the document's").arg(levels)));
        }
    }
    QCOMPARE(levels, depth);

    const std::string written = toXML(*creator.getRoot());
    {
        // A second reader with no limit reads the written bytes; the tree and a second writing
        // must both match.
        XMLNodeCreator again;
        again.setMaxDepth(AbstractXMLReader::noDepthLimit);
        std::istringstream stream(written);
        QCOMPARE(again.parse(stream), 0);
        const QString diff = difference(creator.getRoot(), again.getRoot());
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        QVERIFY(toXML(*again.getRoot()) == written);
    } // deletes the tree read back

    // The same reader with the default limit again refuses the document at the
    // element past it (line 1 is the declaration), dropping the deep tree first.
    creator.setMaxDepth(AbstractXMLReader::defaultMaxDepth);
    std::istringstream stream(document);
    QVERIFY(creator.parse(stream) != 0);
    QCOMPARE(creator.getErrorLine(), AbstractXMLReader::defaultMaxDepth + 2);
    const auto records = listener->take();
    QCOMPARE(records.size(), std::size_t(1));
    QVERIFY2(toQString(records[0].message)
                 .endsWith(QString("is nested deeper than %1 elements").arg(AbstractXMLReader::defaultMaxDepth)),
             records[0].message.c_str());
    int kept = 0;
    for (const XMLNode* node = creator.getRoot(); node; node = node->getChild(0)) {
        ++kept;
    }
    // The tree from the earlier successful parse is gone; only the levels read before the refusal
    // remain.
    QCOMPARE(kept, AbstractXMLReader::defaultMaxDepth);
}

void TestXmlParser::expansionLimit_data()
{
    QTest::addColumn<QByteArray>("body");      // after the declarations of a (10 characters) and b (10 a)
    QTest::addColumn<int>("hundreds");         // how many "&b;" in the first element's text
    QTest::addColumn<int>("extraCharacters");  // "&a;" after them
    QTest::addColumn<bool>("accepted");

    // The limit for these small documents is the floor of 1 MiB characters.
    const int limit = int(AbstractXMLReader::expansionLimit(0));
    QCOMPARE(std::size_t(limit), AbstractXMLReader::minExpansion);
    // The limit splits into &b; references of 100 characters and &a; references of 10. With a
    // limit of 1,048,576, hundreds is 10,485 and rest is 7, which gives 1,048,570 characters, just
    // under it; one more &a; reaches 1,048,580, over it.
    const int hundreds = limit / 100;
    const int rest = (limit % 100) / 10;
    QTest::newRow("exactly the limit") << QByteArray() << hundreds << rest << true;
    QTest::newRow("one reference more") << QByteArray() << hundreds << rest + 1 << false;
    // The attribute's &a; is counted in the same running total as the text, so these 10 more
    // characters pass the limit.
    QTest::newRow("in an attribute too")
        << QByteArray("<more value=\"&a;\"/>\n") << hundreds << rest << false;
    // Comments, CDATA sections and processing instructions expand nothing.
    QTest::newRow("references in inert markup")
        << QByteArray("<!-- &b;&b; --><![CDATA[&b;&b;]]><?pi &b;&b;?>\n") << hundreds << rest << true;
    // These seven references are not counted toward the limit, so this row passes even though the
    // text above already sits at the limit.
    QTest::newRow("character and predefined references")
        << QByteArray("<more>&#65;&#x42;&amp;&lt;&gt;&quot;&apos;</more>\n") << hundreds << rest << true;
}

void TestXmlParser::expansionLimit()
{
    QFETCH(QByteArray, body);
    QFETCH(int, hundreds);
    QFETCH(int, extraCharacters);
    QFETCH(bool, accepted);

    std::string document = "<!DOCTYPE r [\n"
                           "  <!ENTITY a \"0123456789\">\n"
                           "  <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
                           "]>\n"
                           "<r>\n<text>";
    for (int i = 0; i < hundreds; ++i) {
        document += "&b;";
    }
    for (int i = 0; i < extraCharacters; ++i) {
        document += "&a;";
    }
    document += "</text>\n" + body.toStdString() + "</r>\n";
    // Keeps document.size() times expansionFactor below minExpansion, so the limit in force, and
    // the one the error message names, is minExpansion.
    QVERIFY(document.size() * AbstractXMLReader::expansionFactor < AbstractXMLReader::minExpansion);

    std::istringstream stream(document);
    XMLNodeCreator creator;
    creator.setSourceName("amplified.xml");
    const int status = creator.parse(stream);
    const auto records = listener->take();
    if (accepted) {
        QVERIFY2(status == 0, creator.getErrorString().c_str());
        QVERIFY(records.empty());
        const XMLNode* text = creator.getRoot()->getChild("text", true);
        QVERIFY(text);
        // Each &b; adds 100 characters and each &a; adds 10.
        QCOMPARE(text->text.size(), std::size_t(100 * hundreds + 10 * extraCharacters));
        return;
    }
    QVERIFY(status != 0);
    QCOMPARE(records.size(), std::size_t(1));
    QCOMPARE(creator.getErrorLine(), body.isEmpty() ? 6 : 7);
    QCOMPARE(toQString(creator.getErrorString()),
             QString("entity references expand to more than %1 characters, the limit for a document of "
                     "%2 bytes")
                 .arg(AbstractXMLReader::minExpansion)
                 .arg(document.size()));
    // Refused before the text was built; what came before is kept.
    QCOMPARE(creator.getRoot()->name, std::string("r"));
    const XMLNode* text = creator.getRoot()->getChild("text", true);
    QVERIFY(text);
    // Without a body <text> was refused before its text was set, so the text is empty; with a body
    // it holds the full count.
    QCOMPARE(text->text.size(), body.isEmpty() ? std::size_t(0) : std::size_t(100 * hundreds + 10 * extraCharacters));
}

// Trees built in code have no depth limit: deleting, searching and writing them
// use no recursion, and the written text grows linearly with the depth.
void TestXmlParser::deepTreeBuiltInCode()
{
    constexpr int depth = 200000;
    // A chain of 200,000 nodes, each the only child of the one above.
    auto root = std::make_unique<XMLNode>("level", nullptr);
    XMLNode* deepest = root.get();
    for (int i = 1; i < depth; ++i) {
        deepest = deepest->addChild("level");
    }
    deepest->name = "needle";
    deepest->text = "found";

    QCOMPARE(root->getChild("needle", false), deepest);
    QCOMPARE(root->getChild("nothing", false), static_cast<XMLNode*>(nullptr));
    // The root itself cannot go under its deepest descendant.
    QCOMPARE(deepest->addChild(root.get()), static_cast<XMLNode*>(nullptr));

    const std::string text = toXML(*root);
    // Past maxIndentLevels the indent stops growing at 2*maxIndentLevels spaces, so no line is
    // longer than widestLine. Each level writes at most two lines, which bounds the text by
    // depth*2*widestLine.
    const std::size_t widestLine = 2 * XMLNode::maxIndentLevels + std::string("<needle>found</needle>\n").size();
    QVERIFY2(text.size() <= depth * 2 * widestLine, std::to_string(text.size()).c_str());
    const std::string padding(2 * XMLNode::maxIndentLevels, ' ');
    QVERIFY(text.find("\n" + padding + "<needle>found</needle>\n") != std::string::npos);
    // No line has more spaces than the cap, so the cap holds even at level 200,000.
    QVERIFY(text.find("\n" + padding + " ") == std::string::npos);
    // The root starts at column 0 and its child at two spaces.
    QCOMPARE(text.substr(0, 15), std::string("<level>\n  <leve"));
    QCOMPARE(text.substr(text.size() - 9), std::string("</level>\n"));

    // A subtree that moves is checked against the new parent's ancestors.
    XMLNode* middle = root->getChild(0)->getChild(0);
    XMLNode* branch = root->addChild("branch");
    QCOMPARE(branch->addChild(middle), middle);
    QCOMPARE(middle->getParent(), branch);
    // branch is now an ancestor of middle, so middle cannot adopt it.
    QCOMPARE(middle->addChild(branch), static_cast<XMLNode*>(nullptr));
    // The depth-first search now reaches the needle through root's second child, branch, since the
    // first child has no children left.
    QCOMPARE(root->getChild("needle", false), deepest);

    root.reset(); // deletes every level without recursion
}

// The reader takes a large document in blocks and checks its UTF-8 as the
// bytes pass: characters split between blocks are read whole, and a bad byte
// anywhere is refused with its offset and line.
void TestXmlParser::utf8AcrossBlocks_data()
{
    QTest::addColumn<int>("at");          // offset of the row's bytes in the document
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");

    // The reader's first block is 64 KiB; Qt reads 8 KiB at a time after it.
    const int firstBlock = 1 << 16;
    // The two-byte character starts on the last byte of the first block.
    QTest::newRow("two bytes across the first block") << firstBlock - 1 << QByteArray("\xC3\xB6") << true;
    // The four bytes cover offsets 196,606 to 196,609, across the end of the sixteenth 8 KiB read
    // after the first block, at 196,608.
    QTest::newRow("four bytes across a later read") << 3 * firstBlock - 2 << QByteArray("\xF0\x9F\x98\x80") << true;
    // The start byte is valid but the next byte is not a continuation; the error is expected at
    // the offset of the start byte.
    QTest::newRow("bad continuation across the first block")
        << firstBlock - 1 << QByteArray("\xC3\x28") << false;
    QTest::newRow("stray byte far in") << 5 * firstBlock + 3 << QByteArray("\xFF") << false;
    QTest::newRow("surrogate far in") << 4 * firstBlock << QByteArray("\xED\xA0\x80") << false;
    // No closing tags follow, so the document ends in the middle of a character.
    QTest::newRow("cut short at the end") << 2 * firstBlock << QByteArray("\xE2\x82") << false;
}

void TestXmlParser::utf8AcrossBlocks()
{
    QFETCH(int, at);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);

    // Text with a line break every 50 bytes up to `at`, then the row's bytes.
    std::string document = "<r><t>";
    while (document.size() < static_cast<std::size_t>(at)) {
        // A line break goes in whenever the size is a multiple of 50; the first one comes at
        // offset 50, since the text starts after "<r><t>" at offset 6.
        document += document.size() % 50 == 0 ? '\n' : 'a';
    }
    // Counts the line breaks before the row's bytes, so the expected line is the one where the bad
    // sequence begins.
    const int line = 1 + static_cast<int>(std::count(document.begin(), document.end(), '\n'));
    document.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Only the row named "cut short" leaves out the closing tags.
    const bool cutShort = QByteArray(QTest::currentDataTag()).startsWith("cut short");
    if (!cutShort) {
        // The trailing 'b' puts a plain byte after the row's bytes before the end tag.
        document += "b</t></r>\n";
    }

    std::istringstream stream(document);
    XMLNodeCreator creator;
    const int status = creator.parse(stream);
    const auto records = listener->take();
    if (accepted) {
        QVERIFY2(status == 0, creator.getErrorString().c_str());
        const XMLNode* text = creator.getRoot()->getChild("t", true);
        QVERIFY(text);
        // The text is everything from offset 6, after "<r><t>", up to "</t></r>\n", with its line
        // breaks kept as they are.
        QVERIFY(text->text == document.substr(6, document.size() - 6 - std::string("</t></r>\n").size()));
        return;
    }
    QVERIFY(status != 0);
    // The offset reported is that of the first byte of the bad sequence.
    QCOMPARE(toQString(creator.getErrorString()),
             QString("byte %1 is not valid UTF-8, and the document declares no other encoding").arg(at));
    QCOMPARE(creator.getErrorLine(), line);
    QCOMPARE(records.size(), std::size_t(1));
}

// A reader with the default limit refuses a deep document at the first element
// too deep, having read little more of the stream than the levels it kept.
void TestXmlParser::deepDocumentRefusedEarly()
{
    std::string document;
    for (int level = 1; level <= 100000; ++level) {
        document += "<level n=\"" + std::to_string(level) + "\">\n";
    }
    for (int level = 1; level <= 100000; ++level) {
        document += "</level>";
    }
    std::istringstream stream(document);
    XMLNodeCreator creator;
    QVERIFY(creator.parse(stream) != 0);
    // With no declaration, the first level too deep starts on line defaultMaxDepth+1.
    QCOMPARE(creator.getErrorLine(), AbstractXMLReader::defaultMaxDepth + 1);
    QCOMPARE(listener->take().size(), std::size_t(1));
    // The document is well over a megabyte, so a position below 200,000 shows that the reader
    // stopped soon after the limit instead of taking the whole stream first.
    const std::streamoff read = stream.tellg();
    QVERIFY2(read > 0 && read < 200000, std::to_string(read).c_str());

    // A document read to its end leaves the stream at its end.
    std::istringstream whole("<r>\n" + std::string(300000, 'x') + "</r>\n");
    // The same creator is reused after a refusal and parses normally.
    QCOMPARE(creator.parse(whole), 0);
    QCOMPARE(whole.tellg(), std::streamoff(300009));
    QCOMPARE(creator.getRoot()->text.size(), std::size_t(300000));
}

// Runs the suite without a GUI application object.
QTEST_GUILESS_MAIN(TestXmlParser)

#include "tst_xml_parser.moc"
