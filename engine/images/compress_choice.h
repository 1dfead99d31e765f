#pragma once
// The compression switch of the writers that offer one: its settings text
// ("none", or a prefix and a number) and the Yes/No/Cancel question.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/window_types.h"

// "none" gives 0; text of the form pattern (such as "tga: %d") its number;
// anything else the remembered choice.
int32_t DecodeCompressChoice(const char* settings, const char* pattern, int32_t remembered);

// With a window, asks question followed by "(yes)" or "(no)" for compress.
// Cancel changes nothing; Yes sets 1, No 0, any other answer keeps it; then
// settings becomes prefix and the number and the choice is remembered.
void AskCompressChoice(HWND window, RString& settings, const char* caption, const char* question,
                       const char* prefix, int32_t& compress, int32_t& remembered);
