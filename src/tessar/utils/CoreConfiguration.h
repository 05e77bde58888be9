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
// The root is the installed <prefix>/share/kestrin beside the program's bin/,
// or else the nearest folder above the program that holds data/ (a build
// tree). Where the user cannot write the installation's data/ (a system-wide
// installation), scenarios and decals default to the user's data folder,
// <data home>/Tessar LLC/Kestrin Testbed/ (Qt's AppDataLocation).
// The folders are returned with a trailing separator, as callers append
// names to them; the root is returned without one, as callers append "/plugins/".
class CoreConfiguration {
public:
    static const std::string& getRootPath();
    static const std::string& getScenarioPath();
    static const std::string& getDecalPath();
    static const std::string& getImagePath();
    // The folder of the compiled GUI plug-ins: <prefix>/lib/kestrin/plugins/
    // in an installation, else <root>/plugins/ (beside the layout files).
    static const std::string& getPluginPath();
    // The user's own data folder, with a trailing separator; not created here.
    static std::string getUserDataPath();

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
