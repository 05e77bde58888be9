// The main window form, filled into a fresh window for each test, and the
// compiled-in icon collection it draws on.

#include "ShellRun.h" // brings the form class with the shell's header

#include <QAction>
#include <QDockWidget>
#include <QFrame>
#include <QGridLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QResource>
#include <QSplitter>
#include <QToolBar>

#include <utility>

namespace shellrun {
namespace {

using Form = Ui::QtApplicationMainWindowLOOM;

// Prefix of the compiled-in resource folder. Every icon lookup in this file appends a bare file
// name such as "disk.png" to it, so the action rows, the collection check and the named-icon check
// all read the same folder.
const QString iconFolder = QStringLiteral(":/assets/visualizers/images/icons/pictoset_silk/icons/");

// The form's field of that name.
QObject* formField(const Form& form, const QString& name)
{
    // Lets the data-driven rows name form fields as strings. A name missing from this table makes
    // the function return null, and the callers' QVERIFY then fails instead of dereferencing it. A
    // new form field that a row names must be added here too.
    const std::pair<const char*, QObject*> fields[] = {
        {"menuActionSave", form.menuActionSave},
        {"menuActionSaveAs", form.menuActionSaveAs},
        {"menuActionOpen", form.menuActionOpen},
        {"menuActionExit", form.menuActionExit},
        {"menuActionNew", form.menuActionNew},
        {"toolbarActionOpen", form.toolbarActionOpen},
        {"toolbarActionNew", form.toolbarActionNew},
        {"toolbarActionSave", form.toolbarActionSave},
        {"toolbarActionResetTerrain", form.toolbarActionResetTerrain},
        {"menuActionOpenRecentDummy", form.menuActionOpenRecentDummy},
        {"centralwidget", form.centralwidget},
        {"gridLayout", form.gridLayout},
        {"frame", form.frame},
        {"gridLayout_2", form.gridLayout_2},
        {"splitter", form.splitter},
        {"verticalLayoutWidget", form.verticalLayoutWidget},
        {"displayLayout", form.displayLayout},
        {"menubar", form.menubar},
        {"menuFile", form.menuFile},
        {"consoleWindow", form.consoleWindow},
        {"dockWidgetContents", form.dockWidgetContents},
        {"interactionToolbar", form.interactionToolbar},
        {"pluginToolbar", form.pluginToolbar},
    };
    for (const auto& field : fields) {
        if (name == QLatin1String(field.first)) {
            return field.second;
        }
    }
    return nullptr;
}

// Through a pixmap, as an icon draws it, so that both sides are rounded alike.
QImage iconImage(const QString& name)
{
    // Converting to premultiplied ARGB32 matches the conversion actions() applies to the icon's
    // 16x16 pixmap, so both images reach QCOMPARE in one format.
    const QImage image = QPixmap(iconFolder + name).toImage();
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// init and cleanup give each test function a freshly set-up main window, and the form's pointers
// refer into it. windowObjectName builds its own host window because the name must be set before
// setupUi. shellHoldsTheForm looks at the shell from context() instead.
class FormTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowObjectName_data();
    void windowObjectName();
    void windowProperties();
    void fieldsAndParents_data();
    void fieldsAndParents();
    void actions_data();
    void actions();
    void onlyExitIsPlaced();
    void titles_data();
    void titles();
    void displayArea();
    void toolbarsAndConsole();
    void shellHoldsTheForm();

    void iconCollection();
    void namedIcons_data();
    void namedIcons();

private:
    // Owns every widget and action that setupUi creates through Qt parenting, so resetting it
    // destroys all objects the form points to.
    std::unique_ptr<QMainWindow> window;
    // Plain set of pointers reused across tests. Each init overwrites them, and between cleanup
    // and the next init they dangle.
    Form form;
};

void FormTest::init()
{
    window = std::make_unique<QMainWindow>();
    // setupUi needs the window to exist first. It also names the window, so later tests can
    // compare parents against "QtApplicationMainWindowLOOM".
    form.setupUi(window.get());
}

void FormTest::cleanup()
{
    window.reset();
}

void FormTest::windowObjectName_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // The form names an unnamed window but leaves a name already given; the two rows cover both
    // branches.
    QTest::newRow("unnamed window") << QString() << "QtApplicationMainWindowLOOM";
    QTest::newRow("named window") << "hostWindow" << "hostWindow";
}

void FormTest::windowObjectName()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QMainWindow host;
    host.setObjectName(before);
    Form hostForm;
    hostForm.setupUi(&host);
    QCOMPARE(host.objectName(), after);
}

