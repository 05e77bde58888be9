#pragma once

// The baselines' last frame as PNG, read from the back buffer after the scene
// is drawn and before the buffers swap, so the benchmark can look at what each
// side really drew.

#include <osg/Camera>
#include <osg/GL>
#include <osg/Image>
#include <osgDB/WriteFile>

#include <atomic>
#include <string>

namespace bench {

class FrameCapture : public osg::Camera::DrawCallback {
public:
    // The next frame drawn is kept.
    void arm() { armed = true; }
    bool captured() const { return image.valid(); }
    bool write(const std::string& file) const { return image.valid() && osgDB::writeImageFile(*image, file); }

    void operator()(osg::RenderInfo& renderInfo) const override
    {
        if (!armed.exchange(false)) {
            return;
        }
        const osg::Viewport* viewport = renderInfo.getCurrentCamera()->getViewport();
        if (!viewport) {
            return;
        }
        osg::ref_ptr<osg::Image> frame = new osg::Image;
        glReadBuffer(GL_BACK);
        frame->readPixels(static_cast<int>(viewport->x()), static_cast<int>(viewport->y()),
                          static_cast<int>(viewport->width()), static_cast<int>(viewport->height()), GL_RGB,
                          GL_UNSIGNED_BYTE);
        image = frame;
    }

private:
    mutable std::atomic<bool> armed{false};
    mutable osg::ref_ptr<osg::Image> image;
};

} // namespace bench
