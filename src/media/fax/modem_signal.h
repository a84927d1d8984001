#pragma once
// Numeric building blocks of the fax modems: a complex sample, a
// numerically controlled oscillator with a 32-bit phase (2^32 is one turn),
// a running level meter with its dBm0 conversions, a fast phase angle, and
// dot products and an LMS update over ring buffers.
//
// The receivers' thresholds and loop gains are tuned to exactly this
// scaling (levels relative to 32767 squared, 8000 samples per second), so
// the arithmetic here is fixed to the single-precision operations written.
// No function keeps state outside the objects passed to it; no allocation.
#include <cstdint>

struct complex_value {
    float re = 0.0f;
    float im = 0.0f;

    complex_value() = default;
    complex_value(float r, float i) : re(r), im(i) {}
    complex_value(int r, int i) : re(float(r)), im(float(i)) {}
};

inline complex_value complex_add(complex_value a, complex_value b) { return {a.re + b.re, a.im + b.im}; }
inline complex_value complex_sub(complex_value a, complex_value b) { return {a.re - b.re, a.im - b.im}; }
inline complex_value complex_mul(complex_value a, complex_value b)
{
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline float complex_energy(complex_value a) { return a.re * a.re + a.im * a.im; }

// The running mean square of a signal: reading += (x*x - reading) >> shift.
struct level_meter {
    int32_t shift = 0;
    int32_t reading = 0;

    void start(int32_t averaging_shift)
    {
        shift = averaging_shift;
        reading = 0;
    }
    int32_t feed(int16_t x);
    float dbm0() const;
};

// The reading a steady signal of dbm0 gives (full scale from 6.16 dBm0 up).
int32_t level_for_dbm0(float dbm0);

// One turn of sine in 2048 steps.
extern const float (&nco_sine_table)[2048];

int32_t nco_step_for_hz(float hz);
float nco_hz_for_step(int32_t step);
// (cos, sin) of the phase, from the table's entry of its top 11 bits.
complex_value nco_unit_vector(uint32_t phase);
inline void nco_advance(uint32_t& phase, int32_t step) { phase += uint32_t(step); }

// The angle of p on the oscillator's scale (2^31 is pi), exact at multiples
// of 45 degrees; 0 when either part is exactly 0.
int32_t phase_angle_of(complex_value p);

float dot_product(const float* x, const float* y, int32_t n);
// history is a ring of n values whose oldest sits at pos: coefficient k
// meets history[(pos + k) mod n].
float ring_dot_product(const float* history, const float* coeffs, int32_t n, int32_t pos);
complex_value complex_dot_product(const complex_value* x, const complex_value* y, int32_t n);
complex_value complex_ring_dot_product(const complex_value* history, const complex_value* coeffs, int32_t n,
                                       int32_t pos);
// y[i] = 0.9999 y[i] + err conj(x[i]): the leak draws every coefficient
// slowly toward zero.
void complex_lms_update(const complex_value* x, complex_value* y, int32_t n, complex_value err);
void complex_ring_lms_update(const complex_value* history, complex_value* coeffs, int32_t n, int32_t pos,
                             complex_value err);
