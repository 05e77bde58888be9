/*
 * Tests the TerrainManager singleton with QtTest: which named terrains it loads, how its height
 * queries agree with the generated grid, how the grid is coloured and lit, and how its dig
 * callback shows a marker. Every case works on the one shared instance, so cleanup reloads the
 * default terrain and hides the marker after each case. Helpers walk the graph below the terrain
 * node to its first geometry and its state sets, sample heights on a regular grid to compare
 * terrains, and run an update traversal, which is when the dig callback acts. RecordingListener
 * captures log output so a case can look for a warning.
 */
#include <tessar/logging/LogListener.h>
#include <tessar/logging/Logger.h>
#include <tessar/terrain/DigUpdateCallback.h>
#include <tessar/terrain/TerrainManager.h>

#include <osg/Geometry>
#include <osg/Material>
#include <osg/MatrixTransform>
#include <osg/PrimitiveSet>
#include <osg/StateSet>
#include <osg/Switch>
#include <osgUtil/UpdateVisitor>

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

using tessar::terrain::DigUpdateCallback;
using tessar::terrain::TerrainManager;

namespace {

// Records what the logger writes while it is attached.
class RecordingListener : public tessar::logging::LogListener {
public:
    // One logged line as captured: the category, the level and the message text.
    struct Record {
        std::string category;
        tessar::logging::_Level level;
        std::string message;
    };

    // Registration lasts exactly as long as the object, so a listener created inside a test sees
    // only what is logged after that point.
    RecordingListener() { tessar::logging::Logger::instance()->addListener(this); }
    ~RecordingListener() override { tessar::logging::Logger::instance()->removeListener(this); }

    // The two unnamed parameters are ignored; only category, level and message are kept, in
    // arrival order.
    void log(const std::string& category, tessar::logging::_Level level, const std::string&, int,
             const std::string& message) override
    {
        records.push_back({category, level, message});
    }

    std::vector<Record> records;
};

// Searches depth first in child order and returns the first geometry found, or null when the node
// is null or has no geometry below it.
const osg::Geometry* findGeometry(const osg::Node* node)
{
    if (!node) {
        return nullptr;
    }
    if (const osg::Geometry* geometry = node->asGeometry()) {
        return geometry;
    }
    if (const osg::Group* group = node->asGroup()) {
        for (unsigned i = 0; i < group->getNumChildren(); ++i) {
            if (const osg::Geometry* geometry = findGeometry(group->getChild(i))) {
                return geometry;
            }
        }
    }
    return nullptr;
}

// State sets from node down to the first geometry below it.
void collectStateSets(const osg::Node* node, std::vector<const osg::StateSet*>& sets)
{
    if (!node) {
        return;
    }
    // The node's own state set is recorded before those of its children, and every child of every
    // group is visited, so the result is in pre-order.
    if (node->getStateSet()) {
        sets.push_back(node->getStateSet());
    }
    if (const osg::Group* group = node->asGroup()) {
        for (unsigned i = 0; i < group->getNumChildren(); ++i) {
            collectStateSets(group->getChild(i), sets);
        }
    }
}

// Heights on a regular grid across the whole terrain, borders included.
std::vector<double> sampleHeights(const TerrainManager& manager, int samplesPerSide = 41)
{
    std::vector<double> samples;
    const double half = manager.getSize() / 2.0;
    for (int j = 0; j < samplesPerSide; ++j) {
        for (int i = 0; i < samplesPerSide; ++i) {
            // The position is multiplied before it is divided, so the last index lands on +half:
            // with size 600 and 41 samples, x runs from -300 to 300 in steps of 15.
            const double x = -half + manager.getSize() * i / (samplesPerSide - 1);
            const double y = -half + manager.getSize() * j / (samplesPerSide - 1);
            double h = std::numeric_limits<double>::quiet_NaN();
            // A single rejected point empties the result, which callers detect with empty().
            if (!manager.getHeightAt(x, y, h)) {
                return {};
            }
            samples.push_back(h);
        }
    }
    return samples;
}

void runUpdate(TerrainManager& manager)
{
    // An update traversal of the manager runs its update callback, the dig callback, which is the
    // only place the marker switch and transform are changed.
    osgUtil::UpdateVisitor update;
    manager.accept(update);
}

int gridSide(const osg::Geometry& geometry)
{
    const auto count = geometry.getVertexArray()->getNumElements();
    // The side is the rounded square root of the vertex count, e.g. 16,641 vertices give 129;
    // callers compare side * side with the count to confirm a square grid.
    return static_cast<int>(std::lround(std::sqrt(static_cast<double>(count))));
}

} // namespace

