// Model files dropped on the view: what is handed over, where it lands, that
// the drop never waits for the read, that a model joins the scene compiled
// and in turn, and drops running beside saves.

#include "DenseMesh.h"
#include "ScenarioSupport.h"

#include <tessar/agent/AgentNode.h>
#include <tessar/application/Application.h>
#include <tessar/application/ModelCompiler.h>
#include <tessar/terrain/TerrainManager.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/LOD>
#include <osg/NodeCallback>
#include <osg/Texture2D>
#include <osgDB/Options>
#include <osgDB/WriteFile>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>
#include <osgViewer/Viewer>

#include <QGuiApplication>
#include <QScreen>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <set>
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

// Vertices along a side of the dense model: more triangles than a model may
// have before it gets coarser levels.
const int denseSide = 200;

// More objects than the compiler makes in a few frames.
const unsigned int manyParts = 4 * tessar::application::ModelCompiler::objectsPerFrame;

// A model of many small textured squares, each its own geometry, in
// OpenSceneGraph's text format with the texture's image inside.
bool writeManyPartModel(const QString& path)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    for (unsigned int i = 0; i < manyParts; ++i) {
        const float x = float(i % 16) * 0.25f - 2.0f;
        const float y = float(i / 16) * 0.25f - 2.0f;
        osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
        corners->push_back(osg::Vec3(x, y, 0.5f));
        corners->push_back(osg::Vec3(x + 0.2f, y, 0.5f));
        corners->push_back(osg::Vec3(x + 0.2f, y + 0.2f, 0.5f));
        corners->push_back(osg::Vec3(x, y + 0.2f, 0.5f));
        osg::ref_ptr<osg::Vec2Array> texture = new osg::Vec2Array;
        texture->push_back(osg::Vec2(0.0f, 0.0f));
        texture->push_back(osg::Vec2(1.0f, 0.0f));
        texture->push_back(osg::Vec2(1.0f, 1.0f));
        texture->push_back(osg::Vec2(0.0f, 1.0f));
        osg::ref_ptr<osg::Geometry> part = new osg::Geometry;
        part->setVertexArray(corners.get());
        part->setTexCoordArray(0, texture.get());
        static const GLushort square[] = {0, 1, 2, 0, 2, 3};
        part->addPrimitiveSet(new osg::DrawElementsUShort(GL_TRIANGLES, 6, square));
        geode->addDrawable(part.get());
    }
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(8, 8, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 200);
    geode->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(image.get()));
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options("WriteImageHint=IncludeData");
    return osgDB::writeNodeFile(*geode, toStdString(path), options.get());
}

// What of a model has its GL objects in the context: every drawable's
// display list or buffer objects, every texture's texture object.
class CompiledIn : public osg::NodeVisitor {
public:
    explicit CompiledIn(unsigned int contextID)
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), contextID(contextID)
    {
    }

    void apply(osg::Node& node) override
    {
        checkTextures(node.getStateSet());
        traverse(node);
    }

    void apply(osg::Drawable& drawable) override
    {
        checkTextures(drawable.getStateSet());
        ++drawables;
        bool made = false;
        if (drawable.getUseDisplayList()) {
            made = drawable.getDisplayList(contextID) != 0;
        } else if (drawable.getUseVertexBufferObjects() && drawable.asGeometry()) {
            made = buffersMade(*drawable.asGeometry());
        }
        drawablesMissing += made ? 0 : 1;
    }

    unsigned int drawables = 0;
    unsigned int drawablesMissing = 0;
    unsigned int textures = 0;
    unsigned int texturesMissing = 0;

private:
    bool buffersMade(const osg::Geometry& geometry) const
    {
        osg::Geometry::ArrayList arrays;
        geometry.getArrayList(arrays);
        osg::Geometry::DrawElementsList elements;
        geometry.getDrawElementsList(elements);
        std::vector<const osg::BufferData*> data(arrays.begin(), arrays.end());
        data.insert(data.end(), elements.begin(), elements.end());
        for (const osg::BufferData* buffer : data) {
            const osg::GLBufferObject* made = buffer->getGLBufferObject(contextID);
            if (!made || made->isDirty()) {
                return false;
            }
        }
        return !arrays.empty();
    }

    void checkTextures(const osg::StateSet* state)
    {
        if (!state || !checkedStates.insert(state).second) {
            return;
        }
        for (unsigned int unit = 0; unit < state->getTextureAttributeList().size(); ++unit) {
            if (const auto* texture = dynamic_cast<const osg::Texture*>(
                    state->getTextureAttribute(unit, osg::StateAttribute::TEXTURE))) {
                ++textures;
                texturesMissing += texture->getTextureObject(contextID) ? 0 : 1;
            }
        }
    }

    unsigned int contextID;
    std::set<const osg::StateSet*> checkedStates;
};

