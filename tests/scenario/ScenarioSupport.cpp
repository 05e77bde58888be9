/*
 * Helpers shared by the scenario tests, built on engine singletons and on one shared Context whose
 * shell pointer most rendering, saving and opening helpers dereference, so the test setup must
 * fill it before they run. ModalScript polls every 10 ms for an active modal dialog, records what
 * it showed, then runs its next scripted step or dismisses it. Scripts chain through a file-level
 * pointer, so only the newest answers. Weather, soil and terrain are read and written through
 * their manager singletons. renderUntil drives frames and Qt events, and restoreBaseline combines
 * openDirectly, setSoil and renderUntil to reset state between tests.
 */
#include "ScenarioSupport.h"

#include <tessar/agent/AgentNode.h>
#include <tessar/application/Application.h>
#include <tessar/dt/DynamicTerrainManager.h>
#include <tessar/qtapplication/StatusFeedback.h>
#include <tessar/terrain/TerrainManager.h>
#include <tessar/utils/CoreConfiguration.h>
#include <tessar/weather/WeatherManager.h>

#include <osg/MatrixTransform>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>
#include <osgViewer/Viewer>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>
#include <QDropEvent>
#include <QInputDialog>
#include <QMainWindow>
#include <QMimeData>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace scenariotest {

using tessar::application::Application;

// Counts records whose level compares at or below WARN, which the header treats as WARN or worse,
// skipping category "osg"; an empty recorder gives 0.
int problems(const shelltest::LogRecorder& log)
{
    int count = 0;
    for (const shelltest::LogRecord& record : log.records()) {
        // OpenSceneGraph's own messages ("osg") come on top of the shell's.
        count += record.level <= tessar::logging::WARN && record.category != "osg" ? 1 : 0;
    }
    return count;
}

// Uses a case-sensitive substring match on the converted message, so an empty text matches every
// record outside "osg".
int mentioning(const shelltest::LogRecorder& log, const QString& text)
{
    int count = 0;
    for (const shelltest::LogRecord& record : log.records()) {
        count += record.category != "osg" && toQString(record.message).contains(text) ? 1 : 0;
    }
    return count;
}

// The function-local static is built on first call and shared by every test; its pointers start
// null until setup assigns them.
Context& context()
{
    static Context instance;
    return instance;
}

// --- modal dialogs ------------------------------------------------------------

namespace {
// Each script keeps the one it replaced in previous, so together they form a stack.
ModalScript* activeScript = nullptr; // the latest script answers; older ones wait
}

// Makes itself the answering script and starts polling; the timer fires only while an event loop
// runs, such as the one a modal dialog's exec starts. The lambda's captured this stays valid
// because the timer is owned and stopped here.
ModalScript::ModalScript(std::vector<Step> steps)
    : steps(std::move(steps)), previous(activeScript), timer(std::make_unique<QTimer>())
{
    activeScript = this;
    timer->setInterval(10);
    QObject::connect(timer.get(), &QTimer::timeout, [this]() { poll(); });
    timer->start();
}

// Hands answering back to the older script, so nested scripts must end in the reverse order of
// their creation.
ModalScript::~ModalScript()
{
    timer->stop();
    activeScript = previous;
}

const std::vector<ShownModal>& ModalScript::shown() const
{
    return seen;
}

void ModalScript::poll()
{
    // The main window is window-modal itself; only dialogs are answered.
    auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // QMessageBox and QInputDialog are QDialogs, so they pass the cast; a poll while a dialog is
    // hidden or another script is newer does nothing.
    if (activeScript != this || !modal || !modal->isVisible()) {
        return;
    }
    ShownModal shown;
    shown.title = modal->windowTitle();
    shown.parent = modal->parentWidget();
    // findChildren returns every descendant button, hidden ones included, so the recorded list can
    // hold more than the user sees.
    for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
        shown.buttons << button->text();
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        shown.type = "message";
        shown.text = box->text();
    } else if (auto* input = qobject_cast<QInputDialog*>(modal)) {
        shown.type = "input";
        shown.text = input->labelText();
        shown.value = input->textValue();
    } else {
        shown.type = "dialog";
    }
    seen.push_back(shown);

    if (next < steps.size()) {
        // next advances before the step runs, so each step is used once even if it leaves the
        // dialog open.
        steps[next++](modal); // every step closes its dialog
        return;
    }
    // Not in the script: dismiss it the way Escape would.
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // Prefers the box's escape button and falls back to its last button; a box with neither is
        // rejected below.
        QAbstractButton* button = box->escapeButton();
        if (!button && !box->buttons().isEmpty()) {
            button = box->buttons().last();
        }
        if (button) {
            button->click();
            return;
        }
    }
    modal->reject();
}

