// The agent tree's XML: a tree of any depth built in code is written, read
// back and deleted without recursion, and a hostile agents file is refused
// with one record naming it and the line.

#include "HostileFiles.h"
#include "LogRecorder.h"

#include <tessar/agent/AgentNode.h>
#include <tessar/qtutils/Strings.h>
#include <tessar/xml_parser/AbstractXMLReader.h>
#include <tessar/xml_parser/XMLNode.h>
#include <tessar/xml_parser/XMLNodeCreator.h>

#include <QtTest>

#include <memory>
#include <sstream>
#include <string>

using tessar::agent::AgentNode;
using tessar::qtutils::toQString;
using tessar::xml_parser::AbstractXMLReader;
using tessar::xml_parser::XMLNode;

namespace {

// A chain of `depth` nodes under the returned root, each with one property.
std::unique_ptr<AgentNode> chain(int depth)
{
    // chain(depth) holds depth nodes in all: the root plus depth - 1 descendants, each one the
    // single child of the one before. For chain(3) that is level0, then level1 with depth "1",
    // then level2 with depth "2". The root gets no depth property.
    auto root = std::make_unique<AgentNode>("level0");
    AgentNode* node = root.get();
    for (int i = 1; i < depth; ++i) {
        node = node->getOrAddChild("level" + std::to_string(i));
        node->setProperty("depth", std::to_string(i));
    }
    return root;
}

// Serializes through createXml into a string. The tests compare these strings and also feed them
// back to the reader.
std::string written(const AgentNode& node)
{
    std::ostringstream stream;
    node.createXml(stream);
    return stream.str();
}

// Keeps only the records whose level is WARN or compares below it. Records above WARN never count
// toward the tests' "no record" or "exactly one record" checks.
std::vector<shelltest::LogRecord> problems(const shelltest::LogRecorder& log)
{
    std::vector<shelltest::LogRecord> found;
    for (const shelltest::LogRecord& record : log.records()) {
        if (record.level <= tessar::logging::WARN) {
            found.push_back(record);
        }
    }
    return found;
}

} // namespace

class TestAgent : public QObject {
    Q_OBJECT

private slots:
    void roundTripAtTheReadersDepth();
    void deepTreeBuiltInCode();
    void hostileFiles_data();
    void hostileFiles();
    void takeAndInsertKeepTheNode_data();
    void takeAndInsertKeepTheNode();
    void takeRefusesStrangers();
    void fromAnElementAlreadyRead_data();
    void fromAnElementAlreadyRead();
};

// Each row takes child `taken` out of a b c and inserts it again at `insertAt`. For "first to the
// end", taking a leaves b c, and inserting at 2 gives b c a. An index past the end, or a negative
// one, appends.
void TestAgent::takeAndInsertKeepTheNode_data()
{
    QTest::addColumn<int>("taken");
    QTest::addColumn<int>("insertAt");
    QTest::addColumn<QString>("order");
    QTest::newRow("first back first") << 0 << 0 << "a b c";
    QTest::newRow("middle back in the middle") << 1 << 1 << "a b c";
    QTest::newRow("last back last") << 2 << 2 << "a b c";
    QTest::newRow("first to the end") << 0 << 2 << "b c a";
    QTest::newRow("past the end goes last") << 0 << 7 << "b c a";
    QTest::newRow("negative goes last") << 1 << -1 << "a c b";
}

void TestAgent::takeAndInsertKeepTheNode()
{
    QFETCH(int, taken);
    QFETCH(int, insertAt);
    QFETCH(QString, order);
    AgentNode parent("models");
    for (const char* name : {"a", "b", "c"}) {
        parent.addChild(new AgentNode(name));
    }
    AgentNode* child = parent.getChild(taken);
    child->setProperty("position", "1 2 3");
    // Starts at -5, so the test can see that takeChild writes the position it found.
    int index = -5;
    std::unique_ptr<AgentNode> held = parent.takeChild(child, &index);
    QCOMPARE(held.get(), child);
    QCOMPARE(index, taken);
    QCOMPARE(parent.getNumChildren(), 2);
    QCOMPARE(parent.indexOfChild(child), -1);

    // release hands ownership back to the parent through insertChild.
    QVERIFY(parent.insertChild(insertAt, held.release()));
    QStringList names;
    for (int i = 0; i < parent.getNumChildren(); ++i) {
        names << toQString(parent.getChild(i)->getName());
    }
    QCOMPARE(names.join(' '), order);
    // The moved node keeps its identity and its properties through the take and the insert.
    QCOMPARE(parent.getChild(parent.indexOfChild(child)), child);
    QCOMPARE(child->getProperty("position"), std::string("1 2 3"));
}

