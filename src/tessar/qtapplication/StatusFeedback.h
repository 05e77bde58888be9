#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class QLabel;
class QMainWindow;
class QProgressBar;
class QStatusBar;
class QTimer;

namespace tessar {
namespace qtapplication {

// The main window's status bar: says what just happened (saved, opened, a
// model placed, and every failure the user caused, with the reason) and shows
// a busy indicator with the file's name while models load. GUI thread only,
// except the two post calls that loading threads use.
class StatusFeedback : public QObject {
    Q_OBJECT

public:
    // How long a message stays, in milliseconds; failures stay until the next one.
    static const int messageTimeout = 8000;

    // Builds the status bar of the window; the window is the parent.
    explicit StatusFeedback(QMainWindow* window);

    QStatusBar* statusBar() const;
    // The text shown now ("" when none).
    QString currentMessage() const;
    // Whether the busy indicator is up, and the text beside it.
    bool isBusy() const;
    QString busyText() const;
    // Loads started and not yet finished.
    int loadsInProgress() const;
    // The network state at the right of the bar: "DIS off", or "DIS on" with
    // the number of remote entities heard. Cheap when nothing changed.
    void showDis(bool enabled, size_t remoteEntities);
    QString disText() const;

    // Safe from any thread: the report reaches the slots below on the GUI
    // thread within a moment (the frame loop keeps Qt's timers going).
    void postModelLoadStarted(const std::string& file);
    void postModelLoadFinished(const std::string& file, bool ok, const std::string& reason = std::string());
    void postModelLoadAbandoned(const std::string& file);

public slots:
    void showMessage(const QString& text);
    void showFailure(const QString& text);
    void modelLoadStarted(const QString& file);
    // ok: the model stands in the scene ("Model placed"); otherwise the
    // failure is shown with the file's name and the reason.
    void modelLoadFinished(const QString& file, bool ok, const QString& reason = QString());
    // The load no longer matters (another scenario was opened): no message.
    void modelLoadAbandoned(const QString& file);

private:
    void display(const QString& text, bool failure);
    void updateBusy();
    void deliverPosted();
    void endLoad(const QString& file);

    // Reports from loading threads wait here for the GUI thread, which polls:
    // the hand-over takes one plain mutex, nothing of Qt's crosses threads.
    struct Posted {
        std::string file;
        bool started;
        bool ok;
        bool abandoned;
        std::string reason;
    };
    std::mutex postedMutex;
    std::vector<Posted> posted;
    QTimer* postedPoll;

    QStatusBar* bar;
    QProgressBar* busy;
    QLabel* busyLabel;
    QLabel* disLabel = nullptr;
    int shownDisState = -2; // -1 off, otherwise the count shown
    // Files loading now, each with the number of loads running for it, and
    // their order of starting: the newest is named.
    QMap<QString, int> loading;
    QStringList started;
};

} // namespace qtapplication
} // namespace tessar
