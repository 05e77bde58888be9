// Coarser levels of dense geometry: which models get them, how the levels
// hang in the graph, and that every level still covers the model's surface.

#include <tessar/application/DetailLevels.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/LOD>
#include <osg/NodeVisitor>

#include <QtTest>

#include <cfloat>
#include <cmath>

namespace levels = tessar::application::detail_levels;

namespace {

// The height of the wavy square's surface.
float waveHeight(float x, float y)
{
    // Bounded by ±4 m; along x = 0 the sine is zero, so the surface is flat there for every y.
    return 4.0f * std::sin(x * 0.2f) * std::cos(y * 0.15f);
}

// A wavy square of side x side vertices, 100 m across, as independent
// triangles or as one strip per row.
osg::ref_ptr<osg::Geometry> wavySquare(int side, bool strips)
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    // The spacing between neighbouring vertices: side 321 gives 100 / 320 = 0.3125 m. Side must be
    // at least 2, or this divides by zero.
    const float step = 100.0f / (side - 1);
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            // Coordinates run from -50 to +50 about the origin. Vertex (row, column) sits at index
            // row * side + column, which the index builders below rely on.
            const float x = column * step - 50.0f;
            const float y = row * step - 50.0f;
            vertices->push_back(osg::Vec3(x, y, waveHeight(x, y)));
            // One upward normal per vertex, to match BIND_PER_VERTEX. Each level is later required
            // to share this very array.
            normals->push_back(osg::Vec3(0.0f, 0.0f, 1.0f));
        }
    }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    osg::ref_ptr<osg::Vec4Array> colour = new osg::Vec4Array;
    colour->push_back(osg::Vec4(0.6f, 0.5f, 0.3f, 1.0f));
    geometry->setColorArray(colour.get(), osg::Array::BIND_OVERALL);
    if (strips) {
        for (int row = 0; row + 1 < side; ++row) {
            osg::ref_ptr<osg::DrawElementsUInt> strip = new osg::DrawElementsUInt(GL_TRIANGLE_STRIP);
            for (int column = 0; column < side; ++column) {
                // Each row's strip alternates the vertex above with the one below. For side 3 that
                // is 3,0,4,1,5,2: four triangles, that is 2 * (side - 1) per row.
                strip->push_back((row + 1) * side + column);
                strip->push_back(row * side + column);
            }
            geometry->addPrimitiveSet(strip.get());
        }
    } else {
        osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
        for (int row = 0; row + 1 < side; ++row) {
            for (int column = 0; column + 1 < side; ++column) {
                // The cell's corners: a bottom-left, b to its right, c above a, d diagonal.
                // Triangles a,b,d and a,d,c take six indices per cell.
                const GLuint a = row * side + column, b = a + 1, c = a + side, d = c + 1;
                for (GLuint index : {a, b, d, a, d, c}) {
                    triangles->push_back(index);
                }
            }
        }
        geometry->addPrimitiveSet(triangles.get());
    }
    return geometry;
}

unsigned int squareTriangles(int side)
{
    // The same count for both index layouts: side 21 gives 2 * 20 * 20 = 800, and side 321 gives
    // 204800.
    return 2u * (side - 1) * (side - 1);
}

osg::ref_ptr<osg::Geode> inGeode(osg::Geometry* geometry)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry);
    return geode;
}

// The triangles of every geometry below the node.
class CountTriangles : public osg::NodeVisitor {
public:
    // TRAVERSE_ALL_CHILDREN makes an osg::LOD pass the visitor to every level, not just the one in
    // range. A geometry reached along two paths is counted once for each path.
    CountTriangles()
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN)
    {
    }
    void apply(osg::Geometry& geometry) override { triangles += levels::countTriangles(geometry); }
    unsigned int triangles = 0;
};

unsigned int trianglesBelow(osg::Node* node)
{
    CountTriangles count;
    node->accept(count);
    return count.triangles;
}

// The first osg::LOD below or at the node.
class FindLOD : public osg::NodeVisitor {
public:
    FindLOD()
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN)
    {
    }
    void apply(osg::LOD& lod) override
    {
        // Only the first LOD met is kept. Traversal still goes on, so later or nested LODs are
        // passed over.
        if (!found) {
            found = &lod;
        }
    }
    osg::LOD* found = nullptr;
};

osg::LOD* lodIn(osg::Node* node)
{
    // Yields nullptr when no LOD is reached.
    FindLOD find;
    node->accept(find);
    return find.found;
}

