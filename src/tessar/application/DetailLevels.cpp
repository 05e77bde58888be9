#include <tessar/application/DetailLevels.h>

#include <osg/Geode>
#include <osg/LOD>
#include <osg/NodeVisitor>
#include <osg/PrimitiveSet>
#include <osg/TriangleIndexFunctor>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessar {
namespace application {
namespace detail_levels {

namespace {

// Coarser levels made at most per geometry.
constexpr int maximumLevels = 8;

struct TriangleCounter {
    unsigned int count = 0;
    void operator()(unsigned int, unsigned int, unsigned int) { ++count; }
};

struct TriangleCollector {
    std::vector<GLuint>* indices = nullptr;
    void operator()(unsigned int a, unsigned int b, unsigned int c)
    {
        indices->push_back(a);
        indices->push_back(b);
        indices->push_back(c);
    }
};

bool isTriangleMode(GLenum mode)
{
    switch (mode) {
    case GL_TRIANGLES:
    case GL_TRIANGLE_STRIP:
    case GL_TRIANGLE_FAN:
    case GL_QUADS:
    case GL_QUAD_STRIP:
    case GL_POLYGON:
        return true;
    default:
        return false;
    }
}

// Every array is indexed like the vertices, or is one value for all.
bool arraysFollowVertices(const osg::Geometry& geometry)
{
    osg::Geometry::ArrayList arrays;
    geometry.getArrayList(arrays);
    for (const osg::ref_ptr<osg::Array>& array : arrays) {
        if (array && array->getBinding() != osg::Array::BIND_PER_VERTEX &&
            array->getBinding() != osg::Array::BIND_OVERALL && array->getBinding() != osg::Array::BIND_OFF) {
            return false;
        }
    }
    return true;
}

struct Triple {
    GLuint a, b, c;
    bool operator==(const Triple& other) const { return a == other.a && b == other.b && c == other.c; }
};

struct TripleHash {
    std::size_t operator()(const Triple& t) const
    {
        std::uint64_t h = t.a * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) + t.b * 0xBF58476D1CE4E5B9ull;
        h ^= (h >> 31) + t.c * 0x94D049BB133111EBull;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

// The mean length of the edges of up to a thousand triangles spread over
// the list.
double meanEdge(const osg::Vec3Array& positions, const std::vector<GLuint>& triangles)
{
    const std::size_t count = triangles.size() / 3;
    const std::size_t stride = std::max<std::size_t>(1, count / 1000);
    double sum = 0.0;
    std::size_t edges = 0;
    for (std::size_t t = 0; t < count; t += stride) {
        const osg::Vec3& a = positions[triangles[3 * t]];
        const osg::Vec3& b = positions[triangles[3 * t + 1]];
        const osg::Vec3& c = positions[triangles[3 * t + 2]];
        sum += (a - b).length() + (b - c).length() + (c - a).length();
        edges += 3;
    }
    return edges ? sum / edges : 0.0;
}

std::vector<GLuint> trianglesOf(const osg::Geometry& geometry)
{
    osg::TriangleIndexFunctor<TriangleCollector> collector;
    std::vector<GLuint> triangles;
    collector.indices = &triangles;
    geometry.accept(collector);
    return triangles;
}

// A dense geometry and its coarser versions, finest first, with their
// triangles.
struct Ladder {
    std::vector<osg::ref_ptr<osg::Geometry>> levels;
    std::vector<unsigned int> triangles;
};

Ladder climb(osg::Geometry& geometry, unsigned int triangles)
{
    Ladder ladder;
    ladder.levels.push_back(&geometry);
    ladder.triangles.push_back(triangles);
    const auto* positions = dynamic_cast<const osg::Vec3Array*>(geometry.getVertexArray());
    if (!positions) {
        return ladder;
    }
    // Cells of twice the mean edge merge about four triangles into one;
    // every further level doubles the cell.
    double cell = 2.0 * meanEdge(*positions, trianglesOf(geometry));
    if (!(cell > 0.0) || !std::isfinite(cell)) {
        return ladder;
    }
    for (int attempt = 0; attempt < 2 * maximumLevels && ladder.levels.size() <= maximumLevels; ++attempt, cell *= 2.0) {
        osg::ref_ptr<osg::Geometry> coarser = clusterVertices(*ladder.levels.back(), static_cast<float>(cell));
        if (!coarser) {
            break;
        }
        const unsigned int count = countTriangles(*coarser);
        if (count < coarsestTriangles) {
            break;
        }
        // Too little gained to be worth a level: try a larger cell.
        if (count > ladder.triangles.back() * 3 / 4) {
            continue;
        }
        ladder.levels.push_back(coarser);
        ladder.triangles.push_back(count);
    }
    return ladder;
}

// The pixel size (osg::LOD's measure: the diameter on screen) from which a
// level of so many triangles is drawn.
float pixelsFor(unsigned int triangles)
{
    return std::sqrt(triangles / trianglesPerSquarePixel);
}

// A version of a node and the triangles it draws.
struct Level {
    osg::ref_ptr<osg::Node> node;
    unsigned int triangles;
};

// The levels, finest first, under an LOD that draws each while the model is
// too small on screen for the finer one to show more.
osg::ref_ptr<osg::LOD> levelsOfDetail(const std::string& name, const std::vector<Level>& levels)
{
    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    lod->setName(name);
    lod->setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN);
    float finer = FLT_MAX;
    for (std::size_t level = 0; level < levels.size(); ++level) {
        const float from = level + 1 < levels.size() ? pixelsFor(levels[level].triangles) : 0.0f;
        lod->addChild(levels[level].node.get(), from, finer);
        finer = from;
    }
    return lod;
}

// Finds the dense geometries and where they hang.
class FindDense : public osg::NodeVisitor {
public:
    FindDense()
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN)
    {
    }

