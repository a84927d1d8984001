// The T.30 procedure over T.38 (fax.h): states, the sender tick, the
// received frames and page data, progress reports and the received PDF.
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/fax/fax.h"
#include "media/fax/t30_frames.h"
#include "media/media_file.h"

time_ns (*fax_clock)() = time_ns::now;

namespace {

constexpr int64_t dis_answer_ns = 5'000'000'000;
constexpr uint32_t dis_attempts = 3;       // time-outs before the fax fails
constexpr int chunk_octets = 24;           // page data per 20 ms tick: 9600 bit/s
constexpr int32_t progress_step = 1000;    // octets between progress reports
constexpr int32_t page_overhead = 288;     // 256 + 16 + 16 octets around a page
constexpr int page_width = 1728;

const char* const state_names[] = {
    "idle",        "send_dis",  "receive_dcs",   "receive_training", "send_cfr", "receive_fax",
    "receive_next", "send_mcf", "receive_dcn",   "receive_dis",      "send_dcs", "send_training",
    "send_page",   "send_mps",  "send_eop",      "receive_cfr",      "recv_mcf", "send_dcn",
    "finished",    "failed",
};

}  // namespace

#define FAX_LOG(level, ...) PBX_LOG_DOMAIN(fac_media, level, int(port_log_domain()), __VA_ARGS__)

const char* fax_state_name(int32_t state)
{
    return state >= 0 && state < fax_failed ? state_names[state] : "failed";
}

void fax_session::reset()
{
    document.reset();
    t30_state = fax_idle;
    state_ticks = 0;
    tx_sequence = 0;
    rx_expected = 0;
    rx_accepted.reset();
    hdlc_discard = false;
    hdlc_buffer = str();
    remote_identity = str();
    local_identity = str();
    redundancy_depth = 3;
    redundancy.clear();
    tx_packet = str();
    hdlc_schedule.clear();
    schedule_clock = 0;
    preamble_ticks = 0;
    in_preamble = false;
    dis_deadline.reset();
    dis_retries = 0;
    pages.clear();
    tx_data = str();
    pages_sent = 0;
    pages_confirmed = 0;
    bytes_sent = 0;
    bytes_reported = 0;
    bytes_total = 0;
    started = false;
    t38 = false;
}

void fax_session::set_identity_and_file(const str& identity, const str& file)
{
    local_identity = identity;
    file_name = file;
}

void fax_session::restart()
{
    if (t30_state != fax_idle)
        set_state(fax_idle);
}

uint32_t fax_session::port_log_domain() const
{
    if (port_index < 0 || port_index > 1023)
        return 0;
    const call_port* port = get_call_port(port_index);
    return port && port->log_domain > 0 ? uint32_t(port->log_domain) : 0;
}

void fax_session::add_page(int port, int log_domain, const str& page, int count)
{
    if (pages.empty() && count > 0) {
        PBX_LOG_DOMAIN(fac_media, 7, log_domain, "Port %d: Preparing to send %d pages", format_arg_int(port),
                       format_arg_int(count));
        // The count comes from the control half: a wild one reserves no
        // more than a long fax needs.
        pages.reserve(size_t(count < 1000 ? count : 1000));
    }
    PBX_LOG_DOMAIN(fac_media, 9, log_domain, "Port %d: Page %d with %d bytes", format_arg_int(port),
                   format_arg_size(pages.size()), format_arg_int(page.length()));
    pages.push_back(page);
    bytes_total += page.length();
}

void fax_session::set_state(int32_t state)
{
    FAX_LOG(7, "Port %d: Going from %s to %s", format_arg_int(port_index), format_arg_cstr(fax_state_name(t30_state)),
            format_arg_cstr(fax_state_name(state)));
    t30_state = state;
    state_ticks = 0;
    report_progress();
    switch (state) {
    case fax_send_dis: send_frames({t30_csi_frame(local_identity), t30_dis_frame()}); break;
    case fax_receive_dcs:
        dis_deadline = fax_clock();
        dis_deadline += dis_answer_ns;
        break;
    case fax_send_cfr: send_frame(t30_short_frame(t30_fcf::cfr)); break;
    case fax_send_mcf: send_frame(t30_short_frame(t30_fcf::mcf)); break;
    default: break;  // the other states send nothing on entry
    }
}

