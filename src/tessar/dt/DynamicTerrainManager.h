#pragma once

#include <tessar/dt/SoilAttributeMapManager.h>

namespace tessar {
namespace dt {

// The deformable terrain: its soil and the reset that undoes every dig.
class DynamicTerrainManager {
public:
    static DynamicTerrainManager* instance();

    SoilAttributeMapManager* getSoilAttributeMapManager();
    // Regenerates the loaded terrain as it was before any change; counted.
    void reset();
    unsigned int getResetCount() const;

private:
    DynamicTerrainManager() = default;

    SoilAttributeMapManager soil;
    unsigned int resets = 0;
};

} // namespace dt
} // namespace tessar
