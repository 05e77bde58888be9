// The GUI layout file: plug-in actions on toolbars with their separators,
// menus with sub-menus and Help's About, the messages for what the layout
// names wrongly, and the layouts and plug-ins that cannot be used.

#include "HostileFiles.h"
#include "PluginsTest.h"

#include <QFileInfo>

#include <tessar/application/Application.h>

#include <tessar/xml_parser/XMLNode.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace pluginstest {

namespace {

// The file path that the count-mismatch records must carry.
const char* const shellSource = "src/tessar/qtapplication/QtApplication";

// Each test gets toolbars and a menu bar of its own, so the actions of one
// test are never found again by the next.
class LayoutTest : public QObject {
    Q_OBJECT

private slots:
    // init and cleanup run around each test, so every test gets fresh toolbars, a fresh menu bar
    // and an empty log.
    void initTestCase();
    void init();
    void cleanup();

    void toolbarSeparators_data();
    void toolbarSeparators();
    void menus_data();
    void menus();
    void pluginOnToolbarsAndMenuIsOneAction();
    void menuOnlyPluginHasAnActionPerMenu();
    void invalidTagNames();
    void missingToolbarAndMenubar();
    void countMismatch_data();
    void countMismatch();
    void badLayout_data();
    void badLayout();
    void badPlugin_data();
    void badPlugin();
    void pluginOutsideFolder();
    void hostileLayout_data();
    void hostileLayout();
    void deepMenuBuiltInCode();

private:
    // Created in init and deleted in cleanup. Their object names are the names the layouts use for
    // the toolbars and menu bar.
    QToolBar* toolbarA = nullptr;
    QToolBar* toolbarB = nullptr;
    QMenuBar* menubar = nullptr;
};

QByteArray toolbarSection(const QByteArray& entriesOfA)
{
    // Only toolbar A gets entries, so toolbar B must stay empty.
    return "<toolbars><toolbar name=\"testToolbarA\">" + entriesOfA + "</toolbar></toolbars>";
}

QByteArray menubarSection(const QByteArray& menus)
{
    return "<menubars><menubar name=\"testMenubar\">" + menus + "</menubar></menubars>";
}

// Every action of the menu and of its sub-menus.
QList<QAction*> allActions(const QMenu* menu)
{
    // Depth first: each sub-menu's own action comes before the actions inside that sub-menu.
    QList<QAction*> found;
    for (QAction* action : menu->actions()) {
        found << action;
        if (action->menu()) {
            found << allActions(action->menu());
        }
    }
    return found;
}

QStringList pluginNames()
{
    QStringList names;
    // The names come back in the loader's order.
    for (tessar::widget::plugin::WidgetPlugin* plugin : context().shell->pluginLoader.getPlugins()) {
        names << plugin->getName();
    }
    return names;
}

void LayoutTest::initTestCase()
{
    tessar::application::Application::instance()->setPluginPath(TEST_PLUGIN_DIR "/");
}

void LayoutTest::init()
{
    QMainWindow* window = context().shell->mainWindow;
    // Parented to the main window so that populate can find them by object name.
    toolbarA = new QToolBar(window);
    toolbarA->setObjectName("testToolbarA");
    toolbarB = new QToolBar(window);
    toolbarB->setObjectName("testToolbarB");
    menubar = new QMenuBar(window);
    menubar->setObjectName("testMenubar");
    menubar->hide();
    // Each test sees only the log records its own populate writes.
    context().log->clear();
}

void LayoutTest::cleanup()
{
    delete toolbarA; // with the plug-in actions made for it
    delete toolbarB;
    delete menubar;
}

void LayoutTest::toolbarSeparators_data()
{
    QTest::addColumn<QByteArray>("groups");
    QTest::addColumn<QString>("expected");

    // A separator goes between groups that give the toolbar entries. For example, Alpha, then an
    // empty group, then Beta gives "Alpha | Beta". The "ghosts" group adds a separator but no
    // action, so Alpha, ghosts, Beta gives two separators. When ghosts comes first, the toolbar is
    // still empty, so no separator is added.
    QTest::newRow("one group, no leading separator") << QByteArray("<group>first</group>") << "Alpha";
    QTest::newRow("one separator between groups")
        << QByteArray("<group>first</group><group>second</group>") << "Alpha | Beta";
    QTest::newRow("empty group adds none")
        << QByteArray("<group>first</group><group>empty</group><group>second</group>") << "Alpha | Beta";
    QTest::newRow("empty group first")
        << QByteArray("<group>empty</group><group>first</group>") << "Alpha";
    QTest::newRow("group of missing plug-ins still separates")
        << QByteArray("<group>first</group><group>ghosts</group><group>second</group>")
        << "Alpha | | Beta";
    QTest::newRow("group of missing plug-ins on an empty toolbar")
        << QByteArray("<group>ghosts</group><group>first</group>") << "Alpha";
    QTest::newRow("unknown group skipped")
        << QByteArray("<group>first</group><group>nosuchgroup</group><group>second</group>")
        << "Alpha | Beta";
    // Only the text of an entry counts, whatever its element is named.
    QTest::newRow("entry element names are free")
        << QByteArray("<anything>first</anything><x>second</x><group>third</group>")
        << "Alpha | Beta | Gamma";
}

void LayoutTest::toolbarSeparators()
{
    QFETCH(QByteArray, groups);
    QFETCH(QString, expected);

    QVERIFY(writeLayout("separators.xml", layoutWithGroups(toolbarSection(groups) + "<menubars/>")));
    QCOMPARE(populate("separators.xml"), std::string());
    QCOMPARE(describeActions(toolbarA->actions()), expected);
    QVERIFY(toolbarB->actions().isEmpty());
}

void LayoutTest::menus_data()
{
    QTest::addColumn<QByteArray>("menus");
    QTest::addColumn<QStringList>("expected");

    // Menus follow the same separator rules as toolbars. Here ghosts leaves a trailing separator,
    // and the unknown group adds nothing.
    QTest::newRow("groups separated, empty group adds none")
        << QByteArray("<menu name=\"Tools\"><groupName>first</groupName><groupName>empty</groupName>"
                      "<groupName>second</groupName></menu>")
        << QStringList{"Tools(Alpha | Beta)"};
    QTest::newRow("group of missing plug-ins still separates")
        << QByteArray("<menu name=\"Tools\"><groupName>first</groupName><groupName>ghosts</groupName>"
                      "<groupName>nosuchgroup</groupName></menu>")
        << QStringList{"Tools(Alpha |)"};
    // A sub-menu counts as an entry, so a separator comes after it, before Beta.
    QTest::newRow("sub-menu counts as an entry")
        << QByteArray("<menu name=\"Tools\"><guiLocation name=\"More\"><groupName>first</groupName>"
                      "</guiLocation><groupName>second</groupName></menu>")
        << QStringList{"Tools(More(Alpha) | Beta)"};
    // A menu titled exactly "Help", at any depth, begins with the About action. "help" in lower
    // case does not.
    QTest::newRow("Help starts with About")
        << QByteArray("<menu name=\"Help\"><groupName>first</groupName></menu>")
        << QStringList{"Help(menuActionAbout | Alpha)"};
    QTest::newRow("Help without groups")
        << QByteArray("<menu name=\"Help\"/>") << QStringList{"Help(menuActionAbout)"};
    QTest::newRow("Help deep down")
        << QByteArray("<menu name=\"Tools\"><guiLocation name=\"More\"><guiLocation name=\"Help\">"
                      "<groupName>second</groupName></guiLocation></guiLocation></menu>")
        << QStringList{"Tools(More(Help(menuActionAbout | Beta)))"};
    QTest::newRow("help in lower case is no Help")
        << QByteArray("<menu name=\"help\"><groupName>first</groupName></menu>")
        << QStringList{"help(Alpha)"};
    // An untitled menu describes as "(Beta)".
    QTest::newRow("menus in document order, untitled menu")
        << QByteArray("<menu name=\"One\"><groupName>first</groupName></menu>"
                      "<menu><groupName>second</groupName></menu>")
        << QStringList{"One(Alpha)", "(Beta)"};
}

void LayoutTest::menus()
{
    QFETCH(QByteArray, menus);
    QFETCH(QStringList, expected);

    QVERIFY(writeLayout("menus.xml", layoutWithGroups("<toolbars/>" + menubarSection(menus))));
    QCOMPARE(populate("menus.xml"), std::string());
    QCOMPARE(describeMenus(menubar), expected);

    // Wherever an About action appears, it reads "About", cannot be checked and has no icon.
    for (QAction* menuAction : menubar->actions()) {
        for (QAction* action : allActions(menuAction->menu())) {
            if (action->objectName() == "menuActionAbout") {
                QCOMPARE(action->text(), QString("About"));
                QVERIFY(!action->isCheckable());
                QVERIFY(action->icon().isNull());
            }
        }
    }
}

void LayoutTest::pluginOnToolbarsAndMenuIsOneAction()
{
    // Alpha is placed on toolbar A, on toolbar B and in menu One.
    QVERIFY(writeLayout(
        "shared.xml",
        layoutWithGroups("<toolbars>"
                         "<toolbar name=\"testToolbarA\"><group>first</group></toolbar>"
                         "<toolbar name=\"testToolbarB\"><group>first</group><group>second</group></toolbar>"
                         "</toolbars>" +
                         menubarSection("<menu name=\"One\"><groupName>first</groupName></menu>"))));
    QCOMPARE(populate("shared.xml"), std::string());

    QCOMPARE(describeActions(toolbarA->actions()), QString("Alpha"));
    QCOMPARE(describeActions(toolbarB->actions()), QString("Alpha | Beta"));
    QCOMPARE(describeMenus(menubar), QStringList{"One(Alpha)"});

    // All three places share one QAction, owned by toolbar A. It carries the plug-in's own icon,
    // shown by the matching cache key.
    QAction* alpha = toolbarA->actions().first();
    QCOMPARE(toolbarB->actions().first(), alpha);
    QCOMPARE(menubar->actions().first()->menu()->actions().first(), alpha);
    QCOMPARE(alpha->parent(), toolbarA);
    QCOMPARE(alpha->text(), QString("Alpha"));
    QVERIFY(alpha->isCheckable());
    QCOMPARE(alpha->icon().cacheKey(),
             context().shell->pluginLoader.getPluginByFileName("good_alpha")->getIcon().cacheKey());

    // Alpha is initialized once even though it is placed three times.
    QCOMPARE(initializeCount("good_alpha"), 1);
    QCOMPARE(initializeCount("good_beta"), 1);
    QCOMPARE(initializeCount("good_gamma"), 0); // loaded, but placed nowhere
}

void LayoutTest::menuOnlyPluginHasAnActionPerMenu()
{
    // Gamma is placed only in menus: once in One and once in the sub-menu Sub of Two.
    QVERIFY(writeLayout("menuonly.xml",
                        layoutWithGroups("<toolbars/>" +
                                         menubarSection("<menu name=\"One\"><groupName>third</groupName></menu>"
                                                        "<menu name=\"Two\"><guiLocation name=\"Sub\">"
                                                        "<groupName>third</groupName></guiLocation></menu>"))));
    QCOMPARE(populate("menuonly.xml"), std::string());
    QCOMPARE(describeMenus(menubar), QStringList({"One(Gamma)", "Two(Sub(Gamma))"}));

    QMenu* one = menubar->actions().at(0)->menu();
    QMenu* sub = menubar->actions().at(1)->menu()->actions().first()->menu();
    QAction* first = one->actions().first();
    QAction* second = sub->actions().first();
    // Unlike the toolbar case, each menu gets its own action, owned by that menu, and the plug-in
    // is initialized once per action.
    QVERIFY(first != second);
    QCOMPARE(first->parent(), one);
    QCOMPARE(second->parent(), sub);
    QVERIFY(first->isCheckable() && second->isCheckable());
    QCOMPARE(initializeCount("good_gamma"), 2);
}

void LayoutTest::invalidTagNames()
{
    QVERIFY(writeLayout(
        "tags.xml",
        layoutWithGroups("<toolbars/>" +
                         menubarSection("<menu name=\"Tools\"><groupname>first</groupname>"
                                        "<GroupName>first</GroupName><group>second</group>"
                                        "<guilocation name=\"Lost\"><groupName>third</groupName></guilocation>"
                                        "<groupName>second</groupName></menu>"))));
    // Tag names are case sensitive. Each wrong tag adds one line to populate's returned text, in
    // document order, and everything inside it is dropped: Gamma under "guilocation" never
    // appears. Only the last groupName yields Beta.
    QCOMPARE(populate("tags.xml"), std::string("groupname is an invalid tag name.\n"
                                               "GroupName is an invalid tag name.\n"
                                               "group is an invalid tag name.\n"
                                               "guilocation is an invalid tag name.\n"));
    QCOMPARE(describeMenus(menubar), QStringList{"Tools(Beta)"});
}

void LayoutTest::missingToolbarAndMenubar()
{
    QVERIFY(writeLayout(
        "missing.xml",
        layoutWithGroups("<toolbars>"
                         "<toolbar name=\"noSuchToolbar\"><group>first</group></toolbar>"
                         "<toolbar name=\"testToolbarA\"><group>second</group></toolbar>"
                         "</toolbars>"
                         "<menubars>"
                         "<menubar name=\"noSuchMenubar\"><menu name=\"Lost\"/></menubar>"
                         "<menubar name=\"testMenubar\"><menu name=\"Tools\"><groupName>third</groupName></menu>"
                         "</menubar>"
                         "</menubars>")));
    // A missing toolbar or menu bar is reported and skipped, while the ones that exist are still
    // filled. Alpha is never initialized, because its only place was the missing toolbar.
    QCOMPARE(populate("missing.xml"), std::string("Toolbar noSuchToolbar was not found\n"
                                                  "Menubar noSuchMenubar was not found.\n"));
    QCOMPARE(describeActions(toolbarA->actions()), QString("Beta"));
    QCOMPARE(describeMenus(menubar), QStringList{"Tools(Gamma)"});
    QCOMPARE(initializeCount("good_alpha"), 0);
}

void LayoutTest::countMismatch_data()
{
    QTest::addColumn<QByteArray>("files");
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("toolbar");

    // The records column is the number of mismatch records each row must produce: a missing file
    // or a plug-in of the wrong kind gives one.
    QTest::newRow("every plug-in loads")
        << QByteArray("<plugin>good_alpha</plugin><plugin>good_beta</plugin>") << 0 << "Alpha Beta";
    QTest::newRow("a plug-in file is missing")
        << QByteArray("<plugin>good_alpha</plugin><plugin>no_such_plugin</plugin><plugin>good_beta</plugin>")
        << 1 << "Alpha Beta";
    QTest::newRow("a plug-in of another kind")
        << QByteArray("<plugin>wrong_iid</plugin><plugin>good_alpha</plugin>") << 1 << "Alpha";
}

void LayoutTest::countMismatch()
{
    QFETCH(QByteArray, files);
    QFETCH(int, records);
    QFETCH(QString, toolbar);

    QVERIFY(writeLayout("count.xml", "<layout><plugins><group name=\"g\">" + files +
                                         "</group></plugins>" + toolbarSection("<group>g</group>") +
                                         "<menubars/></layout>"));
    // Only the log is checked here. Filtering by category and source line keeps just the mismatch
    // record.
    populate("count.xml");
    QCOMPARE(describeActions(toolbarA->actions()), toolbar);

    std::vector<Record> mismatches;
    for (const Record& record : context().log->records()) {
        if (record.category == "qtapplication" && record.line == 923) {
            mismatches.push_back(record);
        }
    }
    QCOMPARE(int(mismatches.size()), records);
    for (const Record& record : mismatches) {
        QCOMPARE(int(record.level), 300);
        QCOMPARE(record.file, std::string(shellSource));
        QCOMPARE(record.message,
                 std::string("The number of loaded GUI plugins does not math the number of plugins "
                             "specified in the GUI layout file. The GUI might display incorrectly."));
    }
}

void LayoutTest::badLayout_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("toolbarA");
    QTest::addColumn<QStringList>("menus");