void FormTest::windowProperties()
{
    QCOMPARE(window->windowModality(), Qt::WindowModal);
    QCOMPARE(window->size(), QSize(915, 850));
    const QSizePolicy policy = window->sizePolicy();
    QCOMPARE(policy.horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(policy.verticalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(policy.horizontalStretch(), 0);
    QCOMPARE(policy.verticalStretch(), 0);
    QCOMPARE(window->dockOptions(), QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks |
                                        QMainWindow::VerticalTabs);
    QCOMPARE(window->centralWidget(), form.centralwidget);
    QCOMPARE(window->menuBar(), form.menubar);
}

void FormTest::fieldsAndParents_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("parent");

    // These actions are parented to the main window itself rather than to a menu or toolbar, as
    // the parent column records.
    const char* const actions[] = {"menuActionSave", "menuActionSaveAs", "menuActionOpen",
                                   "menuActionExit", "menuActionNew", "toolbarActionOpen",
                                   "toolbarActionNew", "toolbarActionSave",
                                   "toolbarActionResetTerrain", "menuActionOpenRecentDummy"};
    for (const char* action : actions) {
        QTest::newRow(action) << action << "QtApplicationMainWindowLOOM";
    }
    QTest::newRow("centralwidget") << "centralwidget" << "QtApplicationMainWindowLOOM";
    QTest::newRow("gridLayout") << "gridLayout" << "centralwidget";
    QTest::newRow("frame") << "frame" << "centralwidget";
    QTest::newRow("gridLayout_2") << "gridLayout_2" << "frame";
    QTest::newRow("splitter") << "splitter" << "frame";
    QTest::newRow("verticalLayoutWidget") << "verticalLayoutWidget" << "splitter";
    QTest::newRow("displayLayout") << "displayLayout" << "verticalLayoutWidget";
    QTest::newRow("menubar") << "menubar" << "QtApplicationMainWindowLOOM";
    QTest::newRow("menuFile") << "menuFile" << "menubar";
    QTest::newRow("consoleWindow") << "consoleWindow" << "QtApplicationMainWindowLOOM";
    QTest::newRow("dockWidgetContents") << "dockWidgetContents" << "consoleWindow";
    QTest::newRow("interactionToolbar") << "interactionToolbar" << "QtApplicationMainWindowLOOM";
    QTest::newRow("pluginToolbar") << "pluginToolbar" << "QtApplicationMainWindowLOOM";
}

void FormTest::fieldsAndParents()
{
    QFETCH(QString, field);
    QFETCH(QString, parent);
    QObject* object = formField(form, field);
    QVERIFY(object);
    QCOMPARE(object->objectName(), field);
    QVERIFY(object->parent());
    // The parent is matched by object name, so this relies on setupUi having named the window and
    // every intermediate container.
    QCOMPARE(object->parent()->objectName(), parent);
}

void FormTest::actions_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip"); // without one of its own Qt derives it from the text
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("sharesIconWith");

    // An empty icon column means the action must have a null icon. A non-empty sharesIconWith
    // names a second action that must hold the very same icon, not just an equal-looking one.
    // ResetTerrain's tooltip differs from its text, so it carries a tooltip of its own.
    QTest::newRow("menuActionSave")
        << "menuActionSave" << "Save" << "Save" << "Ctrl+S" << "disk.png" << "toolbarActionSave";
    QTest::newRow("menuActionSaveAs")
        << "menuActionSaveAs" << "Save As..." << "Save As" << "Ctrl+Shift+S" << "" << "";
    QTest::newRow("menuActionOpen") << "menuActionOpen" << "Open..." << "Open" << "Ctrl+O"
                                    << "folder.png" << "toolbarActionOpen";
    QTest::newRow("menuActionExit")
        << "menuActionExit" << "Exit" << "Exit" << "" << "cross.png" << "";
    QTest::newRow("menuActionNew")
        << "menuActionNew" << "New" << "New" << "Ctrl+N" << "page.png" << "toolbarActionNew";
    QTest::newRow("toolbarActionOpen")
        << "toolbarActionOpen" << "Open" << "Open" << "" << "folder.png" << "menuActionOpen";
    QTest::newRow("toolbarActionNew")
        << "toolbarActionNew" << "New" << "New" << "" << "page.png" << "menuActionNew";
    QTest::newRow("toolbarActionSave")
        << "toolbarActionSave" << "Save" << "Save" << "" << "disk.png" << "menuActionSave";
    QTest::newRow("toolbarActionResetTerrain")
        << "toolbarActionResetTerrain" << "resetTerrain" << "Reset Terrain" << ""
        << "arrow_rotate_clockwise.png" << "";
    QTest::newRow("menuActionOpenRecentDummy")
        << "menuActionOpenRecentDummy" << "Dummy" << "Dummy" << "" << "" << "";
}

