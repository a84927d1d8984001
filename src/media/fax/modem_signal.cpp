#include "media/fax/modem_signal.h"

#include <cmath>

namespace {

constexpr float full_scale_level = 1073676288.0f;  // 32767 squared

struct sine_table {
    float entries[2048];
    sine_table()
    {
        for (int i = 0; i < 2048; i++)
            entries[i] = float(std::sin(2.0 * M_PI * i / 2048.0));
    }
};

const sine_table& the_sine_table()
{
    static const sine_table table;
    return table;
}

}  // namespace

const float (&nco_sine_table)[2048] = the_sine_table().entries;

int32_t level_meter::feed(int16_t x)
{
    const int32_t square = int32_t(x) * int32_t(x);
    // The difference can reach 2^30 - 0 and never overflows 32 bits.
    reading += (square - reading) >> shift;
    return reading;
}

float level_meter::dbm0() const
{
    if (reading <= 0)
        return -90.169f;
    const float ratio = float(reading) / full_scale_level;
    return float(10.0 * std::log10(double(ratio)) + 6.16);
}

int32_t level_for_dbm0(float dbm0)
{
    float l = dbm0 - 6.16f;
    if (l > 0.0f)
        l = 0.0f;
    return int32_t(powf(10.0f, l / 10.0f) * full_scale_level);
}

int32_t nco_step_for_hz(float hz)
{
    const float turns = hz * 65536.0f * 65536.0f / 8000.0f;
    // Steps above 4 kHz do not fit; they are not used, but stay defined.
    if (turns >= 2147483648.0f)
        return INT32_MAX;
    if (turns <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(turns);
}

float nco_hz_for_step(int32_t step) { return float(step) * 8000.0f / 4294967296.0f; }

complex_value nco_unit_vector(uint32_t phase)
{
    const float* table = nco_sine_table;
    return {table[(phase + (1u << 30)) >> 21], table[phase >> 21]};
}

int32_t phase_angle_of(complex_value p)
{
    if (p.re == 0.0f || p.im == 0.0f)
        return 0;
    const float a = std::fabs(p.im);
    float v;
    if (p.re < 0.0f)
        v = 3.0f - (p.re + a) / (a - p.re);
    else
        v = 1.0f - (p.re - a) / (a + p.re);
    v *= 536870912.0f;
    if (p.im < 0.0f)
        v = -v;
    // v stays within +-4 * 2^29; exactly 2^31 would not fit an int32.
    if (v >= 2147483648.0f)
        return INT32_MAX;
    return int32_t(v);
}

float dot_product(const float* x, const float* y, int32_t n)
{
    float sum = 0.0f;
    for (int32_t i = 0; i < n; i++)
        sum += x[i] * y[i];
    return sum;
}

float ring_dot_product(const float* history, const float* coeffs, int32_t n, int32_t pos)
{
    const float older = dot_product(history + pos, coeffs, n - pos);
    const float newer = dot_product(history, coeffs + (n - pos), pos);
    return older + newer;
}

complex_value complex_dot_product(const complex_value* x, const complex_value* y, int32_t n)
{
    complex_value sum;
    for (int32_t i = 0; i < n; i++)
        sum = complex_add(sum, complex_mul(x[i], y[i]));
    return sum;
}

complex_value complex_ring_dot_product(const complex_value* history, const complex_value* coeffs, int32_t n,
                                       int32_t pos)
{
    return complex_add(complex_dot_product(history + pos, coeffs, n - pos),
                       complex_dot_product(history, coeffs + (n - pos), pos));
}

void complex_lms_update(const complex_value* x, complex_value* y, int32_t n, complex_value err)
{
    for (int32_t i = 0; i < n; i++) {
        const float re = x[i].im * err.im + x[i].re * err.re + 0.9999f * y[i].re;
        const float im = x[i].re * err.im - x[i].im * err.re + 0.9999f * y[i].im;
        y[i].re = re;
        y[i].im = im;
    }
}

void complex_ring_lms_update(const complex_value* history, complex_value* coeffs, int32_t n, int32_t pos,
                             complex_value err)
{
    complex_lms_update(history + pos, coeffs, n - pos, err);
    complex_lms_update(history, coeffs + (n - pos), pos, err);
}
