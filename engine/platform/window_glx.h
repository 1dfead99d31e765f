#pragma once
// OpenGL contexts of the window layer and the GLX frame-buffer configuration
// dumps used when diagnosing a display. The library build makes no contexts;
// the dumps work on any display the caller opened and do nothing without one.

// The X and GLX handle types, declared as their headers do so that users of
// this header do not take in Xlib's macros.
typedef struct _XDisplay Display;
typedef struct __GLXcontextRec* GLXContext;
typedef struct __GLXFBConfigRec* GLXFBConfig;

// A GLX context with the display it belongs to.
struct KaglContext {
    Display* display;
    GLXContext context;
};

// Destroys the GLX context held (when both it and its display are set) and
// frees the record made with new.
void KaglDestroyContext(KaglContext* context);

// Placeholders: no context or pixel buffer is made in the library build.
KaglContext* KaglCreateGLContext(Display* display, int screen, KaglContext* share);
void* KaglCreatePBuffer(KaglContext* context, int cx, int cy);
void KaglDestroyPBuffer(void* buffer);
void KaglSetPBuffer(KaglContext* context, void* buffer);
void KaglSetCurrent(KaglContext* context);
void KaglSetDrawable(KaglContext* context, unsigned long drawable);
void KaglSwapBuffers(KaglContext* context);
void KaglUpdate(KaglContext* context);
const char* GetOpenGLInfo();

// Prints "Configuration:" and the configuration's attributes to standard
// error; 0 without a display or configuration.
int DumpXFBConfig(Display* display, GLXFBConfig config);
// Dumps every configuration of the screen; returns how many (0 without a display).
int DumpAllXFBConfigs(Display* display, int screen);
void DumpOpenGLInfo();
