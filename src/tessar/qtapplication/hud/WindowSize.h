#pragma once

#include <osg/GraphicsContext>
#include <osgViewer/Viewer>

#include <QGuiApplication>
#include <QtGlobal>

#include <vector>

namespace tessar {
namespace qtapplication {
namespace hud {

// The traits of the viewer's first valid graphics context, or null before
// the viewer has one.
inline const osg::GraphicsContext::Traits* firstContextTraits(osgViewer::Viewer* viewer)
{
    if (!viewer) {
        return nullptr;
    }
    osgViewer::ViewerBase::Contexts contexts;
    viewer->getContexts(contexts, true);
    if (contexts.empty() || !contexts.front()) {
        return nullptr;
    }
    return contexts.front()->getTraits();
}

// The engine's window is sized in device pixels; overlays are painted in
// Qt's logical pixels, the same layout at any scale.
inline int toLogical(int devicePixels)
{
    return qRound(devicePixels / qApp->devicePixelRatio());
}

} // namespace hud
} // namespace qtapplication
} // namespace tessar