// A dialog that is not an input dialog is cancelled rather than left waiting.
ModalScript::Step enterText(const QString& text)
{
    return [text](QWidget* modal) {
        auto* input = qobject_cast<QInputDialog*>(modal);
        if (!input) {
            cancelDialog()(modal);
            return;
        }
        input->setTextValue(text);
        input->accept();
    };
}

ModalScript::Step cancelDialog()
{
    return [](QWidget* modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            // Widgets that are not QDialogs have no reject, so they are closed instead.
            modal->close();
        }
    };
}

ModalScript::Step clickStandard(QMessageBox::StandardButton button)
{
    return [button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // button() gives null when the box lacks that standard button, which leads to the cancel
        // path.
        QAbstractButton* target = box ? box->button(button) : nullptr;
        if (target) {
            target->click();
        } else {
            cancelDialog()(modal); // recorded as shown; the checks tell what was wrong
        }
    };
}

ModalScript::Step clickText(const QString& text)
{
    return [text](QWidget* modal) {
        for (QAbstractButton* candidate : modal->findChildren<QAbstractButton*>()) {
            // Compares the label exactly, so a label with an accelerator ampersand must include
            // it.
            if (candidate->text() == text) {
                candidate->click();
                return;
            }
        }
        cancelDialog()(modal);
    };
}

// --- weather, soil, terrain -------------------------------------------------------

bool operator==(const Weather& a, const Weather& b)
{
    // Exact float comparison with no tolerance: any rounding inside the controllers makes states
    // differ.
    return a.horizontalWind == b.horizontalWind && a.verticalWind == b.verticalWind &&
           a.windDirection == b.windDirection && a.fog == b.fog && a.temperature == b.temperature &&
           a.precipitationRate == b.precipitationRate &&
           a.precipitationPercentage == b.precipitationPercentage;
}

Weather currentWeather()
{
    auto* weather = tessar::weather::WeatherManager::instance();
    Weather now{};
    // getWind fills three fields through references in one call.
    weather->getAirController()->getWind(now.horizontalWind, now.verticalWind, now.windDirection);
    now.fog = weather->getPrecipitationController()->getFogPercentage();
    now.temperature = weather->getTemperatureController()->getTemperature();
    now.precipitationRate = weather->getPrecipitationController()->getPrecipitationRate();
    now.precipitationPercentage = weather->getPrecipitationController()->getPrecipitationPercentage();
    return now;
}

void setWeather(const Weather& wanted)
{
    auto* weather = tessar::weather::WeatherManager::instance();
    weather->getAirController()->setWind(wanted.horizontalWind, wanted.verticalWind,
                                         wanted.windDirection);
    weather->getPrecipitationController()->setFogPercentage(wanted.fog);
    weather->getTemperatureController()->setTemperature(wanted.temperature);
    weather->getPrecipitationController()->setPrecipitationRate(wanted.precipitationRate);
    weather->getPrecipitationController()->setPrecipitationPercentage(wanted.precipitationPercentage);
}

char* toString(const Weather& weather)
{
    std::ostringstream text;
    text << "wind " << weather.horizontalWind << '/' << weather.verticalWind << '/'
         << weather.windDirection << " fog " << weather.fog << " temp " << weather.temperature
         << " rain " << weather.precipitationRate << '/' << weather.precipitationPercentage;
    // Follows QTest's toString convention: the caller frees the copy with delete[].
    return qstrdup(text.str().c_str());
}

std::string currentTerrain()
{
    // The ref_ptr holds the manager alive while its name is read.
    osg::ref_ptr<tessar::terrain::TerrainManager> manager = tessar::terrain::TerrainManager::instance();
    return manager->getTerrainName();
}