// Terrain generation, height queries and the dig marker of the terrain singleton.
class TestTerrain : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void singletonStartsWithDefaultTerrain();
    void loadsEachNamedTerrain_data();
    void loadsEachNamedTerrain();
    void terrainsDiffer();
    void unknownNameKeepsTerrain_data();
    void unknownNameKeepsTerrain();
    void heightAtGridVertex_data();
    void heightAtGridVertex();
    void heightInterpolatesBetweenVertices();
    void heightInsideAndOutside_data();
    void heightInsideAndOutside();
    void geometryIsLitAndColoured_data();
    void geometryIsLitAndColoured();
    void markerFollowsDrawFlag();
};

void TestTerrain::cleanup()
{
    osg::ref_ptr<TerrainManager> manager = TerrainManager::instance();
    // QtTest calls this after every case and every data row, so each one begins on the default
    // terrain without waiting for a reload when that terrain is already loaded.
    if (manager->getTerrainName() != TerrainManager::getDefaultTerrainName()) {
        manager->loadTerrain(TerrainManager::getDefaultTerrainName());
    }
    // Clearing the flag and position is not enough by itself; the update that follows is what
    // actually switches the marker off.
    manager->getDigUpdateCallback()->setDrawTerrainModifier(false);
    manager->getDigUpdateCallback()->setModifierPosition(osg::Vec3d());
    runUpdate(*manager);
}

