#pragma once
// Times, views and contexts of the parameter model. A context names where a
// value lives: a time (in frames), a view and a kind; kind 3 marks a frame
// context. Contexts order by time, then view, then kind.

#include <QHashFunctions>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace Prm {

class Time {
public:
    // The time of values that do not change over time (static values).
    static const Time INVALID_TIME_VALUE;

    constexpr Time() = default;
    static constexpr Time fromDouble(double frames) { return Time(frames); }
    static constexpr Time fromFloat(float frames) { return Time(double(frames)); }
    static constexpr Time fromInt(int frames) { return Time(double(frames)); }
    static constexpr Time fromUInt(std::uint32_t frames) { return Time(double(frames)); }
    constexpr double toDouble() const { return value_; }
    constexpr bool isValid() const { return value_ != kInvalid; }

    friend constexpr bool operator==(Time a, Time b) { return a.value_ == b.value_; }
    friend constexpr auto operator<=>(Time a, Time b) { return a.value_ <=> b.value_; }

private:
    static constexpr double kInvalid = -1.0;
    constexpr explicit Time(double v) : value_(v) {}
    double value_ = 0.0;
};

inline constexpr Time Time::INVALID_TIME_VALUE = Time::fromDouble(-1.0);

class View {
public:
    static const View INVALID;
    static constexpr View defaultViewId() { return View(0); }

    constexpr View() = default;
    constexpr explicit View(int id) : id_(id) {}
    constexpr int id() const { return id_; }
    constexpr bool isValid() const { return id_ >= 0; }

    friend constexpr bool operator==(View a, View b) { return a.id_ == b.id_; }
    friend constexpr auto operator<=>(View a, View b) { return a.id_ <=> b.id_; }

private:
    int id_ = 0;
};

inline constexpr View View::INVALID = View(-1);

// Frame numbers are unsigned in the project; the top half of the range
// (every negative int seen as unsigned) is "no frame" and reads negative.
struct Frame {
    static constexpr int fromUInt(std::uint32_t frame) { return static_cast<int>(frame); }
    // Whole frames, truncated (a value outside int saturates).
    static constexpr int fromDouble(double frame) {
        return frame != frame           ? 0
               : frame >= 2147483647.0  ? 2147483647
               : frame <= -2147483648.0 ? INT32_MIN
                                        : static_cast<int>(frame);
    }
    static constexpr int FIRST = 0;
    static constexpr int LAST = 2147483647;
};

struct Context {
    Time time;
    View view = View::defaultViewId();
    int kind = 3;

    constexpr Context() = default;
    constexpr Context(Time t, View v, int k) : time(t), view(v), kind(k) {}

    // The context of values that do not change over time.
    static constexpr Context staticContext(View v = View::defaultViewId()) {
        return Context(Time::INVALID_TIME_VALUE, v, 3);
    }
    static constexpr Context atFrame(double frame, View v = View::defaultViewId()) {
        return Context(Time::fromDouble(frame), v, 3);
    }

    friend constexpr bool operator==(const Context&, const Context&) = default;
    friend constexpr auto operator<=>(const Context&, const Context&) = default;
};

// A first and a last context, both included.
struct ContextRange {
    Context first;
    Context second;

    friend constexpr bool operator==(const ContextRange&, const ContextRange&) = default;
};

inline std::size_t qHash(View v, std::size_t seed = 0) { return ::qHash(v.id(), seed); }

QString toString(const Context& c);

}  // namespace Prm

template <>
struct std::hash<Prm::View> {
    std::size_t operator()(Prm::View v) const noexcept { return std::hash<int>()(v.id()); }
};