int64_t fax_progress_percent(int64_t sent, int64_t total)
{
    return total <= 0 ? 0 : (sent * 100 + total / 2) / total;
}

void fax_session::report_progress()
{
    if (pages.empty())
        return;  // only an outgoing fax reports
    const int64_t percent = fax_progress_percent(bytes_sent, bytes_total);
    FAX_LOG(9, "Port %d: FAX page %d/%d (%d%%)", format_arg_int(port_index), format_arg_int(pages_confirmed),
            format_arg_size(pages.size()), format_arg_int(int(percent)));
    hooks::fax_progress(port_index, str(fax_state_name(t30_state)), str(pages_confirmed, 0), str(int(pages.size()), 0),
                     str(int(percent), 0));
}

str fax_session::tick()
{
    const int32_t t = state_ticks;
    switch (t30_state) {
    case fax_idle:
        if (!pages.empty()) {
            if (t == 10)
                send_no_signal();
            // Pages that came while the idle ticks were already counting
            // start the sending at once rather than never.
            if (t >= 11) {
                tx_packet = str();
                set_state(fax_receive_dis);
            }
            state_ticks++;
            break;
        }
        if (t == 20)
            send_no_signal();
        if (t == 21)
            tx_packet = str();
        if (++state_ticks == 30)
            set_state(fax_send_dis);
        break;
    case fax_send_dis:
        if (run_transmitter())
            set_state(fax_receive_dcs);
        break;
    case fax_receive_dcs:
        if (!dis_deadline.is_zero() && dis_deadline < fax_clock()) {
            if (++dis_retries > dis_attempts) {
                FAX_LOG(4, "Port %d: Receiving FAX failed", format_arg_int(port_index));
                set_state(fax_failed);
                return str();
            }
            set_state(fax_send_dis);
        }
        break;
    case fax_send_cfr:
    case fax_send_mcf:
        if (run_transmitter())
            set_state(fax_receive_fax);
        break;
    case fax_send_dcs:
        if (run_transmitter()) {
            tx_data = str(static_cast<unsigned char>(0xFF), 12) + str(static_cast<unsigned char>(0), 1932);
            set_state(fax_send_training);
        }
        break;
    case fax_send_training:
    case fax_send_page: tick_sending_data(t); break;
    case fax_send_mps:
    case fax_send_eop:
        if (run_transmitter())
            set_state(fax_recv_mcf);
        break;
    case fax_receive_cfr: tx_packet = str(); break;
    case fax_recv_mcf:
        if (t <= 1)
            send_no_signal();
        else
            tx_packet = str();
        state_ticks++;
        break;
    case fax_send_dcn:
        if (run_transmitter())
            set_state(fax_finished);
        break;
    case fax_receive_training:
    case fax_receive_fax:
    case fax_receive_next:
    case fax_receive_dcn:
    case fax_receive_dis:
    case fax_finished:
    case fax_failed: break;  // waiting for the remote, or done
    default:
        PBX_LOG(fac_media, 1, "Port %d: FAX in unknown state %d", format_arg_int(port_index),
                format_arg_int(t30_state));
        t30_state = fax_failed;
        return str();
    }
    return tx_packet;
}

void fax_session::tick_sending_data(int32_t t)
{
    if (t < 15) {
        if (t == 0)
            send_no_signal();
        else if (t == 1)
            tx_packet = str();
        else if (t == 5)
            send_training_indicator();
        else if (t == 6)
            tx_packet = str();
        state_ticks++;
        return;
    }
    if (tx_data.is_empty()) {
        send_no_signal();
        if (t30_state == fax_send_training) {
            set_state(fax_receive_cfr);
        } else {
            FAX_LOG(7, "Port %d: Finished sending page %d", format_arg_int(port_index), format_arg_int(pages_sent + 1));
            pages_sent++;
            if (size_t(pages_sent) < pages.size()) {
                send_frame(t30_short_frame(t30_fcf::mps_x));
                set_state(fax_send_mps);
            } else {
                send_frame(t30_short_frame(t30_fcf::eop_x));
                set_state(fax_send_eop);
            }
        }
        state_ticks++;
        return;
    }
    const bool last = tx_data.length() < chunk_octets + 1;
    const str chunk = tx_data.left(chunk_octets);
    send_page_chunk(chunk, last ? 0xF0 : 0xE0);
    if (t30_state == fax_send_page)
        bytes_sent += chunk.length();
    if (last) {
        tx_data = str();
        bytes_reported = bytes_sent;
        report_progress();
    } else {
        tx_data = tx_data.substr_from(chunk_octets);
        if (bytes_sent - bytes_reported > progress_step) {
            bytes_reported = bytes_sent;
            report_progress();
        }
    }
    state_ticks++;
}

