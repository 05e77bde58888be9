#pragma once

#include <tessar/logging/LogListener.h>

#include <osg/Notify>

namespace tessar {
namespace application {

// OpenSceneGraph's messages in the framework log (category "osg"), where the
// user reads the rest. Every thread writes osg::notify into a stream of its
// own (OsgNotifyBridge.cpp), and each finished message reaches the notify
// handler from the thread that wrote it, so concurrent model reads never
// share a buffer.
class OsgNotifyBridge : public osg::NotifyHandler {
public:
    static const char* const categoryName;

    // Makes an OsgNotifyBridge OpenSceneGraph's notify handler; repeated calls
    // change nothing.
    static void install();

    // True when osg::notify gives each thread a stream of its own in this process.
    static bool hasThreadStreams();

    static logging::_Level levelOf(osg::NotifySeverity severity);

    // One message; trailing line breaks are dropped, an empty message is not logged.
    void notify(osg::NotifySeverity severity, const char* message) override;
};

} // namespace application
} // namespace tessar
