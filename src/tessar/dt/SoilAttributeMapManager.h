#pragma once

#include <tessar/dt/SoilProfile.h>

#include <mutex>
#include <string>
#include <vector>

namespace tessar {
namespace dt {

// The soil profiles the terrain can be made of, and the one in use.
class SoilAttributeMapManager {
public:
    SoilAttributeMapManager();

    const std::vector<SoilProfile>& getSoilProfiles() const;
    // Never null: there is always a current profile.
    const SoilProfile* getCurrentSoilProfile() const;
    // False for an unknown name; the current profile stays.
    bool setCurrentSoilProfile(const std::string& name);

private:
    mutable std::mutex mutex;
    std::vector<SoilProfile> profiles;
    std::size_t current;
};

} // namespace dt
} // namespace tessar