void TestTerrain::singletonStartsWithDefaultTerrain()
{
    osg::ref_ptr<TerrainManager> first = TerrainManager::instance();
    osg::ref_ptr<TerrainManager> second = TerrainManager::instance();
    QVERIFY(first.valid());
    // Both calls must return the same object, which is what every case relies on when it calls
    // instance() again.
    QCOMPARE(first.get(), second.get());

    const std::vector<std::string>& names = TerrainManager::getTerrainNames();
    QVERIFY(names.size() >= 3);
    // A set no smaller than the vector means there are no duplicate names.
    QCOMPARE(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    QCOMPARE(TerrainManager::getDefaultTerrainName(), names.front());
    QCOMPARE(TerrainManager::getDefaultTerrainName(), std::string("rolling_hills"));
    for (const char* name : {"ridge_valley", "flat_plain"}) {
        QVERIFY2(std::find(names.begin(), names.end(), name) != names.end(), name);
    }

    // Runs first, so this is the terrain the constructor loaded.
    QCOMPARE(first->getTerrainName(), TerrainManager::getDefaultTerrainName());
    QVERIFY(first->getTerrainNode());
    // The size is the full side length in metres; heights are sampled from -size/2 to +size/2.
    QVERIFY(first->getSize() >= 400.0 && first->getSize() <= 800.0);
}

void TestTerrain::loadsEachNamedTerrain_data()
{
    QTest::addColumn<QString>("name");
    for (const std::string& name : TerrainManager::getTerrainNames()) {
        // One row per terrain, tagged with its name, so a failure names the terrain.
        QTest::newRow(name.c_str()) << QString::fromStdString(name);
    }
}

void TestTerrain::loadsEachNamedTerrain()
{
    QFETCH(QString, name);
    const std::string terrain = name.toStdString();
    osg::ref_ptr<TerrainManager> manager = TerrainManager::instance();

    QVERIFY(manager->loadTerrain(terrain));
    QCOMPARE(manager->getTerrainName(), terrain);
    const osg::Node* node = manager->getTerrainNode();
    QVERIFY(node);
    QVERIFY(manager->containsNode(node));
    // The terrain replaces the previous one: itself and the marker, nothing else.
    QCOMPARE(manager->getNumChildren(), 2u);

    const std::vector<double> samples = sampleHeights(*manager);
    QVERIFY(!samples.empty());
    // Relief is checked over the 41 by 41 samples: the range between the lowest and the highest
    // must lie between 10 and 150 metres.
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    QVERIFY2(*high - *low > 10.0, qPrintable(QString("relief %1 m").arg(*high - *low)));
    QVERIFY2(*high - *low < 150.0, qPrintable(QString("relief %1 m").arg(*high - *low)));

    // Another terrain in between, then the same name again gives the same ground.
    const std::string other = terrain == TerrainManager::getDefaultTerrainName()
        ? TerrainManager::getTerrainNames().back()
        : TerrainManager::getDefaultTerrainName();
    QVERIFY(manager->loadTerrain(other));
    QVERIFY(manager->loadTerrain(terrain));
    // A reload builds a fresh node rather than reusing the first, and equal samples then show that
    // generation is deterministic.
    QVERIFY(manager->getTerrainNode() != node);
    QCOMPARE(manager->getNumChildren(), 2u);
    QVERIFY(sampleHeights(*manager) == samples);
}

void TestTerrain::terrainsDiffer()
{
    osg::ref_ptr<TerrainManager> manager = TerrainManager::instance();
    const std::vector<std::string>& names = TerrainManager::getTerrainNames();
    std::vector<std::vector<double>> samples;
    for (const std::string& name : names) {
        QVERIFY(manager->loadTerrain(name));
        samples.push_back(sampleHeights(*manager));
    }
    // Each unordered pair is compared once, three pairs for three terrains, by the largest height
    // difference over the shared sample grid.
    for (size_t a = 0; a < names.size(); ++a) {
        for (size_t b = a + 1; b < names.size(); ++b) {
            double largest = 0.0;
            for (size_t k = 0; k < samples[a].size(); ++k) {
                largest = std::max(largest, std::abs(samples[a][k] - samples[b][k]));
            }
            QVERIFY2(largest > 5.0, (names[a] + " vs " + names[b]).c_str());
        }
    }
}

void TestTerrain::unknownNameKeepsTerrain_data()
{
    QTest::addColumn<QString>("name");
    // Rows cover an empty name, an unknown one and near misses by case and trailing space, so
    // names must match exactly.
    QTest::newRow("empty") << QString();
    QTest::newRow("unknown") << QString("moon_surface");
    QTest::newRow("wrong case") << QString("Rolling_Hills");
    QTest::newRow("trailing space") << QString("flat_plain ");
}

void TestTerrain::unknownNameKeepsTerrain()
{
    QFETCH(QString, name);
    osg::ref_ptr<TerrainManager> manager = TerrainManager::instance();
    // Not the default, so falling back to the default would show.
    QVERIFY(manager->loadTerrain("ridge_valley"));
    const osg::Node* node = manager->getTerrainNode();
    const std::vector<double> before = sampleHeights(*manager);

    // The listener is created after the setup load, so only records from the failing call are
    // searched.
    RecordingListener listener;
    QVERIFY(!manager->loadTerrain(name.toStdString()));

    QCOMPARE(manager->getTerrainName(), std::string("ridge_valley"));
    // The unchanged node pointer shows the failed load built nothing and kept the existing terrain
    // in place.
    QCOMPARE(manager->getTerrainNode(), node);
    QCOMPARE(manager->getNumChildren(), 2u);
    QVERIFY(sampleHeights(*manager) == before);
    const bool warned = std::any_of(listener.records.begin(), listener.records.end(),
                                    [&](const RecordingListener::Record& r) {
                                        return r.level == tessar::logging::WARN
                                            && r.message.find(name.toStdString()) != std::string::npos;
                                    });
    QVERIFY2(warned, "the operator is told about the unknown name");
}

void TestTerrain::heightAtGridVertex_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("u"); // position along the grid, 0 west/south .. 1 east/north
    QTest::addColumn<double>("v");
    for (const std::string& name : TerrainManager::getTerrainNames()) {
        const QString terrain = QString::fromStdString(name);
        QTest::newRow((name + " south-west corner").c_str()) << terrain << 0.0 << 0.0;
        QTest::newRow((name + " north-east corner").c_str()) << terrain << 1.0 << 1.0;
        QTest::newRow((name + " north-west corner").c_str()) << terrain << 0.0 << 1.0;
        QTest::newRow((name + " centre").c_str()) << terrain << 0.5 << 0.5;
        QTest::newRow((name + " interior").c_str()) << terrain << 0.3 << 0.7;
    }
}

