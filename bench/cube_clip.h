#pragma once
// The hand-held "cube" clip of Debian's visp-images-data, for benchmarks.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The clip: 218 grey frames of 640 x 480; the camera's px of 547.74 gives a
// field of view of 60.59 degrees; the camera barely moves while a hand turns
// the sheet carrying the cube, so a camera solve of all trackers cannot
// agree with them all. Converted once to 24-bit BMP for the engine and read
// as grey bytes for a peer. Absent without the package.
inline constexpr const char* kCubeFolder = "/usr/share/visp-images-data/ViSP-images/mbt/cube";
inline constexpr int kCubeFrames = 218;
inline constexpr double kCubeFovDeg = 60.59;
inline constexpr double kCubeFocalPixels = 547.74;

// One binary PGM (P5, 8 bits) into grey; false when it is not one.
inline bool ReadPgm(const std::string& path, int& w, int& h, std::vector<uint8_t>& grey) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int values[3] = {0, 0, 0}, got = 0, c = 0;
    bool ok = std::fgetc(f) == 'P' && std::fgetc(f) == '5';
    while (ok && got < 3) {
        c = std::fgetc(f);
        if (c == '#') {
            while (c != '\n' && c != EOF) c = std::fgetc(f);
        } else if (c >= '0' && c <= '9') {
            int v = 0;
            while (c >= '0' && c <= '9' && v < 100000) v = v * 10 + (c - '0'), c = std::fgetc(f);
            values[got++] = v;
        } else if (c == EOF) {
            ok = false;
        }
    }
    w = values[0], h = values[1];
    ok = ok && got == 3 && values[2] == 255 && w > 0 && h > 0 && w <= 16384 && h <= 16384;
    if (ok) {
        grey.resize(size_t(w) * h);
        ok = std::fread(grey.data(), 1, grey.size(), f) == grey.size();
    }
    std::fclose(f);
    return ok;
}

struct CubeClip {
    std::string folder;
    bool ok = false;
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> grey;

    CubeClip() {
        char tmpl[] = "/tmp/corvex_auto_track_cube_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        char name[64];
        for (int f = 0; f < kCubeFrames; f++) {
            std::snprintf(name, sizeof name, "/image%04d.pgm", f);
            grey.emplace_back();
            if (!ReadPgm(kCubeFolder + std::string(name), width, height, grey.back())) return;
        }
        const std::string cmd = "mogrify -path '" + folder +
                                "' -define bmp:format=bmp3 -type TrueColor -format bmp " + kCubeFolder +
                                "/image*.pgm";
        ok = std::system(cmd.c_str()) == 0;
    }
    ~CubeClip() { std::filesystem::remove_all(folder); }
};

inline CubeClip& Cube() {
    static CubeClip clip;
    return clip;
}