void fax_session::receive_hdlc(const str& data, bool end)
{
    if (hdlc_discard) {
        // The rest of a frame that lost packets: acting on it could take a
        // cut DCS for a valid one; the remote repeats the frame.
        if (end) {
            FAX_LOG(5, "Port %d: HDLC frame with lost T.38 packets dropped", format_arg_int(port_index));
            hdlc_discard = false;
        }
        return;
    }
    hdlc_buffer.append(data);
    if (hdlc_buffer.length() > max_hdlc_octets) {
        // T.30 frames are short: this is no frame.
        FAX_LOG(4, "Port %d: HDLC frame longer than %d octets dropped", format_arg_int(port_index),
                format_arg_int(max_hdlc_octets));
        hdlc_buffer = str();
    }
    if (!end)
        return;
    FAX_LOG(6, "Port %d: HDLC %x", format_arg_int(port_index), format_arg_str(hdlc_buffer));
    if (!hdlc_buffer.is_empty() && hdlc_buffer.at(0) != 0xFF) {
        FAX_LOG(4, "Port %d: Dropping first HDLC bytes %x", format_arg_int(port_index), format_arg_str(hdlc_buffer));
        int skip = 0;
        while (skip < hdlc_buffer.length() && hdlc_buffer.at(skip) != 0xFF)
            skip++;
        hdlc_buffer = hdlc_buffer.substr_from(skip);
    }
    while (hdlc_buffer.length() >= 3 && hdlc_buffer.at(0) == 0xFF) {
        const str& b = hdlc_buffer;
        int used = 3;
        switch (b.at(2)) {
        case t30_fcf::dis: on_dis(b.substr(3, 3)); break;
        case t30_fcf::dcs:
        case t30_fcf::dcs_x:
            on_dcs(b.substr(3, 3));
            used = 6;
            break;
        case t30_fcf::tsi:
        case t30_fcf::tsi_x:
            on_tsi(b.substr(3, 20));
            used = 23;
            break;
        case t30_fcf::cfr:
        case t30_fcf::cfr_x: on_cfr(); break;
        case t30_fcf::mcf:
        case t30_fcf::mcf_x: on_mcf(); break;
        case t30_fcf::mps:
        case t30_fcf::mps_x: on_mps(b.substr_from(3)); break;
        case t30_fcf::eop:
        case t30_fcf::eop_x: on_eop(b.substr_from(3)); break;
        default: break;  // FTT, DCN, CSI, DTC, NSF and the rest change nothing
        }
        hdlc_buffer = hdlc_buffer.substr_from(used);
    }
}

void fax_session::on_dis(const str& field)
{
    if (field.length() >= 2) {
        const str line = format("Port %d: Receive DIS %x", format_arg_int(port_index), format_arg_str(field));
        const int domain = int(port_log_domain());
        const str listing = dis_listing(field);
        if (is_log_enabled(fac_media, 4))
            log_add_message_global(fac_media, 4, domain, line, listing);
        if (domain > 0 && is_domain_log_enabled(fac_media, 4, domain))
            log_add_message_domain(fac_media, 4, domain, line, listing);
    }
    send_frame(t30_dcs_frame());
    if (t30_state != fax_send_dcs)
        set_state(fax_send_dcs);
}

void fax_session::on_dcs(const str& field)
{
    FAX_LOG(4, "Port %d: Receive DCS %x", format_arg_int(port_index), format_arg_str(field));
    if (field.length() >= 3) {
        const int32_t k = (field.at(1) & 0x01) ? 4 : 0;
        document.set_page_format(uint32_t(port_index), port_log_domain(), k, page_width);
        dis_deadline.reset();
    }
    set_state(fax_receive_training);
}