    const QByteArray head = "<layout>\n"                                                   // 1
                            "  <plugins>\n"                                                // 2
                            "    <group name=\"first\"><plugin>good_alpha</plugin></group>\n" // 3
                            "  </plugins>\n"                                               // 4
                            "  <toolbars>\n"                                               // 5
                            "    <toolbar name=\"testToolbarA\"><group>first</group></toolbar>\n"; // 6
    const QByteArray menubars = "  <menubars>\n"
                                "    <menubar name=\"testMenubar\"><menu name=\"Tools\">"
                                "<groupName>first</groupName></menu></menubar>\n"
                                "  </menubars>\n";

    QTest::newRow("missing file") << QByteArray() << 0 << "not open" << "" << QStringList();
    QTest::newRow("truncated") << head + "  </toolbars>\n  <menubars>\n    <menubar name=\"testMen"
                               << 9 << "Premature end of document" << "Alpha" << QStringList();
    QTest::newRow("wrong nesting")
        << head + "    <toolbar name=\"testToolbarB\"><group>first</toolbar></group>\n  </toolbars>\n" +
               menubars + "</layout>\n"
        << 7 << "tag mismatch" << "Alpha" << QStringList();
    QTest::newRow("entity bomb")
        << "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE layout [\n"
           "  <!ENTITY a \"aaaaaaaaaaaaaaaa\">\n"
           "  <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
           "  <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
           "  <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
           "  <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
           "  <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
           "]>\n" +
               head + "    <toolbar name=\"testToolbarB\"><group>&f;</group></toolbar>\n  </toolbars>\n" +
               menubars + "</layout>\n"
        << 16 << "entity" << "Alpha" << QStringList();
    QTest::newRow("no toolbars section")
        << head.left(head.indexOf("  <toolbars>")) + menubars + "</layout>\n" << 8 << "toolbars" << ""
        << QStringList{"Tools(Alpha)"};
    QTest::newRow("no menubars section")
        << head + "  </toolbars>\n</layout>\n" << 8 << "menubars" << "Alpha" << QStringList();
}

