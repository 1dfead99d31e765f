/*
 * Serves the reading end of the inter-thread pipe for the window thread's main loop. ITMcheck
 * polls for input, ITMdispatch reads one request, runs it and wakes the sender, and ITMfinalize
 * closes the pipe.
 */
#include "engine/platform/window_itm.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"

void InitInterThreadMessaging() {}

void myAbort(const char* text) {
    std::fprintf(stderr, "%s\n", text ? text : "");
    std::fflush(stderr);
    std::abort();
}

int ITMprepare(ITMSource*, int* timeout) {
    if (timeout) *timeout = -1;
    return 0;
}

int ITMcheck(ITMSource* source) {
    if (!source || source->readFd < 0) return 0;
    // The zero time-out makes poll answer at once, so the main loop is never held up here.
    pollfd p{source->readFd, POLLIN, 0};
    int n;
    do n = poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & POLLIN) ? 1 : 0;
}

int ITMdispatch(ITMSource* source) {
    ITMRequest req;
    ssize_t got;
    do got = source ? read(source->readFd, &req, sizeof req) : -1;
    while (got < 0 && errno == EINTR);
    // Requests follow each other without separators, so after a partial read every later one would
    // start at the wrong byte.
    if (got != static_cast<ssize_t>(sizeof req)) myAbort("itm pipe read got wrong # of bytes");

    LRESULT answer = 0;
    if (req.kind == kITMMessageBox) {
        answer = MessageBox(req.window, reinterpret_cast<const char*>(req.p1),
                            reinterpret_cast<const char*>(req.p2), req.message);
    } else if (IsWindow(req.window)) {
        answer = SendMessage(req.window, req.message, req.p1, req.p2);
    }
    // The sender is released even when its window has gone meanwhile: it
    // would otherwise wait for ever.
    if (req.result) *req.result = answer;
    // The answer is stored before this release because the sender reads it as soon as it wakes.
    if (req.done) ReleaseSemaphore(req.done, 1, nullptr);
    return 1;
}

void ITMfinalize(ITMSource* source) {
    if (!source) return;
    if (source->readFd >= 0) close(source->readFd);
    if (source->writeFd >= 0) close(source->writeFd);
    // With -1 in place, a later ITMcheck answers 0 and a second finalize closes nothing.
    source->readFd = source->writeFd = -1;
}