void fax_session::on_tsi(const str& field)
{
    FAX_LOG(4, "Port %d: Receive TSI %x", format_arg_int(port_index), format_arg_str(field));
    remote_identity = decode_identity(field);
    FAX_LOG(5, "Port %d: Receive FAX from %s", format_arg_int(port_index), format_arg_str(remote_identity));
}

void fax_session::load_page(const char* line)
{
    const str& page = pages[size_t(pages_sent)];
    FAX_LOG(8, line, format_arg_int(port_index), format_arg_int(pages_sent + 1), format_arg_int(page.length()));
    tx_data.append(str(static_cast<unsigned char>(0xFF), 256));
    tx_data.append(str(static_cast<unsigned char>(0), 16));
    tx_data.append(page);
    tx_data.append(str(static_cast<unsigned char>(0), 16));
    state_ticks = 0;
    bytes_total += page_overhead;
    set_state(fax_send_page);
}

void fax_session::on_cfr()
{
    if (pages.empty()) {
        FAX_LOG(1, "Port %d: Receive CFR without page", format_arg_int(port_index));
        return;
    }
    // A CFR after the last page has gone has no page to load: ignored.
    if (size_t(pages_sent) >= pages.size()) {
        FAX_LOG(4, "Port %d: Receive CFR after the last page", format_arg_int(port_index));
        return;
    }
    load_page("Port %d: Receive CFR, sending page %d with %d bytes");
}

void fax_session::on_mcf()
{
    // The far end took the pages sent so far (its MCF may come before our
    // MPS or EOP has gone out whole).
    if (t30_state == fax_send_mps || t30_state == fax_send_eop || t30_state == fax_recv_mcf)
        pages_confirmed = pages_sent;
    if (size_t(pages_sent) >= pages.size()) {
        send_frame(t30_short_frame(t30_fcf::dcn_x));
        set_state(fax_send_dcn);
        return;
    }
    load_page("Port %d: Receive MCF, sending page %d with %d bytes");
}

void fax_session::on_mps(const str& field)
{
    FAX_LOG(4, "Port %d: Receive MPS %x", format_arg_int(port_index), format_arg_str(field));
    end_page_without_data_end();
    set_state(fax_send_mcf);
}

void fax_session::on_eop(const str& field)
{
    FAX_LOG(4, "Port %d: Receive EOP %x", format_arg_int(port_index), format_arg_str(field));
    if (t30_state == fax_send_mcf)
        return;  // a repeated EOP while the MCF goes out
    end_page_without_data_end();
    set_state(fax_send_mcf);
    document.finish();
    FAX_LOG(4, "Port %d: Successfully received %d FAX pages from %s (write to %s)", format_arg_int(port_index),
            format_arg_int(document.pages()), format_arg_str(remote_identity), format_arg_str(file_name));
    const str pdf = document.get_pdf();
    const str count(document.pages(), 0);
    for (int o = 0; o < pdf.length(); o += media_file_piece) {
        const str piece = pdf.substr(o, media_file_piece);
        append_something(int(port_log_domain()), count, file_name, piece, wav_codec::raw, o == 0,
                         o + media_file_piece >= pdf.length(), o + piece.length());
    }
}

void fax_session::add_page_data(const str& data)
{
    if (t30_state != fax_receive_fax)
        return;  // the training check among it
    for (int i = 0; i < data.length(); i++) {
        const uint8_t octet = data.at(i);
        for (int bit = 7; bit >= 0; bit--)
            document.add_bit((octet >> bit) & 1);
    }
}

void fax_session::write_received_page()
{
    document.write_page();
    FAX_LOG(6, "Port %d: Received page %d", format_arg_int(port_index), format_arg_int(document.pages()));
}

void fax_session::end_page_without_data_end()
{
    // The packet that ended the page data was lost: the post-page command
    // says the page is over all the same.
    if (t30_state != fax_receive_fax)
        return;
    FAX_LOG(5, "Port %d: Page data ended without its end mark", format_arg_int(port_index));
    write_received_page();
}

void fax_session::page_data_end(const str& data)
{
    add_page_data(data);
    if (t30_state == fax_receive_fax) {
        write_received_page();
        set_state(fax_receive_next);
    } else if (t30_state == fax_receive_training) {
        set_state(fax_send_cfr);  // the training data is not checked
    }
}
