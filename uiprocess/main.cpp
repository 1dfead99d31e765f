// The UI process: served by a host plug-in over a shared-memory channel, or
// the application run stand-alone on a project and a clip.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "uiprocess/standalone_app.h"

namespace {

// A host may start the program with standard streams closed: its own
// descriptors would then take those numbers and every later message on
// standard error would be written into them.
void OpenMissingStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

}  // namespace

int main(int argc, char** argv) {
    OpenMissingStandardStreams();
    return VantorUI::runProgram(argc, argv);
}
