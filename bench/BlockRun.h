#pragma once

// What the benchmarks that alternate two states in one run share: their
// options (frames per block, blocks, samples per pixel) and the mean of a
// state's frame intervals.

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

namespace bench {

struct BlockOptions {
    int blockFrames = 25;
    int blocks = 120; // even: both states get as many blocks
    int samples = 0;
};

// --block FRAMES, --blocks EVEN_COUNT and --samples N; false when a value
// is out of range.
inline bool parseBlockOptions(int argc, char** argv, BlockOptions& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--block") == 0) {
            options.blockFrames = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--blocks") == 0) {
            options.blocks = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--samples") == 0) {
            options.samples = std::atoi(argv[i + 1]);
        }
    }
    return options.blockFrames >= 3 && options.blocks >= 2 && options.blocks % 2 == 0 && options.samples >= 0;
}

inline double mean(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : std::accumulate(values.begin(), values.end(), 0.0) / values.size();
}

} // namespace bench