void LayoutTest::badLayout()
{
    QFETCH(QByteArray, content);
    QFETCH(int, line);
    QFETCH(QString, reason);
    QFETCH(QString, toolbarA);
    QFETCH(QStringList, menus);

    // The file name comes from the data tag, for example "bad_missing_file.xml".
    const QString fileName = QString("bad_%1.xml").arg(QTest::currentDataTag()).replace(' ', '_');
    if (!content.isNull()) {
        QVERIFY(writeLayout(fileName, content));
    }
    // populate's returned text stays empty. The single problem goes to the log, and it must name
    // the path, the line in the form ", line N:", and the reason, in any case.
    QCOMPARE(populate(fileName), std::string());

    // The GUI shows what could be read.
    QCOMPARE(describeActions(this->toolbarA->actions()), toolbarA);
    QVERIFY(toolbarB->actions().isEmpty());
    QCOMPARE(describeMenus(menubar), menus);

    const std::vector<Record> found = problems(context().log->records());
    QVERIFY2(found.size() == 1, qPrintable(recordsText(found)));
    const QString message = QString::fromStdString(found.front().message);
    QVERIFY2(message.contains(layoutPath(fileName)), qPrintable(message));
    QVERIFY2(message.contains(QString(", line %1:").arg(line)), qPrintable(message));
    QVERIFY2(message.contains(reason, Qt::CaseInsensitive), qPrintable(message));
}

