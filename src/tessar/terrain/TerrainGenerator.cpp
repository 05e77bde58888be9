/*
 * Turns a terrain name into a repeatable height function, samples it on a grid, and builds a lit,
 * height-coloured mesh from the samples. makeShape seeds a Random from the name and lets the
 * matching Shape draw its hills, waves and parameters from that one sequence in a fixed order, so
 * a name always gives the same terrain. generateHeights samples the shape and shifts the lowest
 * sample to 0. buildTerrainNode turns the heights into vertices, normals, colours and triangle
 * indices. An unknown name gives no shape and an empty height vector, and buildTerrainNode rejects
 * an empty vector.
 */
#include <tessar/terrain/TerrainGenerator.h>

#include <osg/Array>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/PrimitiveSet>
#include <osg/StateSet>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace tessar {
namespace terrain {
namespace generator {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Small portable generator: std distributions differ between standard
// libraries, and a terrain must look the same on every machine.
class Random {
public:
    explicit Random(const std::string& seedText)
    {
        // FNV-1a of the name seeds the sequence.
        std::uint64_t hash = 1469598103934665603ull;
        for (unsigned char c : seedText) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        state = hash;
    }

    double uniform(double low, double high)
    {
        // The top 53 bits of next(), scaled by 2^-53, give a double in [0, 1); uniform then maps
        // it linearly onto [low, high).
        const double unit = static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
        return low + (high - low) * unit;
    }

private:
    // Each call adds a fixed step to the state and scrambles the sum. The output depends only on
    // the seed and how many calls came before, so the order of draws in each constructor fixes the
    // terrain.
    std::uint64_t next()
    {
        // splitmix64
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    std::uint64_t state;
};

struct Gaussian {
    double cx, cy, amplitude, sigma;
    double at(double x, double y) const
    {
        const double dx = x - cx;
        const double dy = y - cy;
        // The peak is the amplitude at the centre. At distance sigma the height has fallen to
        // exp(-0.5), about 61% of the peak.
        return amplitude * std::exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma));
    }
};

struct Wave {
    double kx, ky, amplitude, phase;
    double at(double x, double y) const { return amplitude * std::sin(kx * x + ky * y + phase); }
};

Wave randomWave(Random& random, double minAmplitude, double maxAmplitude, double minLength,
                double maxLength)
{
    const double direction = random.uniform(0.0, 2.0 * kPi);
    // The wavelength is drawn first and turned into a wave number: a wavelength of 200 m gives k =
    // 2π/200 ≈ 0.0314 rad/m.
    const double k = 2.0 * kPi / random.uniform(minLength, maxLength);
    // Initialisers in a braced list are evaluated left to right, so these draws happen in the same
    // order on every compiler; the same holds in randomHill.
    return {k * std::cos(direction), k * std::sin(direction),
            random.uniform(minAmplitude, maxAmplitude), random.uniform(0.0, 2.0 * kPi)};
}

Gaussian randomHill(Random& random, double reach, double minAmplitude, double maxAmplitude,
                    double minSigma, double maxSigma)
{
    return {random.uniform(-reach, reach), random.uniform(-reach, reach),
            random.uniform(minAmplitude, maxAmplitude), random.uniform(minSigma, maxSigma)};
}

// A height function over local metres, built once per terrain from its seed.
class Shape {
public:
    virtual ~Shape() = default;
    virtual double at(double x, double y) const = 0;
};

// Overlapping round hills with a few shallow hollows between them.
class RollingHills : public Shape {
public:
    explicit RollingHills(Random& random)
    {
        // Hills: 12 with centres within ±260 m, 6 to 18 m high and sigma 35 to 100 m. Hollows: 4
        // with negative amplitude. Waves: 2 with amplitudes 1.5 to 3.5 m.
        for (int n = 0; n < 12; ++n) {
            hills.push_back(randomHill(random, 260.0, 6.0, 18.0, 35.0, 100.0));
        }
        for (int n = 0; n < 4; ++n) {
            hills.push_back(randomHill(random, 240.0, -10.0, -4.0, 40.0, 80.0));
        }
        for (int n = 0; n < 2; ++n) {
            waves.push_back(randomWave(random, 1.5, 3.5, 150.0, 300.0));
        }
    }

