#include <tessar/utils/CoreConfiguration.h>

#include <QCoreApplication>
#include <QStandardPaths>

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
    std::string plugins;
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

// The path without "..", or the path as it is when it does not exist.
std::string canonical(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        return path;
    }
    const std::string result(resolved);
    std::free(resolved);
    return result;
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

// The installation root is <prefix>/share/kestrin when the program sits in
// <prefix>/bin of an installation, else the nearest folder above the program
// that holds data/ (the build tree is laid out that way). An installed tree
// keeps its compiled plug-ins apart, under the library folder.
void findRoot(std::string& root, std::string& plugins)
{
    const std::string start = executableFolder();
    const std::string installed = start + "/" KESTRIN_BIN_TO_DATA;
    if (isDirectory(installed + "/data")) {
        root = canonical(installed);
        plugins = canonical(start + "/" KESTRIN_BIN_TO_PLUGINS) + "/";
        return;
    }
    std::string candidate = start;
    root = parentOf(start);
    for (int level = 0; level < 4; ++level) {
        if (isDirectory(candidate + "/data")) {
            root = candidate;
            break;
        }
        candidate = parentOf(candidate);
    }
    plugins = withoutSeparator(root) + "/plugins/";
}

// Whether files can be made in the folder, or, while it does not exist yet,
// in the folder that would hold it.
bool isWritable(const std::string& folder)
{
    std::string path = withoutSeparator(folder);
    while (!isDirectory(path)) {
        struct stat info;
        if (::stat(path.c_str(), &info) == 0 || path == "/" || path == ".") {
            return false; // something other than a folder is in the way
        }
        path = parentOf(path);
    }
    return ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::string fromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string userDataPath()
{
    // AppDataLocation, whether or not the application has named itself yet.
    QString organization = QCoreApplication::organizationName();
    QString application = QCoreApplication::applicationName();
    if (organization.isEmpty() || application.isEmpty() || !QCoreApplication::instance()) {
        organization = QStringLiteral("Tessar LLC");
        application = QStringLiteral("Kestrin Testbed");
    }
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return withSeparator((home + "/" + organization + "/" + application).toUtf8().toStdString());
}

// The folder under the installation, or under the user's data folder when the
// installation cannot be written to.
std::string writableDefault(const std::string& root, const std::string& name)
{
    const std::string installed = root + "/data/" + name;
    return isWritable(installed) ? installed : userDataPath() + name;
}

Folders defaults()
{
    Folders folders;
    const std::string root = fromEnvironment("KESTRIN_ROOT");
    if (root.empty()) {
        findRoot(folders.root, folders.plugins);
        folders.root = withoutSeparator(folders.root);
    } else {
        folders.root = withoutSeparator(root);
        folders.plugins = folders.root + "/plugins/";
    }
    const std::string scenario = fromEnvironment("KESTRIN_SCENARIO_PATH");
    const std::string decal = fromEnvironment("KESTRIN_DECAL_PATH");
    const std::string image = fromEnvironment("KESTRIN_IMAGE_PATH");
    folders.scenario = withSeparator(scenario.empty() ? writableDefault(folders.root, "scenarios") : scenario);
    folders.decal = withSeparator(decal.empty() ? writableDefault(folders.root, "decals") : decal);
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

const std::string& CoreConfiguration::getPluginPath()
{
    std::lock_guard<std::mutex> lock(foldersMutex());
    return folders().plugins;
}

std::string CoreConfiguration::getUserDataPath()
{
    return userDataPath();
}

void CoreConfiguration::setRootPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(foldersMutex());
    folders().root = withoutSeparator(path);
    folders().plugins = folders().root + "/plugins/";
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