// Watches the placed models from the frame's update, after the engine placed
// what joins in that frame and before the frame draws it: how compiled each
// model is as it joins, and in how many frames a model waited to be compiled.
class JoinWatch : public osg::NodeCallback {
public:
    struct Joined {
        std::string file;
        unsigned int drawables;
        unsigned int drawablesMissing;
        unsigned int textures;
        unsigned int texturesMissing;
    };

    JoinWatch()
    {
        osg::Group* placed = Application::instance()->getPlacedModelsNode();
        for (unsigned int i = 0; i < placed->getNumChildren(); ++i) {
            seen.insert(placed->getChild(i));
        }
        placed->addUpdateCallback(this);
    }

    void stop() { Application::instance()->getPlacedModelsNode()->removeUpdateCallback(this); }

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        const unsigned int contextID = Application::instance()->getGraphicsWindow()->getState()->getContextID();
        osg::Group* placed = node->asGroup();
        for (unsigned int i = 0; i < placed->getNumChildren(); ++i) {
            osg::Node* model = placed->getChild(i);
            if (seen.insert(model).second) {
                CompiledIn compiled(contextID);
                model->accept(compiled);
                joined.push_back(Joined{model->getName(), compiled.drawables, compiled.drawablesMissing,
                                        compiled.textures, compiled.texturesMissing});
            }
        }
        compilingFrames += Application::instance()->getModelsCompiling() > 0 ? 1 : 0;
        traverse(node, visitor);
    }

    std::vector<Joined> joined;
    unsigned int compilingFrames = 0;

private:
    std::set<osg::ref_ptr<osg::Node>> seen; // held, so no address comes back as another model's
};

// The files of the placed models in the scene, in the order they joined.
QStringList placedNodeFilesInOrder()
{
    QStringList files;
    osg::Group* group = Application::instance()->getPlacedModelsNode();
    for (unsigned int i = 0; i < group->getNumChildren(); ++i) {
        files << toQString(group->getChild(i)->getName());
    }
    return files;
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

// Notes the last frame in which the cull passed the node: which level of a
// model the frame drew.
class CullWatch : public osg::NodeCallback {
public:
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        if (visitor->getFrameStamp()) {
            lastFrame = visitor->getFrameStamp()->getFrameNumber();
        }
        traverse(node, visitor);
    }

    unsigned int lastFrame = ~0u;
};

// The first osg::LOD below the node.
osg::LOD* firstLOD(osg::Node* node)
{
    if (auto* lod = dynamic_cast<osg::LOD*>(node)) {
        return lod;
    }
    osg::Group* group = node->asGroup();
    for (unsigned int i = 0; group && i < group->getNumChildren(); ++i) {
        if (osg::LOD* lod = firstLOD(group->getChild(i))) {
            return lod;
        }
    }
    return nullptr;
}

// The view as X shows it.
QImage viewOnScreen()
{
    QCoreApplication::processEvents(); // the swap reaches X
    const QWidget* viewport = context().shell->view.viewport();
    return QGuiApplication::primaryScreen()->grabWindow(viewport->winId()).toImage().convertToFormat(
        QImage::Format_RGB32);
}

// Pixels of two frames that differ plainly in a channel.
int differingPixels(const QImage& a, const QImage& b)
{
    int differing = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            differing += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                   std::abs(qBlue(p) - qBlue(q))}) > 48;
        }
    }
    return differing;
}

class DropTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(context().installation->path("drops")));
        for (const char* name : {"one.obj", "two.obj", "three.obj"}) {
            QVERIFY(writeModel(modelPath(name)));
        }
        QVERIFY(writeManyPartModel(modelPath("many_parts.osgt")));
        QVERIFY(shelltest::writeDenseMesh(toStdString(modelPath("dense.obj")), denseSide, 60.0));
        // A model that is only a group: nothing in it to compile.
        QVERIFY(osgDB::writeNodeFile(*osg::ref_ptr<osg::Group>(new osg::Group), toStdString(modelPath("empty.osgt"))));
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

    // Dropped, or opened with a scenario: in the frame a model joins the scene,
    // before that frame draws it, all of it is compiled for the window's
    // context, made over several frames before.
    void modelJoinsTheSceneCompiled_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::newRow("dropped") << false;
        QTest::newRow("opened with a scenario, placed twice") << true;
    }

    void modelJoinsTheSceneCompiled()
    {
        QFETCH(bool, recorded);
        const QString file = modelPath("many_parts.osgt");
        if (recorded) {
            dropOn({QUrl::fromLocalFile(file), QUrl::fromLocalFile(file)}, viewCentre());
            QVERIFY(poolIdle());
            QVERIFY(renderUntil([]() { return placedNodeFiles().size() == 2; }));
            QVERIFY(saveDirectly("compiled_models"));
            QVERIFY(restoreBaseline());
        }

        osg::ref_ptr<JoinWatch> watch = new JoinWatch;
        if (recorded) {
            openDirectly("compiled_models"); // one read, shared by both records
        } else {
            dropOn({QUrl::fromLocalFile(file)}, viewCentre());
            QVERIFY(poolIdle());
        }
        const int expected = recorded ? 2 : 1;
        const bool placed = renderUntil([expected]() { return placedNodeFiles().size() == expected; });
        watch->stop();
        QVERIFY(placed);

        QCOMPARE(int(watch->joined.size()), expected);
        for (const JoinWatch::Joined& model : watch->joined) {
            QCOMPARE(toQString(model.file), file);
            QCOMPARE(model.drawables, manyParts);
            QCOMPARE(model.drawablesMissing, 0u);
            QCOMPARE(model.textures, 1u);
            QCOMPARE(model.texturesMissing, 0u);
        }
        // A frame compiles a share of it, not all.
        QVERIFY2(watch->compilingFrames >= manyParts / tessar::application::ModelCompiler::objectsPerFrame,
                 qPrintable(QString("compiled in %1 frames").arg(watch->compilingFrames)));
        QCOMPARE(Application::instance()->getModelsCompiling(), 0u);
        QCOMPARE(problems(*context().log), 0);
    }

    // A dense model is drawn whole while it is large on screen; small, a
    // coarser level is drawn instead, and the view shows the same picture as
    // when the whole model is drawn there.
    void denseModelIsDrawnInTheDetailItsPixelsShow_data()
    {
        QTest::addColumn<bool>("near");
        QTest::newRow("near: the whole model") << true;
        QTest::newRow("far: a coarser level that looks the same") << false;
    }

    void denseModelIsDrawnInTheDetailItsPixelsShow()
    {
        QFETCH(bool, near);
        dropOn({QUrl::fromLocalFile(modelPath("dense.obj"))}, viewCentre());
        QVERIFY(poolIdle());
        QVERIFY(renderUntil([]() { return placedNodeFiles().size() == 1; }));
        osg::Group* placed = Application::instance()->getPlacedModelsNode();
        osg::LOD* lod = firstLOD(placed->getChild(0));
        QVERIFY2(lod, "the dense model has no levels");
        QVERIFY(lod->getNumChildren() >= 3);
        std::vector<osg::ref_ptr<CullWatch>> watches;
        for (unsigned int level = 0; level < lod->getNumChildren(); ++level) {
            watches.push_back(new CullWatch);
            lod->getChild(level)->addCullCallback(watches.back().get());
        }

        // Look down on the model at 60 degrees from so far that its bounds
        // span the pixels that ask for the level (osg::LOD's pixel size:
        // the bounding sphere's diameter on screen).
        const unsigned int expected = near ? 0 : 1;
        const float pixels = near ? 1.4f * lod->getMinRange(0)
                                  : std::sqrt(lod->getMinRange(1) * lod->getMaxRange(1));
        osg::Camera* camera = Application::instance()->getViewer()->getCamera();
        double fovy = 0.0, aspect = 0.0, zNear = 0.0, zFar = 0.0;
        camera->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar);
        const double perUnitAtUnitDepth =
            camera->getViewport()->height() / 2.0 / std::tan(osg::DegreesToRadians(fovy) / 2.0);
        const osg::BoundingSphere bound = lod->getBound();
        const osg::Vec3d centre = osg::Vec3d(bound.center()) + placedRecords().front().position;
        const double distance = 2.0 * perUnitAtUnitDepth * bound.radius() / pixels;
        const osg::Vec3d eye = centre + osg::Vec3d(0.0, -0.5, std::sqrt(0.75)) * distance;
        Application::instance()->getCameraManipulator()->setByInverseMatrix(
            osg::Matrixd::lookAt(eye, centre, osg::Vec3d(0.0, 0.0, 1.0)));
        shelltest::renderFrame(*context().shell);
        shelltest::renderFrame(*context().shell);

        const auto drawnLevels = [&watches]() {
            const unsigned int frame = Application::instance()->getViewer()->getFrameStamp()->getFrameNumber();
            QString drawn;
            for (std::size_t level = 0; level < watches.size(); ++level) {
                drawn += watches[level]->lastFrame == frame ? QString::number(level) : QString();
            }
            return drawn;
        };
        QCOMPARE(drawnLevels(), QString::number(expected));
        const QImage levelled = viewOnScreen();

        // The whole model in the same place: the LOD scale makes every model
        // large enough for its finest level.
        const float scale = camera->getLODScale();
        camera->setLODScale(1.0e-6f);
        shelltest::renderFrame(*context().shell);
        shelltest::renderFrame(*context().shell);
        camera->setLODScale(scale);
        QCOMPARE(drawnLevels(), QString("0"));
        const QImage whole = viewOnScreen();
        for (unsigned int level = 0; level < lod->getNumChildren(); ++level) {
            lod->getChild(level)->removeCullCallback(watches[level].get());
        }

        // The model covers about a quarter of its bounding disc on screen.
        const double modelPixels = 0.25 * osg::PI / 4.0 * pixels * pixels;
        const int differing = differingPixels(levelled, whole);
        QVERIFY2(differing <= 0.02 * modelPixels,
                 qPrintable(QString("%1 pixels differ from the whole model's picture, of some %2 it covers")
                                .arg(differing)
                                .arg(modelPixels)));
        QCOMPARE(problems(*context().log), 0);
    }

    // Models are placed in the order they were handed over, also when the
    // later one is compiled first.
    void dropsArePlacedInDropOrder_data()
    {
        QTest::addColumn<QString>("second");
        QTest::newRow("a small model after a large one") << QString("one.obj");
        QTest::newRow("nothing to compile after a large one") << QString("empty.osgt");
    }

    void dropsArePlacedInDropOrder()
    {
        QFETCH(QString, second);
        const QString first = modelPath("many_parts.osgt");
        dropOn({QUrl::fromLocalFile(first)}, viewCentre());
        QVERIFY(poolIdle());
        shelltest::renderFrame(*context().shell);
        QCOMPARE(Application::instance()->getModelsCompiling(), 1u); // a frame makes a share of it
        dropOn({QUrl::fromLocalFile(modelPath(second))}, viewCentre());
        QVERIFY(poolIdle());

        QVERIFY(renderUntil([]() { return placedRecords().size() == 2 && placedNodeFiles().size() == 2; }));
        const std::vector<PlacedRecord> placed = placedRecords();
        QCOMPARE(placed[0].file, first);
        QCOMPARE(placed[1].file, modelPath(second));
        QCOMPARE(placedNodeFilesInOrder(), QStringList({first, modelPath(second)}));
        QCOMPARE(problems(*context().log), 0);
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
    // the file is still being read, waits for the next frame or is being
    // compiled.
    void dropIsNotPlacedInALaterScenario_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("stage");
        QTest::newRow("open while reading") << QString("open") << QString("reading");
        QTest::newRow("open before compiling") << QString("open") << QString("read");
        QTest::newRow("open while compiling") << QString("open") << QString("compiling");
        // Only while reading for New: its prompt runs an event loop, which may
        // render frames and place a model that waits for them before New starts.
        QTest::newRow("new while reading") << QString("new") << QString("reading");
    }

    void dropIsNotPlacedInALaterScenario()
    {
        QFETCH(QString, change);
        QFETCH(QString, stage);
        QVERIFY(saveDirectly("drop_later"));
        QVERIFY(restoreBaseline());
        context().log->clear();

        const bool whileReading = stage == "reading";
        const QString fifo = modelPath("later.obj");
        const QString file = whileReading           ? fifo
                             : stage == "compiling" ? modelPath("many_parts.osgt")
                                                    : modelPath("one.obj");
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
            QVERIFY(poolIdle()); // read; the compile starts at the next frame
            if (stage == "compiling") {
                shelltest::renderFrame(*context().shell);
                QCOMPARE(Application::instance()->getModelsCompiling(), 1u);
            }
            switchScenario();
        }
        const unsigned int frames = Application::instance()->getFrameCount();
        QVERIFY(renderUntil([frames]() { return Application::instance()->getFrameCount() >= frames + 3; }));

        QCOMPARE(Application::instance()->getModelsCompiling(), 0u);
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
