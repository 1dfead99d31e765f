#pragma once
// URL form encoding and Base64, as used around the HTTP client.

#include "engine/platform/rstring.h"

// The value of one hexadecimal digit, either case; -1 for any other byte.
int HexValue(int c);

// Appends text to out (out is not cleared): letters, digits, "-", "." and "_"
// stay, a space becomes "+", every other byte "%XX" in upper-case hex.
void URLEncode(const char* text, RString& out);
// Clears out and decodes "+" and "%xx". A malformed "%" or a "%00" fails the
// whole decode (false, out empty).
bool URLDecode(const char* text, RString& out);

// Standard Base64 without line breaks plus a terminating zero; out holds at
// least 4 * ceil(length / 3) + 1 bytes. Returns the characters written.
int B64Encode(const void* data, int length, char* out);
// Appends the encoding to out in lines of 64 characters, each ended by "\n".
void B64Encode(const void* data, int length, RString& out);
// A new malloc'ed block the caller frees, with its length in length; blanks
// are skipped, decoding stops at the "=" that ends a group. Null (length 0)
// on a character outside the alphabet.
unsigned char* B64Decode(const char* text, int& length);
