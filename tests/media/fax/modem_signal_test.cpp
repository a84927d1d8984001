#include <gtest/gtest.h>

#include <cmath>

#include "media/fax/modem_signal.h"

TEST(modem_signal, oscillator_vectors_come_from_the_top_bits_of_the_phase)
{
    const complex_value zero = nco_unit_vector(0);
    EXPECT_FLOAT_EQ(zero.re, 1.0f);
    EXPECT_FLOAT_EQ(zero.im, 0.0f);
    const complex_value quarter = nco_unit_vector(1u << 30);
    EXPECT_NEAR(quarter.re, 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(quarter.im, 1.0f);
    const complex_value half = nco_unit_vector(1u << 31);
    EXPECT_FLOAT_EQ(half.re, -1.0f);
    // Phases that differ in their low 21 bits select the same entry.
    const complex_value a = nco_unit_vector(0x12345678u & ~0x1FFFFFu);
    const complex_value b = nco_unit_vector(0x12345678u | 0x1FFFFFu);
    EXPECT_EQ(a.re, b.re);
    EXPECT_EQ(a.im, b.im);

    EXPECT_EQ(nco_step_for_hz(2000.0f), 1073741824);
    EXPECT_EQ(nco_step_for_hz(-1000.0f), -536870912);
    EXPECT_FLOAT_EQ(nco_hz_for_step(nco_step_for_hz(1700.0f)), 1700.0f);
    uint32_t phase = 0xFFFFFFF0u;
    nco_advance(phase, 0x20);
    EXPECT_EQ(phase, 0x10u);
}

TEST(modem_signal, phase_angles_are_exact_at_the_eighth_turns_and_never_overflow)
{
    struct {
        complex_value p;
        int32_t angle;
    } cases[] = {
        {{1.0f, 1.0f}, 1 << 29},
        {{-1.0f, 1.0f}, 3 << 29},
        {{-1.0f, -1.0f}, -(3 << 29)},
        {{1.0f, -1.0f}, -(1 << 29)},
        {{0.0f, 5.0f}, 0},
        {{5.0f, 0.0f}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(phase_angle_of(c.p), c.angle) << c.p.re << "," << c.p.im;
    const int32_t near_half = phase_angle_of({-2.0f, 0.0001f});
    EXPECT_GT(near_half, 2147000000);
    const int32_t near_minus_half = phase_angle_of({-1e9f, -1e-9f});
    EXPECT_LT(near_minus_half, -2147000000);
    // Smooth between the exact points: 30 degrees lies between 0 and 45.
    const int32_t thirty = phase_angle_of({std::cos(float(M_PI) / 6), std::sin(float(M_PI) / 6)});
    EXPECT_GT(thirty, 0);
    EXPECT_LT(thirty, 1 << 29);
}

TEST(modem_signal, the_level_meter_averages_squares_and_converts_to_dbm0)
{
    level_meter meter;
    meter.start(4);
    for (int i = 0; i < 400; i++)
        meter.feed(1000);
    EXPECT_NEAR(meter.reading, 1000000, 16);
    level_meter loud;
    loud.start(4);
    EXPECT_EQ(loud.feed(-32768), (1 << 30) >> 4);

    EXPECT_EQ(level_for_dbm0(10.0f), level_for_dbm0(6.16f));
    EXPECT_EQ(level_for_dbm0(6.16f), 1073676288);
    EXPECT_NEAR(level_for_dbm0(-3.84f), 107367628, 64);
    level_meter silent;
    EXPECT_FLOAT_EQ(silent.dbm0(), -90.169f);
    level_meter full;
    full.reading = 1073676288;
    EXPECT_NEAR(full.dbm0(), 6.16f, 1e-5);
}

TEST(modem_signal, ring_products_meet_the_oldest_value_first)
{
    const float history[5] = {1, 2, 3, 4, 5};
    const float coeffs[5] = {10, 20, 30, 40, 50};
    EXPECT_EQ(ring_dot_product(history, coeffs, 5, 0), dot_product(history, coeffs, 5));
    // Oldest at 2: the order is 3 4 5 1 2.
    EXPECT_EQ(ring_dot_product(history, coeffs, 5, 2), 3 * 10 + 4 * 20 + 5 * 30 + 1 * 40 + 2 * 50);

    const complex_value x[3] = {{1.0f, 2.0f}, {0.0f, 1.0f}, {3.0f, -1.0f}};
    const complex_value y[3] = {{2.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    const complex_value plain = complex_dot_product(x, y, 3);
    EXPECT_FLOAT_EQ(plain.re, 2 - 1 + 1);
    EXPECT_FLOAT_EQ(plain.im, 4 + 1 + 3);
    const complex_value ring = complex_ring_dot_product(x, y, 3, 1);  // x order 1 2 0
    const complex_value expect = complex_add(complex_add(complex_mul(x[1], y[0]), complex_mul(x[2], y[1])),
                                             complex_mul(x[0], y[2]));
    EXPECT_FLOAT_EQ(ring.re, expect.re);
    EXPECT_FLOAT_EQ(ring.im, expect.im);

    // The update adds err times the conjugate of the input and leaks.
    complex_value coeff[3] = {{1.0f, 1.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}};
    complex_ring_lms_update(x, coeff, 3, 1, {0.5f, 0.0f});  // coefficient 0 meets x[1]
    EXPECT_FLOAT_EQ(coeff[0].re, 0.9999f);
    EXPECT_FLOAT_EQ(coeff[0].im, -0.5f + 0.9999f);
    EXPECT_FLOAT_EQ(coeff[1].re, 1.5f);
    EXPECT_FLOAT_EQ(coeff[1].im, 0.5f);
    EXPECT_FLOAT_EQ(coeff[2].re, 0.5f);
    EXPECT_FLOAT_EQ(coeff[2].im, -1.0f);
}