    void apply(osg::Geometry& geometry) override
    {
        if (counted.count(&geometry)) {
            return;
        }
        const unsigned int triangles = countTriangles(geometry);
        counted[&geometry] = triangles;
        if (triangles <= denseTriangles || geometry.getUpdateCallback() || geometry.getEventCallback()) {
            return;
        }
        dense.insert(&geometry);
        for (osg::Group* parent : geometry.getParents()) {
            if (osg::Geode* geode = parent->asGeode()) {
                geodes.insert(geode);
            } else {
                loose.insert(&geometry);
            }
        }
        if (geometry.getNumParents() == 0) {
            loose.insert(&geometry);
        }
    }

    std::map<const osg::Geometry*, unsigned int> counted;
    std::set<osg::Geometry*> dense;
    std::set<osg::Geode*> geodes;
    std::set<osg::Geometry*> loose;
};

// Puts the LOD in the place of the node in each of the parents it had.
osg::ref_ptr<osg::Node> replace(osg::Node* node, const osg::Node::ParentList& parents, osg::LOD* lod,
                                osg::Node* model)
{
    for (osg::Group* parent : parents) {
        parent->replaceChild(node, lod);
    }
    return node == model ? lod : model;
}

} // namespace

unsigned int countTriangles(const osg::Geometry& geometry)
{
    osg::TriangleIndexFunctor<TriangleCounter> counter;
    geometry.accept(counter);
    return counter.count;
}

osg::ref_ptr<osg::Geometry> clusterVertices(const osg::Geometry& geometry, float cellSize)
{
    const auto* positions = dynamic_cast<const osg::Vec3Array*>(geometry.getVertexArray());
    if (!positions || positions->empty() || !(cellSize > 0.0f) || !arraysFollowVertices(geometry)) {
        return nullptr;
    }
    const std::vector<GLuint> triangles = trianglesOf(geometry);
    const GLuint vertexCount = static_cast<GLuint>(positions->size());
    // A vertex at NaN or infinity has no cell: its triangles are left out.
    const auto finite = [](const osg::Vec3& p) {
        return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
    };
    osg::BoundingBox box;
    for (GLuint index : triangles) {
        if (index >= vertexCount) {
            return nullptr;
        }
        if (finite((*positions)[index])) {
            box.expandBy((*positions)[index]);
        }
    }

    // Each used vertex's cell, and each cell's mean.
    constexpr GLuint none = ~GLuint(0);
    std::vector<GLuint> cellOf(vertexCount, none);
    std::unordered_map<std::uint64_t, GLuint> cells;
    cells.reserve(triangles.size() / 6 + 1);
    std::vector<osg::Vec3d> sums;
    std::vector<unsigned int> counts;
    const double inverse = 1.0 / cellSize;
    const auto cellIndex = [&](float value, float origin) {
        return static_cast<std::uint64_t>(std::min(std::floor((value - origin) * inverse), 2097151.0));
    };
    for (GLuint index : triangles) {
        const osg::Vec3& p = (*positions)[index];
        if (cellOf[index] != none || !finite(p)) {
            continue;
        }
        const std::uint64_t key = (cellIndex(p.x(), box.xMin()) << 42) | (cellIndex(p.y(), box.yMin()) << 21) |
                                  cellIndex(p.z(), box.zMin());
        const auto inserted = cells.emplace(key, static_cast<GLuint>(sums.size()));
        if (inserted.second) {
            sums.emplace_back();
            counts.push_back(0);
        }
        const GLuint cell = inserted.first->second;
        cellOf[index] = cell;
        sums[cell] += osg::Vec3d(p);
        ++counts[cell];
    }

    // Each cell stands for itself by its vertex nearest the cell's mean.
    std::vector<GLuint> standIn(sums.size(), none);
    std::vector<double> nearest(sums.size(), DBL_MAX);
    for (GLuint index = 0; index < vertexCount; ++index) {
        const GLuint cell = cellOf[index];
        if (cell == none) {
            continue;
        }
        const double distance = (osg::Vec3d((*positions)[index]) - sums[cell] / counts[cell]).length2();
        if (distance < nearest[cell]) {
            nearest[cell] = distance;
            standIn[cell] = index;
        }
    }

    osg::ref_ptr<osg::DrawElementsUInt> merged = new osg::DrawElementsUInt(GL_TRIANGLES);
    std::unordered_set<Triple, TripleHash> seen;
    seen.reserve(triangles.size() / 6 + 1);
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const GLuint cellA = cellOf[triangles[t]];
        const GLuint cellB = cellOf[triangles[t + 1]];
        const GLuint cellC = cellOf[triangles[t + 2]];
        if (cellA == none || cellB == none || cellC == none) {
            continue; // a vertex that is not finite
        }
        const GLuint a = standIn[cellA];
        const GLuint b = standIn[cellB];
        const GLuint c = standIn[cellC];
        if (a == b || b == c || a == c) {
            continue; // fell within a cell or onto an edge
        }
        // One triangle for each three stand-ins, facing as the first that came.
        GLuint sorted[3] = {a, b, c};
        std::sort(sorted, sorted + 3);
        if (!seen.insert(Triple{sorted[0], sorted[1], sorted[2]}).second) {
            continue;
        }
        merged->push_back(a);
        merged->push_back(b);
        merged->push_back(c);
    }

