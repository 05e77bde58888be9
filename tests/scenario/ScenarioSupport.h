#pragma once

// What the scenario tests share: the one shell with its installation, the
// log, scripted answers to modal dialogs, and small helpers over scenario
// folders, weather, soil, terrain and placed models.

#include "LogRecorder.h"
#include "ShellTest.h"

#include <tessar/qtutils/Strings.h>

#include <osg/Vec3d>

#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scenariotest {

// Names and paths cross as the shell's do: UTF-8.
using tessar::qtutils::toQString;
using tessar::qtutils::toStdString;

// Records at WARN or worse kept by the recorder, OpenSceneGraph's own ("osg") aside.
int problems(const shelltest::LogRecorder& log);
// Records whose message contains the text, OpenSceneGraph's own ("osg") aside.
int mentioning(const shelltest::LogRecorder& log, const QString& text);

struct Context {
    shelltest::TestShell* shell = nullptr;
    shelltest::Installation* installation = nullptr;
    shelltest::LogRecorder* log = nullptr;
    // What initialize() logged.
    std::vector<shelltest::LogRecord> startupRecords;
};

Context& context();

// What a modal dialog showed when it came up.
struct ShownModal {
    QString type;  // "message", "input" or "dialog"
    QString title;
    QString text;  // the message, or the input dialog's label
    QString value; // the input dialog's offered text
    QStringList buttons;
    QWidget* parent = nullptr;
};

// Answers the modal dialogs that come up, in order, one step each. A dialog
// beyond the script is dismissed and still recorded, so a wrong path fails
// its checks instead of waiting for a user. Scripts nest: the newest answers.
class ModalScript {
public:
    using Step = std::function<void(QWidget*)>;

    explicit ModalScript(std::vector<Step> steps = {});
    ~ModalScript();

    const std::vector<ShownModal>& shown() const;

private:
    void poll();

    std::vector<Step> steps;
    std::size_t next = 0;
    std::vector<ShownModal> seen;
    ModalScript* previous;
    std::unique_ptr<QTimer> timer;
};

ModalScript::Step enterText(const QString& text);
ModalScript::Step cancelDialog();
ModalScript::Step clickStandard(QMessageBox::StandardButton button);
ModalScript::Step clickText(const QString& text);

struct Weather {
    float horizontalWind;
    float verticalWind;
    float windDirection;
    float fog;
    float temperature;
    float precipitationRate;
    float precipitationPercentage;
};

bool operator==(const Weather& a, const Weather& b);
Weather currentWeather();
void setWeather(const Weather& weather);
char* toString(const Weather& weather); // for QCOMPARE

std::string currentTerrain();
std::string currentSoil();
bool setSoil(const std::string& name);

QString scenarioRoot();
QString scenarioFile(const QString& scenario, const QString& file);
QByteArray readAll(const QString& path);
bool writeText(const QString& path, const QByteArray& text);
// A small cube as an OBJ file, readable by OpenSceneGraph.
bool writeModel(const QString& path);
QByteArray modelText();
// Every path below the folder, relative and sorted.
QStringList treeOf(const QString& folder);

struct PlacedRecord {
    QString file;
    osg::Vec3d position;
};

// The records under "PlacedModels" of the agent tree, in order.
std::vector<PlacedRecord> placedRecords();
// The files of the placed models that are in the scene, sorted.
QStringList placedNodeFiles();

// The terrain point under a window pixel (origin bottom-left), found the way
// the engine places models.
bool terrainPointAt(int x, int y, osg::Vec3d& point);
// The engine window's pixel (device pixels, origin bottom-left) at the
// top-left corner of a view position (logical pixels, origin top-left).
QPoint windowPixel(const QPoint& viewPoint);
// Looks straight down on the middle of the terrain from so high that every
// pixel of the view shows terrain.
void lookStraightDown();

// Renders frames until the condition holds; false when it never did.
bool renderUntil(const std::function<bool()>& condition, int timeoutMs = 15000);

// Saves the current state as that scenario without any dialog; it becomes
// the current scenario.
bool saveDirectly(const std::string& name);
// Opens the scenario the way the open paths do, without the prompt.
void openDirectly(const std::string& name);
// Back to the state saved when the program started: default terrain, soil and
// weather, no placed models, no scenario, the plain title.
bool restoreBaseline();

QString title();
// What the main window's status bar says now.
QString statusText();
QPoint viewCentre();
QSize viewSize();
// Drops the URLs on the view at that position (view pixels, top-left origin).
void dropOn(const QList<QUrl>& urls, const QPoint& position);

std::unique_ptr<QObject> makeScenarioFilesTest();
std::unique_ptr<QObject> makeScenarioCommandsTest();
std::unique_ptr<QObject> makeDropTest();
std::unique_ptr<QObject> makeExitTest();
std::unique_ptr<QObject> makeEditTest();

} // namespace scenariotest