// The geometries below the node.
class CollectGeometry : public osg::NodeVisitor {
public:
    CollectGeometry()
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN)
    {
    }
    // Raw pointers, valid only while the graph still holds the geometries.
    void apply(osg::Geometry& geometry) override { found.push_back(&geometry); }
    std::vector<osg::Geometry*> found;
};

std::vector<osg::Geometry*> geometriesBelow(osg::Node* node)
{
    CollectGeometry collect;
    node->accept(collect);
    return collect.found;
}

// How far the middles of the geometry's triangles lie above or below the
// wavy square's surface, at most.
double farthestFromSurface(const osg::Geometry& coarser)
{
    const auto* positions = static_cast<const osg::Vec3Array*>(coarser.getVertexArray());
    double farthest = 0.0;
    // Only the last primitive set is read, as separate triangles of three indices. A trailing
    // group shorter than three is dropped by the i + 2 bound.
    const osg::PrimitiveSet* set = coarser.getPrimitiveSet(coarser.getNumPrimitiveSets() - 1);
    for (unsigned int i = 0; i + 2 < set->getNumIndices(); i += 3) {
        const osg::Vec3 middle =
            ((*positions)[set->index(i)] + (*positions)[set->index(i + 1)] + (*positions)[set->index(i + 2)]) / 3.0f;
        farthest = std::max(farthest, double(std::fabs(middle.z() - waveHeight(middle.x(), middle.y()))));
    }
    return farthest;
}

} // namespace

class DetailLevelsTest : public QObject {
    Q_OBJECT

private slots:
    void trianglesAreCountedInEveryMode_data()
    {
        QTest::addColumn<bool>("strips");
        QTest::newRow("triangles") << false;
        QTest::newRow("strips") << true;
    }

    void trianglesAreCountedInEveryMode()
    {
        QFETCH(bool, strips);
        // For side 21, both layouts must count 800.
        QCOMPARE(levels::countTriangles(*wavySquare(21, strips)), squareTriangles(21));
    }

    // Each level has at most three quarters of the triangles of the one
    // before, draws from the full geometry's own arrays, and stays on its
    // surface: no triangle of a level strays from it by a cell of the level.
    void levelsThinOutAndKeepTheSurface_data()
    {
        QTest::addColumn<bool>("strips");
        QTest::newRow("triangles") << false;
        QTest::newRow("strips") << true;
    }

    void levelsThinOutAndKeepTheSurface()
    {
        QFETCH(bool, strips);
        // Cells of 0.3125 m and 204800 triangles: dense enough to be given at least the four
        // levels checked below.
        const int side = 321;
        osg::ref_ptr<osg::Geometry> full = wavySquare(side, strips);
        osg::ref_ptr<osg::Group> model = new osg::Group;
        model->addChild(inGeode(full.get()));
        // When the dense geode sits inside a group, add returns the group itself, with the LOD
        // placed within it.
        QCOMPARE(levels::add(model.get()).get(), model.get());

        osg::LOD* lod = lodIn(model.get());
        QVERIFY(lod);
        // Child 0, the full geometry, covers every pixel size up to FLT_MAX. The last level
        // reaches down to 0, so some level always draws.
        QCOMPARE(lod->getRangeMode(), osg::LOD::PIXEL_SIZE_ON_SCREEN);
        QVERIFY2(lod->getNumChildren() >= 4, qPrintable(QString::number(lod->getNumChildren())));
        QCOMPARE(trianglesBelow(lod->getChild(0)), squareTriangles(side));
        QCOMPARE(lod->getMaxRange(0), FLT_MAX);
        QCOMPARE(lod->getMinRange(lod->getNumChildren() - 1), 0.0f);

        // The allowed distance doubles with each level: 0.625 m at level 1, 1.25 m at level 2, and
        // so on.
        double cell = 100.0 / (side - 1);
        for (unsigned int level = 1; level < lod->getNumChildren(); ++level) {
            cell *= 2.0;
            const unsigned int coarser = trianglesBelow(lod->getChild(level));
            const unsigned int finer = trianglesBelow(lod->getChild(level - 1));
            // Integer arithmetic. After 204800 triangles the next level may have at most 153600,
            // but never fewer than the library's coarsestTriangles floor.
            QVERIFY2(coarser <= finer * 3 / 4 && coarser >= levels::coarsestTriangles,
                     qPrintable(QString("level %1: %2 triangles after %3").arg(level).arg(coarser).arg(finer)));
            // The ranges meet: one level for every pixel size.
            QCOMPARE(lod->getMaxRange(level), lod->getMinRange(level - 1));
            QVERIFY(lod->getMinRange(level) < lod->getMinRange(level - 1));

            const std::vector<osg::Geometry*> geometries = geometriesBelow(lod->getChild(level));
            QCOMPARE(geometries.size(), std::size_t(1));
            // Pointer comparison: a level shares the full geometry's arrays and differs only in
            // its indices.
            QCOMPARE(geometries[0]->getVertexArray(), full->getVertexArray());
            QCOMPARE(geometries[0]->getNormalArray(), full->getNormalArray());
            const double away = farthestFromSurface(*geometries[0]);
            QVERIFY2(away <= cell, qPrintable(QString("level %1 is %2 m off the surface, cells of %3 m")
                                                   .arg(level).arg(away).arg(cell)));
        }
    }