void TestTerrain::heightAtGridVertex()
{
    QFETCH(QString, name);
    QFETCH(double, u);
    QFETCH(double, v);
    osg::ref_ptr<TerrainManager> manager = TerrainManager::instance();
    QVERIFY(manager->loadTerrain(name.toStdString()));
    const osg::Geometry* geometry = findGeometry(manager->getTerrainNode());
    QVERIFY(geometry);
    const auto* vertices = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray());
    QVERIFY(vertices);
    const int side = gridSide(*geometry);
    QCOMPARE(static_cast<size_t>(side) * side, vertices->size());

    // Grid indices come from rounding, e.g. side 129 with u 0.3 and v 0.7 gives i 38 and j 90,
    // reading vertex 90 * 129 + 38 = 11648 in row-major order.
    const int i = static_cast<int>(std::lround(u * (side - 1)));
    const int j = static_cast<int>(std::lround(v * (side - 1)));
    const osg::Vec3 vertex = (*vertices)[static_cast<size_t>(j) * side + i];
    double h = 0.0;
    QVERIFY(manager->getHeightAt(vertex.x(), vertex.y(), h));
    // Vertices are stored as floats, so the query only has to agree within a millimetre.
    QVERIFY2(std::abs(h - vertex.z()) < 1e-3,
             qPrintable(QString("vertex %1, query %2").arg(vertex.z()).arg(h)));
}

void TestTerrain::heightInterpolatesBetweenVertices()
{
    osg::ref_ptr<TerrainManager> manager = TerrainManager::instance();
    // No terrain is loaded here, so this is the default terrain that cleanup restored.
    const osg::Geometry* geometry = findGeometry(manager->getTerrainNode());
    QVERIFY(geometry);
    const auto* vertices = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray());
    QVERIFY(vertices);
    const int side = gridSide(*geometry);
    auto vertex = [&](int i, int j) { return (*vertices)[static_cast<size_t>(j) * side + i]; };

    // Cells spread over the terrain, steep and flat alike.
    for (int j = 5; j < side - 1; j += side / 7) {
        for (int i = 3; i < side - 1; i += side / 5) {
            const osg::Vec3 sw = vertex(i, j), se = vertex(i + 1, j);
            const osg::Vec3 nw = vertex(i, j + 1), ne = vertex(i + 1, j + 1);
            double h = 0.0;
            // Halfway along an edge the height must be the mean of that edge's two corners,
            // checked on the south and the west edges.
            QVERIFY(manager->getHeightAt((sw.x() + se.x()) / 2.0, sw.y(), h));
            QVERIFY(std::abs(h - (sw.z() + se.z()) / 2.0) < 1e-3);
            QVERIFY(manager->getHeightAt(sw.x(), (sw.y() + nw.y()) / 2.0, h));
            QVERIFY(std::abs(h - (sw.z() + nw.z()) / 2.0) < 1e-3);
            // Bilinear, not a triangle's plane: the centre is the mean of all four corners.
            QVERIFY(manager->getHeightAt((sw.x() + ne.x()) / 2.0, (sw.y() + ne.y()) / 2.0, h));
            QVERIFY(std::abs(h - (sw.z() + se.z() + nw.z() + ne.z()) / 4.0) < 1e-3);
            // A quarter of the way east and three quarters north.
            const double south = 0.75 * sw.z() + 0.25 * se.z();
            const double north = 0.75 * nw.z() + 0.25 * ne.z();
            QVERIFY(manager->getHeightAt(sw.x() + 0.25 * (se.x() - sw.x()), sw.y() + 0.75 * (nw.y() - sw.y()), h));
            // For example corners sw 10, se 14, nw 20, ne 24 give south 11 and north 21, so the
            // expected height is 0.25 * 11 + 0.75 * 21 = 18.5.
            QVERIFY(std::abs(h - (0.25 * south + 0.75 * north)) < 1e-3);
        }
    }
}

