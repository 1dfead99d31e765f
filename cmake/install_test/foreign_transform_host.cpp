// A plug-in host with math classes of its own under the names the engine's
// math types carry, linked with -rdynamic so that all its functions are in the
// process's global scope. It never includes the engine's headers: the plug-in
// it loads does, and solves a rendered orbit. The engine's calls must reach
// the engine's functions, never these.
#include <cstdio>

extern "C" int RunOrbitPlugin();

struct Vector {
    double x, y, z;
};

class Transform {
public:
    Transform Inv() const;
    Transform Flip() const;
    Transform operator*(const Transform& b) const;
    double Det() const;
    void SetIdentity();
    bool IsIdentity() const;

    double m[16];
};

namespace {
// Counts the calls: any at all means an engine call came here.
long gCalls = 0;
}  // namespace

// Each gives a wrong answer, so that a call the engine makes here is seen in its result too.
__attribute__((used, noinline)) Transform Transform::Inv() const {
    ++gCalls;
    return Transform{};
}
__attribute__((used, noinline)) Transform Transform::Flip() const {
    ++gCalls;
    return Transform{};
}
__attribute__((used, noinline)) Transform Transform::operator*(const Transform&) const {
    ++gCalls;
    return Transform{};
}
__attribute__((used, noinline)) double Transform::Det() const {
    ++gCalls;
    return 0;
}
__attribute__((used, noinline)) void Transform::SetIdentity() {
    ++gCalls;
    for (double& v : m) v = 0;
}
__attribute__((used, noinline)) bool Transform::IsIdentity() const {
    ++gCalls;
    return false;
}
__attribute__((used, noinline)) Vector MapNoTrans(const Vector&, const Transform&) {
    ++gCalls;
    return Vector{0, 0, 0};
}

int main() {
    const int result = RunOrbitPlugin();
    if (gCalls != 0) std::printf("foreign host: %ld engine calls reached the host's own Transform\n", gCalls);
    return result == 0 && gCalls == 0 ? 0 : 1;
}
