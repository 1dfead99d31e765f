#pragma once
// Still images by file type: type detection, reading one file, and writing
// one buffer through the writer of its extension.

#include "engine/images/movie_output.h"
#include "engine/images/reader.h"

// The type of path as an extension with its dot: by extension, else by the
// file's first bytes; "" when not recognised (one message per new path).
const char* DetermineType(const char* path);

// Reads one image file; type (an extension with its dot) may name the format.
// A new buffer holding one reference for the caller, or null.
ImgBuffer* GetStillImage(const char* path, ReaderControl& control, const char* type = nullptr);

// Why the last still read on this thread was refused ("" when it was not,
// or its reader gives no reason): set by the readers that say why.
const char* StillRefusal();
void SetStillRefusal(const char* why);

// A new writer for an extension given with or without its dot, or null.
BaseMovieOutput* NewOutputer(const char* extension);

// Writes image to path by its extension; 1 on success.
int WriteStillImage(const char* path, ImgBuffer* image, const char* settings, double pixelAspect);
