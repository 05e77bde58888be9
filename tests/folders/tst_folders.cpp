// Where the testbed keeps scenarios, decals, images and plug-ins: under the
// installation root, in the user's data folder when the installation cannot
// be written to, or where the environment says.

#include <tessar/application/Application.h>
#include <tessar/utils/CoreConfiguration.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tessar::utility::CoreConfiguration;

namespace {

// Runs the check as an ordinary user: root may write anywhere, so as root it
// runs in a child process that has given up root's rights.
bool asOrdinaryUser(const std::function<bool()>& check)
{
    if (::geteuid() != 0) {
        return check();
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const uid_t nobody = 65534;
        const bool dropped = ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
        ::_exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

class FoldersTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void defaults_data();
    void defaults();
    void userDataFolderIsAppDataLocation();
    void pluginFolderFollowsTheRoot();

private:
    std::unique_ptr<QTemporaryDir> work;
};

void FoldersTest::init()
{
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    // Every part of the path must be open to the ordinary user.
    QVERIFY(::chmod(QFile::encodeName(work->path()).constData(), 0755) == 0);
    for (const char* name : {"KESTRIN_SCENARIO_PATH", "KESTRIN_DECAL_PATH", "KESTRIN_IMAGE_PATH"}) {
        qunsetenv(name);
    }
    qputenv("KESTRIN_ROOT", QFile::encodeName(work->filePath("root")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(work->filePath("home/.local/share")));
}

void FoldersTest::cleanup()
{
    // Give the folders back so the temporary folder can go.
    for (const char* name : {"root/data/scenarios", "root/data"}) {
        ::chmod(QFile::encodeName(work->filePath(name)).constData(), 0755);
    }
    work.reset();
    qunsetenv("KESTRIN_ROOT");
    CoreConfiguration::reset();
}

void FoldersTest::defaults_data()
{
    QTest::addColumn<bool>("scenariosExist");
    QTest::addColumn<bool>("dataWritable");
    QTest::addColumn<bool>("scenariosWritable");
    QTest::addColumn<QString>("environment");  // KESTRIN_SCENARIO_PATH, or empty
    QTest::addColumn<QString>("scenarioPath"); // relative to the work folder
    QTest::addColumn<QString>("decalPath");

    const QString user = "home/.local/share/Tessar LLC/Kestrin Testbed/";
    QTest::newRow("writable installation") << true << true << true << QString() << "root/data/scenarios/"
                                           << "root/data/decals/";
    QTest::newRow("writable, scenario root made on first use")
        << false << true << true << QString() << "root/data/scenarios/" << "root/data/decals/";
    QTest::newRow("installation not writable") << true << false << false << QString() << user + "scenarios/"
                                               << user + "decals/";
    QTest::newRow("not writable, no scenario root yet")
        << false << false << false << QString() << user + "scenarios/" << user + "decals/";
    QTest::newRow("only the scenario root not writable")
        << true << true << false << QString() << user + "scenarios/" << "root/data/decals/";
    QTest::newRow("environment wins over the user's folder")
        << true << false << false << "elsewhere/scenarios" << "elsewhere/scenarios/" << user + "decals/";
}

void FoldersTest::defaults()
{
    QFETCH(bool, scenariosExist);
    QFETCH(bool, dataWritable);
    QFETCH(bool, scenariosWritable);
    QFETCH(QString, environment);
    QFETCH(QString, scenarioPath);
    QFETCH(QString, decalPath);

    QVERIFY(QDir().mkpath(work->filePath("root/data/images")));
    if (scenariosExist) {
        QVERIFY(QDir().mkpath(work->filePath("root/data/scenarios")));
        QVERIFY(::chmod(QFile::encodeName(work->filePath("root/data/scenarios")).constData(),
                        scenariosWritable ? 0777 : 0555) == 0);
    }
    QVERIFY(::chmod(QFile::encodeName(work->filePath("root/data")).constData(), dataWritable ? 0777 : 0555) == 0);
    if (!environment.isEmpty()) {
        qputenv("KESTRIN_SCENARIO_PATH", QFile::encodeName(work->filePath(environment)));
    }

    const std::string expectedScenarios = QFile::encodeName(work->filePath(scenarioPath)).toStdString();
    const std::string expectedDecals = QFile::encodeName(work->filePath(decalPath)).toStdString();
    const std::string expectedImages = QFile::encodeName(work->filePath("root/data/images/")).toStdString();
    std::string seen;
    const bool matched = asOrdinaryUser([&]() {
        CoreConfiguration::reset();
        seen = CoreConfiguration::getScenarioPath() + " | " + CoreConfiguration::getDecalPath() + " | " +
               CoreConfiguration::getImagePath();
        return CoreConfiguration::getScenarioPath() == expectedScenarios &&
               CoreConfiguration::getDecalPath() == expectedDecals &&
               CoreConfiguration::getImagePath() == expectedImages;
    });
    // (A child's view does not come back; run without root to see it.)
    QVERIFY2(matched, qPrintable(QString::fromStdString("expected " + expectedScenarios + " | " + expectedDecals +
                                                        " | " + expectedImages + (seen.empty() ? "" : ", got " + seen))));
    // Nothing is created just by asking.
    QCOMPARE(QDir(work->filePath("home")).exists(), false);
}

// The user's folder is Qt's AppDataLocation of the testbed, whether or not the
// program has named itself.
void FoldersTest::userDataFolderIsAppDataLocation()
{
    const std::string unnamed = CoreConfiguration::getUserDataPath();
    QCoreApplication::setOrganizationName("Tessar LLC");
    QCoreApplication::setApplicationName("Kestrin Testbed");
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCOMPARE(QString::fromStdString(CoreConfiguration::getUserDataPath()), location + "/");
    QCOMPARE(QString::fromStdString(unnamed), location + "/");
    QCOMPARE(location, work->filePath("home/.local/share/Tessar LLC/Kestrin Testbed"));
}

// Without an installed layout the plug-ins sit in <root>/plugins/, and the
// engine's default plug-in folder is that one.
void FoldersTest::pluginFolderFollowsTheRoot()
{
    CoreConfiguration::reset();
    const std::string fromEnvironment = QFile::encodeName(work->filePath("root/plugins/")).toStdString();
    QCOMPARE(CoreConfiguration::getPluginPath(), fromEnvironment);
    QCOMPARE(tessar::application::Application::instance()->getPluginPath(), fromEnvironment);
    const std::string other = QFile::encodeName(work->filePath("other")).toStdString();
    CoreConfiguration::setRootPath(other + "/");
    QCOMPARE(CoreConfiguration::getPluginPath(), other + "/plugins/");
    QCOMPARE(tessar::application::Application::instance()->getPluginPath(), other + "/plugins/");
}

QTEST_GUILESS_MAIN(FoldersTest)
#include "tst_folders.moc"
