#pragma once
// A GL context for tests and benchmarks on a machine without a display: the
// process starts its own Xvfb (it picks a free display and says which through
// -displayfd), asks for Mesa's software GL, and draws into a 24-bit pbuffer
// without alpha (a 32-bit one fails with BadMatch on a 24-bit screen). The
// server, the display connection and the context live until the process
// exits: closing the display would make LeakSanitizer report the driver's
// allocations. The server ends with its last client (-terminate), or with
// this process.
//
// Header only, so that tests and benchmarks share it without another
// library; the program links OpenGL, GLX and X11.

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corvex::test {

// Loads GL's projection for the engine's pinhole: focal and focal x aspect
// across and down, depth from near to far, and the picture shifted by
// (shiftX, shiftY) in normalised units (-1 / width and 1 / height put pixel
// centres where the engine's rasterizer rounds).
inline void LoadPinholeProjection(double focal, double aspect, double shiftX = 0, double shiftY = 0,
                                  double nearDepth = 0.5, double farDepth = 50) {
    const double n = nearDepth, f = farDepth;
    const double p[16] = {focal,
                          0,
                          0,
                          0,
                          0,
                          focal * aspect,
                          0,
                          0,
                          shiftX,
                          shiftY,
                          (f + n) / (n - f),
                          -1,
                          0,
                          0,
                          2 * f * n / (n - f),
                          0};
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(p);
}

class HeadlessGL {
public:
    // The process's context, made on first use; null with the reason in why
    // when no X server could be started. A server that starts but gives no
    // usable GLX context is also null, with a reason that says so (the caller
    // decides whether that fails).
    static HeadlessGL* Get(std::string* why, bool* serverStarted = nullptr) {
        static HeadlessGL* gl = nullptr;
        static std::string reason;
        static bool started = false;
        static bool tried = false;
        if (!tried) {
            tried = true;
            auto* g = new HeadlessGL;
            if (g->Start(reason, started)) gl = g;
            // A failed attempt keeps its display open for the same reason.
        }
        if (why) *why = reason;
        if (serverStarted) *serverStarted = started;
        return gl;
    }

    // Makes the context current on a w x h drawable (kept for later calls).
    bool Use(int w, int h) {
        auto it = pbuffers_.find({w, h});
        GLXPbuffer pb;
        if (it == pbuffers_.end()) {
            const int attrs[] = {GLX_PBUFFER_WIDTH, w, GLX_PBUFFER_HEIGHT, h, None};
            errors() = 0;
            pb = glXCreatePbuffer(display, config_, attrs);
            XSync(display, False);
            if (!pb || errors()) return false;
            pbuffers_[{w, h}] = pb;
        } else {
            pb = it->second;
        }
        if (!glXMakeContextCurrent(display, pb, pb, context_)) return false;
        glViewport(0, 0, w, h);
        width_ = w;
        height_ = h;
        return true;
    }

    // The drawable's pixels as 0x00RRGGBB, top row first.
    std::vector<uint32_t> Read() const {
        std::vector<uint8_t> rgba(size_t(width_) * height_ * 4);
        glFinish();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<uint32_t> out(size_t(width_) * height_);
        for (int y = 0; y < height_; y++)
            for (int x = 0; x < width_; x++) {
                const uint8_t* p = &rgba[(size_t(height_ - 1 - y) * width_ + x) * 4];
                out[size_t(y) * width_ + x] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
            }
        return out;
    }

    std::string Renderer() const {
        const auto* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        return r ? r : "";
    }

    Display* display = nullptr;

private:
    static int& errors() {
        static int n = 0;
        return n;
    }
    static int OnXError(Display*, XErrorEvent*) {
        errors()++;
        return 0;
    }

    bool Start(std::string& why, bool& started) {
        // The driver is chosen when the first context is made.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        int fds[2];
        if (pipe(fds) != 0) {
            why = "no pipe for Xvfb's display number";
            return false;
        }
        const std::string fd = std::to_string(fds[1]);
        const pid_t pid = fork();
        if (pid < 0) {
            why = "cannot fork for Xvfb";
            return false;
        }
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                   "-terminate", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        for (int waited = 0; waited < 20000;) {
            const int r = poll(&p, 1, 200);
            waited += 200;
            if (r > 0) {
                char c;
                const ssize_t n = read(fds[0], &c, 1);
                if (n <= 0) break;
                if (c == '\n') break;
                number += c;
                continue;
            }
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) break;
        }
        close(fds[0]);
        if (number.empty()) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            why = "no X server could be started (Xvfb missing or it failed)";
            return false;
        }
        const std::string name = ":" + number;
        display = XOpenDisplay(name.c_str());
        if (!display) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            why = "Xvfb started but " + name + " cannot be opened";
            return false;
        }
        started = true;
        XSetErrorHandler(OnXError);
        const int want[] = {GLX_DRAWABLE_TYPE,
                            GLX_PBUFFER_BIT,
                            GLX_RENDER_TYPE,
                            GLX_RGBA_BIT,
                            GLX_RED_SIZE,
                            8,
                            GLX_GREEN_SIZE,
                            8,
                            GLX_BLUE_SIZE,
                            8,
                            GLX_DEPTH_SIZE,
                            16,
                            None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), want, &count);
        for (int i = 0; i < count && !config_; i++) {
            int alpha = 1, buffer = 0;
            glXGetFBConfigAttrib(display, configs[i], GLX_ALPHA_SIZE, &alpha);
            glXGetFBConfigAttrib(display, configs[i], GLX_BUFFER_SIZE, &buffer);
            if (alpha == 0 && buffer == 24) config_ = configs[i];
        }
        if (configs) XFree(configs);
        if (!config_) {
            why = "Xvfb has no 24-bit GLX configuration without alpha";
            return false;
        }
        context_ = glXCreateNewContext(display, config_, GLX_RGBA_TYPE, nullptr, True);
        if (!context_) {
            why = "no GLX context on Xvfb";
            return false;
        }
        if (!Use(16, 16)) {
            why = "no pbuffer on Xvfb";
            return false;
        }
        return true;
    }

    GLXFBConfig config_ = nullptr;
    GLXContext context_ = nullptr;
    std::map<std::pair<int, int>, GLXPbuffer> pbuffers_;
    int width_ = 0, height_ = 0;
};

}  // namespace corvex::test