    double at(double x, double y) const override
    {
        double h = 0.0;
        for (const Gaussian& g : hills) {
            h += g.at(x, y);
        }
        for (const Wave& w : waves) {
            h += w.at(x, y);
        }
        return h;
    }

private:
    std::vector<Gaussian> hills;
    std::vector<Wave> waves;
};

// A winding valley between two long ridges whose crests rise and fall.
class RidgeValley : public Shape {
public:
    explicit RidgeValley(Random& random)
    {
        // (ax, ay) is the unit vector along the valley axis.
        const double direction = random.uniform(0.0, kPi);
        ax = std::cos(direction);
        ay = std::sin(direction);
        offset = random.uniform(-40.0, 40.0);
        meanderAmplitude = random.uniform(15.0, 30.0);
        meanderLength = random.uniform(180.0, 260.0);
        meanderPhase = random.uniform(0.0, 2.0 * kPi);
        crestPhase = random.uniform(0.0, 2.0 * kPi);
        for (int n = 0; n < 5; ++n) {
            knolls.push_back(randomHill(random, 260.0, 3.0, 9.0, 20.0, 45.0));
        }
        wave = randomWave(random, 1.0, 2.5, 120.0, 220.0);
    }

    double at(double x, double y) const override
    {
        // along is the distance along the axis. across is the signed distance from the valley's
        // centre line, which is shifted by offset and meanders sideways with wavelength
        // meanderLength.
        const double along = x * ax + y * ay;
        const double across = -x * ay + y * ax - offset
            - meanderAmplitude * std::sin(2.0 * kPi * along / meanderLength + meanderPhase);
        // crest stays between 0.75 and 1.25 and repeats every 2π·70 ≈ 440 m along the valley.
        const double crest = 1.0 + 0.25 * std::sin(along / 70.0 + crestPhase);
        // The floor dips 10 m along the centre line. The two ridges stand 135 m to either side,
        // and the crest factor works on them in opposite directions. Where crest is 1.25, one
        // ridge peaks near 30·1.25 = 37.5 m while the other drops to 26·0.75 = 19.5 m.
        double h = -10.0 * bell(across, 30.0);
        h += 30.0 * crest * bell(across - 135.0, 48.0);
        h += 26.0 * (2.0 - crest) * bell(across + 135.0, 52.0);
        for (const Gaussian& g : knolls) {
            h += g.at(x, y);
        }
        return h + wave.at(x, y);
    }

private:
    // A bell of peak 1; the callers scale it.
    static double bell(double d, double sigma) { return std::exp(-d * d / (2.0 * sigma * sigma)); }

    // These defaults are all overwritten by the constructor.
    double ax = 1.0, ay = 0.0, offset = 0.0;
    double meanderAmplitude = 0.0, meanderLength = 1.0, meanderPhase = 0.0, crestPhase = 0.0;
    std::vector<Gaussian> knolls;
    Wave wave{};
};

// Open, gently tilted ground with low, wide mounds: room to drive and dig.
class FlatPlain : public Shape {
public:
    explicit FlatPlain(Random& random)
    {
        const double direction = random.uniform(0.0, 2.0 * kPi);
        // A 1% slope: across 600 m of ground the tilt alone adds 6 m.
        tiltX = 0.01 * std::cos(direction);
        tiltY = 0.01 * std::sin(direction);
        for (int n = 0; n < 6; ++n) {
            mounds.push_back(randomHill(random, 250.0, 3.0, 8.0, 60.0, 130.0));
        }
        for (int n = 0; n < 2; ++n) {
            waves.push_back(randomWave(random, 0.5, 1.2, 80.0, 200.0));
        }
    }

