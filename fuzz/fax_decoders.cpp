// The fax decoders, which read what the remote fax machine sends: UDPTL
// datagrams and their IFP packets with redundancy and sequence numbers,
// the T.30 frames they carry (HDLC octets and frame ends) in every state
// that takes them, and the T.4-coded page data, line by line. The first
// input byte picks the state the procedure starts in and the page coding;
// the rest is read three ways: as datagrams (each led by a 1-byte
// length), as one HDLC frame, and as the bits of a page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/fax/fax.h"
#include "media/fax/fax_document.h"
#include "media/media_file.h"
#include "system/threads.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

const int32_t receiving_states[] = {fax_receive_dcs, fax_receive_training, fax_receive_fax, fax_receive_next,
                                    fax_send_mcf,    fax_receive_cfr,      fax_recv_mcf,    fax_idle};

void check(const fax_session& s)
{
    if (s.hdlc_buffer.length() > fax_session::max_hdlc_octets)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    const uint8_t modes = data[0];
    const str rest(data + 1, static_cast<int>(size - 1));
    srv_run_mutex.lock("fuzz", 1);

    // Datagrams, with the session's own ticks between them.
    fax_session session;
    session.set_identity_and_file(str("Fuzz"), str("fuzz.pdf"));
    session.started = true;
    session.t30_state = receiving_states[modes & 7];
    session.document.set_page_format(1, 0, (modes & 8) ? 4 : 0, 1728);
    if (modes & 0x10)
        session.rx_expected = uint16_t(40000);
    int at = 0;
    while (at < rest.length()) {
        const int length = rest.at(at);
        const str datagram = rest.substr(at + 1, length);
        at += 1 + length;
        session.receive_datagram(datagram);
        check(session);
        if (modes & 0x20)
            session.tick();
    }

    // One frame, whole and octet by octet, in the same state.
    fax_session frames;
    frames.t30_state = receiving_states[(modes >> 5) & 7];
    frames.receive_hdlc(rest, true);
    check(frames);
    for (int i = 0; i < rest.length(); i++)
        frames.receive_hdlc(rest.substr(i, 1), rest.at(i) == 0x7E);
    check(frames);

    // The bits of a page.
    fax_document page;
    page.set_page_format(1, 0, (modes & 0x40) ? 4 : 0, 1728);
    for (int i = 0; i < rest.length(); i++)
        for (int bit = 7; bit >= 0; bit--)
            page.add_bit((rest.at(i) >> bit) & 1);
    page.write_page();
    page.finish();
    if (page.get_pdf().is_empty() || page.rows_on_page() < 0)
        abort();

    media_file_queue.clear();
    srv_run_mutex.unlock("fuzz", 2);
    return 0;
}