void LayoutTest::badPlugin_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");

    QTest::newRow("not a plug-in") << "not_a_plugin" << "Failed to extract plugin meta data";
    QTest::newRow("broken library") << "broken" << "is not an ELF object";
    QTest::newRow("wrong interface id")
        << "wrong_iid" << "implements org.example.NotAWidgetPlugin/1.0, not org.tessar.widget.WidgetPlugin/1.0";
    QTest::newRow("fails to load") << "unloadable" << "undefined symbol: tessar_test_symbol_nobody_defines";
}

void LayoutTest::badPlugin()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);

    // The bad file sits between two good ones in the same group, so Alpha and Beta still load in
    // order, with no separator between them.
    QVERIFY(writeLayout("badplugin.xml",
                        "<layout><plugins><group name=\"mixed\"><plugin>good_alpha</plugin><plugin>" +
                            file.toUtf8() + "</plugin><plugin>good_beta</plugin></group></plugins>" +
                            toolbarSection("<group>mixed</group>") + "<menubars/></layout>"));
    populate("badplugin.xml");

    QCOMPARE(pluginNames(), QStringList({"Alpha", "Beta"}));
    QCOMPARE(describeActions(toolbarA->actions()), QString("Alpha Beta"));

    const std::vector<Record> found = problems(context().log->records(), "widget");
    QVERIFY2(found.size() == 1, qPrintable(recordsText(found)));
    const QString message = QString::fromStdString(found.front().message);
    // The record names the full path in the plug-in folder and the loader's reason.
    QVERIFY2(message.contains(TEST_PLUGIN_DIR "/" + file), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
}