    double at(double x, double y) const override
    {
        double h = tiltX * x + tiltY * y;
        for (const Gaussian& g : mounds) {
            h += g.at(x, y);
        }
        for (const Wave& w : waves) {
            h += w.at(x, y);
        }
        return h;
    }

private:
    double tiltX = 0.0, tiltY = 0.0;
    std::vector<Gaussian> mounds;
    std::vector<Wave> waves;
};

std::unique_ptr<Shape> makeShape(const std::string& name)
{
    // The name seeds the sequence before it is matched, so each named shape draws from its own
    // sequence.
    Random random(name);
    if (name == "rolling_hills") {
        return std::make_unique<RollingHills>(random);
    }
    if (name == "ridge_valley") {
        return std::make_unique<RidgeValley>(random);
    }
    if (name == "flat_plain") {
        return std::make_unique<FlatPlain>(random);
    }
    return nullptr;
}

osg::Vec4 mix(const osg::Vec4& a, const osg::Vec4& b, float t)
{
    // Linear blend: t = 0 gives a, t = 1 gives b.
    return a * (1.0f - t) + b * t;
}

// Meadow green in the lows, olive and earth on the slopes, rock and snow on top.
osg::Vec4 colourForHeight(float t)
{
    static const osg::Vec4 ramp[] = {
        {0.22f, 0.48f, 0.16f, 1.0f}, // green
        {0.42f, 0.46f, 0.20f, 1.0f}, // olive
        {0.48f, 0.36f, 0.22f, 1.0f}, // brown
        {0.58f, 0.57f, 0.55f, 1.0f}, // grey
        {0.95f, 0.95f, 0.97f, 1.0f}, // white
    };
    constexpr int last = static_cast<int>(sizeof(ramp) / sizeof(ramp[0])) - 1;
    const float scaled = std::clamp(t, 0.0f, 1.0f) * last;
    // With 5 colours, last is 4. Capping band at 3 keeps band + 1 inside the array, so t = 1 gives
    // band 3 with fraction 1, which is white. For t = 0.6, scaled is 2.4, so the colour is 40% of
    // the way from brown to grey.
    const int band = std::min(static_cast<int>(scaled), last - 1);
    return mix(ramp[band], ramp[band + 1], scaled - band);
}

} // namespace

const std::vector<std::string>& terrainNames()
{
    static const std::vector<std::string> names{"rolling_hills", "ridge_valley", "flat_plain"};
    return names;
}

std::vector<float> generateHeights(const std::string& name, int resolution, double size)
{
    const std::unique_ptr<Shape> shape = makeShape(name);
    // !(size > 0.0) rejects NaN as well as zero and negative sizes. A resolution below 2 would
    // divide by zero in the spacing.
    if (!shape || resolution < 2 || !(size > 0.0)) {
        return {};
    }
    // Example: size 600 and resolution 129 give 4.6875 m spacing, with samples running from −300
    // to +300.
    const double spacing = size / (resolution - 1);
    const double half = size / 2.0;
    std::vector<double> raw(static_cast<size_t>(resolution) * resolution);
    for (int j = 0; j < resolution; ++j) {
        for (int i = 0; i < resolution; ++i) {
            raw[static_cast<size_t>(j) * resolution + i] = shape->at(-half + i * spacing, -half + j * spacing);
        }
    }
    // raw holds at least 4 samples here, so min_element always points at a value.
    const double lowest = *std::min_element(raw.begin(), raw.end());
    std::vector<float> heights(raw.size());
    std::transform(raw.begin(), raw.end(), heights.begin(),
                   [lowest](double h) { return static_cast<float>(h - lowest); });
    return heights;
}

