#pragma once

// The three test objects of the input program, run in this order by main:
// the route from the view to the application, pointer input and resizes,
// and the keyboard (last, as its final test quits the facade).

#include "InputSupport.h"

#include <QObject>

namespace inputtest {

// The view -> controller -> application route, the embedded-focus gate and
// the application's meta-object.
class RoutingTest : public QObject {
    Q_OBJECT
public:
    explicit RoutingTest(Context& context)
        : shell(context.shell)
    {
    }

private slots:
    void init();

    void metaObjectMethods_data();
    void metaObjectMethods();
    void metaCastReachesTheControllerBase();
    void clonedOpenSlotWithoutSelectionDoesNothing();
    void clonedOpenSlotOpensTheSelectedScenario();

    void focusedElementSwallowsInput_data();
    void focusedElementSwallowsInput();
    void doubleClickStaysWithTheView();
    void dragsAreAcceptedWithTheProposedAction();

private:
    shelltest::TestShell& shell;
};

// Mouse buttons, moves, the wheel, input handlers, the press record and resizes.
class PointerTest : public QObject {
    Q_OBJECT
public:
    explicit PointerTest(Context& context)
        : context(context), shell(context.shell)
    {
    }

private slots:
    void init();

    void buttons_data();
    void buttons();
    void moveReachesQueueAndHandlers();
    void handlersGetAllFourPointerEventsInOrder();
    void wheelWithoutHandlersDoesNothing();
    void handlerRemovingItselfEndsTheLoop();
    void pressRecord_data();
    void pressRecord();
    void resizeUpdatesSceneWindowAndOverlays();
    void resizeWithoutSceneDoesNothing();

private:
    QWidget* viewport() const;

    Context& context;
    shelltest::TestShell& shell;
};

// Key forwarding and the command keys.
class KeyboardTest : public QObject {
    Q_OBJECT
public:
    explicit KeyboardTest(Context& context)
        : context(context), shell(context.shell)
    {
    }

private slots:
    void init();

    void forwarding_data();
    void forwarding();
    void scalingKeys_data();
    void scalingKeys();
    void bracketsTwiceDivideByHundredAndRestore();
    void cyclingKeys_data();
    void cyclingKeys();
    void wireframeSwitchesThePolygonMode();
    void lightingKeyFromStart();
    void ctrlLCyclesLabelAndSwitchesLighting();
    void homeTogglesCabModeAndMovesTheCamera();
    void shadersReloadOnY();
    void f7RereadsLoggerProperties();
    void f8WritesTheScene_data();
    void f8WritesTheScene();
    void entityStateOnE();
    void fullScreenToggleRestoresGeometry();
    void widgetToggleFromMaximisedMainWindow();
    void widgetToggleFromNormalView();
    void escapeAsksAndNoKeepsRunning();
    // Must stay last: the facade's quit cannot be undone.
    void escapeAnsweredYesQuits();

private:
    Context& context;
    shelltest::TestShell& shell;
};

} // namespace inputtest