void FormTest::actions()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    QFETCH(QString, shortcut);
    QFETCH(QString, icon);
    QFETCH(QString, sharesIconWith);

    auto* action = qobject_cast<QAction*>(formField(form, field));
    QVERIFY(action);
    QCOMPARE(action->text(), text);
    QCOMPARE(action->toolTip(), toolTip);
    // QKeySequence of an empty string is the empty sequence, so rows with no shortcut require the
    // action to have none.
    QCOMPARE(action->shortcut(), QKeySequence(shortcut));

    if (icon.isEmpty()) {
        QVERIFY(action->icon().isNull());
    } else {
        QVERIFY(!action->icon().isNull());
        const QImage expected = iconImage(icon);
        QVERIFY(!expected.isNull());
        // Asking for 16x16 matches the size iconCollection requires of every file, so no scaling
        // takes place before the pixel comparison.
        QCOMPARE(action->icon().pixmap(16, 16).toImage().convertToFormat(
                     QImage::Format_ARGB32_Premultiplied),
                 expected);
    }
    if (!sharesIconWith.isEmpty()) {
        auto* other = qobject_cast<QAction*>(formField(form, sharesIconWith));
        QVERIFY(other);
        // Equal cache keys mean both actions share one QIcon's data, which a pixel-equal copy
        // would not give.
        QCOMPARE(action->icon().cacheKey(), other->icon().cacheKey());
    }
}

void FormTest::onlyExitIsPlaced()
{
    // Of all the actions the form creates, only Exit is placed, under the File menu, and both
    // toolbars start empty.
    QCOMPARE(form.menubar->actions(), QList<QAction*>{form.menuFile->menuAction()});
    QCOMPARE(form.menuFile->actions(), QList<QAction*>{form.menuActionExit});
    QVERIFY(form.interactionToolbar->actions().isEmpty());
    QVERIFY(form.pluginToolbar->actions().isEmpty());

    // Covers every action parented directly to the window. Apart from Exit and the File menu's own
    // action, each must be attached to no widget at all, so an action that is placed anywhere
    // fails with its object name as the message.
    for (QAction* action : window->findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (action != form.menuActionExit && action != form.menuFile->menuAction()) {
            QVERIFY2(action->associatedWidgets().isEmpty(), qPrintable(action->objectName()));
        }
    }
}

void FormTest::titles_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("title");
    QTest::newRow("main window") << "QtApplicationMainWindowLOOM" << "Kestrin Testbed";
    QTest::newRow("File menu") << "menuFile" << "&File";
    QTest::newRow("console") << "consoleWindow" << "Console";
    QTest::newRow("interaction toolbar") << "interactionToolbar" << "Interaction";
    QTest::newRow("plug-in toolbar") << "pluginToolbar" << "Plugins";
}

void FormTest::titles()
{
    QFETCH(QString, object);
    QFETCH(QString, title);
    // The window is not in formField's table, so its row is recognised by the window's object
    // name. Menus are then checked by title(), and every other widget by windowTitle().
    QWidget* widget = object == window->objectName()
                          ? window.get()
                          : qobject_cast<QWidget*>(formField(form, object));
    QVERIFY(widget);
    if (auto* menu = qobject_cast<QMenu*>(widget)) {
        QCOMPARE(menu->title(), title);
    } else {
        QCOMPARE(widget->windowTitle(), title);
    }
}

