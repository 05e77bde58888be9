#include <tessar/application/OsgNotifyBridge.h>

#include <tessar/logging/Logger.h>

#include <osg/ref_ptr>

#include <pthread.h>

#include <ostream>
#include <sstream>
#include <string>

namespace tessar {
namespace application {

namespace {

// Collects one thread's text until the stream is flushed (std::endl) or the
// severity changes, then hands it to the notify handler as one message.
class MessageBuffer : public std::stringbuf {
public:
    void setSeverity(osg::NotifySeverity next)
    {
        if (next != severity) {
            sync();
            severity = next;
        }
    }

protected:
    int sync() override
    {
        std::string text = str();
        if (text.empty()) {
            return 0;
        }
        str(std::string());
        const osg::ref_ptr<osg::NotifyHandler> handler = osg::getNotifyHandler();
        if (handler) {
            handler->notify(severity, text.c_str());
        }
        return 0;
    }

private:
    osg::NotifySeverity severity = osg::NOTICE;
};

// Swallows what a disabled severity writes.
class DiscardBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

struct ThreadStreams {
    ~ThreadStreams() { messages.pubsync(); } // a message without std::endl is not lost

    MessageBuffer messages;
    std::ostream messageStream{&messages};
    DiscardBuffer discarded;
    std::ostream discardStream{&discarded};
};

// A thread's streams live until the thread ends. A pthread key rather than
// thread_local: its destructor runs after the thread's C++ objects are gone,
// and if one of those still writes a message the streams are made again.
ThreadStreams& threadStreams()
{
    static const pthread_key_t key = []() {
        pthread_key_t created;
        pthread_key_create(&created, [](void* streams) { delete static_cast<ThreadStreams*>(streams); });
        return created;
    }();
    auto* streams = static_cast<ThreadStreams*>(pthread_getspecific(key));
    if (!streams) {
        streams = new ThreadStreams;
        pthread_setspecific(key, streams);
    }
    return *streams;
}

} // namespace

const char* const OsgNotifyBridge::categoryName = "osg";

void OsgNotifyBridge::install()
{
    static const bool installed = []() {
        osg::setNotifyHandler(new OsgNotifyBridge); // OpenSceneGraph holds it by ref_ptr
        if (!hasThreadStreams()) {
            logging::Logger::instance()->write(
                categoryName, logging::WARN, "src/tessar/application/OsgNotifyBridge", __LINE__,
                "OpenSceneGraph's shared notify stream is in use (libosg is loaded before "
                "tessar_application): messages of concurrent model reads may mix");
        }
        return true;
    }();
    (void)installed;
}

bool OsgNotifyBridge::hasThreadStreams()
{
    ThreadStreams& streams = threadStreams();
    std::ostream& stream = osg::notify(osg::ALWAYS);
    return &stream == &streams.messageStream || &stream == &streams.discardStream;
}

logging::_Level OsgNotifyBridge::levelOf(osg::NotifySeverity severity)
{
    switch (severity) {
    case osg::ALWAYS:
        return logging::NOTICE; // shown whatever OpenSceneGraph's level: not a problem
    case osg::FATAL:
        return logging::ERROR; // one operation failed, not the process
    case osg::WARN:
        return logging::WARN;
    case osg::NOTICE:
        return logging::NOTICE;
    case osg::INFO:
        return logging::INFO;
    case osg::DEBUG_INFO:
    case osg::DEBUG_FP:
        return logging::DEBUG;
    }
    return logging::DEBUG;
}

void OsgNotifyBridge::notify(osg::NotifySeverity severity, const char* message)
{
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (text.empty()) {
        return;
    }
    logging::Logger::instance()->write(categoryName, levelOf(severity),
                                       "src/tessar/application/OsgNotifyBridge", __LINE__, text);
}

} // namespace application
} // namespace tessar

// OpenSceneGraph 3.6 writes every thread's messages into one shared stream
// buffer, unguarded: two model reads at once race on it. This definition takes
// the place of libosg's for the whole process (the dynamic linker binds the
// first definition it finds, and the programs load this library before libosg),
// giving each thread a stream of its own. OpenSceneGraph's level
// (OSG_NOTIFY_LEVEL, osg::setNotifyLevel) still decides what is written.
std::ostream& osg::notify(const osg::NotifySeverity severity)
{
    tessar::application::ThreadStreams& streams = tessar::application::threadStreams();
    if (!osg::isNotifyEnabled(severity)) {
        return streams.discardStream;
    }
    streams.messages.setSeverity(severity);
    return streams.messageStream;
}