void TestAgent::takeRefusesStrangers()
{
    AgentNode parent("models");
    parent.addChild(new AgentNode("a"));
    AgentNode stranger("b");
    // Starts at 4, so the test can see the -1 that a refused take writes.
    int index = 4;
    QVERIFY(!parent.takeChild(&stranger, &index));
    QCOMPARE(index, -1);
    QCOMPARE(parent.getNumChildren(), 1);
    // Null and the parent itself are both refused, and the child count stays at 1.
    QVERIFY(!parent.insertChild(0, nullptr));
    QVERIFY(!parent.insertChild(0, &parent));
    QCOMPARE(parent.getNumChildren(), 1);
}

void TestAgent::roundTripAtTheReadersDepth()
{
    // The document element is the chain's root, each level adds one element,
    // and the deepest node's properties one more.
    const int depth = AbstractXMLReader::defaultMaxDepth - 1;
    // With defaultMaxDepth 256, the chain has 255 nodes. The deepest node's property element
    // brings the nesting to 256, the deepest level the reader accepts.
    const std::unique_ptr<AgentNode> original = chain(depth);
    // The value holds &, <, > and quotes, so the round trip also covers escaping.
    original->setProperty("markup", "<a & \"b\">");
    std::istringstream stream(written(*original));
    // The recorder is created before the read, so any record from the read lands in it.
    shelltest::LogRecorder log;
    std::unique_ptr<AgentNode> read(AgentNode::createFromXml(stream, "chain.xml"));
    QVERIFY(read);
    QVERIFY(problems(log).empty());
    QCOMPARE(read->getProperty("markup"), std::string("<a & \"b\">"));
    // levels counts the root as 1 and follows the first child down, checking each name and depth
    // property. It must end at 255.
    int levels = 1;
    for (const AgentNode* node = read.get(); node->getNumChildren() > 0; node = node->getChild(0)) {
        ++levels;
        QCOMPARE(node->getChild(0)->getName(), "level" + std::to_string(levels - 1));
        QCOMPARE(node->getChild(0)->getProperty("depth"), std::to_string(levels - 1));
    }
    QCOMPARE(levels, depth);
    // Writing the read tree must reproduce the original text exactly, with nothing lost or
    // reordered.
    QCOMPARE(written(*read), written(*original));
}

// Far deeper than any file may be: written linearly, and deleted without recursion.
void TestAgent::deepTreeBuiltInCode()
{
    // Far past the 256 levels any file may have.
    constexpr int depth = 200000;
    std::unique_ptr<AgentNode> root = chain(depth);
    const std::string text = written(*root);
    // The deepest element, indented no further than the writer's cap.
    const std::string padding(2 * XMLNode::maxIndentLevels, ' ');
    // The deepest element, level199999, sits at the cap of 2 * 32 = 64 blanks. The next check
    // requires that no line is indented by a 65th blank.
    QVERIFY(text.find("\n" + padding + "<agent name=\"level199999\">\n") != std::string::npos);
    QVERIFY(text.find("\n" + padding + " ") == std::string::npos);
    // Allows at most 3 * 64 + 150 = 342 characters per level, a bound linear in depth. Unbounded
    // indentation would grow quadratically and break it.
    QVERIFY2(text.size() < std::size_t(depth) * (3 * padding.size() + 150), std::to_string(text.size()).c_str());

    // Reading it back is refused at the reader's depth, with the line of the first element too deep.
    std::istringstream stream(text);
    shelltest::LogRecorder log;
    // The reader refuses the file, logging exactly one record with the source, its line, and the
    // depth reason.
    QVERIFY(!AgentNode::createFromXml(stream, "deep.xml"));
    const auto found = problems(log);
    QCOMPARE(found.size(), std::size_t(1));
    QVERIFY2(toQString(found[0].message).contains("deep.xml, line "), found[0].message.c_str());
    QVERIFY2(toQString(found[0].message).contains("nested deeper than"), found[0].message.c_str());

    // Deletes the 200000-node chain inside the test, so a recursive delete would overflow the
    // stack here.
    root.reset();
}

