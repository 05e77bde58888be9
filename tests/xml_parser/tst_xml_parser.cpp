#include <tessar/logging/Logger.h>
#include <tessar/xml_parser/XMLNode.h>
#include <tessar/xml_parser/XMLNodeCreator.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using tessar::logging::LogListener;
using tessar::logging::Logger;
using tessar::xml_parser::XMLNode;
using tessar::xml_parser::XMLNodeCreator;

namespace {

// Keeps the records of the "xml_parser" category; listeners may be called from any thread.
class RecordingListener : public LogListener {
public:
    struct Record {
        tessar::logging::_Level level;
        std::string message;
    };

    void log(const std::string& category, tessar::logging::_Level level, const std::string&, int,
             const std::string& message) override
    {
        if (category != "xml_parser") {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back({level, message});
    }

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

// The first difference between two trees, empty when they match.
QString difference(const XMLNode* expected, const XMLNode* actual, const QString& path = QString())
{
    const QString here = path + "/" + QString::fromStdString(expected->name);
    if (actual->name != expected->name) {
        return here + ": name " + QString::fromStdString(actual->name);
    }
    if (actual->text != expected->text) {
        return here + ": text [" + QString::fromStdString(actual->text) + "]";
    }
    if (actual->attributes != expected->attributes) {
        return here + ": attributes differ";
    }
    if (actual->getNumChildren() != expected->getNumChildren()) {
        return here + QString(": %1 children").arg(actual->getNumChildren());
    }
    for (int i = 0; i < expected->getNumChildren(); ++i) {
        if (actual->getChild(i)->getParent() != actual) {
            return here + QString(": child %1 has another parent").arg(i);
        }
        const QString inner = difference(expected->getChild(i), actual->getChild(i), here);
        if (!inner.isEmpty()) {
            return inner;
        }
    }
    return QString();
}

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
    void setAttributeUsesStreamFormatting();
    void roundTrip_data();
    void roundTrip();
    void childLookup();
    void childOwnership();
    void malformedInput_data();
    void malformedInput();
    void externalEntityIsNotLoaded();
    void parsersOnSeparateThreads();

private:
    std::unique_ptr<RecordingListener> listener;
};

void TestXmlParser::init()
{
    listener.reset(new RecordingListener());
    Logger::instance()->addListener(listener.get());
}

void TestXmlParser::cleanup()
{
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

    QCOMPARE(QString::fromStdString(toXML(root, 1)),
             QString("  <layout author=\"a&lt;b &amp; &quot;c&quot;&#10;\" version=\"2\">intro\n"
                     "    <window>x &lt; y\n"
                     "      <empty id=\"7\"/>\n"
                     "    </window>\n"
                     "    <tail/>\n"
                     "  </layout>\n"));
}

void TestXmlParser::setAttributeUsesStreamFormatting()
{
    XMLNode node("n", nullptr);
    node.setAttribute("half", 0.5);
    node.setAttribute("twenty", 20.0f);
    node.setAttribute("tiny", 1e-7);
    node.setAttribute("count", -3);
    node.setAttribute("label", std::string("a b"));
    QCOMPARE(node.getAttributeValue("half"), std::string("0.5"));
    QCOMPARE(node.getAttributeValue("twenty"), std::string("20"));
    QCOMPARE(node.getAttributeValue("tiny"), std::string("1e-07"));
    QCOMPARE(node.getAttributeValue("count"), std::string("-3"));
    QCOMPARE(node.getAttributeValue("label"), std::string("a b"));
    QVERIFY(node.hasAttribute("tiny"));
    QVERIFY(!node.hasAttribute("missing"));
    QCOMPARE(node.getAttributeValue("missing"), std::string());
}

void TestXmlParser::roundTrip_data()
{
    QTest::addColumn<QByteArray>("prologue");
    QTest::addColumn<int>("indent");

    QTest::newRow("bare") << QByteArray() << 0;
    QTest::newRow("declaration") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") << 0;
    QTest::newRow("indented, comment before") << QByteArray("<!-- saved layout -->\n") << 3;
}

void TestXmlParser::roundTrip()
{
    QFETCH(QByteArray, prologue);
    QFETCH(int, indent);

    XMLNode original("scenario", nullptr);
    original.attributes["markup"] = "<a href=\"x\">&amp;\"'";
    original.attributes["lines"] = "one\ntwo\r\n\tthree";
    original.attributes["xmlns:k"] = "urn:kestrin";
    original.text = "Intro with <b>markup</b> & \"quotes\" 'too'\nand a second line";
    XMLNode* terrain = original.addChild("terrain");
    terrain->setAttribute("scale", 0.5);
    terrain->addChild("layer")->text = "first";
    XMLNode* second = terrain->addChild("layer");
    second->attributes["empty"] = "";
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

    QCOMPARE(root.getChild("item", true), directItem);
    // Depth first: the first group's item comes before the later direct child.
    QCOMPARE(root.getChild("item", false), nested);
    QCOMPARE(root.getChild("leaf", true), static_cast<XMLNode*>(nullptr));
    QCOMPARE(root.getChild("leaf", false), deeper);
    QCOMPARE(root.getChild("root", false), static_cast<XMLNode*>(nullptr));
    QCOMPARE(root.getChild("missing", false), static_cast<XMLNode*>(nullptr));

    QCOMPARE(root.getNumChildren(), 2);
    QCOMPARE(root.getChild(0), first);
    QCOMPARE(root.getChild(1), directItem);
    QCOMPARE(root.getChild(2), static_cast<XMLNode*>(nullptr));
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
    QTest::newRow("garbage, no source name") << QByteArray("this is not XML\n") << false << 1 << "" << 0 << false;
    QTest::newRow("empty stream") << QByteArray() << false << 0 << "" << 0 << true;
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
        std::istringstream previous("<previous><child/></previous>");
        QCOMPARE(creator.parse(previous), 0);
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = (dir.path() + "/layout.xml").toStdString();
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
    QVERIFY2(root->text.find("TOP-SECRET") == std::string::npos, root->text.c_str());
}

void TestXmlParser::parsersOnSeparateThreads()
{
    constexpr int threadCount = 4;
    constexpr int rounds = 40;
    struct Outcome {
        int succeeded = 0;
        int failed = 0;
        int wrongTrees = 0;
    };
    std::vector<Outcome> outcomes(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &outcomes]() {
            XMLNodeCreator creator;
            creator.setSourceName("thread" + std::to_string(t) + ".xml");
            for (int round = 0; round < rounds; ++round) {
                const std::string id = std::to_string(t) + "-" + std::to_string(round);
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
    QCOMPARE(records.size(), std::size_t(threadCount * rounds / 2));
    for (int t = 0; t < threadCount; ++t) {
        QCOMPARE(outcomes[t].succeeded, rounds / 2);
        QCOMPARE(outcomes[t].failed, rounds / 2);
        QCOMPARE(outcomes[t].wrongTrees, 0);
        const std::string source = "thread" + std::to_string(t) + ".xml";
        int fromThisThread = 0;
        for (const auto& record : records) {
            fromThisThread += record.message.find(source) != std::string::npos ? 1 : 0;
        }
        QCOMPARE(fromThisThread, rounds / 2);
    }
}

QTEST_GUILESS_MAIN(TestXmlParser)

#include "tst_xml_parser.moc"
