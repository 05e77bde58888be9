/*
 * Routes records from the library and from Qt's message handler into the framework logger, and
 * shows them in a console widget. A static object fetches the "qtapplication" and "qt" categories
 * once, when the library loads. logRecord and qtMessageHandler check the level in the matching
 * category before building the text, then pass it to Logger::log with a fixed source path.
 * MyLogListener receives each record on whatever thread logged it and formats it as one line. It
 * appends that line to its text edit directly on the widget's thread, or through a queued call
 * from any other thread.
 */
#include <tessar/qtapplication/LogBridge.h>

#include <tessar/logging/Logger.h>
#include <tessar/qtutils/Strings.h>

#include <QString>

#include <sstream>

namespace tessar {
namespace qtapplication {

namespace {

// Every record from this file names this path as its source, whichever function wrote it.
const char* const sourceFile = "src/tessar/qtapplication/QtApplication";

// Both categories are fetched once, with creation requested, so the logging functions do no lookup
// by name on each call.
struct Categories {
    Categories()
        : qtApplication(logging::Logger::instance()->getCategory("qtapplication", true)),
          qt(logging::Logger::instance()->getCategory("qt", true))
    {
    }
    log4cpp::Category* qtApplication;
    log4cpp::Category* qt;
};

// Fetched when the library is loaded, before any application object exists.
const Categories categories;

} // namespace

log4cpp::Category* qtApplicationCategory()
{
    return categories.qtApplication;
}

log4cpp::Category* qtCategory()
{
    return categories.qt;
}

void logRecord(logging::_Level level, int line, const std::string& message)
{
    logging::Logger* logger = logging::Logger::instance();
    // The level test comes first, so a disabled record costs no string work.
    if (logger->isEnabled(categories.qtApplication, level)) {
        std::ostringstream text;
        text << message;
        logger->log(categories.qtApplication, level, sourceFile, line, text.str());
    }
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // A message type not listed in the switch is logged as ERROR with this default line.
    logging::_Level level = logging::ERROR;
    int line = 98;
    switch (type) {
    case QtDebugMsg:
        level = logging::DEBUG;
        line = 86;
        break;
    case QtWarningMsg:
        level = logging::WARN;
        line = 89;
        break;
    case QtCriticalMsg:
        level = logging::CRIT;
        line = 92;
        break;
    case QtFatalMsg:
        level = logging::FATAL;
        line = 95;
        break;
    case QtInfoMsg:
        level = logging::INFO;
        line = 101;
        break;
    default:
        break;
    }
    logging::Logger* logger = logging::Logger::instance();
    if (logger->isEnabled(categories.qt, level)) {
        std::ostringstream text;
        text << qtutils::toStdString(message);
        logger->log(categories.qt, level, sourceFile, line, text.str());
    }
}

} // namespace qtapplication
} // namespace tessar

#include <tessar/qtapplication/MyLogListener.h>

#include <QCoreApplication>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>

#include <memory>

namespace tessar {
namespace qtapplication {

namespace {

// Like a terminal: while the user is at the bottom the newest line stays in
// view; once they scroll up to read, the view stays where they put it.
void followNewLines(QTextEdit* edit)
{
    // The property marks a widget that is already wired, so calling setTextEdit again with the
    // same widget does not connect the handlers twice.
    const char* const installed = "tessarFollowsNewLines";
    if (edit->property(installed).toBool()) {
        return;
    }
    edit->setProperty(installed, true);
    QScrollBar* bar = edit->verticalScrollBar();
    // Shared by both handlers: valueChanged keeps it current and rangeChanged reads it.
    auto atBottom = std::make_shared<bool>(bar->value() >= bar->maximum());
    QObject::connect(bar, &QScrollBar::valueChanged, edit,
                     [bar, atBottom](int value) { *atBottom = value >= bar->maximum(); });
    // New lines grow the range before the value is clamped to it: the flag
    // still tells where the user was.
    QObject::connect(bar, &QScrollBar::rangeChanged, edit, [bar, atBottom](int, int maximum) {
        if (*atBottom) {
            bar->setValue(maximum);
        }
    });
}

} // namespace

MyLogListener::MyLogListener() = default;

MyLogListener::MyLogListener(QTextEdit* textEdit)
{
    setTextEdit(textEdit);
}

void MyLogListener::setTextEdit(QTextEdit* edit)
{
    std::lock_guard<std::mutex> lock(mutex);
    textEdit = edit;
    if (edit) {
        // Once the document holds more than maximumLines paragraphs it drops the oldest ones, so a
        // long run keeps at most 5000 lines.
        edit->document()->setMaximumBlockCount(maximumLines);
        followNewLines(edit);
    }
}

QTextEdit* MyLogListener::getTextEdit() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return textEdit;
}

QString MyLogListener::formatLine(const std::string& category, logging::_Level level,
                                  const std::string& message)
{
    const QString tail =
        ": [" + qtutils::toQString(category) + "] " + qtutils::toQString(message);
    // For example, category "qt", WARN and "ready" give "WARN: [qt] ready". A level outside the
    // switch returns an empty string, which log then discards.
    const char* name = nullptr;
    switch (level) {
    case logging::FATAL:
        name = "FATAL";
        break;
    case logging::ALERT:
        name = "ALERT";
        break;
    case logging::CRIT:
        name = "CRIT";
        break;
    case logging::ERROR:
        name = "ERROR";
        break;
    case logging::WARN:
        name = "WARN";
        break;
    case logging::NOTICE:
        name = "NOTICE";
        break;
    case logging::INFO:
        name = "INFO";
        break;
    case logging::DEBUG:
        name = "DEBUG";
        break;
    default:
        return QString();
    }
    return QLatin1String(name) + tail;
}

void MyLogListener::appendLine(QTextEdit* edit, const QString& line)
{
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    // Without this check, the first record would follow an empty first paragraph.
    if (!edit->document()->isEmpty()) {
        cursor.insertBlock();
    }
    cursor.insertText(line); // plain text: markup in a message stays visible as typed
}

void MyLogListener::log(const std::string& category, logging::_Level level, const std::string&,
                        int, const std::string& message)
{
    const QString line = formatLine(category, level, message);
    // The pointer is copied under the lock and used after the lock is released, so appending to
    // the widget never holds the mutex that another logging thread needs.
    QPointer<QTextEdit> edit;
    {
        std::lock_guard<std::mutex> lock(mutex);
        edit = textEdit;
    }
    if (line.isEmpty() || !edit) {
        return;
    }
    // On the widget's own thread the line is appended at once. Any other thread posts it to that
    // thread's event loop, because Qt widgets may only be touched from their own thread.
    if (QThread::currentThread() == edit->thread()) {
        appendLine(edit, line);
        return;
    }
    QMetaObject::invokeMethod(
        edit.data(),
        [edit, line]() {
            // The widget may be destroyed before the queued call runs; the guarded pointer is then
            // null and the line is dropped.
            if (edit) {
                appendLine(edit, line);
            }
        },
        Qt::QueuedConnection);
}

void MyLogListener::detached()
{
}

} // namespace qtapplication
} // namespace tessar
