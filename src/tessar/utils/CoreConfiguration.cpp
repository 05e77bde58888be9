#include <tessar/utils/CoreConfiguration.h>

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tessar {
namespace utility {

namespace {

struct Folders {
    std::string root;
    std::string scenario;
    std::string decal;
    std::string image;
};

bool isDirectory(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string parentOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string withSeparator(std::string path)
{
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

std::string withoutSeparator(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string executableFolder()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        return ".";
    }
    return parentOf(std::string(buffer, static_cast<std::size_t>(length)));
}

// The installation root is the nearest folder above the program that holds
// data/ (the build tree is laid out the same way), or <prefix>/share/kestrin.
std::string findRoot()
{
    const std::string start = executableFolder();
    std::string candidate = start;
    for (int level = 0; level < 4; ++level) {
        if (isDirectory(candidate + "/data")) {
            return candidate;
        }
        candidate = parentOf(candidate);
    }
    const std::string shared = parentOf(start) + "/share/kestrin";
    if (isDirectory(shared + "/data")) {
        return shared;
    }
    return parentOf(start);
}

std::string fromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

Folders defaults()
{
    Folders folders;
    const std::string root = fromEnvironment("KESTRIN_ROOT");
    folders.root = withoutSeparator(root.empty() ? findRoot() : root);
    const std::string scenario = fromEnvironment("KESTRIN_SCENARIO_PATH");
    const std::string decal = fromEnvironment("KESTRIN_DECAL_PATH");
    const std::string image = fromEnvironment("KESTRIN_IMAGE_PATH");
    folders.scenario = withSeparator(scenario.empty() ? folders.root + "/data/scenarios" : scenario);
    folders.decal = withSeparator(decal.empty() ? folders.root + "/data/decals" : decal);
    folders.image = withSeparator(image.empty() ? folders.root + "/data/images" : image);
    return folders;
}

std::mutex& foldersMutex()
{
    static std::mutex mutex;
    return mutex;
}

Folders& folders()
{
    static Folders current = defaults();
    return current;
}

} // namespace

const std::string& CoreConfiguration::getRootPath()
{
    std::lock_guard<std::mutex> lock(foldersMutex());
    return folders().root;
}

const std::string& CoreConfiguration::getScenarioPath()
{
    std::lock_guard<std::mutex> lock(foldersMutex());
    return folders().scenario;
}

const std::string& CoreConfiguration::getDecalPath()
{
    std::lock_guard<std::mutex> lock(foldersMutex());
    return folders().decal;
}

const std::string& CoreConfiguration::getImagePath()
{
    std::lock_guard<std::mutex> lock(foldersMutex());
    return folders().image;
}

void CoreConfiguration::setRootPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(foldersMutex());
    folders().root = withoutSeparator(path);
}

void CoreConfiguration::setScenarioPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(foldersMutex());
    folders().scenario = path;
}

void CoreConfiguration::setDecalPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(foldersMutex());
    folders().decal = path;
}

void CoreConfiguration::setImagePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(foldersMutex());
    folders().image = path;
}

void CoreConfiguration::reset()
{
    std::lock_guard<std::mutex> lock(foldersMutex());
    folders() = defaults();
}

} // namespace utility
} // namespace tessar