void TestAgent::hostileFiles_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");

    // The hostile cases are built from these agent-file fragments. Each case carries its bytes,
    // whether it is accepted, and for a refusal the expected line and reason.
    const hostile::Shape shape{"<agent name=\"PlacedModels\">\n", 1, "</agent>\n", "<agent name=\"%1\">",
                               "</agent>"};
    for (const hostile::HostileFile& file : hostile::hostileFiles(shape)) {
        QTest::newRow(file.name.constData()) << file.bytes << file.accepted << file.line << file.reason;
    }
}

void TestAgent::hostileFiles()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, accepted);
    QFETCH(int, line);
    QFETCH(QString, reason);

    // The string is built from the byte count, not as a C string, so payloads with NUL bytes reach
    // the reader whole.
    std::istringstream stream(std::string(document.constData(), static_cast<std::size_t>(document.size())));
    shelltest::LogRecorder log;
    std::unique_ptr<AgentNode> read(AgentNode::createFromXml(stream, "/scenarios/x/agents.xml"));
    const auto found = problems(log);
    // An accepted file must produce no problem record and exactly one child, named by decodedName.
    if (accepted) {
        QVERIFY(read);
        QVERIFY(found.empty());
        QCOMPARE(read->getNumChildren(), 1);
        QCOMPARE(toQString(read->getChild(0)->getName()), hostile::decodedName());
        return;
    }
    // A refused file gives null and one record holding the path, ", line N: ", and the reason.
    QVERIFY(!read);
    QCOMPARE(found.size(), std::size_t(1));
    const QString message = toQString(found[0].message);
    QVERIFY2(message.contains(QString("/scenarios/x/agents.xml, line %1: ").arg(line)), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
}

// Three documents: a root with two model records, an empty root, and a root named inventory.
void TestAgent::fromAnElementAlreadyRead_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("records") << QByteArray("<agent name=\"PlacedModels\">\n"
                                           "  <agent name=\"model\"><property key=\"file\" value=\"a.obj\"/></agent>\n"
                                           "  <agent name=\"model\"><property key=\"file\" value=\"b.obj\"/></agent>\n"
                                           "</agent>\n")
                             << true << QStringList({"a.obj", "b.obj"});
    QTest::newRow("empty") << QByteArray("<agent name=\"PlacedModels\"/>") << true << QStringList();
    QTest::newRow("another document") << QByteArray("<inventory><agent name=\"model\"/></inventory>") << false
                                      << QStringList();
}

// A document the caller has read builds its tree, children in order; another
// document is refused with one record naming the source.
void TestAgent::fromAnElementAlreadyRead()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, accepted);
    QFETCH(QStringList, files);
    const std::string text = document.toStdString();
    // Every row must parse cleanly, so any refusal comes from createFromXml working on the tree,
    // not from the reader.
    tessar::xml_parser::XMLNodeCreator creator;
    std::istringstream parsed(text);
    QCOMPARE(creator.parse(parsed), 0);

    shelltest::LogRecorder log;
    // This overload builds from a tree already read instead of a stream.
    std::unique_ptr<AgentNode> read(AgentNode::createFromXml(*creator.getRoot(), "/scenarios/x/agents.xml"));
    const auto found = problems(log);
    if (!accepted) {
        QVERIFY(!read);
        QCOMPARE(found.size(), std::size_t(1));
        const QString message = toQString(found[0].message);
        // The message must name the source and the refused element in quotes.
        QVERIFY2(message.contains("/scenarios/x/agents.xml") && message.contains("'inventory'"),
                 qPrintable(message));
        return;
    }
    QVERIFY(read);
    QVERIFY(found.empty());
    QCOMPARE(read->getName(), std::string("PlacedModels"));
    QStringList readFiles;
    // The children must keep document order, so their file properties read a.obj then b.obj.
    for (int i = 0; i < read->getNumChildren(); ++i) {
        QCOMPARE(read->getChild(i)->getName(), std::string("model"));
        readFiles << toQString(read->getChild(i)->getProperty("file"));
    }
    QCOMPARE(readFiles, files);
}

// Runs the slots in order, with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestAgent)

#include "tst_agent.moc"
