#pragma once

// Shared fixture for test programs that need the process's one QtApplication:
// a temporary installation (scenario, decal and image folders, plug-in folder),
// a shell subclass that opens the protected members to tests, frame grabbing,
// and answering modal dialogs.

#include <tessar/application/Application.h>
#include <tessar/qtapplication/QtApplication.h>
#include <tessar/utils/CoreConfiguration.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGLWidget>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>

namespace shelltest {

// Opens the shell's protected members to the tests.
class TestShell : public tessar::qtapplication::QtApplication {
public:
    using QtApplication::QtApplication;

    using QtApplication::areGuiElementsActive;
    using QtApplication::createAndSaveScenario;
    using QtApplication::createMenu;
    using QtApplication::dropEvent;
    using QtApplication::dropFiles;
    using QtApplication::exitScenario;
    using QtApplication::initializeQtView;
    using QtApplication::isScenarioGenMode;
    using QtApplication::keyPressEvent;
    using QtApplication::keyReleaseEvent;
    using QtApplication::loadModels;
    using QtApplication::loadScenario;
    using QtApplication::mousePressEvent;
    using QtApplication::on_fileModificationToolbar_action_triggered;
    using QtApplication::on_menubar_triggered;
    using QtApplication::on_openScenario_button_clicked;
    using QtApplication::on_save_as_warning_clicked;
    using QtApplication::onActionAbout;
    using QtApplication::onActionOpen;
    using QtApplication::onActionOpenRecent;
    using QtApplication::onActionSave;
    using QtApplication::onActionSaveAs;
    using QtApplication::populateGUIPlugins;
    using QtApplication::promptToSave;
    using QtApplication::run;
    using QtApplication::saveScenario;
    using QtApplication::setupGUI;
    using QtApplication::updateTitleBar;

    using QtApplication::application;
    using QtApplication::cancelButton;
    using QtApplication::disInterface;
    using QtApplication::disThread;
    using QtApplication::guiElements;
    using QtApplication::helpHandler;
    using QtApplication::hudHandler;
    using QtApplication::lastDroppedFile;
    using QtApplication::lastDroppedFileMutex;
    using QtApplication::mainWindow;
    using QtApplication::mainWindowForm;
    using QtApplication::openScenarioButton;
    using QtApplication::openScenarioDialog;
    using QtApplication::openScenarioList;
    using QtApplication::pluginLoader;
    using QtApplication::promptToSaveBox;
    using QtApplication::restoreMaximized;
    using QtApplication::saveAsButton;
    using QtApplication::saveAsWarning;
    using QtApplication::scenarioGenMode;
    using QtApplication::scenarioNode;
    using QtApplication::scene;
    using QtApplication::terrainManager;
    using QtApplication::topLevelWidget;
    using QtApplication::view;
    using QtApplication::windowHeight;
    using QtApplication::windowPosition;
    using QtApplication::windowWidth;
};

// A throw-away installation root with the folders the shell uses; the
// watermark logo of the source tree is copied in unless told otherwise.
class Installation {
public:
    explicit Installation(bool withLogo = true)
    {
        QDir root(dir.path());
        root.mkpath("data/images");
        root.mkpath("data/decals");
        root.mkpath("plugins");
        // The shell keeps its window arrangement in the user's settings: a
        // test's belong to it alone, never to the user running it.
        root.mkpath("config");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
        if (withLogo) {
            QFile::copy(QStringLiteral(TESSAR_SOURCE_DIR "/data/images/tessar_logo.png"),
                        root.filePath("data/images/tessar_logo.png"));
        }
        using tessar::utility::CoreConfiguration;
        CoreConfiguration::setRootPath(path().toStdString());
        CoreConfiguration::setScenarioPath(path("data/scenarios/").toStdString());
        CoreConfiguration::setDecalPath(path("data/decals/").toStdString());
        CoreConfiguration::setImagePath(path("data/images/").toStdString());
    }

    QString path(const QString& relative = QString()) const
    {
        return relative.isEmpty() ? dir.path() : dir.path() + "/" + relative;
    }

private:
    QTemporaryDir dir;
};

// Repaints the view now, which renders one engine frame with its overlays.
inline void renderFrame(TestShell& shell)
{
    shell.view.viewport()->repaint();
}

// The last rendered frame, as the user sees it.
inline QImage grabFrame(TestShell& shell)
{
    auto* viewport = qobject_cast<QGLWidget*>(shell.view.viewport());
    return viewport ? viewport->grabFrameBuffer() : QImage();
}

// Answers the next modal dialog: `answer` runs on it once it is up (click a
// button, fill a field). Polls, so it also works for dialogs opened later.
inline void answerNextModal(std::function<void(QWidget*)> answer, int timeoutMs = 5000)
{
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, started, timeoutMs]() {
        // The main window is window-modal itself: only dialogs are answered.
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (modal && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        } else if (started->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// Clicks the message box button with that text (or standard button).
inline void clickMessageBoxButton(QWidget* modal, QMessageBox::StandardButton button)
{
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY2(box, "the modal widget is not a message box");
    QAbstractButton* target = box->button(button);
    QVERIFY2(target, "the message box has no such button");
    target->click();
}

inline void clickButtonWithText(QWidget* modal, const QString& text)
{
    for (QAbstractButton* candidate : modal->findChildren<QAbstractButton*>()) {
        if (candidate->text() == text) {
            candidate->click();
            return;
        }
    }
    QFAIL(qPrintable("no button with text " + text));
}

} // namespace shelltest
