// How often each operation normalises: once per vector, except the half-turn
// axis of quatfrom2vectors, which is normalised twice. Normalising a unit
// vector again mostly changes nothing, so a test with round inputs rarely
// notices a normalisation too many or too few. Each input below is one where
// one normalisation more or less, at any step of its operation, moves at
// least one bit of the result; the expected bits are the ones these counts
// give.
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support.h"

namespace {

struct Case {
    const char *what;
    void (*run)(float *out);
    std::vector<std::uint32_t> bits;
};

const Case kCases[] = {
    {"quatfromeuler (0.1, 0.3, 0.5)",
     [](float *out) {
         const Vec3 e = {0.1f, 0.3f, 0.5f};
         quatfromeuler(out, e);
     },
     {0x3f756c43, 0x3c338205, 0x3e209a12, 0x3e72c60a}},
    // The axis, then the quaternion.
    {"quatfromaxisangle (1, 1, 0), 0.3",
     [](float *out) {
         const Vec3 axis = {1, 1, 0};
         quatfromaxisangle(out, axis, 0.3f);
     },
     {0x3f7d201c, 0x3dd868da, 0x3dd868da, 0x00000000}},
    // Both ends are normalised for the angle; the blend uses them as given.
    {"quatslerp (1, 0, 1, 0) to (2, 0, 3, 1) at 0.5",
     [](float *out) {
         const Quat a = {1, 0, 1, 0}, b = {2, 0, 3, 1};
         quatslerp(out, a, b, 0.5f);
     },
     {0x3fc2b33d, 0x00000000, 0x4001ccd3, 0x3f01ccd3}},
    {"anglebetween3d (1, 0, 1), (1, 1, 1)",
     [](float *out) {
         const Vec3 a = {1, 0, 1}, b = {1, 1, 1};
         *out = anglebetween3d(a, b);
     },
     {0x3f1d9015}},
    // Both directions, then the quaternion.
    {"quatfrom2vectors (1, 0, 1) to (0, 3, 1)",
     [](float *out) {
         const Vec3 a = {1, 0, 1}, b = {0, 3, 1};
         quatfrom2vectors(out, a, b);
     },
     {0x3edb8db0, 0x3e125e75, 0xbedb8db0, 0x3f483cde}},
    // The half turn: its axis twice (once or three times gives other bits),
    // then the quaternion.
    {"quatfrom2vectors (0, 1, 2) to (0, -2, -4)",
     [](float *out) {
         const Vec3 a = {0, 1, 2}, b = {0, -2, -4};
         quatfrom2vectors(out, a, b);
     },
     {0x00000000, 0xbf64f92e, 0x3ee4f92e, 0xb33bbd2d}},
};

TEST(Normalisation, OncePerVectorAndTwiceForTheHalfTurnAxis) {
    for (const Case &c : kCases) {
        float out[4];
        c.run(out);
        for (std::size_t k = 0; k < c.bits.size(); ++k)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(out[k]), c.bits[k])
                << c.what << ", component " << k << ": " << out[k] << " instead of "
                << std::bit_cast<float>(c.bits[k]);
    }
}

}  // namespace
