// The Kestrin Testbed host: reads its options into the engine's settings, then
// constructs, initializes and starts the shell.

#include <tessar/application/Application.h>
#include <tessar/qtapplication/QtApplication.h>

#include <QGLWidget>
#include <QGraphicsView>
#include <QImage>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

struct Options {
    bool scenarioGen = false;
    bool fullScreen = false;
    unsigned int width = 1024;
    unsigned int height = 768;
    std::string layoutFile;
    std::string pluginPath;
    bool showWaterMark = true;
    int waterMarkWidth = -1;
    bool dis = false;
    unsigned int frames = 0;
    std::string screenshot;
    bool hud = false;
    bool helpOverlay = false;
};

const char* const usage =
    "Usage: kestrin [options]\n"
    "\n"
    "Kestrin Testbed: the 3-D terrain simulation shell.\n"
    "\n"
    "Options:\n"
    "  --scenario-gen          show the main window with menus, toolbars and console\n"
    "  --fullscreen            full screen (ignored with --scenario-gen)\n"
    "  --size WxH              window size in pixels (default 1024x768)\n"
    "  --layout FILE           GUI layout file in the plug-in folder (default gui_layout.xml)\n"
    "  --plugin-path DIR       folder of the GUI plug-ins (default <root>/plugins/)\n"
    "  --watermark-width N     width of the watermark logo in pixels (default 200)\n"
    "  --no-watermark          hide the watermark logo\n"
    "  --dis                   enable DIS networking\n"
    "  --hud                   switch the HUD on at start (U toggles it)\n"
    "  --help-overlay          switch the key help on at start (H toggles it)\n"
    "  --frames N              quit after N frames\n"
    "  --screenshot FILE       save the last frame, overlays included, as PNG\n"
    "  --help                  show this text\n"
    "  --version               show the version\n"
    "\n"
    "Folders: KESTRIN_ROOT, KESTRIN_SCENARIO_PATH, KESTRIN_DECAL_PATH and\n"
    "KESTRIN_IMAGE_PATH override the installation root and its data folders;\n"
    "KESTRIN_LOG_PROPERTIES names the log4cpp properties file.\n";

bool parseUnsigned(const char* text, unsigned int& value)
{
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (!text[0] || *end != '\0' || text[0] == '-' || parsed > 1000000UL) {
        return false;
    }
    value = static_cast<unsigned int>(parsed);
    return true;
}

// 0 to go on, otherwise the process's exit code (after --help, --version or an error).
int parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        auto fail = [&option](const char* why) {
            std::cerr << "kestrin: " << option << ": " << why << "\n\n" << usage;
            return 2;
        };
        if (option == "--help" || option == "-h") {
            std::cout << usage;
            return -1;
        } else if (option == "--version") {
            std::cout << "kestrin " << KESTRIN_VERSION << std::endl;
            return -1;
        } else if (option == "--scenario-gen") {
            options.scenarioGen = true;
        } else if (option == "--fullscreen") {
            options.fullScreen = true;
        } else if (option == "--no-watermark") {
            options.showWaterMark = false;
        } else if (option == "--dis") {
            options.dis = true;
        } else if (option == "--hud") {
            options.hud = true;
        } else if (option == "--help-overlay") {
            options.helpOverlay = true;
        } else if (option == "--size") {
            if (!hasValue) {
                return fail("needs WIDTHxHEIGHT");
            }
            const std::string value = argv[++i];
            const std::string::size_type x = value.find('x');
            if (x == std::string::npos || !parseUnsigned(value.substr(0, x).c_str(), options.width) ||
                !parseUnsigned(value.substr(x + 1).c_str(), options.height) || options.width == 0 ||
                options.height == 0) {
                return fail("needs WIDTHxHEIGHT, e.g. 800x600");
            }
        } else if (option == "--layout") {
            if (!hasValue) {
                return fail("needs a file name");
            }
            options.layoutFile = argv[++i];
        } else if (option == "--plugin-path") {
            if (!hasValue) {
                return fail("needs a folder");
            }
            options.pluginPath = argv[++i];
            if (options.pluginPath.back() != '/') {
                options.pluginPath += '/';
            }
        } else if (option == "--watermark-width") {
            unsigned int width = 0;
            if (!hasValue || !parseUnsigned(argv[++i], width)) {
                return fail("needs a width in pixels");
            }
            options.waterMarkWidth = static_cast<int>(width);
        } else if (option == "--frames") {
            if (!hasValue || !parseUnsigned(argv[++i], options.frames) || options.frames == 0) {
                return fail("needs a positive number of frames");
            }
        } else if (option == "--screenshot") {
            if (!hasValue) {
                return fail("needs a file name");
            }
            options.screenshot = argv[++i];
        } else {
            return fail("unknown option");
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    const int parsed = parseOptions(argc, argv, options);
    if (parsed != 0) {
        return parsed < 0 ? 0 : parsed;
    }

    tessar::application::Application* engine = tessar::application::Application::instance();
    engine->setScenarioGenMode(options.scenarioGen);
    engine->setFullScreen(options.fullScreen);
    engine->setShowWaterMark(options.showWaterMark);
    if (!options.layoutFile.empty()) {
        engine->setGuiLayoutFile(options.layoutFile);
    }
    if (!options.pluginPath.empty()) {
        engine->setPluginPath(options.pluginPath);
    }
    if (options.waterMarkWidth >= 0) {
        engine->setWaterMarkWidth(options.waterMarkWidth);
    }
    engine->setFrameLimit(options.frames);

    int exitCode = 0;
    {
        tessar::qtapplication::QtApplication shell(argc, argv);
        shell.initialize(argc, argv, options.width, options.height);
        if (options.hud) {
            shell.switchHUD(true);
        }
        if (options.helpOverlay) {
            shell.switchHelp(true);
        }
        shell.start();

        if (!options.screenshot.empty()) {
            const QList<QGraphicsView*> views = shell.getGraphicsScene().views();
            auto* viewport = views.isEmpty() ? nullptr : qobject_cast<QGLWidget*>(views.first()->viewport());
            const QImage frame = viewport ? viewport->grabFrameBuffer() : QImage();
            if (frame.isNull() || !frame.save(QString::fromStdString(options.screenshot), "PNG")) {
                std::cerr << "kestrin: cannot write the screenshot " << options.screenshot << std::endl;
                exitCode = 1;
            } else {
                std::cout << "Screenshot written to " << options.screenshot << std::endl;
            }
        }
    }
    return exitCode;
}
