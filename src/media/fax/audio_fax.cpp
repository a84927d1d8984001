#include "media/fax/audio_fax.h"

#include "core/format.h"
#include "core/log.h"
#include "media/media_file.h"

namespace {

constexpr uint32_t wait_samples = 24000;  // every wait: 3 s
constexpr int32_t training_bits = 256;    // a training check passes above this
constexpr int32_t page_bits = 1024;       // a page ends above this

str frame_of(std::initializer_list<int> octets)
{
    str frame;
    for (int o : octets)
        frame.append_char(char(o));
    return frame;
}

// Whether the clock has passed the deadline, across the 32-bit wrap.
bool past(uint32_t clock, uint32_t deadline) { return int32_t(clock - deadline) > 0; }

// Sample i of 16-bit audio, least significant octet first.
int16_t sample_at(const unsigned char* p, int32_t i) { return int16_t(uint16_t(p[2 * i] | (p[2 * i + 1] << 8))); }

}  // namespace

void audio_fax::reset()
{
    state = audio_idle;
    document.reset();
    port = 0;
    log_domain = 0;
    sample_clock = 0;
    deadline = 0;
    rate = 0;
    bits_received = 0;
    gap_seen = false;
    remote_id = str();
    local_id = str();
    file_name = str();
}

void audio_fax::start(const str& local, const str& file, int32_t domain, int32_t port_number)
{
    log_domain = uint32_t(domain);
    port = uint32_t(port_number);
    local_id = local;
    file_name = file;
    send_ced();
}

void audio_fax::send_ced()
{
    PBX_LOG(fac_media, 7, "Goto CED");
    modem.reset();
    modem.queue_silence();
    modem.queue_answer_tone();
    modem.queue_silence();
    state = audio_ced;
}

void audio_fax::send_dis()
{
    state = audio_send_dis;
    // The identity padded to 20 characters, sent last character first.
    str padded = local_id;
    for (int i = 0; i < 20; i++)
        padded.append_char(' ');
    str csi = frame_of({0xFF, 0x03, 0x40});
    for (int i = 19; i >= 0; i--)
        csi.append_char(char(padded.at(i)));
    PBX_LOG(fac_media, 7, "Send CSI %x", format_arg_str(csi));
    // V.29 only, one-dimensional coding only.
    const str dis = frame_of({0xFF, 0x13, 0x80, 0x00, 0x46, 0x78});
    PBX_LOG(fac_media, 7, "Send DIS %x", format_arg_str(dis));
    modem.send_frames(csi, dis);
}

// A frame of only the control field (FTT, CFR, MCF), logged by its name.
void audio_fax::send_short_frame(const char* name, int control)
{
    const str frame = frame_of({0xFF, 0x13, control});
    PBX_LOG(fac_media, 7, "Send %s %x", format_arg_cstr(name), format_arg_str(frame));
    modem.send_frame(frame);
}

void audio_fax::send_ftt()
{
    state = audio_send_ftt;
    send_short_frame("FTT", 0x44);
}

void audio_fax::send_cfr()
{
    state = audio_send_cfr;
    send_short_frame("CFR", 0x84);
}

void audio_fax::wait_for_dcs()
{
    PBX_LOG(fac_media, 9, "Wait for DCS");
    gap_seen = false;
    state = audio_wait_dcs;
    deadline = sample_clock + wait_samples;
}

str audio_fax::output(int32_t count)
{
    if (count < 0)
        count = 0;
    sample_clock += uint32_t(count);
    if (state == audio_wait_dcs && past(sample_clock, deadline))
        send_dis();

    str samples;
    unsigned char* out = samples.writable(2 * count);
    const bool quiet = state == audio_training || state == audio_page;
    for (int32_t i = 0; i < count; i++) {
        const int16_t s = quiet ? int16_t(0) : modem.next_sample();
        out[2 * i] = uint8_t(uint16_t(s) & 0xFF);
        out[2 * i + 1] = uint8_t(uint16_t(s) >> 8);
    }

    if (modem.tx_idle()) {
        switch (state) {
        case audio_ced:
            send_dis();
            break;
        case audio_send_dis:
        case audio_send_ftt:
            wait_for_dcs();
            break;
        case audio_send_cfr:
        case audio_send_mcf:
            PBX_LOG(fac_media, 9, "Wait for page");
            gap_seen = false;
            state = audio_page;
            break;
        default:
            break;
        }
    }
    return samples;
}

// Counts the receiver's stored bits and, for a page, hands them to the
// document in order; the receiver's buffer is emptied.
void audio_fax::drain_bits(bool to_document)
{
    const int32_t n = receiver.rx_bit_count;
    if (n <= 0)
        return;
    bits_received += n;
    if (to_document)
        for (int32_t i = 0; i < n && i < 512; i++)
            document.add_bit((receiver.rx_bits[i / 8] >> (i % 8)) & 1);
    receiver.rx_bit_count = 0;
}

