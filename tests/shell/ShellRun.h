#pragma once

#include "LogRecorder.h"

// What one run of tst_shell was set up with before the shell initialized, and
// what the tests of that run read back: the settings chosen by SHELL_MODE, the
// folders prepared for them and the log records written meanwhile.

#include "ShellTest.h"

#include <tessar/logging/LogListener.h>

#include <QObject>
#include <QSize>
#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace shellrun {

enum class ScenarioRoot {
    Missing,       // created by initialize
    Existing,      // holds a marker file that must survive
    ParentMissing, // cannot be created
};

enum class DecalFolder {
    WithMarker,
    Missing,
};

enum class Watermark {
    InImageFolder, // <image folder>/tessar_logo.png
    RunOnPrefix,   // the image "folder" is a file name prefix: <dir>/logo_tessar_logo.png
    Missing,
};

struct Config {
    const char* mode;
    bool scenarioGenMode;
    bool fullScreen;
    bool disEnabled;
    bool startsNewSimulation;
    ScenarioRoot scenarioRoot;
    DecalFolder decalFolder;
    Watermark watermark;
};

using Record = shelltest::LogRecord;
using RecordingListener = shelltest::LogRecorder;

// Records whose message contains the text, of that category when one is
// given, and at that level or a more severe one.
int countRecords(const std::vector<Record>& records, const QString& text,
                 const std::string& category = std::string(),
                 tessar::logging::_Level level = tessar::logging::NOTSET);

struct Context {
    Config config{};
    shelltest::TestShell* shell = nullptr;
    shelltest::Installation* installation = nullptr;
    RecordingListener* log = nullptr;
    std::vector<Record> startupRecords; // written until initialize returned
    QSize hostSize;
    QString scenarioPath;
    QString decalPath;
    QString imagePath;
    QString watermarkFile; // what the image path names, used unchanged
    int waterMarkWidth = 0;
    bool windowVisibleAfterConstruction = false;
    bool categoriesFetchedAtLoad = false;
};

Context& context();

// Marker files put into folders before initialize.
const QString markerName = QStringLiteral("marker.txt");
const QByteArray markerText = QByteArrayLiteral("left by the test");

std::unique_ptr<QObject> makeStartupTest();
std::unique_ptr<QObject> makeFormTest();
// Ends with the facade done for good: run it last.
std::unique_ptr<QObject> makeFrameLoopTest();

} // namespace shellrun
