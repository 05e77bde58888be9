#pragma once

// A dense, wavy height-field mesh as Wavefront OBJ, for models that cost the
// renderer more than their pixels show.

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace shelltest {

// side x side vertices on a square of `metres`, centred on the origin, two
// triangles per cell; waves 3 m from trough to crest on the 40 m square, scaled
// with it.
inline bool writeDenseMesh(const std::string& path, int side, double metres = 40.0)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "w"), std::fclose);
    if (!file) {
        return false;
    }
    const double scale = metres / 40.0; // the waves keep their shape at any size
    const double step = metres / (side - 1);
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            const double x = column * step - metres / 2.0;
            const double y = row * step - metres / 2.0;
            std::fprintf(file.get(), "v %.4f %.4f %.4f\n", x, y,
                         scale * (1.5 * std::sin(x / scale * 0.7) * std::cos(y / scale * 0.5) + 2.0));
        }
    }
    for (int row = 0; row + 1 < side; ++row) {
        for (int column = 0; column + 1 < side; ++column) {
            const int a = row * side + column + 1; // OBJ counts from 1
            const int b = a + 1;
            const int c = a + side;
            const int d = c + 1;
            std::fprintf(file.get(), "f %d %d %d\nf %d %d %d\n", a, b, d, a, d, c);
        }
    }
    return std::ferror(file.get()) == 0;
}

} // namespace shelltest