void audio_fax::input(const str& audio, bool gap)
{
    if (gap)
        gap_seen = true;
    const int32_t count = audio.length() / 2;
    const unsigned char* p = audio.bytes();
    switch (state) {
    case audio_wait_dcs:
    case audio_wait_post_page:
        for (int32_t i = 0; i < count; i++)
            modem.put_sample(sample_at(p, i));
        if (modem.has_frame())
            on_frame(modem.take_frame());
        return;
    case audio_training:
    case audio_page:
        break;
    default:
        return;
    }

    if (state == audio_training && !past(deadline, sample_clock)) {
        PBX_LOG_DOMAIN(fac_media, 7, int(log_domain), "Port %d: Training failed", format_arg_int(int(port)));
        send_ftt();
        return;
    }
    // The samples as 16-bit values, in pieces the stack holds.
    int16_t samples[320];
    for (int32_t done = 0; done < count;) {
        const int32_t n = count - done < 320 ? count - done : 320;
        for (int32_t i = 0; i < n; i++)
            samples[i] = sample_at(p, done + i);
        receiver.receive(samples, n);
        drain_bits(state == audio_page);
        done += n;
    }
    if (receiver.last_status != v29_carrier_down)
        return;
    if (state == audio_training && bits_received > training_bits) {
        PBX_LOG_DOMAIN(fac_media, 7, int(log_domain), "Port %d: Received %d training bits",
                       format_arg_int(int(port)), format_arg_int(bits_received));
        bits_received = 0;
        send_cfr();
    } else if (state == audio_page && bits_received > page_bits) {
        PBX_LOG(fac_media, 9, "Wait for EOP or MPS");
        state = audio_wait_post_page;
    }
}

void audio_fax::on_frame(const str& frame)
{
    if (frame.length() < 5 || frame.at(0) != 0xFF || (frame.at(1) & ~0x10) != 0x03)
        return;
    // The information field: from the fourth octet up to the check.
    const str info = frame.substr(3, frame.length() - 5);
    switch (frame.at(2)) {
    case 0x2E:
    case 0x2F:
        on_eop();
        break;
    case 0x42:
    case 0x43:
        on_tsi(info);
        break;
    case 0x4E:
    case 0x4F:
        on_mps();
        break;
    case 0x82:
    case 0x83:
        on_dcs(info);
        break;
    default:
        PBX_LOG_DOMAIN(fac_media, 9, int(log_domain), "Received message %02x", format_arg_int(frame.at(2)));
        break;
    }
}

void audio_fax::on_tsi(const str& text)
{
    remote_id = str();
    // Sent last character first: each character goes in front.
    for (int i = 0; i < text.length(); i++) {
        const unsigned char c = text.at(i);
        if (c == ' ')
            continue;
        if (c < 0x20 || c >= 0x80)
            return;
        remote_id = str(char(c), 1) + remote_id;
    }
    PBX_LOG(fac_media, 6, "Sender %s", format_arg_str(remote_id));
}

void audio_fax::on_dcs(const str& fif)
{
    PBX_LOG(fac_media, 9, "Receive DCS %x", format_arg_str(fif));
    // Bit n of T.30: bit (n - 1) mod 8 of octet (n - 1) / 8.
    auto bit = [&fif](int n) { return (fif.at((n - 1) / 8) >> ((n - 1) % 8)) & 1; };
    static const struct {
        int bit;
        const char* text;
    } texts[] = {
        {1, "DCS: Store and forward Internet fax"}, {3, "DCS: Real-time Internet fax"},
        {4, "DCS: 3rd Generation Mobile 71 Network"}, {10, "DCS: Receiver fax operation"},
        {16, "DCS: Two-dimensional coding"},        {28, "DCS: Frame size 64 octets"},
        {31, "DCS: T.6 coding enabled"},
    };
    for (const auto& t : texts) {
        if (t.bit == 16) {
            // The rate, between the lines of bits 10 and 16.
            const int modem_code = bit(11) + 2 * bit(12) + 4 * bit(13) + 8 * bit(14);
            if (modem_code == 1) {
                rate = 9600;
            } else if (modem_code == 3) {
                rate = 7200;
            } else {
                PBX_LOG(fac_media, 5, "Unknown FAX modem %d", format_arg_int(modem_code));
                rate = 9600;
            }
        }
        if (bit(t.bit))
            PBX_LOG(fac_media, 9, "%s", format_arg_cstr(t.text));
    }
    PBX_LOG(fac_media, 6, "FAX rate %d", format_arg_int(rate));
    receiver.start(rate);
    deadline = sample_clock + wait_samples;
    bits_received = 0;
    gap_seen = false;
    state = audio_training;
    document.set_page_format(port, log_domain, bit(16) ? 4 : 0, 1728);
}

void audio_fax::on_mps()
{
    PBX_LOG(fac_media, 7, "Recv MPS");
    state = audio_send_mcf;
    document.write_page();
    receiver.start(rate);  // the next page comes at the same rate, untrained
    bits_received = 0;
    send_short_frame("MCF", 0x8C);
}

void audio_fax::on_eop()
{
    PBX_LOG(fac_media, 7, "Recv EOP");
    state = audio_done;
    document.write_page();
    send_short_frame("MCF", 0x8C);
    document.finish();
    const int32_t pages = document.pages();
    PBX_LOG_DOMAIN(fac_media, 4, int(log_domain), "Port %d: Successfully received %d FAX pages from %s (write to %s)",
                   format_arg_int(int(port)), format_arg_int(pages), format_arg_str(remote_id),
                   format_arg_str(file_name));
    const str pdf = document.get_pdf();
    const str label(pages, 0);
    for (int offset = 0; offset == 0 || offset < pdf.length(); offset += media_file_piece) {
        const int piece = pdf.length() - offset < media_file_piece ? pdf.length() - offset : media_file_piece;
        append_something(int(log_domain), label, file_name, pdf.substr(offset, piece), wav_codec::raw, offset == 0,
                         offset + piece >= pdf.length(), 0);
    }
}
