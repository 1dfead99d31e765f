#pragma once
// The solve manager's names shared with the application: the outcome texts
// of a solve and the threaded-reader switch.

#include <QString>

namespace Trivex {

class SolveManager {
public:
    struct SolveStatus {
        static const QString Success;
        static const QString Failure;
        static const QString Cancelled;
        static const QString AbortedBadVideoIO;  // for the application; never produced here
    };
    struct SettingName {
        static const QString enableThreadedImageReaders;
    };

    // Whether the engine's own threaded readers fetch the frames: off unless
    // the user set it. The first call drops the older, inverted setting.
    static bool useThreadedImageReaders();
};

}  // namespace Trivex