// The layout names files in the plug-in folder; a path that leads elsewhere is
// refused even when a real plug-in lies there.
void LayoutTest::pluginOutsideFolder()
{
    // If the folder were named "plugins", this would be "../plugins/good_gamma". That path leads
    // back into the same folder, yet it is still refused, because it is not a bare file name.
    const QByteArray outside = "../" + QFileInfo(TEST_PLUGIN_DIR).fileName().toUtf8() + "/good_gamma";
    QVERIFY(writeLayout("outside.xml",
                        "<layout><plugins><group name=\"mixed\"><plugin>good_alpha</plugin><plugin>" +
                            outside + "</plugin></group></plugins>" +
                            toolbarSection("<group>mixed</group>") + "<menubars/></layout>"));
    populate("outside.xml");

    QCOMPARE(pluginNames(), QStringList({"Alpha"}));
    const std::vector<Record> found = problems(context().log->records(), "widget");
    QVERIFY2(found.size() == 1, qPrintable(recordsText(found)));
    QVERIFY2(QString::fromStdString(found.front().message).contains("not a file name"),
             qPrintable(recordsText(found)));
}

void LayoutTest::hostileLayout_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");

    // Sub-menus nest in the menu "Deep".
    const hostile::Shape shape{"<layout>\n"
                               "  <plugins><group name=\"first\"><plugin>good_alpha</plugin></group></plugins>\n"
                               "  <toolbars/>\n"
                               "  <menubars><menubar name=\"testMenubar\"><menu name=\"Deep\">\n",
                               4, "</menu></menubar></menubars>\n</layout>\n", "<guiLocation name=\"%1\">",
                               "</guiLocation>"};
    // Each row carries the file's bytes, whether the file must be accepted, and for rejected files
    // the expected line and reason.
    for (const hostile::HostileFile& file : hostile::hostileFiles(shape)) {
        QTest::newRow(file.name.constData()) << file.bytes << file.accepted << file.line << file.reason;
    }
}

