#pragma once

#include <string>

namespace tessar {
namespace utility {

// The folders of an installation. Each folder has a default under the
// installation root and an environment override:
//   KESTRIN_ROOT            installation root (holds data/ and plugins/)
//   KESTRIN_SCENARIO_PATH   scenario root         (default <root>/data/scenarios/)
//   KESTRIN_DECAL_PATH      decal folder          (default <root>/data/decals/)
//   KESTRIN_IMAGE_PATH      image folder          (default <root>/data/images/)
// The three folders are returned with a trailing separator, as callers append
// names to them; the root is returned without one, as callers append "/plugins/".
class CoreConfiguration {
public:
    static const std::string& getRootPath();
    static const std::string& getScenarioPath();
    static const std::string& getDecalPath();
    static const std::string& getImagePath();

    // Overrides for hosts and tests, stored as given: callers append names
    // directly, so a folder should end with a separator.
    static void setRootPath(const std::string& path);
    static void setScenarioPath(const std::string& path);
    static void setDecalPath(const std::string& path);
    static void setImagePath(const std::string& path);

    // Forgets every override and reads the environment again.
    static void reset();
};

} // namespace utility
} // namespace tessar