void TestTerrain::heightInsideAndOutside_data()
{
    QTest::addColumn<double>("u"); // in multiples of the half size
    QTest::addColumn<double>("v");
    QTest::addColumn<bool>("inside");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("origin") << 0.0 << 0.0 << true;
    QTest::newRow("east border") << 1.0 << 0.0 << true;
    QTest::newRow("north-east corner") << 1.0 << 1.0 << true;
    QTest::newRow("south-west corner") << -1.0 << -1.0 << true;
    // Borders and corners count as inside; a step of 0.0001 of the half size beyond any edge must
    // be rejected.
    QTest::newRow("just east") << 1.0001 << 0.0 << false;
    QTest::newRow("just west") << -1.0001 << 0.5 << false;
    QTest::newRow("just north") << 0.2 << 1.0001 << false;
    QTest::newRow("just south") << 0.0 << -1.0001 << false;
    QTest::newRow("far away") << 1000.0 << -1000.0 << false;
    // NaN and infinity must be rejected rather than yield a height.
    QTest::newRow("not a number") << nan << 0.0 << false;
    QTest::newRow("infinity") << 0.0 << inf << false;
}

void TestTerrain::heightInsideAndOutside()
{
    QFETCH(double, u);
    QFETCH(double, v);
    QFETCH(bool, inside);
    osg::ref_ptr<TerrainManager> manager = TerrainManager::instance();
    const double half = manager->getSize() / 2.0;
    // The sentinel shows whether a successful query actually wrote a finite height.
    double h = -12345.0;
    QCOMPARE(manager->getHeightAt(u * half, v * half, h), inside);
    if (inside) {
        QVERIFY(std::isfinite(h));
        QVERIFY(h != -12345.0);
    }
}

void TestTerrain::geometryIsLitAndColoured_data()
{
    QTest::addColumn<QString>("name");
    for (const std::string& name : TerrainManager::getTerrainNames()) {
        QTest::newRow(name.c_str()) << QString::fromStdString(name);
    }
}

