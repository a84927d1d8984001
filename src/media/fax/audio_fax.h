#pragma once
// audio_fax: receiving a fax over a call's plain audio, for a far end that
// does not speak T.38 - the answering side of T.30 on the 8000-sample
// linear audio of one call port.
//
// It sends the answer tone, its identity (CSI) and capabilities (DIS) with
// the V.21 modem, takes the caller's identity (TSI) and command (DCS),
// receives the training check and the pages through the V.29 receiver,
// confirms each page (MCF) and after the last one (EOP) writes the fax
// document as a PDF file through the media-file service, whose file-written
// event tells the control side. The audio path only receives: faxes are
// sent over T.38 alone.
//
// Frames travel in HDLC order here (first bit the least significant), so
// the control fields read: DIS 0x80, CSI 0x40, CFR 0x84, FTT 0x44, MCF 0x8C
// sent; DCS 0x82/0x83, TSI 0x42/0x43, MPS 0x4E/0x4F, EOP 0x2E/0x2F taken.
//
// One per call port. output runs in the port's 10 ms media tick, input in
// the handling of received RTP, both in the RTP thread; start in the SIP
// timer thread. All hold srv_run_mutex.
#include <cstdint>

#include "core/str.h"
#include "media/fax/fax_document.h"
#include "media/fax/v21_modem.h"
#include "media/fax/v29_receiver.h"

enum audio_fax_state : int32_t {
    audio_idle = 0,
    audio_ced = 1,
    audio_send_dis = 2,
    audio_wait_dcs = 3,
    audio_training = 4,
    audio_send_ftt = 5,
    audio_send_cfr = 6,
    audio_page = 7,
    audio_wait_post_page = 8,
    audio_send_mcf = 9,
    audio_done = 10,
};

struct audio_fax {
    int32_t state = audio_idle;
    fax_document document;   // its port and log domain serve the log lines too
    v21_modem modem;         // control frames
    v29_receiver receiver;   // training check and page data
    uint32_t sample_clock = 0;  // samples produced since the last reset
    uint32_t deadline = 0;      // sample_clock at which the current wait ends
    str remote_id;              // from TSI
    str local_id;               // sent in CSI
    str file_name;              // the PDF to write
    int32_t rate = 0;           // 9600 or 7200, from DCS
    int32_t bits_received = 0;  // since the DCS, the CFR or the last MPS
    bool gap_seen = false;      // the jitter buffer lost audio since the last wait began
    uint32_t port = 0;
    uint32_t log_domain = 0;

    audio_fax() { reset(); }

    void reset();
    bool is_idle() const { return state == audio_idle; }
    bool is_listening() const
    {
        return state == audio_wait_dcs || state == audio_training || state == audio_page ||
               state == audio_wait_post_page;
    }
    bool gap_in_page() const { return state == audio_page && gap_seen; }

    // local_id: the display name of the port's own party, or the user part
    // of its URI.
    void start(const str& local, const str& file, int32_t domain, int32_t port_number);
    // count samples of 16-bit linear audio, least significant octet first.
    str output(int32_t count);
    // The decoded audio of one received packet; gap: the jitter buffer had
    // to drop audio before it.
    void input(const str& audio, bool gap);

    void send_ced();
    void send_dis();
    void send_ftt();
    void send_cfr();
    void on_frame(const str& frame);
    void on_tsi(const str& text);
    void on_dcs(const str& fif);
    void on_mps();
    void on_eop();

private:
    void send_short_frame(const char* name, int control);
    void wait_for_dcs();
    void drain_bits(bool to_document);
};
