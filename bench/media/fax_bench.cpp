// The fax work the RTP thread does: the 20 ms sender tick while a page
// goes out (one IFP packet and one datagram per tick), the receive path of
// a page-data datagram with three redundant packets, and the decoding of
// received page lines into the document (a one-dimensional page). The
// tick and datagram figures are per call; a page of 200 lines is 1 to 2
// seconds of T.38 page data at 9600 bit/s.
#include <benchmark/benchmark.h>

#include "media/fax/fax.h"
#include "media/fax/fax_document.h"
#include "media/fax/fax_pages.h"
#include "media/fax/t30_frames.h"

namespace {

// Black bars, a block and a diagonal: lines with many runs.
str bench_page(int rows)
{
    str page(char(0), rows * 216);
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < 1728; x++) {
            const bool bar = (y / 8) % 5 == 0 && x % 97 < 40;
            const bool diagonal = (x - 2 * y) >= 0 && (x - 2 * y) < 3;
            if (bar || diagonal || (y > 20 && y < 60 && x > 300 && x < 700))
                page.set_at(y * 216 + x / 8, uint8_t(page.at(y * 216 + x / 8) | (0x80 >> (x % 8))));
        }
    return page;
}

void fax_sender_tick(benchmark::State& state)
{
    fax_session session;
    session.set_identity_and_file(str("bench"), str());
    session.started = true;
    const str page = encode_fax_page(bench_page(200), 1728, 200);
    for (int i = 0; i < 64; i++)
        session.add_page(1024, 0, page, 64);
    session.receive_hdlc(t30_dis_frame(), true);
    session.receive_hdlc(t30_short_frame(t30_fcf::cfr), true);
    for (auto _ : state) {
        // A new page whenever one has gone out.
        if (session.t30_state != fax_send_page)
            session.receive_hdlc(t30_short_frame(t30_fcf::mcf), true);
        benchmark::DoNotOptimize(session.tick());
    }
    state.counters["ticks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(fax_sender_tick);

void fax_receive_datagram(benchmark::State& state)
{
    fax_session session;
    // Page data of 24 octets with three earlier packets behind it.
    str ifp = str(char(0xC8), char(0x01), char(0xC0), char(0x00));
    ifp.append_char(23);
    ifp.append(str(char(0x5A), 24));
    uint16_t sequence = 0;
    for (auto _ : state) {
        str d(char(sequence >> 8), char(sequence & 0xFF));
        d.append_char(char(ifp.length()));
        d.append(ifp);
        d.append(str(char(0), char(3)));
        for (int k = 0; k < 3; k++) {
            d.append_char(char(ifp.length()));
            d.append(ifp);
        }
        benchmark::DoNotOptimize(session.receive_datagram(d));
        sequence++;
    }
    state.counters["datagrams/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(fax_receive_datagram);

void fax_decode_page(benchmark::State& state)
{
    const str coded = encode_fax_page(bench_page(200), 1728, 200);
    str bits;
    for (int i = 0; i < coded.length(); i++)
        for (int b = 7; b >= 0; b--)
            bits.append_char(char((coded.at(i) >> b) & 1));
    int rows = 0;
    for (auto _ : state) {
        fax_document document;
        document.set_page_format(1, 0, 0, 1728);
        for (int i = 0; i < bits.length(); i++)
            document.add_bit(bits.at(i));
        rows = document.rows_on_page();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["pages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["rows"] = rows;
}
BENCHMARK(fax_decode_page);

}  // namespace
