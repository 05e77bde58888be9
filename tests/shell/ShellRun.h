#pragma once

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

struct Record {
    std::string category;
    tessar::logging::_Level level;
    std::string message;
};

// Keeps every record the logger delivers; records may come from other threads.
class RecordingListener : public tessar::logging::LogListener {
public:
    void log(const std::string& category, tessar::logging::_Level level, const std::string& file,
             int line, const std::string& message) override;

    std::vector<Record> records() const;
    void clear();

private:
    mutable std::mutex mutex;
    std::vector<Record> kept;
};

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
