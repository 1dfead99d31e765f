#pragma once
// The corner-detection peer timed two ways over a set of frames: frame after
// frame with OpenCV's own threads inside each call, and all frames at once
// through cv::parallel_for_ (each call then single-threaded). detect(i,
// corners) finds frame i's corners. Only for benchmarks built with OpenCV.

#include <benchmark/benchmark.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

template <typename Detect>
void CvCornersFrameByFrame(benchmark::State& state, int frames, Detect detect) {
    std::vector<cv::Point2f> corners;
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (int i = 0; i < frames; i++) {
            detect(i, corners);
            found += corners.size();
        }
        benchmark::DoNotOptimize(corners.data());
    }
    state.counters["points/frame"] = double(found) / frames;
    state.SetItemsProcessed(state.iterations() * frames);
}

template <typename Detect>
void CvCornersAcrossFrames(benchmark::State& state, int frames, Detect detect) {
    std::vector<std::vector<cv::Point2f>> corners{size_t(frames)};
    for (auto _ : state) {
        cv::parallel_for_(cv::Range(0, frames), [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; i++) detect(i, corners[size_t(i)]);
        });
        benchmark::DoNotOptimize(corners.data());
    }
    size_t found = 0;
    for (const auto& c : corners) found += c.size();
    state.counters["points/frame"] = double(found) / frames;
    state.SetItemsProcessed(state.iterations() * frames);
}