osg::ref_ptr<osg::Node> buildTerrainNode(const std::vector<float>& heights, int resolution,
                                         double size)
{
    const size_t count = static_cast<size_t>(resolution) * resolution;
    // The vector must hold exactly resolution² samples, or the index arithmetic below would read
    // past its end.
    if (resolution < 2 || heights.size() != count) {
        return nullptr;
    }
    const double spacing = size / (resolution - 1);
    const double half = size / 2.0;
    auto at = [&](int i, int j) {
        i = std::clamp(i, 0, resolution - 1);
        j = std::clamp(j, 0, resolution - 1);
        return heights[static_cast<size_t>(j) * resolution + i];
    };

    const auto [lowIt, highIt] = std::minmax_element(heights.begin(), heights.end());
    const float low = *lowIt;
    // Low-relief terrains stay in the green and olive part of the ramp.
    const float span = std::max(*highIt - low, 40.0f);

    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(count);
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array(count);
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array(count);
    for (int j = 0; j < resolution; ++j) {
        for (int i = 0; i < resolution; ++i) {
            const size_t index = static_cast<size_t>(j) * resolution + i;
            const float h = heights[index];
            (*vertices)[index].set(-half + i * spacing, -half + j * spacing, h);
            // Central differences (one-sided on the border) give smooth normals.
            const int i0 = std::max(i - 1, 0), i1 = std::min(i + 1, resolution - 1);
            const int j0 = std::max(j - 1, 0), j1 = std::min(j + 1, resolution - 1);
            // Inside the grid the difference spans 2·spacing; on a border it spans 1·spacing. The
            // divisor uses i1 − i0 to pick the right one.
            const double dhdx = (at(i1, j) - at(i0, j)) / ((i1 - i0) * spacing);
            const double dhdy = (at(i, j1) - at(i, j0)) / ((j1 - j0) * spacing);
            // For a surface z = h(x, y), the normal is (−∂h/∂x, −∂h/∂y, 1) before normalising.
            osg::Vec3 normal(-dhdx, -dhdy, 1.0);
            normal.normalize();
            (*normals)[index] = normal;
            (*colours)[index] = colourForHeight((h - low) / span);
        }
    }

    osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
    // Each cell has two triangles, so 6 indices.
    triangles->reserve(static_cast<size_t>(resolution - 1) * (resolution - 1) * 6);
    for (int j = 0; j + 1 < resolution; ++j) {
        for (int i = 0; i + 1 < resolution; ++i) {
            // j grows with y, so the row j + 1 lies north; the corners are named on that basis.
            const unsigned sw = static_cast<unsigned>(j * resolution + i);
            const unsigned se = sw + 1;
            const unsigned nw = sw + static_cast<unsigned>(resolution);
            const unsigned ne = nw + 1;
            // Counter-clockwise seen from above, so the front faces point up.
            for (unsigned index : {sw, se, ne, sw, ne, nw}) {
                triangles->push_back(index);
            }
        }
    }

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setName("TerrainSurface");
    geometry->setUseDisplayList(false);
    // Vertex buffer objects are used in place of display lists.
    geometry->setUseVertexBufferObjects(true);
    geometry->setVertexArray(vertices);
    geometry->setNormalArray(normals, osg::Array::BIND_PER_VERTEX);
    geometry->setColorArray(colours, osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(triangles);

    osg::ref_ptr<osg::Material> material = new osg::Material;
    // AMBIENT_AND_DIFFUSE feeds the per-vertex colours into both the ambient and diffuse terms, so
    // the scene's light shades them.
    material->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);
    // Faint specular with a broad highlight, so the ground does not look glossy.
    material->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(0.05f, 0.05f, 0.05f, 1.0f));
    material->setShininess(osg::Material::FRONT_AND_BACK, 8.0f);

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry);
    osg::StateSet* state = geode->getOrCreateStateSet();
    state->setAttributeAndModes(material, osg::StateAttribute::ON);
    state->setMode(GL_LIGHTING, osg::StateAttribute::ON);
    return geode;
}

} // namespace generator
} // namespace terrain
} // namespace tessar
