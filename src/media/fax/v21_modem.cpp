#include "media/fax/v21_modem.h"

#include <cmath>
#include <vector>

#include "core/format.h"
#include "core/log.h"

namespace {

constexpr int32_t clock_per_sample = 30000;
constexpr int32_t clock_per_symbol = 800000;
constexpr int32_t transmit_amplitude = 4554;
constexpr int32_t carrier_on_level = 115046;
constexpr int32_t carrier_off_level = 36380;
constexpr uint16_t fcs_good_remainder = 0xF0B8;
constexpr int max_ones = 1000;  // any run of seven or more is an abort

constexpr int32_t space_step = v21_tone_step(1850);
constexpr int32_t mark_step = v21_tone_step(1650);
constexpr int32_t answer_tone_step = v21_tone_step(2100);

struct quarter_sine {
    int16_t entries[128];
    quarter_sine()
    {
        for (int i = 0; i < 128; i++)
            entries[i] = int16_t(std::lround(32768.0 * std::sin((i + 0.5) * M_PI / 256.0)));
    }
};

const int16_t* quarter_sine_table()
{
    static const quarter_sine table;
    return table.entries;
}

struct fcs_table {
    uint16_t entries[256];
    fcs_table()
    {
        for (int i = 0; i < 256; i++) {
            uint16_t crc = uint16_t(i);
            for (int b = 0; b < 8; b++)
                crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
            entries[i] = crc;
        }
    }
};

const uint16_t* fcs_entries()
{
    static const fcs_table table;
    return table.entries;
}

inline uint16_t fcs_step(uint16_t crc, uint8_t octet) { return uint16_t((crc >> 8) ^ fcs_entries()[(crc ^ octet) & 0xFF]); }

uint16_t fcs_of(const unsigned char* octets, int n)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < n; i++)
        crc = fcs_step(crc, octets[i]);
    return crc;
}

const char flag_bits[] = "01111110";

void append_flags(str& line, int count)
{
    for (int i = 0; i < count; i++)
        line.append_bytes(flag_bits, 8);
}

}  // namespace

int16_t v21_sine(uint32_t phase)
{
    int i = int((phase >> 23) & 0x7F);
    if (phase & (1u << 30))
        i = 127 - i;
    const int16_t value = quarter_sine_table()[i];
    return (phase & (1u << 31)) ? int16_t(-value) : value;
}

v21_pair v21_oscillator_next(uint32_t& phase, int32_t step)
{
    const v21_pair result(v21_sine(phase + (1u << 30)), v21_sine(phase));
    phase += uint32_t(step);
    return result;
}

void v21_modem::reset()
{
    tx_queue = str();
    rx_frame = str();
    rx_done = str();
    tx_phase = 0;
    tx_clock = 0;
    tx_step = 0;
    tone_phase[0] = tone_phase[1] = 0;
    prev_half = 0;
    carrier_on = 0;
    bit_clock = 0;
    window_pos = 0;
    hdlc_bits = 0;
    hdlc_shift = 0;
    hdlc_ones = 0;
    last_bit = 0;
    rx_overflow = false;
    product_shift = 5;  // bits needed to count the 26 products of a sum
    level.start(4);
}

int16_t v21_modem::next_sample()
{
    tx_clock += clock_per_sample;
    if (tx_clock > clock_per_symbol - 1) {
        tx_clock -= clock_per_symbol;
        if (tx_hold > 0) {
            tx_hold--;
        } else if (tx_queue.is_empty()) {
            tx_step = 0;
        } else {
            const unsigned char symbol = tx_queue.at(0);
            tx_queue = tx_queue.substr_from(1);
            switch (symbol) {
            case '0':
                tx_step = space_step;
                break;
            case '1':
                tx_step = mark_step;
                break;
            case 'C':
                tx_step = answer_tone_step;
                tx_hold = 990;
                break;
            default:  // "."
                tx_step = 0;
                tx_hold = 300;
                break;
            }
        }
    }
    if (tx_step == 0)
        return 0;
    const int16_t sample = int16_t((int32_t(v21_sine(tx_phase)) * transmit_amplitude) >> 15);
    tx_phase += uint32_t(tx_step);
    return sample;
}

str hdlc_stuffed_bits(const str& octets)
{
    str bits;
    int ones = 0;
    const unsigned char* p = octets.bytes();
    for (int i = 0; i < octets.length(); i++) {
        for (int b = 0; b < 8; b++) {
            if ((p[i] >> b) & 1) {
                bits.append_char('1');
                if (++ones == 5) {
                    bits.append_char('0');
                    ones = 0;
                }
            } else {
                bits.append_char('0');
                ones = 0;
            }
        }
    }
    return bits;
}

void hdlc_append_fcs(str& frame)
{
    const uint16_t crc = fcs_of(frame.bytes(), frame.length());
    frame.append_char(char(~crc & 0xFF));
    frame.append_char(char((~crc >> 8) & 0xFF));
}

bool hdlc_fcs_good(const str& frame) { return fcs_of(frame.bytes(), frame.length()) == fcs_good_remainder; }

str hdlc_flip_bit(const str& frame, int n)
{
    str copy(frame.bytes(), frame.length());
    if (n >= 0 && n / 8 < copy.length())
        copy.set_at(n / 8, copy.at(n / 8) ^ uint8_t(1u << (n % 8)));
    return copy;
}

