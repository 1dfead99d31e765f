#pragma once
// ZPlanar: the working state of one planar tracker run. It owns the
// Gaussian tables its image stage filters with.

class ZPlanar {
public:
    ZPlanar() = default;
    ~ZPlanar();
    ZPlanar(const ZPlanar&) = delete;
    ZPlanar& operator=(const ZPlanar&) = delete;

    // Replaces both tables for a reduction r (4 or 2): sigma 0.65 r, the
    // narrow side shrunk by the pixel aspect so the blur is round on screen.
    void SetupFilters(int reduction);

    // The shot's pixel aspect.
    double pixAspect = 1.0;
    float* filterX = nullptr;
    int filterHalfX = 0;
    float* filterY = nullptr;
    int filterHalfY = 0;
};
