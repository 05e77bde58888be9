#pragma once

// A scene the testbed wrote with --dump-scene (or F8), shown by a plain
// osgViewer::Viewer as the testbed's camera saw it: the dumped camera's
// clear, culling, state, view and projection, nothing of the engine.

#include <osg/Camera>
#include <osg/Group>
#include <osgDB/ReadFile>
#include <osgViewer/Viewer>

#include <string>

namespace bench {

// Reads FILE and puts its camera and scene on the viewer, whose window is
// set up already (the window's default projection is replaced). False when
// the file holds no dumped camera.
inline bool showDumpedScene(const std::string& file, osgViewer::Viewer& viewer)
{
    osg::ref_ptr<osg::Node> loaded = osgDB::readRefNodeFile(file);
    auto* dumped = dynamic_cast<osg::Camera*>(loaded.get());
    if (!dumped) {
        return false;
    }
    viewer.setLightingMode(osg::View::NO_LIGHT);
    osg::Camera* camera = viewer.getCamera();
    camera->setClearColor(dumped->getClearColor());
    camera->setClearMask(dumped->getClearMask());
    camera->setComputeNearFarMode(dumped->getComputeNearFarMode());
    camera->setCullingMode(dumped->getCullingMode());
    if (dumped->getStateSet()) {
        camera->setStateSet(dumped->getStateSet());
    }
    camera->setViewMatrix(dumped->getViewMatrix());
    camera->setProjectionMatrix(dumped->getProjectionMatrix());
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    for (unsigned int i = 0; i < dumped->getNumChildren(); ++i) {
        scene->addChild(dumped->getChild(i));
    }
    viewer.setSceneData(scene.get());
    return true;
}

} // namespace bench
