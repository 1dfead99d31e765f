#include "engine/api/host_data.h"

namespace CorvexLib {

Pint objectForHostId(unsigned, Pint, CvxI&, ObjectMap&) { return -1; }

int addPointTracksToScene(const PointTracks&, ObjectMap&, CvxScene&, HostIdMap&, double) { return 1; }

bool applySolveToScene(const Solve&, const HostIdMap&, ObjectMap&, CvxScene&) { return false; }

bool saveSceneFile(const std::string&, CvxScene&, const ErrorCallback&) { return false; }

}  // namespace CorvexLib