    osg::ref_ptr<osg::Geometry> coarser = new osg::Geometry(geometry, osg::CopyOp::SHALLOW_COPY);
    coarser->removePrimitiveSet(0, coarser->getNumPrimitiveSets());
    for (unsigned int i = 0; i < geometry.getNumPrimitiveSets(); ++i) {
        const osg::PrimitiveSet* set = geometry.getPrimitiveSet(i);
        if (!isTriangleMode(set->getMode())) {
            coarser->addPrimitiveSet(const_cast<osg::PrimitiveSet*>(set)); // points and lines stay
        }
    }
    if (!merged->empty()) {
        coarser->addPrimitiveSet(merged.get());
    }
    coarser->dirtyBound();
    return coarser;
}

osg::ref_ptr<osg::Node> add(osg::Node* model)
{
    osg::ref_ptr<osg::Node> root = model;
    if (!model) {
        return root;
    }
    FindDense find;
    model->accept(find);
    if (find.dense.empty()) {
        return root;
    }
    std::map<osg::Geometry*, Ladder> ladders;
    for (osg::Geometry* geometry : find.dense) {
        ladders.emplace(geometry, climb(*geometry, find.counted[geometry]));
    }

    // A geode's levels: each dense geometry at that level (or its coarsest),
    // the rest as they are.
    for (osg::Geode* geode : find.geodes) {
        if (geode->getUpdateCallback() || geode->getEventCallback()) {
            continue;
        }
        std::size_t levels = 1;
        for (unsigned int i = 0; i < geode->getNumDrawables(); ++i) {
            const auto found = ladders.find(dynamic_cast<osg::Geometry*>(geode->getDrawable(i)));
            if (found != ladders.end()) {
                levels = std::max(levels, found->second.levels.size());
            }
        }
        if (levels < 2) {
            continue;
        }
        const osg::Node::ParentList parents = geode->getParents();
        std::vector<Level> steps;
        for (std::size_t level = 0; level < levels; ++level) {
            osg::ref_ptr<osg::Geode> copy =
                level == 0 ? geode : new osg::Geode(*geode, osg::CopyOp::SHALLOW_COPY);
            unsigned int triangles = 0;
            for (unsigned int i = 0; i < copy->getNumDrawables(); ++i) {
                osg::Drawable* drawable = geode->getDrawable(i);
                const auto found = ladders.find(dynamic_cast<osg::Geometry*>(drawable));
                if (found == ladders.end()) {
                    const osg::Geometry* geometry = drawable->asGeometry();
                    triangles += geometry ? find.counted[geometry] : 0;
                    continue;
                }
                const Ladder& ladder = found->second;
                const std::size_t step = std::min(level, ladder.levels.size() - 1);
                copy->setDrawable(i, ladder.levels[step].get());
                triangles += ladder.triangles[step];
            }
            steps.push_back(Level{copy, triangles});
        }
        osg::ref_ptr<osg::LOD> lod = levelsOfDetail(geode->getName(), steps);
        root = replace(geode, parents, lod.get(), root.get());
    }

    // Dense geometry that hangs under a group of its own.
    for (osg::Geometry* geometry : find.loose) {
        const Ladder& ladder = ladders[geometry];
        if (ladder.levels.size() < 2) {
            continue;
        }
        const osg::Node::ParentList parents = geometry->getParents();
        std::vector<Level> steps;
        for (std::size_t level = 0; level < ladder.levels.size(); ++level) {
            steps.push_back(Level{ladder.levels[level], ladder.triangles[level]});
        }
        osg::ref_ptr<osg::LOD> lod = levelsOfDetail(geometry->getName(), steps);
        // Only its places under groups: in a geode it stays whole.
        for (osg::Group* parent : parents) {
            if (!parent->asGeode()) {
                parent->replaceChild(geometry, lod.get());
            }
        }
        if (geometry == root.get()) {
            root = lod;
        }
    }
    return root;
}

} // namespace detail_levels
} // namespace application
} // namespace tessar
