/*
 * Prints the attributes of GLX frame-buffer configurations to standard error and releases context
 * records. DumpAllXFBConfigs fetches a screen's list and hands each entry to DumpXFBConfig, which
 * walks one attribute table. The creating functions answer null and the setters do nothing, so the
 * dumps and KaglDestroyContext are the parts with an effect.
 */
#include "engine/platform/window_glx.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdio>

namespace {

struct Attribute {
    int id;
    const char* name;
};

// Rows are printed in this order. Another attribute needs only a row here, since the dump loop
// takes both the query id and the printed label from it.
const Attribute kAttributes[] = {
    {GLX_FBCONFIG_ID, "GLX_FBCONFIG_ID"},
    {GLX_BUFFER_SIZE, "GLX_BUFFER_SIZE"},
    {GLX_LEVEL, "GLX_LEVEL"},
    {GLX_DOUBLEBUFFER, "GLX_DOUBLEBUFFER"},
    {GLX_STEREO, "GLX_STEREO"},
    {GLX_AUX_BUFFERS, "GLX_AUX_BUFFERS"},
    {GLX_RED_SIZE, "GLX_RED_SIZE"},
    {GLX_GREEN_SIZE, "GLX_GREEN_SIZE"},
    {GLX_BLUE_SIZE, "GLX_BLUE_SIZE"},
    {GLX_ALPHA_SIZE, "GLX_ALPHA_SIZE"},
    {GLX_DEPTH_SIZE, "GLX_DEPTH_SIZE"},
    {GLX_STENCIL_SIZE, "GLX_STENCIL_SIZE"},
    {GLX_ACCUM_RED_SIZE, "GLX_ACCUM_RED_SIZE"},
    {GLX_ACCUM_GREEN_SIZE, "GLX_ACCUM_GREEN_SIZE"},
    {GLX_ACCUM_BLUE_SIZE, "GLX_ACCUM_BLUE_SIZE"},
    {GLX_ACCUM_ALPHA_SIZE, "GLX_ACCUM_ALPHA_SIZE"},
    {GLX_RENDER_TYPE, "GLX_RENDER_TYPE"},
    {GLX_DRAWABLE_TYPE, "GLX_DRAWABLE_TYPE"},
    {GLX_X_RENDERABLE, "GLX_X_RENDERABLE"},
    {GLX_VISUAL_ID, "GLX_VISUAL_ID"},
    {GLX_X_VISUAL_TYPE, "GLX_X_VISUAL_TYPE"},
    {GLX_CONFIG_CAVEAT, "GLX_CONFIG_CAVEAT"},
    {GLX_TRANSPARENT_TYPE, "GLX_TRANSPARENT_TYPE"},
    {GLX_MAX_PBUFFER_WIDTH, "GLX_MAX_PBUFFER_WIDTH"},
    {GLX_MAX_PBUFFER_HEIGHT, "GLX_MAX_PBUFFER_HEIGHT"},
    {GLX_MAX_PBUFFER_PIXELS, "GLX_MAX_PBUFFER_PIXELS"},
    {GLX_SAMPLE_BUFFERS, "GLX_SAMPLE_BUFFERS"},
    {GLX_SAMPLES, "GLX_SAMPLES"},
};

}  // namespace

void KaglDestroyContext(KaglContext* context) {
    if (!context) return;
    // GLX needs the display to destroy a context, so a record with just one of the two is simply
    // freed. The display connection itself stays open.
    if (context->display && context->context) glXDestroyContext(context->display, context->context);
    delete context;
}

KaglContext* KaglCreateGLContext(Display*, int, KaglContext*) { return nullptr; }
void* KaglCreatePBuffer(KaglContext*, int, int) { return nullptr; }
void KaglDestroyPBuffer(void*) {}
void KaglSetPBuffer(KaglContext*, void*) {}
void KaglSetCurrent(KaglContext*) {}
void KaglSetDrawable(KaglContext*, unsigned long) {}
void KaglSwapBuffers(KaglContext*) {}
void KaglUpdate(KaglContext*) {}
const char* GetOpenGLInfo() { return nullptr; }

int DumpXFBConfig(Display* display, GLXFBConfig config) {
    if (!display || !config) return 0;
    std::fputs("Configuration:\n", stderr);
    for (const Attribute& a : kAttributes) {
        int value = 0;
        // A failed query costs only its own row: it prints "unavailable" and the loop goes on to
        // the next attribute.
        if (glXGetFBConfigAttrib(display, config, a.id, &value) == Success)
            std::fprintf(stderr, "  %s: %d (0x%x)\n", a.name, value, static_cast<unsigned>(value));
        else
            std::fprintf(stderr, "  %s: unavailable\n", a.name);
    }
    return 1;
}

int DumpAllXFBConfigs(Display* display, int screen) {
    if (!display) return 0;
    int count = 0;
    GLXFBConfig* configs = glXGetFBConfigs(display, screen, &count);
    if (!configs) return 0;
    int dumped = 0;
    // Each printed configuration adds 1 and a null entry adds 0, so the sum counts the
    // configurations really dumped.
    for (int i = 0; i < count; i++) dumped += DumpXFBConfig(display, configs[i]);
    // The array was allocated by the GLX library, so it goes back through XFree and not delete or
    // free.
    XFree(configs);
    return dumped;
}

void DumpOpenGLInfo() {
    if (const char* info = GetOpenGLInfo()) std::fprintf(stderr, "%s\n", info);
}
