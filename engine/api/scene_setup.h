#pragma once
// Setting an engine scene up from a run's input parameters: the shot opened
// on the host-fed reader, then the camera and the moving objects configured
// from the host's wishes, each change one named undo step. Also the small
// conversions used around set-up and result extraction.

#include <cstdint>
#include <map>
#include <unordered_map>

#include "engine/api/host_records.h"
#include "engine/scene/handles.h"

class CvxI;
class Reader;

namespace CorvexLib {

class CvxScene;

// Host object id (0 the camera, else an alpha level) -> engine object.
using ObjectMap = std::unordered_map<uint32_t, Pint>;

// Opens the shot on reader (which the scene then owns) and configures it.
// False when the scene has no engine object, the shot did not open, or the
// sensor size is unusable (a zero height under a non-zero width, a negative
// or non-finite size): that refusal is sent to error as GeneralError, and
// the reader is disposed of as a failed opening disposes of it.
bool setup(const Solve::InputParameters& parameters, Reader& reader, ObjectMap& objects, CvxScene& scene,
           const ErrorCallback& error = {});

// The name of the motion configuration a Config::objectMotion asks for
// (null outside 0 .. 3), and its code in the configuration store (0 when
// the store holds none of that name).
const char* objectMotionName(int objectMotion);
int objectMotionConfig(int objectMotion);

// Host coordinate type -> scene coordinate mode: 0, 1 and 2 map to themselves.
std::map<int, int> coordinateAxisTypeToMode();

// 0 for the camera; else the object's alpha value times 255, truncated.
int objectAlpha(CvxI* const& engine, const Pint& object, const Pint& camera);

// The engine camera in the host's convention: y down, looking along +z.
VeltraCamera corvexCameraToVeltra(const CorvexCamera& camera);

}  // namespace CorvexLib