bool hdlc_repair(str& frame)
{
    const int n = frame.length();
    const uint16_t remainder = fcs_of(frame.bytes(), n);
    if (remainder == fcs_good_remainder)
        return true;
    if (n == 0)
        return false;
    // The check is linear in the frame's bits: inverting bit k changes the
    // remainder by a fixed pattern that depends only on how far the bit is
    // from the frame's end. With those patterns every one- and two-bit
    // correction is tried in bit order without running the check again.
    const int bits = 8 * n;
    std::vector<uint16_t> pattern(size_t(bits), 0);
    for (int b = 0; b < 8; b++) {
        uint16_t change = fcs_entries()[1u << b];  // the bit in the last octet
        for (int octet = n - 1; octet >= 0; octet--) {
            pattern[size_t(8 * octet + b)] = change;
            change = fcs_step(change, 0);
        }
    }
    const uint16_t wanted = remainder ^ fcs_good_remainder;
    for (int k = 0; k < bits; k++) {
        if (pattern[size_t(k)] == wanted) {
            frame = hdlc_flip_bit(frame, k);
            return true;
        }
    }
    for (int j = 0; j < bits; j++) {
        const uint16_t rest = wanted ^ pattern[size_t(j)];
        for (int k = 0; k < bits; k++) {
            if (k != j && pattern[size_t(k)] == rest) {
                frame = hdlc_flip_bit(hdlc_flip_bit(frame, j), k);
                return true;
            }
        }
    }
    return false;
}

void v21_modem::send_frame(const str& frame)
{
    str octets(frame.bytes(), frame.length());
    hdlc_append_fcs(octets);
    str line;
    while (line.length() < 350)
        append_flags(line, 1);
    line.append(hdlc_stuffed_bits(octets));
    append_flags(line, 3);
    line.append_bytes("00", 2);
    tx_queue.append(line);
}

void v21_modem::send_frames(const str& first, const str& second)
{
    str one(first.bytes(), first.length());
    str two(second.bytes(), second.length());
    hdlc_append_fcs(one);
    hdlc_append_fcs(two);
    str line;
    append_flags(line, 44);
    line.append(hdlc_stuffed_bits(one));
    append_flags(line, 7);
    line.append(hdlc_stuffed_bits(two));
    append_flags(line, 3);
    line.append_bytes("00", 2);
    tx_queue.append(line);
}

void v21_modem::put_sample(int16_t s)
{
    const int32_t steps[2] = {space_step, mark_step};
    int64_t energy[2];
    for (int k = 0; k < 2; k++) {
        v21_pair& sum = tone_sum[k];
        v21_pair& slot = tone_history[k][window_pos];
        sum.re -= slot.re;
        sum.im -= slot.im;
        const v21_pair reference = v21_oscillator_next(tone_phase[k], steps[k]);
        slot = v21_pair((reference.re * s) >> product_shift, (reference.im * s) >> product_shift);
        sum.re += slot.re;
        sum.im += slot.im;
        const int64_t re = sum.re >> 15;
        const int64_t im = sum.im >> 15;
        energy[k] = re * re + im * im;
    }

    const int16_t half = int16_t(s >> 1);
    const int32_t reading = level.feed(int16_t(half - prev_half));
    prev_half = half;

    if (carrier_on == 1) {
        if (reading < carrier_off_level) {
            carrier_on = 0;
            bit_clock = 0;
            return;
        }
    } else {
        if (reading < carrier_on_level) {
            bit_clock = 0;
            return;
        }
        carrier_on = 1;
        bit_clock = 0;
        last_bit = 0;
    }

    const uint8_t bit = energy[0] < energy[1] ? 1 : 0;
    if (bit != last_bit) {
        last_bit = bit;
        bit_clock += bit_clock <= clock_per_symbol / 2 - 1 ? 3750 : -3750;
    }
    bit_clock += clock_per_sample;
    if (bit_clock > clock_per_symbol - 1) {
        bit_clock -= clock_per_symbol;
        hdlc_put_bit(bit);
    }
    if (++window_pos > 25)
        window_pos = 0;
}

void v21_modem::hdlc_put_bit(int bit)
{
    auto shift_in_ones = [this] {
        for (int i = 0; i < hdlc_ones; i++) {
            hdlc_shift = (hdlc_shift >> 1) | 0x8000;
            hdlc_bits++;
        }
        hdlc_ones = 0;
    };
    if (bit) {
        if (hdlc_ones < max_ones)
            hdlc_ones++;
        return;
    }
    if (hdlc_ones == 5) {
        shift_in_ones();  // and the stuffed 0 is dropped
    } else if (hdlc_ones == 6) {
        hdlc_ones = 0;
        hdlc_shift = 0;
        hdlc_bits = 0;
        if (!rx_frame.is_empty()) {
            if (!rx_overflow && rx_frame.at(0) == 0xFF && hdlc_repair(rx_frame)) {
                PBX_LOG(fac_media, 8, "Received V.21 HDLC %x", format_arg_str(rx_frame));
                hdlc_frame_done();
            } else {
                PBX_LOG(fac_media, 9, "V.21 HDLC CRC mismatch %x", format_arg_str(rx_frame));
            }
            rx_frame = str();
            rx_overflow = false;
        }
        return;
    } else if (hdlc_ones >= 7) {
        hdlc_ones = 0;
        hdlc_shift = 0;
        hdlc_bits = 0;
        return;
    } else {
        shift_in_ones();
        hdlc_shift >>= 1;
        hdlc_bits++;
    }
    if (hdlc_bits >= 8) {
        const char octet = char((hdlc_shift >> (16 - hdlc_bits)) & 0xFF);
        hdlc_bits -= 8;
        if (rx_frame.length() < v21_max_frame)
            rx_frame.append_char(octet);
        else
            rx_overflow = true;
    }
}

void v21_modem::hdlc_frame_done()
{
    rx_done = rx_frame;
    rx_frame = str();
}

str v21_modem::take_frame()
{
    str frame = rx_done;
    rx_done = str();
    return frame;
}
