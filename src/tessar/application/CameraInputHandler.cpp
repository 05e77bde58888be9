#include <tessar/application/CameraInputHandler.h>

#include <tessar/terrain/TerrainManager.h>

#include <osgGA/KeySwitchMatrixManipulator>
#include <osgGA/OrbitManipulator>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tessar {
namespace application {

namespace {

// Distance from `from` along `direction` (unit length) to the first terrain
// point within `reach`; negative when there is none.
double terrainDistance(osg::Node* terrain, const osg::Vec3d& from, const osg::Vec3d& direction,
                       double reach)
{
    osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector =
        new osgUtil::LineSegmentIntersector(from, from + direction * reach);
    osgUtil::IntersectionVisitor visitor(intersector.get());
    terrain->accept(visitor);
    if (!intersector->containsIntersections()) {
        return -1.0;
    }
    return (intersector->getFirstIntersection().getWorldIntersectPoint() - from).length();
}

} // namespace

CameraInputHandler::CameraInputHandler(osgGA::KeySwitchMatrixManipulator* manipulator,
                                       osg::Node* terrain)
    : manipulator(manipulator),
      terrain(terrain)
{
}

void CameraInputHandler::wheelEvent(QWheelEvent* event, QGraphicsScene*)
{
    const int delta = event->angleDelta().y();
    if (delta != 0) {
        dolly(delta / 120.0);
    }
}

double CameraInputHandler::dolly(double notches)
{
    osgGA::CameraManipulator* current = manipulator ? manipulator->getCurrentMatrixManipulator() : nullptr;
    if (!current || !terrain || notches == 0.0 || !std::isfinite(notches)) {
        return 0.0;
    }
    osg::Vec3d eye, centre, up;
    current->getInverseMatrix().getLookAt(eye, centre, up);
    osg::Vec3d forward = centre - eye;
    if (forward.normalize() <= 0.0) {
        return 0.0;
    }
    const double reach = std::max(1.0, terrain->getBound().radius() * 8.0);
    auto* orbit = dynamic_cast<osgGA::OrbitManipulator*>(current);

    // The step follows the distance to what the camera looks at, so the wheel
    // feels the same close to the ground and high above it.
    const double ahead = terrainDistance(terrain.get(), eye, forward, reach);
    double reference = ahead;
    if (reference <= 0.0) {
        reference = orbit ? orbit->getDistance() : terrain->getBound().radius() * 0.1;
    }
    double travel = notches * stepPerNotch * std::max(reference, clearance);

    if (travel > 0.0) {
        const double room = ahead >= 0.0 ? ahead - clearance : travel;
        travel = std::min(travel, std::max(0.0, room));
        if (orbit) {
            // Keep the orbit's centre in front of the eye.
            travel = std::min(travel, std::max(0.0, orbit->getDistance() - clearance));
        }
    } else {
        const double behind = terrainDistance(terrain.get(), eye, -forward, reach);
        if (behind >= 0.0) {
            travel = -std::min(-travel, std::max(0.0, behind - clearance));
        }
        if (orbit) {
            travel = -std::min(-travel, std::max(0.0, reach - orbit->getDistance()));
        }
    }

    // Never end below the ground, whatever the line of sight crossed: the
    // longest part of the step that keeps a clearance above it.
    auto* manager = dynamic_cast<terrain::TerrainManager*>(terrain.get());
    auto clear = [manager, &eye, &forward](double along) {
        const osg::Vec3d point = eye + forward * along;
        double ground = 0.0;
        return !manager->getHeightAt(point.x(), point.y(), ground) || point.z() >= ground + clearance;
    };
    if (manager && travel != 0.0 && !clear(travel)) {
        double reachable = 0.0;
        double blocked = travel;
        for (int i = 0; i < 40; ++i) {
            const double middle = (reachable + blocked) / 2.0;
            (clear(middle) ? reachable : blocked) = middle;
        }
        travel = reachable;
    }
    if (travel == 0.0) {
        return 0.0;
    }

    if (orbit) {
        orbit->setDistance(orbit->getDistance() - travel);
    } else {
        osg::Matrixd matrix = current->getMatrix();
        matrix.setTrans(eye + forward * travel);
        current->setByMatrix(matrix);
    }
    return travel;
}

} // namespace application
} // namespace tessar