void TestTerrain::geometryIsLitAndColoured()
{
    QFETCH(QString, name);
    osg::ref_ptr<TerrainManager> manager = TerrainManager::instance();
    QVERIFY(manager->loadTerrain(name.toStdString()));
    const osg::Geometry* geometry = findGeometry(manager->getTerrainNode());
    QVERIFY(geometry);
    const auto* vertices = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray());
    const auto* normals = dynamic_cast<const osg::Vec3Array*>(geometry->getNormalArray());
    const auto* colours = dynamic_cast<const osg::Vec4Array*>(geometry->getColorArray());
    QVERIFY(vertices && normals && colours);
    const int side = gridSide(*geometry);
    // The grid must have between 100 and 160 vertices per side, with one normal and one colour for
    // each vertex.
    QVERIFY(side >= 100 && side <= 160);
    QCOMPARE(normals->size(), vertices->size());
    QCOMPARE(colours->size(), vertices->size());
    QCOMPARE(normals->getBinding(), osg::Array::BIND_PER_VERTEX);
    QCOMPARE(colours->getBinding(), osg::Array::BIND_PER_VERTEX);

    // The grid spans the reported size.
    osg::BoundingBox box;
    for (const osg::Vec3& p : *vertices) {
        box.expandBy(p);
    }
    QVERIFY(std::abs(box.xMax() - box.xMin() - manager->getSize()) < 1e-3);
    QVERIFY(std::abs(box.yMax() - box.yMin() - manager->getSize()) < 1e-3);
    // A box centred on the origin and as wide as the size means the grid spans -size/2 to +size/2
    // on both axes.
    QVERIFY(std::abs(box.center().x()) < 1e-3 && std::abs(box.center().y()) < 1e-3);

    // Every vertex is used by the indexed triangles.
    QCOMPARE(geometry->getNumPrimitiveSets(), 1u);
    const auto* elements = dynamic_cast<const osg::DrawElementsUInt*>(geometry->getPrimitiveSet(0));
    QVERIFY(elements);
    // Every index must be in range and each vertex must be referenced by at least one triangle.
    std::vector<bool> used(vertices->size(), false);
    for (unsigned index : *elements) {
        QVERIFY(index < vertices->size());
        used[index] = true;
    }
    QVERIFY(std::all_of(used.begin(), used.end(), [](bool u) { return u; }));

    // Smooth normals: unit length, up-facing, tilted against the local slope.
    auto at = [&](int i, int j) { return (*vertices)[static_cast<size_t>(j) * side + i]; };
    // Border vertices are skipped so both neighbours exist for central differences; rows step by 9
    // and columns by 7.
    for (int j = 1; j < side - 1; j += 9) {
        for (int i = 1; i < side - 1; i += 7) {
            const osg::Vec3 n = (*normals)[static_cast<size_t>(j) * side + i];
            QVERIFY(std::abs(n.length() - 1.0f) < 1e-3f);
            const osg::Vec3 east = at(i + 1, j) - at(i - 1, j);
            const osg::Vec3 north = at(i, j + 1) - at(i, j - 1);
            // East cross north points up: flat ground gives (2d, 0, 0) ^ (0, 2d, 0) = (0, 0, 4d²),
            // so a slope tilts the expected normal away from rising ground.
            osg::Vec3 expected = east ^ north;
            expected.normalize();
            // A dot product above 0.98 allows about 11.5 degrees between the stored and the
            // expected normal.
            QVERIFY2(n * expected > 0.98f, qPrintable(QString("vertex %1,%2").arg(i).arg(j)));
        }
    }

    // Colours by height: the lowest ground is green, the highest is not the same colour.
    const auto [low, high] = std::minmax_element(
        vertices->begin(), vertices->end(), [](const osg::Vec3& a, const osg::Vec3& b) { return a.z() < b.z(); });
    // Colours are indexed like vertices, so the offset of the lowest and highest vertices selects
    // their colours.
    const osg::Vec4 lowColour = (*colours)[static_cast<size_t>(low - vertices->begin())];
    const osg::Vec4 highColour = (*colours)[static_cast<size_t>(high - vertices->begin())];
    QVERIFY(lowColour.g() > lowColour.r() && lowColour.g() > lowColour.b());
    QVERIFY((highColour - lowColour).length() > 0.1f);

    // Lit by the scene's light, with the colours feeding the material.
    std::vector<const osg::StateSet*> sets;
    collectStateSets(manager->getTerrainNode(), sets);
    const osg::Material* material = nullptr;
    bool lit = false;
    // The first material found in pre-order counts, and lighting counts if any collected set turns
    // GL_LIGHTING on.
    for (const osg::StateSet* set : sets) {
        if (!material) {
            material = dynamic_cast<const osg::Material*>(set->getAttribute(osg::StateAttribute::MATERIAL));
        }
        lit = lit || (set->getMode(GL_LIGHTING) & osg::StateAttribute::ON);
    }
    QVERIFY(material);
    // AMBIENT_AND_DIFFUSE lets the per-vertex colours set the material's ambient and diffuse terms
    // under the light.
    QCOMPARE(material->getColorMode(), osg::Material::AMBIENT_AND_DIFFUSE);
    QVERIFY(lit);
}

