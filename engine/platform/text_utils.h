#pragma once
// Small text and file utilities: bounded copy, whole-file reads, frame-number
// text, the parabola-peak interpolation and the thread-naming hook.

#include <cstdint>

class RString;

// The number shown for stored frame 0; frame texts add it, parsing subtracts it.
extern int gBiasFrameNum;

// Copies at most size - 1 bytes and always ends dst with a NUL (size > 0).
char* strcpymax(char* dst, const char* src, int size);

// GetFileLength (size of a file, 0 when it cannot be opened) is with the file
// functions in files.h.
// 1 when the file can be opened for reading (folders are not files), else 0.
int FileExists(const char* path);
// The whole file in a malloc'ed block (its size in *size when given); null on
// any failure, folders included. The caller free()s it.
char* GetFileData(const char* path, int64_t* size = nullptr);
// The whole file plus a NUL as a malloc'ed text; null on any failure.
char* GetFileString(const char* path);

// Offset, in sample steps from the middle sample, of the vertex of the
// parabola through three equally spaced samples; 0 when they are collinear.
double Interpolate(double a, double b, double c);

// Frame index to shown text ("%d" of frame + gBiasFrameNum), cut to fit
// buf[size]; returns buf.
char* F2String(int frame, char* buf, int size);
RString& F2String(int frame, RString& out);
// Shown text to frame index; a text without a number reads as frame 0.
int String2F(const char* text);

// Names a thread for debuggers; nothing on this platform.
void setThreadDescription(unsigned long threadId, const wchar_t* name);