std::string currentSoil()
{
    return tessar::dt::DynamicTerrainManager::instance()
        ->getSoilAttributeMapManager()
        ->getCurrentSoilProfile()
        ->getName();
}

bool setSoil(const std::string& name)
{
    tessar::dt::DynamicTerrainManager* terrain = tessar::dt::DynamicTerrainManager::instance();
    return terrain->getSoilAttributeMapManager()->setCurrentSoilProfile(name);
}

// --- files ----------------------------------------------------------------------

QString scenarioRoot()
{
    return toQString(tessar::utility::CoreConfiguration::getScenarioPath());
}

QString scenarioFile(const QString& scenario, const QString& file)
{
    // No separator is added after the root, so it must end with one; for example root "/s/",
    // scenario "a" and file "scenario.xml" give "/s/a/scenario.xml".
    return scenarioRoot() + scenario + "/" + file;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // An unopenable file and an empty file both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    // False when opening fails or fewer bytes than given were written; the QFile closes on scope
    // exit.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

QByteArray modelText()
{
    // Eight corners at x and y ±1 with z 0 and 2, and six quad faces using OBJ's 1-based vertex
    // indices.
    return "# a two-metre cube\n"
           "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
           "v -1 -1 2\nv 1 -1 2\nv 1 1 2\nv -1 1 2\n"
           "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
}

bool writeModel(const QString& path)
{
    return writeText(path, modelText());
}

QStringList treeOf(const QString& folder)
{
    QStringList paths;
    // Lists directories as well as files, hidden and system entries included, but not . and ..
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        // For example folder/a/b.txt becomes "a/b.txt".
        paths << base.relativeFilePath(it.next());
    }
    paths.sort();
    return paths;
}

// --- placed models --------------------------------------------------------------

std::vector<PlacedRecord> placedRecords()
{
    std::vector<PlacedRecord> result;
    // The recursive tree mutex stays held for the whole walk, so the children cannot change
    // mid-read.
    std::lock_guard<std::recursive_mutex> lock(tessar::agent::AgentNode::treeMutex());
    tessar::agent::AgentNode* models = Application::instance()->getAgentRoot()->getChild("PlacedModels");
    if (!models) {
        return result;
    }
    for (int i = 0; i < models->getNumChildren(); ++i) {
        const tessar::agent::AgentNode* record = models->getChild(i);
        PlacedRecord placed;
        placed.file = toQString(record->getProperty("file"));
        std::istringstream coordinates(record->getProperty("position"));
        // The position is three whitespace-separated numbers; a missing or malformed value leaves
        // zeros in the vector.
        coordinates >> placed.position.x() >> placed.position.y() >> placed.position.z();
        result.push_back(placed);
    }
    return result;
}

QStringList placedNodeFiles()
{
    QStringList files;
    osg::Group* group = Application::instance()->getPlacedModelsNode();
    for (unsigned int i = 0; i < group->getNumChildren(); ++i) {
        // Each scene child's node name is taken as its file.
        files << toQString(group->getChild(i)->getName());
    }
    files.sort();
    return files;
}

// The terrain point under a window pixel (origin bottom-left), found the way
// the engine places models.
bool terrainPointAt(int x, int y, osg::Vec3d& point)
{
    osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector =
        new osgUtil::LineSegmentIntersector(osgUtil::Intersector::WINDOW, x, y);
    osgUtil::IntersectionVisitor visitor(intersector.get());
    Application::instance()->getViewer()->getCamera()->accept(visitor);
    osg::ref_ptr<tessar::terrain::TerrainManager> terrain = tessar::terrain::TerrainManager::instance();
    // Intersections are ordered nearest first, so this returns the nearest hit whose node path
    // passes through the terrain manager, skipping models above it.
    for (const auto& hit : intersector->getIntersections()) {
        if (std::find(hit.nodePath.begin(), hit.nodePath.end(), terrain.get()) != hit.nodePath.end()) {
            point = hit.getWorldIntersectPoint();
            return true;
        }
    }
    return false;
}