    // Where the levels go in the graph, and what is left alone.
    void levelsTakeTheDenseNodesPlace_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("levelled");
        QTest::newRow("dense geode in a group") << "group/geode" << true;
        QTest::newRow("model is the dense geode") << "geode" << true;
        QTest::newRow("model is the dense geometry") << "geometry" << true;
        QTest::newRow("dense geometry right under a group") << "group/geometry" << true;
        QTest::newRow("one geode under two groups") << "two parents" << true;
        QTest::newRow("dense and light geometry in one geode") << "dense+light" << true;
        QTest::newRow("light geometry") << "light" << false;
        QTest::newRow("normals per primitive set") << "per primitive set" << false;
        QTest::newRow("no geometry") << "empty" << false;
    }

    void levelsTakeTheDenseNodesPlace()
    {
        QFETCH(QString, shape);
        QFETCH(bool, levelled);
        osg::ref_ptr<osg::Geometry> dense = wavySquare(201, false);
        // In the loose shapes the dense geometry has no geode, so the geode made here stays empty
        // and unused.
        const bool loose = shape == "geometry" || shape == "group/geometry";
        osg::ref_ptr<osg::Geode> geode = loose ? osg::ref_ptr<osg::Geode>(new osg::Geode) : inGeode(dense.get());
        osg::ref_ptr<osg::Group> group = new osg::Group;
        osg::ref_ptr<osg::Group> second = new osg::Group;
        osg::ref_ptr<osg::Geometry> light = wavySquare(11, false);
        osg::ref_ptr<osg::Node> model;
        // For the loose shapes this is reassigned to the geometry itself, which the LOD must then
        // hold as child 0.
        osg::Node* denseNode = geode.get(); // what the LOD's finest level must be
        if (shape == "group/geode") {
            group->addChild(geode.get());
            model = group;
        } else if (shape == "geode") {
            model = geode;
        } else if (shape == "geometry") {
            model = dense;
            denseNode = dense.get();
        } else if (shape == "group/geometry") {
            group->addChild(dense.get());
            model = group;
            denseNode = dense.get();
        } else if (shape == "two parents") {
            // The geode hangs under group directly and again under second, which is itself under
            // group. The geode is therefore reached along two paths.
            group->addChild(geode.get());
            second->addChild(geode.get());
            group->addChild(second.get());
            model = group;
        } else if (shape == "dense+light") {
            geode->addDrawable(light.get());
            group->addChild(geode.get());
            model = group;
        } else if (shape == "light") {
            group->addChild(inGeode(light.get()));
            model = group;
        } else if (shape == "per primitive set") {
            // A single normal bound per primitive set; rows without BIND_PER_VERTEX normals expect
            // no levels.
            osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
            normals->push_back(osg::Vec3(0, 0, 1));
            dense->setNormalArray(normals.get(), osg::Array::BIND_PER_PRIMITIVE_SET);
            group->addChild(geode.get());
            model = group;
        } else {
            // The "empty" row: a group with no children at all.
            model = group;
        }
        const unsigned int before = trianglesBelow(model.get());
        const unsigned int denseBefore = trianglesBelow(denseNode);

        osg::ref_ptr<osg::Node> placed = levels::add(model.get());
        QVERIFY(placed);
        osg::LOD* lod = lodIn(placed.get());
        QCOMPARE(lod != nullptr, levelled);
        if (!levelled) {
            QCOMPARE(placed.get(), model.get());
            QCOMPARE(trianglesBelow(placed.get()), before);
            return;
        }
        QCOMPARE(lod->getChild(0), denseNode);
        // Only when the model is itself the dense node does add return the LOD that replaces it.
        // Otherwise the model comes back with the LOD inside.
        QCOMPARE(placed.get() == lod, shape == "geode" || shape == "geometry");
        if (shape == "two parents") {
            // Both parents now point at the LOD where the geode was.
            QCOMPARE(group->getChild(0), static_cast<osg::Node*>(lod));
            QCOMPARE(second->getChild(0), static_cast<osg::Node*>(lod));
        }
        if (shape == "dense+light") {
            // Every level still draws the light geometry, the same one.
            for (unsigned int level = 0; level < lod->getNumChildren(); ++level) {
                const std::vector<osg::Geometry*> geometries = geometriesBelow(lod->getChild(level));
                QVERIFY(std::find(geometries.begin(), geometries.end(), light.get()) != geometries.end());
            }
        }
        // The graph has no cycle, and its finest level still draws it all.
        QCOMPARE(trianglesBelow(lod->getChild(0)), denseBefore);
        // The visitor sums every LOD child, so the coarser levels add to the count taken before.
        QCOMPARE(trianglesBelow(placed.get()) > before, true);
    }

    // A model with vertices at NaN and infinity, as a broken file gives: the
    // levels leave their triangles out and draw only finite vertices, each
    // an index into the model's own vertices.
    void nonFiniteVerticesStayOutOfTheLevels()
    {
        const int side = 201;
        osg::ref_ptr<osg::Geometry> dense = wavySquare(side, false);
        auto* vertices = static_cast<osg::Vec3Array*>(dense->getVertexArray());
        (*vertices)[side * 100 + 100].z() = std::nanf("");
        (*vertices)[side * 40 + 7].x() = INFINITY;
        osg::ref_ptr<osg::Group> model = new osg::Group;
        model->addChild(inGeode(dense.get()));
        levels::add(model.get());

        osg::LOD* lod = lodIn(model.get());
        QVERIFY(lod);
        // At least one coarser level must still be built in spite of the bad vertices.
        QVERIFY(lod->getNumChildren() >= 2);
        for (unsigned int level = 1; level < lod->getNumChildren(); ++level) {
            for (const osg::Geometry* geometry : geometriesBelow(lod->getChild(level))) {
                const osg::PrimitiveSet* set = geometry->getPrimitiveSet(geometry->getNumPrimitiveSets() - 1);
                QVERIFY(set->getNumIndices() > 0);
                for (unsigned int i = 0; i < set->getNumIndices(); ++i) {
                    // Levels index into the model's own vertex array, so every index must stay
                    // below its size.
                    QVERIFY(set->index(i) < vertices->size());
                    const osg::Vec3& vertex = (*vertices)[set->index(i)];
                    QVERIFY2(std::isfinite(vertex.x()) && std::isfinite(vertex.y()) && std::isfinite(vertex.z()),
                             qPrintable(QString("level %1 draws vertex %2").arg(level).arg(set->index(i))));
                }
            }
            // The bound must come out valid, even though the shared array holds NaN and infinite
            // entries.
            QVERIFY(lod->getChild(level)->getBound().valid());
        }
    }

    // Cells larger than the model collapse it: no coarser geometry comes of
    // a model that would vanish, nor of a geometry without positions.
    void nothingIsMadeOfWhatCannotBeClustered()
    {
        osg::ref_ptr<osg::Geometry> dense = wavySquare(31, false);
        // A 1000 m cell swallows the whole 100 m square, so every triangle collapses. The result
        // is a geometry with zero triangles, not null.
        osg::ref_ptr<osg::Geometry> collapsed = levels::clusterVertices(*dense, 1000.0f);
        QVERIFY(collapsed);
        QCOMPARE(levels::countTriangles(*collapsed), 0u);
        // A cell size of zero or below yields null, as does a geometry without positions.
        QVERIFY(!levels::clusterVertices(*dense, 0.0f));
        QVERIFY(!levels::clusterVertices(*dense, -1.0f));
        osg::ref_ptr<osg::Geometry> empty = new osg::Geometry;
        QVERIFY(!levels::clusterVertices(*empty, 1.0f));
        // An index past the end of the vertices.
        osg::ref_ptr<osg::Geometry> broken = wavySquare(11, false);
        // Appends the triangle 5000, 1, 2. Side 11 has only 121 vertices, so clustering must give
        // up and return null.
        static_cast<osg::DrawElementsUInt*>(broken->getPrimitiveSet(0))->push_back(5000);
        static_cast<osg::DrawElementsUInt*>(broken->getPrimitiveSet(0))->push_back(1);
        static_cast<osg::DrawElementsUInt*>(broken->getPrimitiveSet(0))->push_back(2);
        QVERIFY(!levels::clusterVertices(*broken, 1.0f));
    }
};

// No QApplication is created; these tests only build scene graphs.
QTEST_APPLESS_MAIN(DetailLevelsTest)
#include "tst_detail_levels.moc"
