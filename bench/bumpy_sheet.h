#pragma once
// The benchmarks' bumpy sheet: for a camera at the origin looking down -z
// with a one-radian field of view, a sheet at depth 10 that spans a frame of
// the given aspect, with bumps enough to shade every face apart; (cellsU + 1)
// x (cellsV + 1) vertices and two faces a cell.

#include <cmath>

#include "engine/scenedb/cvxi.h"

inline Mint BumpySheet(CvxI& app, int cellsU, int cellsV, double aspect) {
    const Mint mesh = app.NewMesh();
    const double hx = 10 * std::tan(0.5) * 0.98, hy = hx / aspect;
    int v = 0;
    for (int j = 0; j <= cellsV; j++)
        for (int i = 0; i <= cellsU; i++) {
            const double x = -hx + 2 * hx * i / cellsU, y = -hy + 2 * hy * j / cellsV;
            app.SetMeshVertex(mesh, v++, Vector(x, y, -10 + 0.3 * std::sin(1.7 * x) * std::cos(2.3 * y)));
        }
    int f = 0;
    for (int j = 0; j < cellsV; j++)
        for (int i = 0; i < cellsU; i++) {
            const int a = j * (cellsU + 1) + i, b = a + 1, c = a + cellsU + 1, d = c + 1;
            app.SetMeshFace(mesh, f++, Face{7, a, b, d});
            app.SetMeshFace(mesh, f++, Face{7, a, d, c});
        }
    return mesh;
}