void TestTerrain::markerFollowsDrawFlag()
{
    osg::ref_ptr<TerrainManager> manager = TerrainManager::instance();
    DigUpdateCallback* callback = manager->getDigUpdateCallback();
    QVERIFY(callback);
    // The dig callback is installed as the manager's own update callback, which is why runUpdate
    // drives it.
    QCOMPARE(manager->getUpdateCallback(), static_cast<osg::Callback*>(callback));
    osg::Switch* marker = callback->getMarker();
    QVERIFY(marker);
    // getChildIndex returns the child count when a node is absent, so this proves the marker is a
    // direct child.
    QVERIFY(manager->getChildIndex(marker) < manager->getNumChildren());
    QCOMPARE(marker->getNumChildren(), 1u);
    // The expected chain is switch, then one transform, then the ring geometry below it.
    auto* transform = dynamic_cast<osg::MatrixTransform*>(marker->getChild(0));
    QVERIFY(transform);

    // A ring of a few metres, drawn unlit.
    const osg::BoundingSphere bound = transform->getChild(0)->getBound();
    QVERIFY(bound.radius() >= 1.0f && bound.radius() <= 10.0f);
    std::vector<const osg::StateSet*> sets;
    collectStateSets(transform, sets);
    // At least one set must explicitly switch lighting off; inheriting the mode does not count.
    QVERIFY(std::any_of(sets.begin(), sets.end(), [](const osg::StateSet* s) {
        return !(s->getMode(GL_LIGHTING) & osg::StateAttribute::ON)
            && s->getMode(GL_LIGHTING) != osg::StateAttribute::INHERIT;
    }));

    runUpdate(*manager);
    // cleanup left the flag false, so an update keeps the switch off.
    QCOMPARE(marker->getValue(0), false);

    const osg::Vec3d position(12.5, -40.0, 17.25);
    callback->setModifierPosition(position);
    QCOMPARE(callback->getModifierPosition(), position);
    callback->setDrawTerrainModifier(true);
    QVERIFY(callback->getDrawTerrainModifier());
    // The switch changes in the update traversal, not when the flag is set.
    QCOMPARE(marker->getValue(0), false);

    runUpdate(*manager);
    QCOMPARE(marker->getValue(0), true);
    const osg::Vec3d placed = transform->getMatrix().getTrans();
    QVERIFY(std::abs(placed.x() - position.x()) < 1e-6);
    QVERIFY(std::abs(placed.y() - position.y()) < 1e-6);
    // The ring is lifted above the given height by less than one metre and keeps x and y exactly.
    QVERIFY2(placed.z() > position.z() && placed.z() < position.z() + 1.0, "slightly above the ground");

    // The marker moves with the position on the next update.
    callback->setModifierPosition(osg::Vec3d(-3.0, 8.0, 2.0));
    runUpdate(*manager);
    QVERIFY(std::abs(transform->getMatrix().getTrans().x() + 3.0) < 1e-6);
    QVERIFY(std::abs(transform->getMatrix().getTrans().y() - 8.0) < 1e-6);

    callback->setDrawTerrainModifier(false);
    QVERIFY(!callback->getDrawTerrainModifier());
    runUpdate(*manager);
    // Clearing the flag hides the marker again on the next update.
    QCOMPARE(marker->getValue(0), false);
}

QTEST_GUILESS_MAIN(TestTerrain)
#include "tst_terrain.moc"