void FormTest::displayArea()
{
    // No margins or spacing anywhere between the window and the view.
    for (QGridLayout* layout : {form.gridLayout, form.gridLayout_2, form.displayLayout}) {
        QCOMPARE(layout->spacing(), 0);
        QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    }
    QCOMPARE(form.gridLayout->itemAtPosition(0, 0)->widget(), form.frame);
    // splitter is a QSplitter* while the layout item returns QWidget*; QCOMPARE needs both sides
    // of one type, hence the cast, as in shellHoldsTheForm.
    QCOMPARE(form.gridLayout_2->itemAtPosition(0, 0)->widget(),
             static_cast<QWidget*>(form.splitter));
    QCOMPARE(form.frame->frameShape(), QFrame::StyledPanel);
    QCOMPARE(form.frame->frameShadow(), QFrame::Raised);

    QCOMPARE(form.splitter->count(), 1);
    QCOMPARE(form.splitter->widget(0), form.verticalLayoutWidget);
    QVERIFY(!form.splitter->childrenCollapsible());
    QCOMPARE(form.splitter->orientation(), Qt::Horizontal);
    QCOMPARE(form.splitter->frameShape(), QFrame::NoFrame);
    QCOMPARE(form.splitter->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    // The form adds nothing to displayLayout itself; only the layout widget sits in the splitter.
    QCOMPARE(form.displayLayout->count(), 0);
}

void FormTest::toolbarsAndConsole()
{
    QToolBar* interaction = form.interactionToolbar;
    QCOMPARE(window->toolBarArea(interaction), Qt::LeftToolBarArea);
    QCOMPARE(interaction->minimumHeight(), 700);
    QCOMPARE(interaction->allowedAreas(), Qt::AllToolBarAreas);
    QCOMPARE(interaction->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(interaction->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    QVERIFY(!interaction->hasMouseTracking());
    QCOMPARE(window->toolBarArea(form.pluginToolbar), Qt::TopToolBarArea);

    QCOMPARE(window->dockWidgetArea(form.consoleWindow), Qt::BottomDockWidgetArea);
    QCOMPARE(form.consoleWindow->widget(), form.dockWidgetContents);
}

void FormTest::shellHoldsTheForm()
{
    // Reads the shell stored in context(), so that pointer must be set before this test object
    // runs. The check covers that getMainWindow hands out the shell's own form and that its menu
    // bar lives in the shell's window.
    shelltest::TestShell& shell = *context().shell;
    QCOMPARE(shell.getMainWindow(), &shell.mainWindowForm);
    QCOMPARE(shell.getQMainWindow(), shell.mainWindow);
    QCOMPARE(shell.mainWindow->objectName(), QStringLiteral("QtApplicationMainWindowLOOM"));
    QCOMPARE(shell.mainWindowForm.menubar->window(), static_cast<QWidget*>(shell.mainWindow));
}

void FormTest::iconCollection()
{
    // Lists the resource folder and demands exactly 1000 files. Each must be a PNG, stored without
    // compression, and decode as PNG to 16x16. A file added to or removed from the collection
    // changes the count and fails here.
    const QStringList icons = QDir(iconFolder).entryList(QDir::Files);
    QCOMPARE(icons.size(), 1000);
    for (const QString& name : icons) {
        QVERIFY2(name.endsWith(".png"), qPrintable(name));
        QVERIFY2(QResource(iconFolder + name).compressionAlgorithm() == QResource::NoCompression,
                 qPrintable(name));
        QImage image(iconFolder + name, "PNG");
        QVERIFY2(!image.isNull(), qPrintable(name));
        QVERIFY2(image.size() == QSize(16, 16), qPrintable(name));
    }
}

void FormTest::namedIcons_data()
{
    QTest::addColumn<QString>("name");
    // The five icons the action rows name, checked on their own so that a missing file shows up by
    // name even if the action rows change.
    for (const char* name : {"disk", "folder", "cross", "page", "arrow_rotate_clockwise"}) {
        QTest::newRow(name) << QString::fromLatin1(name) + ".png";
    }
}

void FormTest::namedIcons()
{
    QFETCH(QString, name);
    const QIcon icon(iconFolder + name);
    QVERIFY(!icon.isNull());
    // A file that does not decode gives a null image of size 0x0, so this comparison fails for a
    // missing or broken icon whatever the QIcon check allowed.
    QCOMPARE(iconImage(name).size(), QSize(16, 16));
}

} // namespace

// The only way out of the anonymous namespace: the caller receives the test object and runs it
// with QTest::qExec.
std::unique_ptr<QObject> makeFormTest()
{
    return std::make_unique<FormTest>();
}

} // namespace shellrun

#include "FormTest.moc"
