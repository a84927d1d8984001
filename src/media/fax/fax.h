#pragma once
// The fax records of a call port: audio_fax (T.30 over audio with its
// modems, audio_fax.h) and fax_session (T.30 over T.38).
//
// fax_session runs the T.30 procedure over T.38: as receiver it sends DIS,
// takes DCS and the training, answers CFR, collects the pages into its
// fax_document and confirms them with MCF, and writes the PDF after EOP; as
// sender it waits for DIS, answers with DCS, sends the training and the
// queued pages, MPS or EOP after each and DCN at the end. The procedure
// meets the line through a few entry points: receive_hdlc (frames in T.30
// order, octets as they come, end at each frame end), add_page_data and
// page_data_end, and on the sending side send_frames, send_page_chunk and
// the indicators. Those are T.38 here (t38_packets.cpp); a fax over audio
// can feed the same entry points from its HDLC modem, with the octets'
// bits reversed.
//
// Threads: tick, the T.38 receive path and the procedure run in the RTP
// thread; start, pages and description handling in the SIP timer thread.
// Both hold srv_run_mutex, the only protection of the fax state.
#include <cstdint>
#include <map>
#include <vector>

#include "core/clock.h"
#include "core/str.h"
#include "media/fax/audio_fax.h"
#include "media/fax/fax_document.h"

// The share of page bytes sent, rounded: (sent * 100 + total / 2) / total;
// 0 when the total is 0 (the percent of the progress event).
int64_t fax_progress_percent(int64_t sent, int64_t total);

// The states of the T.30 procedure; fax_state_name gives their names (also
// those of the progress event).
enum fax_state : int32_t {
    fax_idle = 0,
    fax_send_dis = 1,
    fax_receive_dcs = 2,
    fax_receive_training = 3,
    fax_send_cfr = 4,
    fax_receive_fax = 5,
    fax_receive_next = 6,
    fax_send_mcf = 7,
    fax_receive_dcn = 8,  // named; nothing leads here
    fax_receive_dis = 9,
    fax_send_dcs = 10,
    fax_send_training = 11,
    fax_send_page = 12,
    fax_send_mps = 13,
    fax_send_eop = 14,
    fax_receive_cfr = 15,
    fax_recv_mcf = 16,
    fax_send_dcn = 17,
    fax_finished = 18,
    fax_failed = 19,
};
// "failed" for any number outside the table.
const char* fax_state_name(int32_t state);

// The clock of the DIS deadline (monotonic); tests may replace it.
extern time_ns (*fax_clock)();

struct fax_session {
    fax_document document;  // the fax being received
    int32_t t30_state = fax_idle;
    int32_t state_ticks = 0;
    int32_t port_index = 1024;  // the call port; 1024 until a fax starts
    uint32_t tx_sequence = 0;
    uint16_t rx_expected = 0;
    // When the last packet in sequence was taken (zero: none yet), and
    // whether the HDLC octets up to the next frame end belong to a frame
    // that lost packets (t38_packets.cpp).
    time_ns rx_accepted;
    bool hdlc_discard = false;
    str hdlc_buffer;
    str remote_identity;   // from the remote's TSI
    str local_identity;    // sent in the CSI; the fax runs while it is set
    str file_name;         // where a received fax goes
    // Transmit state: the last packets sent (length octet and IFP packet)
    // by sequence number, the datagram of the current tick, and the V.21
    // octets and frame ends still to send by their time in microseconds.
    std::map<int32_t, str> redundancy;
    str tx_packet;
    uint32_t redundancy_depth = 3;
    std::map<int32_t, str> hdlc_schedule;
    int32_t schedule_clock = 0;
    int32_t preamble_ticks = 0;
    bool in_preamble = false;
    time_ns dis_deadline;  // zero: not running
    uint32_t dis_retries = 0;
    std::vector<str> pages;  // coded pages to send, in order
    str tx_data;             // training or page data still to send
    int32_t pages_sent = 0;
    // Pages the far end confirmed with its MCF: the progress reports name
    // these, so that a page sent but never confirmed is not counted as
    // received.
    int32_t pages_confirmed = 0;
    int32_t bytes_sent = 0;
    int32_t bytes_reported = 0;
    int32_t bytes_total = 0;
    // Set when the session is started (start_fax, fax_start.h): a session
    // started for a party with neither display name nor user runs too.
    bool started = false;
    bool t38 = false;

    // Back to the state of a cleared port; port_index and file_name stay.
    void reset();
    bool is_idle() const { return !started && local_identity.is_empty(); }
    bool has_more_pages() const { return size_t(pages_sent) < pages.size(); }
    bool has_failed() const { return t30_state == fax_failed; }
    void set_identity_and_file(const str& identity, const str& file);
    void set_port(int32_t index) { port_index = index; }
    // Back to idle (the remote's T.38 address changed); document, pages and
    // counters stay.
    void restart();
    // One coded page of an outgoing fax of count pages. port names the
    // call port in the log lines (its domain: log_domain).
    void add_page(int port, int log_domain, const str& page, int count);

    // The 20 ms sender tick: the datagram to send now (empty: none).
    str tick();

    // Receiving, from the T.38 packets: HDLC octets (end: the frame ended),
    // page data and the end of page data. HDLC octets beyond
    // max_hdlc_octets without a frame end are dropped with a log line.
    static constexpr int max_hdlc_octets = 2048;
    void receive_hdlc(const str& data, bool end);
    void add_page_data(const str& data);
    void page_data_end(const str& data);

    // T.38 packets (t38_packets.cpp). receive_datagram is false when the
    // datagram is not T.38 (RTP early in the fax). Packets lost beyond what
    // the redundancy restores do not stop the reception: a datagram whose
    // oldest packet lies past the expected number, or any datagram once
    // nothing in sequence came for rx_resync_ns, moves the expected number
    // on, and the frame the lost packets cut is dropped for T.30 to repeat.
    static constexpr int64_t rx_resync_ns = 2'000'000'000;
    bool receive_datagram(const str& datagram);
    void receive_ifp(uint16_t sequence, const str& packet);
    // Moves the expected number on to oldest, the first packet of a
    // datagram whose last is newest, when packets before it are lost for
    // good or nothing came in sequence for rx_resync_ns.
    void resynchronise(uint16_t oldest, uint16_t newest);
    void receive_data_fields(const str& fields);
    void send_udptl(const str& packet);
    void send_indicator(int indicator);
    void send_no_signal() { send_indicator(0); }
    void send_preamble_indicator() { send_indicator(3); }
    void send_training_indicator() { send_indicator(7); }
    void send_hdlc_field(const str& field);
    void send_page_chunk(const str& data, uint8_t type);
    void send_frames(const std::vector<str>& frames);
    void send_frame(const str& frame) { send_frames({frame}); }
    bool run_transmitter();

    uint32_t port_log_domain() const;

private:
    void set_state(int32_t state);
    void report_progress();
    void tick_sending_data(int32_t t);
    void load_page(const char* line);
    void on_dis(const str& field);
    void on_dcs(const str& field);
    void on_tsi(const str& field);
    void on_cfr();
    void on_mcf();
    void write_received_page();
    void end_page_without_data_end();
    void on_mps(const str& field);
    void on_eop(const str& field);
};
