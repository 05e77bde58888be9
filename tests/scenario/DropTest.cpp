// Model files dropped on the view: what is handed over, where it lands, that
// the drop never waits for the read, and drops running beside saves.

#include "ScenarioSupport.h"

#include <tessar/agent/AgentNode.h>
#include <tessar/application/Application.h>
#include <tessar/terrain/TerrainManager.h>

#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>
#include <osgViewer/Viewer>

#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace scenariotest {

namespace {

using tessar::application::Application;

QString modelPath(const QString& name)
{
    return context().installation->path("drops/" + name);
}

QString lastDroppedFile()
{
    std::lock_guard<std::mutex> lock(context().shell->lastDroppedFileMutex);
    return toQString(context().shell->lastDroppedFile);
}

bool poolIdle()
{
    return QThreadPool::globalInstance()->waitForDone(30000);
}

// Writes a model into a FIFO once released; a reader blocks until then.
class SlowModelWriter {
public:
    explicit SlowModelWriter(const QString& fifo)
        : path(toStdString(fifo)), worker([this]() { run(); })
    {
    }
    ~SlowModelWriter()
    {
        release();
        // If no reader ever came, be one, so the writer can finish.
        const int reader = written ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        worker.join();
        if (reader >= 0) {
            ::close(reader);
        }
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        wake.notify_all();
    }
    bool hasWritten() const { return written; }

private:
    void run()
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Only a guard against a hang if the drop never returns.
            wake.wait_for(lock, std::chrono::seconds(30), [this]() { return released; });
        }
        const int fd = ::open(path.c_str(), O_WRONLY); // waits for the reader
        if (fd >= 0) {
            const QByteArray text = modelText();
            const ssize_t sent = ::write(fd, text.constData(), static_cast<size_t>(text.size()));
            static_cast<void>(sent); // the reader judges what arrived
            ::close(fd);
        }
        written = true;
    }

    std::string path;
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    std::atomic<bool> written{false};
    std::thread worker;
};

class DropTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(context().installation->path("drops")));
        for (const char* name : {"one.obj", "two.obj", "three.obj"}) {
            QVERIFY(writeModel(modelPath(name)));
        }
    }

    void init()
    {
        QVERIFY(poolIdle());
        QVERIFY(restoreBaseline());
        context().log->clear();
    }

    void cleanup()
    {
        Application::instance()->getCameraManipulator()->getCurrentMatrixManipulator()->home(0.0);
        shelltest::renderFrame(*context().shell);
    }

    void threeFilesPlacedInOrderAtOnePosition()
    {
        const QStringList files{modelPath("one.obj"), modelPath("two.obj"), modelPath("three.obj")};
        dropOn({QUrl::fromLocalFile(files[0]), QUrl::fromLocalFile(files[1]), QUrl::fromLocalFile(files[2])},
               viewCentre());
        QVERIFY(poolIdle());
        QVERIFY(renderUntil([]() { return placedRecords().size() == 3 && placedNodeFiles().size() == 3; }));

        const std::vector<PlacedRecord> placed = placedRecords();
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(placed[i].file, files[i]);
            QCOMPARE(placed[i].position, placed[0].position);
        }
        QCOMPARE(lastDroppedFile(), files[2]);
        QCOMPARE(problems(*context().log), 0);
        QVERIFY2(renderUntil([]() { return statusText() == "Model placed: three.obj"; }), qPrintable(statusText()));
    }

    void dropRowsCountFromTheBottom_data()
    {
        QTest::addColumn<bool>("topRow");
        QTest::addColumn<bool>("rightColumn");
        QTest::newRow("bottom-left pixel") << false << false;
        QTest::newRow("top-left pixel") << true << false;
        QTest::newRow("top-right pixel") << true << true;
    }

    void dropRowsCountFromTheBottom()
    {
        QFETCH(bool, topRow);
        QFETCH(bool, rightColumn);
        lookStraightDown();

        const QSize size = viewSize();
        const QPoint qtPoint(rightColumn ? size.width() - 1 : 0, topRow ? 0 : size.height() - 1);
        const QPoint window = windowPixel(qtPoint);
        const int windowX = window.x();
        const int windowY = window.y();
        osg::Vec3d expected, neighbour;
        QVERIFY2(terrainPointAt(windowX, windowY, expected), "no terrain under the pixel");
        QVERIFY(terrainPointAt(windowX, topRow ? windowY - 1 : windowY + 1, neighbour));
        const double pixelOnGround = (expected - neighbour).length();
        QVERIFY(pixelOnGround > 0.0);

        dropOn({QUrl::fromLocalFile(modelPath("one.obj"))}, qtPoint);
        QVERIFY(poolIdle());
        QVERIFY(renderUntil([]() { return placedRecords().size() == 1; }));
        const double offset = (placedRecords().front().position - expected).length();
        QVERIFY2(offset < pixelOnGround / 4.0,
                 qPrintable(QString("placed %1 m from the pixel's point, one pixel is %2 m")
                                .arg(offset)
                                .arg(pixelOnGround)));
    }

    void onlyLocalFilesAreHandedOver()
    {
        const QString local = modelPath("two.obj");
        dropOn({QUrl::fromLocalFile(local), QUrl("https://models.example.invalid/three.obj")}, viewCentre());
        QVERIFY(poolIdle());
        QVERIFY(renderUntil([]() { return placedRecords().size() == 1; }));
        QCOMPARE(placedRecords().front().file, local);
        QCOMPARE(lastDroppedFile(), local);
        QCOMPARE(mentioning(*context().log, "example.invalid"), 0);

        // A drop without any local file hands nothing over.
        dropOn({QUrl("https://models.example.invalid/one.obj")}, viewCentre());
        QVERIFY(poolIdle());
        shelltest::renderFrame(*context().shell);
        QCOMPARE(int(placedRecords().size()), 1);
        QCOMPARE(lastDroppedFile(), local);
    }

    void dropReturnsBeforeTheModelIsRead()
    {
        const QString fifo = modelPath("slow.obj");
        QFile::remove(fifo);
        QCOMPARE(::mkfifo(toStdString(fifo).c_str(), 0600), 0);
        {
            SlowModelWriter writer(fifo);
            dropOn({QUrl::fromLocalFile(fifo)}, viewCentre());
            // Back here while the read still waits for the writer.
            QVERIFY(!writer.hasWritten());
            QVERIFY(lastDroppedFile() != fifo);
            QVERIFY(placedRecords().empty());
            writer.release();
            QVERIFY(poolIdle());
        }
        QVERIFY(renderUntil([]() { return placedRecords().size() == 1; }));
        QCOMPARE(placedRecords().front().file, fifo);
        QCOMPARE(lastDroppedFile(), fifo);
        QFile::remove(fifo);
    }

    void unreadableFilePlacesNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::newRow("damaged model") << QString("damaged.osgt") << QByteArray("#Ascii Scene\nnot a scene");
        QTest::newRow("no reader for it") << QString("notes.qqq") << QByteArray("just text");
        QTest::newRow("missing") << QString("missing.obj") << QByteArray();
    }

    void unreadableFilePlacesNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        const QString path = modelPath(name);
        if (!content.isEmpty()) {
            QVERIFY(writeText(path, content));
        }
        dropOn({QUrl::fromLocalFile(path)}, viewCentre());
        QVERIFY(poolIdle());
        shelltest::renderFrame(*context().shell); // anything queued is applied now
        shelltest::renderFrame(*context().shell);

        QVERIFY(placedRecords().empty());
        QVERIFY(placedNodeFiles().isEmpty());
        QCOMPARE(mentioning(*context().log, path), 1);
        QCOMPARE(problems(*context().log), 1);
        QVERIFY2(renderUntil([&name]() { return statusText().startsWith("Cannot place the model " + name + ": "); }),
                 qPrintable(statusText()));
    }

    // A drop belongs to the scenario open when it was dropped: opening or
    // starting another one before the model is placed leaves it out, whether
    // the file is still being read or already waits for the next frame.
    void dropIsNotPlacedInALaterScenario_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("whileReading");
        QTest::newRow("open while reading") << QString("open") << true;
        QTest::newRow("open before placing") << QString("open") << false;
        // Only while reading for New: its prompt runs an event loop, which may
        // render a frame and place a model that waits for one before New starts.
        QTest::newRow("new while reading") << QString("new") << true;
    }

    void dropIsNotPlacedInALaterScenario()
    {
        QFETCH(QString, change);
        QFETCH(bool, whileReading);
        QVERIFY(saveDirectly("drop_later"));
        QVERIFY(restoreBaseline());
        context().log->clear();

        const QString fifo = modelPath("later.obj");
        const QString file = whileReading ? fifo : modelPath("one.obj");
        auto switchScenario = [&change]() {
            if (change == "open") {
                openDirectly("drop_later");
            } else {
                ModalScript prompt({clickStandard(QMessageBox::Yes)});
                context().shell->onActionNew(currentTerrain());
                QCOMPARE(int(prompt.shown().size()), 1);
            }
        };
        if (whileReading) {
            QFile::remove(fifo);
            QCOMPARE(::mkfifo(toStdString(fifo).c_str(), 0600), 0);
            SlowModelWriter writer(fifo);
            dropOn({QUrl::fromLocalFile(fifo)}, viewCentre());
            switchScenario();
            writer.release();
            QVERIFY(poolIdle());
        } else {
            dropOn({QUrl::fromLocalFile(file)}, viewCentre());
            QVERIFY(poolIdle()); // read; the placement waits for the next frame
            switchScenario();
        }
        const unsigned int frames = Application::instance()->getFrameCount();
        QVERIFY(renderUntil([frames]() { return Application::instance()->getFrameCount() >= frames + 3; }));

        QVERIFY(placedRecords().empty());
        QVERIFY(placedNodeFiles().isEmpty());
        QCOMPARE(mentioning(*context().log, file), 1); // the operator learns why
        QCOMPARE(problems(*context().log), 0);
        if (change == "open") {
            ModalScript none;
            context().shell->saveScenario();
            std::ifstream stream(toStdString(scenarioFile("drop_later", "agents.xml")));
            std::unique_ptr<tessar::agent::AgentNode> saved(tessar::agent::AgentNode::createFromXml(stream));
            QVERIFY(saved);
            QCOMPARE(saved->getNumChildren(), 0);
            QVERIFY(none.shown().empty());
        }

        // A drop made after the change belongs to the new scenario.
        dropOn({QUrl::fromLocalFile(modelPath("two.obj"))}, viewCentre());
        QVERIFY(poolIdle());
        QVERIFY(renderUntil([]() { return placedRecords().size() == 1 && placedNodeFiles().size() == 1; }));
        QCOMPARE(placedRecords().front().file, modelPath("two.obj"));
        if (whileReading) {
            QFile::remove(fifo);
        }
    }

    // The camera moves while a slow model is read: the model still lands on
    // the terrain point that was under the drop point when it was dropped.
    void dropLandsWhereItWasDropped()
    {
        lookStraightDown();
        const QSize size = viewSize();
        const QPoint qtPoint(size.width() / 4, size.height() / 4);
        const QPoint window = windowPixel(qtPoint);
        const int windowX = window.x();
        const int windowY = window.y();
        osg::Vec3d expected, neighbour;
        QVERIFY2(terrainPointAt(windowX, windowY, expected), "no terrain under the drop point");
        QVERIFY(terrainPointAt(windowX + 1, windowY, neighbour));
        const double pixelOnGround = (expected - neighbour).length();

        const QString fifo = modelPath("moving.obj");
        QFile::remove(fifo);
        QCOMPARE(::mkfifo(toStdString(fifo).c_str(), 0600), 0);
        {
            SlowModelWriter writer(fifo);
            dropOn({QUrl::fromLocalFile(fifo)}, qtPoint);

            // The user pans the view by some tens of metres while the file loads.
            osg::Vec3d eye, centre, up;
            Application::instance()->getCameraManipulator()->getInverseMatrix().getLookAt(eye, centre, up);
            const osg::Vec3d shift(60.0, 40.0, 0.0);
            Application::instance()->getCameraManipulator()->setByInverseMatrix(
                osg::Matrixd::lookAt(eye + shift, centre + shift, up));
            shelltest::renderFrame(*context().shell);
            shelltest::renderFrame(*context().shell);
            osg::Vec3d nowUnder;
            QVERIFY(terrainPointAt(windowX, windowY, nowUnder));
            QVERIFY2((nowUnder - expected).length() > 50.0, "the camera did not move");

            writer.release();
            QVERIFY(poolIdle());
        }
        QVERIFY(renderUntil([]() { return placedRecords().size() == 1; }));
        const double offset = (placedRecords().front().position - expected).length();
        QVERIFY2(offset < pixelOnGround / 4.0,
                 qPrintable(QString("placed %1 m from the drop point's terrain, one pixel is %2 m")
                                .arg(offset)
                                .arg(pixelOnGround)));
        QFile::remove(fifo);
    }

    void concurrentDropsAndSavesAgree()
    {
        QVERIFY(saveDirectly("busy"));
        const int threads = 4;
        const int dropsEach = 3;
        const int total = threads * dropsEach;
        const QString files[] = {modelPath("one.obj"), modelPath("two.obj"), modelPath("three.obj")};
        const QPoint centre = windowPixel(viewCentre());
        const float x = centre.x();
        const float y = centre.y();

        std::atomic<int> finished{0};
        std::vector<std::thread> droppers;
        for (int t = 0; t < threads; ++t) {
            droppers.emplace_back([&, t]() {
                for (int i = 0; i < dropsEach; ++i) {
                    context().shell->dropFiles({toStdString(files[(t + i) % 3])}, x, y);
                }
                ++finished;
            });
        }

        ModalScript none; // a failed save would ask; none may
        int saves = 0;
        int badFiles = 0;
        int countOutOfRange = 0;
        while (finished < threads || placedRecords().size() < std::size_t(total)) {
            shelltest::renderFrame(*context().shell);
            context().shell->saveScenario();
            ++saves;
            std::ifstream stream(toStdString(scenarioFile("busy", "agents.xml")));
            std::unique_ptr<tessar::agent::AgentNode> saved(tessar::agent::AgentNode::createFromXml(stream));
            if (!saved || saved->getName() != "PlacedModels") {
                ++badFiles;
                continue;
            }
            countOutOfRange += saved->getNumChildren() > total ? 1 : 0;
            if (saves > 500) {
                break; // the models never all arrived; reported below
            }
        }
        for (std::thread& dropper : droppers) {
            dropper.join();
        }

        QVERIFY(none.shown().empty());
        QCOMPARE(badFiles, 0);
        QCOMPARE(countOutOfRange, 0);
        QCOMPARE(int(placedRecords().size()), total);

        context().shell->saveScenario();
        std::ifstream stream(toStdString(scenarioFile("busy", "agents.xml")));
        std::unique_ptr<tessar::agent::AgentNode> saved(tessar::agent::AgentNode::createFromXml(stream));
        QVERIFY(saved);
        QCOMPARE(saved->getNumChildren(), total);
        int perFile[3] = {0, 0, 0};
        for (int i = 0; i < saved->getNumChildren(); ++i) {
            const QString file = toQString(saved->getChild(i)->getProperty("file"));
            for (int f = 0; f < 3; ++f) {
                perFile[f] += file == files[f] ? 1 : 0;
            }
            QVERIFY(!saved->getChild(i)->getProperty("position").empty());
        }
        QCOMPARE(perFile[0] + perFile[1] + perFile[2], total);
        QCOMPARE(perFile[0], 4);
        QCOMPARE(QStringList({files[0], files[1], files[2]}).contains(lastDroppedFile()), true);
    }
};

} // namespace

std::unique_ptr<QObject> makeDropTest()
{
    return std::make_unique<DropTest>();
}

} // namespace scenariotest

#include "DropTest.moc"