// Looks straight down on the middle of the terrain from so high that every
// pixel of the view shows terrain.
void lookStraightDown()
{
    osg::ref_ptr<tessar::terrain::TerrainManager> terrain = tessar::terrain::TerrainManager::instance();
    double fovy = 0.0, aspect = 0.0, zNear = 0.0, zFar = 0.0;
    osg::Camera* camera = Application::instance()->getViewer()->getCamera();
    camera->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar);
    double ground = 0.0;
    terrain->getHeightAt(0.0, 0.0, ground);
    const double reach = 0.3 * terrain->getSize(); // the ground seen on each side of the middle
    // The wider half of the view spans reach: terrain size 1000 gives reach 300, and with fovy 30
    // and aspect 1.5 the height is 300 / (0.268 × 1.5) ≈ 746 above ground.
    const double height = reach / (std::tan(osg::DegreesToRadians(fovy / 2.0)) * std::max(aspect, 1.0));
    Application::instance()->getCameraManipulator()->setByInverseMatrix(
        osg::Matrixd::lookAt(osg::Vec3d(0.0, 0.0, ground + height), osg::Vec3d(0.0, 0.0, ground),
                             osg::Vec3d(0.0, 1.0, 0.0)));
    // Two frames, as in restoreBaseline, so the camera has taken the manipulator's matrix before
    // callers probe pixels.
    shelltest::renderFrame(*context().shell);
    shelltest::renderFrame(*context().shell);
}

bool renderUntil(const std::function<bool()>& condition, int timeoutMs)
{
    // One frame per round: queued scene changes are applied at frame start.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Renders before checking, so even a zero timeout tests the condition once after a fresh
        // frame.
        shelltest::renderFrame(*context().shell);
        if (condition()) {
            return true;
        }
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::yieldCurrentThread(); // let the pool threads reading models run
    }
}

// --- scenarios ------------------------------------------------------------------

bool saveDirectly(const std::string& name)
{
    Application::instance()->setScenarioName(name);
    // mkpath also succeeds when the folder already exists.
    if (!QDir(scenarioRoot()).mkpath(toQString(name))) {
        return false;
    }
    context().shell->saveScenario();
    // Success is judged only by scenario.xml existing afterwards, which an earlier save would also
    // satisfy.
    return QFile::exists(scenarioFile(toQString(name), "scenario.xml"));
}

void openDirectly(const std::string& name)
{
    Application::instance()->setScenarioName(name);
    context().shell->loadScenario();
}

bool restoreBaseline()
{
    openDirectly(".baseline");
    // Kept apart from the scenario so the tests hold without it.
    setSoil("loam");
    // Clearing the name before updateTitleBar gives the plain title.
    Application::instance()->setScenarioName("");
    context().shell->updateTitleBar();
    // Two frames at least: the camera follows its manipulator from the first one.
    const unsigned int frames = Application::instance()->getFrameCount();
    // Waits until placed models are gone and at least two frames past the current count have
    // rendered.
    return renderUntil([frames]() {
        return placedNodeFiles().isEmpty() && Application::instance()->getFrameCount() >= frames + 2;
    });
}

QString title()
{
    return context().shell->mainWindow->windowTitle();
}

QString statusText()
{
    return context().shell->getStatusFeedback()->currentMessage();
}

QSize viewSize()
{
    return context().shell->view.size();
}

QPoint windowPixel(const QPoint& viewPoint)
{
    // At a scale factor one logical pixel covers ratio x ratio device pixels.
    const qreal ratio = context().shell->view.devicePixelRatioF();
    // Flips y into a bottom-left origin in device pixels; for example height 600 at ratio 2 gives
    // 1200, and view point (10, 0) maps to (20, 1199).
    const int deviceHeight = qRound(viewSize().height() * ratio);
    return QPoint(qRound(viewPoint.x() * ratio), deviceHeight - 1 - qRound(viewPoint.y() * ratio));
}

QPoint viewCentre()
{
    // Integer division rounds an odd size down.
    return QPoint(viewSize().width() / 2, viewSize().height() / 2);
}

void dropOn(const QList<QUrl>& urls, const QPoint& position)
{
    QMimeData data;
    data.setUrls(urls);
    QDropEvent event(QPointF(position), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Calls the handler directly instead of through Qt's drag machinery; the stack QMimeData
    // outlives the call.
    context().shell->dropEvent(&event);
}

} // namespace scenariotest
