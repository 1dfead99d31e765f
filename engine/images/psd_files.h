#pragma once
// The flattened (composite) image of PSD documents: RGB at 8, 16 or 32 bits
// a channel, raw or (8-bit) PackBits encoded. Layers and resources are
// skipped; there is no writer.

#include <cstddef>
#include <cstdio>

#include "engine/images/reader.h"

// Reads a PSD file's composite image; null when it cannot.
ImgBuffer* GetPSDBuffer(const char* path, ReaderControl& control);

// Reads rowCount big-endian byte counts, then the packed rows, from the file's
// position and unpacks rowCount rows of rowLength bytes into out, one after
// the other; 1 on success, 0 when the file runs short or a count is larger
// than a packed row can be.
int PSDUnpack(FILE* file, unsigned char* out, int rowLength, int rowCount);

// Unpacks one PackBits row of n bytes into out (rowLength bytes at most); a
// run that would pass the row's end ends the row. Returns the bytes produced.
size_t PSDUnpackRow(const unsigned char* packed, size_t n, unsigned char* out, size_t rowLength);
