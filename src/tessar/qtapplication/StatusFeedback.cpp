/*
 * Shows short-lived messages, failure messages, a busy indicator and a DIS state label in a main
 * window's status bar, and tracks model loads reported from other threads. Loader threads append
 * Posted records under a mutex. A 50 ms timer on the GUI thread swaps them out and replays them
 * through the load slots in posting order. The slots keep a per-file count of running loads and
 * the order in which files started, and updateBusy redraws the indicator from that state after
 * each change. Messages written directly first drain the queue, so older load reports cannot
 * overwrite them.
 */
#include <tessar/qtapplication/StatusFeedback.h>

#include <tessar/qtutils/Strings.h>

#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>

namespace tessar {
namespace qtapplication {

StatusFeedback::StatusFeedback(QMainWindow* window)
    : QObject(window),
      postedPoll(new QTimer(this)),
      bar(window->statusBar()),
      busy(new QProgressBar(bar)),
      busyLabel(new QLabel(bar))
{
    bar->setObjectName("statusBar");
    busyLabel->setObjectName("statusBusyLabel");
    busy->setObjectName("statusBusyIndicator");
    busy->setRange(0, 0); // no known end: the bar runs to and fro
    busy->setMaximumWidth(120);
    busy->setTextVisible(false);
    bar->addPermanentWidget(busyLabel);
    bar->addPermanentWidget(busy);
    disLabel = new QLabel(bar);
    disLabel->setObjectName("statusDisLabel");
    bar->addPermanentWidget(disLabel);
    // shownDisState starts at -2, so this first call always writes "DIS off" (state -1).
    showDis(false, 0);
    busy->hide();
    busyLabel->hide();
    postedPoll->setInterval(50);
    connect(postedPoll, &QTimer::timeout, this, &StatusFeedback::deliverPosted);
    postedPoll->start();
}

void StatusFeedback::showDis(bool enabled, size_t remoteEntities)
{
    // Off maps to -1 and a count is capped at one million, so 2,000,000 entities shows 1000000.
    // Repeated calls with an unchanged state return without touching the label.
    const int state = enabled ? static_cast<int>(std::min<size_t>(remoteEntities, 1000000)) : -1;
    if (state == shownDisState) {
        return;
    }
    shownDisState = state;
    if (!enabled) {
        disLabel->setText(tr("DIS off"));
    } else if (remoteEntities == 1) {
        disLabel->setText(tr("DIS on: 1 remote entity"));
    } else {
        disLabel->setText(tr("DIS on: %1 remote entities").arg(state));
    }
}

QString StatusFeedback::disText() const
{
    return disLabel->text();
}

void StatusFeedback::postModelLoadStarted(const std::string& file)
{
    std::lock_guard<std::mutex> lock(postedMutex);
    posted.push_back(Posted{file, true, false, false, std::string()});
}

void StatusFeedback::postModelLoadFinished(const std::string& file, bool ok, const std::string& reason)
{
    std::lock_guard<std::mutex> lock(postedMutex);
    posted.push_back(Posted{file, false, ok, false, reason});
}

void StatusFeedback::postModelLoadAbandoned(const std::string& file)
{
    std::lock_guard<std::mutex> lock(postedMutex);
    posted.push_back(Posted{file, false, false, true, std::string()});
}

void StatusFeedback::deliverPosted()
{
    std::vector<Posted> reports;
    {
        std::lock_guard<std::mutex> lock(postedMutex);
        // Swapping empties the queue in one step and lets the slots run without the lock held, so
        // loader threads never wait on GUI work.
        reports.swap(posted);
    }
    // Reports replay in the order they were posted, so a start posted before its finish is counted
    // first.
    for (const Posted& report : reports) {
        if (report.started) {
            modelLoadStarted(qtutils::toQString(report.file));
        } else if (report.abandoned) {
            modelLoadAbandoned(qtutils::toQString(report.file));
        } else {
            modelLoadFinished(qtutils::toQString(report.file), report.ok, qtutils::toQString(report.reason));
        }
    }
}

QStatusBar* StatusFeedback::statusBar() const
{
    return bar;
}

QString StatusFeedback::currentMessage() const
{
    return bar->currentMessage();
}

bool StatusFeedback::isBusy() const
{
    return !busy->isHidden();
}

QString StatusFeedback::busyText() const
{
    return busyLabel->text();
}

int StatusFeedback::loadsInProgress() const
{
    int count = 0;
    // Sums the per-file counts: two running loads of the same file count 2, though the busy label
    // counts that file once.
    for (int each : loading) {
        count += each;
    }
    return count;
}

void StatusFeedback::showMessage(const QString& text)
{
    deliverPosted(); // what the loaders reported earlier must not replace this later
    display(text, false);
}

void StatusFeedback::showFailure(const QString& text)
{
    deliverPosted();
    display(text, true);
}

void StatusFeedback::display(const QString& text, bool failure)
{
    if (failure) {
        // Until the next message: the user has to be able to read why.
        bar->setStyleSheet(QStringLiteral("QStatusBar { color: #b00000; }"));
        bar->showMessage(text);
    } else {
        // An empty style sheet drops the red of an earlier failure.
        bar->setStyleSheet(QString());
        // Normal messages vanish after messageTimeout; the failure branch passes no timeout, so
        // its text stays.
        bar->showMessage(text, messageTimeout);
    }
}

void StatusFeedback::modelLoadStarted(const QString& file)
{
    // Only the first concurrent load of a file enters the start order, so a repeated load does not
    // move the file to the newest place.
    if (++loading[file] == 1) {
        started.append(file);
    }
    updateBusy();
}

void StatusFeedback::endLoad(const QString& file)
{
    auto entry = loading.find(file);
    // A file with no entry, for example one abandoned twice, changes nothing. The entry and its
    // place in the start order go only when its count reaches zero.
    if (entry != loading.end() && --entry.value() <= 0) {
        loading.erase(entry);
        started.removeAll(file);
    }
    updateBusy();
}

void StatusFeedback::modelLoadAbandoned(const QString& file)
{
    endLoad(file);
}

void StatusFeedback::modelLoadFinished(const QString& file, bool ok, const QString& reason)
{
    // The busy indicator is updated before the message. Only the file name, not its directory, is
    // shown.
    endLoad(file);
    const QString name = QFileInfo(file).fileName();
    if (ok) {
        display("Model placed: " + name, false);
    } else {
        // For "/data/tank.ive" with reason "no such file" this reads "Cannot place the model
        // tank.ive: no such file"; an empty reason adds no colon.
        display("Cannot place the model " + name + (reason.isEmpty() ? QString() : ": " + reason), true);
    }
}

void StatusFeedback::updateBusy()
{
    if (loading.isEmpty()) {
        busy->hide();
        busyLabel->hide();
        // Clearing keeps busyText empty while idle.
        busyLabel->clear();
        return;
    }
    // The newest start is named, followed by the count of other distinct files: starting a.osg and
    // then b.osg gives "Loading b.osg and 1 more".
    QString text = "Loading " + QFileInfo(started.last()).fileName();
    if (loading.size() > 1) {
        text += QString(" and %1 more").arg(loading.size() - 1);
    }
    busyLabel->setText(text);
    busyLabel->show();
    busy->show();
}

} // namespace qtapplication
} // namespace tessar