// A hostile layout file neither crashes nor stalls the shell: one record names
// the file, the line and the reason, and the window goes on drawing frames.
void LayoutTest::hostileLayout()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, accepted);
    QFETCH(int, line);
    QFETCH(QString, reason);

    QVERIFY(writeLayout("hostile.xml", content));
    QCOMPARE(populate("hostile.xml"), std::string());

    const std::vector<Record> found = problems(context().log->records());
    // An accepted file gives no problem and a single empty sub-menu titled with the decoded name
    // under Deep. A rejected file gives one record, where ", line N:" directly follows the path.
    if (accepted) {
        QVERIFY2(found.empty(), qPrintable(recordsText(found)));
        QCOMPARE(describeMenus(menubar), QStringList{"Deep(" + hostile::decodedName() + "())"});
    } else {
        QVERIFY2(found.size() == 1, qPrintable(recordsText(found)));
        const QString message = QString::fromUtf8(found.front().message.c_str());
        QVERIFY2(message.contains(layoutPath("hostile.xml") + QString(", line %1:").arg(line)),
                 qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
    }

    // Still a working window.
    shelltest::TestShell& shell = *context().shell;
    QVERIFY(shell.mainWindow->isVisible());
    // The frame count must rise after one rendered frame, which shows the shell still draws after
    // the hostile file.
    const unsigned int frames = tessar::application::Application::instance()->getFrameCount();
    shelltest::renderFrame(shell);
    QVERIFY(tessar::application::Application::instance()->getFrameCount() > frames);
}

// A tree built in code is not held to the reader's depth: its menus are built
// without recursion, in order, down to the plug-in action at the bottom.
void LayoutTest::deepMenuBuiltInCode()
{
    // The root "Top" plus Level1 through Level19999 make 20000 menus. The group "first" hangs
    // under the last level.
    constexpr int depth = 20000;
    tessar::xml_parser::XMLNode root("menu", nullptr);
    root.attributes["name"] = "Top";
    tessar::xml_parser::XMLNode* node = &root;
    for (int i = 1; i < depth; ++i) {
        node = node->addChild("guiLocation");
        node->attributes["name"] = "Level" + std::to_string(i);
    }
    node->addChild("groupName")->text = "first";

    // Maps the group "first" to the plug-in file good_alpha, as a layout's plugins section would.
    std::map<std::string, std::vector<std::string>> groups{{"first", {"good_alpha"}}};
    QMenu* menu = context().shell->createMenu(&root, groups);
    QVERIFY(menu);
    QCOMPARE(menu->title(), QString("Top"));
    int levels = 1;
    const QMenu* deepest = menu;
    // Follows the first action's sub-menu down until there is none, counting each menu along the
    // way. The last one must be "Level19999" and hold only Alpha.
    while (!deepest->actions().isEmpty() && deepest->actions().first()->menu()) {
        deepest = deepest->actions().first()->menu();
        ++levels;
    }
    QCOMPARE(levels, depth);
    QCOMPARE(deepest->title(), QString("Level%1").arg(depth - 1));
    QCOMPARE(describeActions(deepest->actions()), QString("Alpha"));
}

} // namespace

std::unique_ptr<QObject> makeLayoutTest()
{
    // Returns a new LayoutTest, owned by the caller.
    return std::make_unique<LayoutTest>();
}

} // namespace pluginstest

#include "LayoutTest.moc"
