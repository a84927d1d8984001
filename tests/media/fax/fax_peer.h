#pragma once
// The fax tests' independent peer: a spandsp T.38 terminal driven in the
// same process, 20 ms at a time, exchanging datagrams with a fax_session;
// and the TIFF files it sends and receives, through libtiff.
#include <spandsp.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/str.h"
#include "media/fax/fax.h"

// A page as rows of 216 bytes, 1 black, leftmost pixel in the top bit.
struct fax_raster {
    int rows = 0;
    std::vector<unsigned char> bits;
    str as_str() const { return str(bits.data(), int(bits.size())); }
};

// A page with black bars, blocks and a diagonal that differ by seed, so
// each row has runs of many lengths and the pages differ.
inline fax_raster test_page(int rows, int seed)
{
    fax_raster page;
    page.rows = rows;
    page.bits.assign(size_t(rows) * 216, 0);
    const auto set = [&](int x, int y) { page.bits[size_t(y) * 216 + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8)); };
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < 1728; x++) {
            const bool bar = (y / 8 + seed) % 5 == 0 && x % (97 + seed) < 40;
            const bool block = y >= 20 && y < 60 && x >= 300 + 10 * seed && x < 700;
            const bool diagonal = (x - 2 * y - seed * 7) >= 0 && (x - 2 * y - seed * 7) < 3;
            const bool edge = x == 0 || x == 1727;
            if (bar || block || diagonal || (edge && y % 3 == 0))
                set(x, y);
        }
    }
    return page;
}

// Writes the pages as a fax TIFF (normal resolution, uncompressed).
inline bool write_fax_tiff(const std::string& path, const std::vector<fax_raster>& pages)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    for (size_t p = 0; p < pages.size(); p++) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1728);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, pages[p].rows);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 98.0f);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, pages[p].rows);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, int(p), int(pages.size()));
        for (int y = 0; y < pages[p].rows; y++)
            TIFFWriteScanline(t, const_cast<unsigned char*>(&pages[p].bits[size_t(y) * 216]), uint32_t(y), 0);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return true;
}

// The pages of a fax TIFF as rasters (1 black).
inline std::vector<fax_raster> read_fax_tiff(const std::string& path)
{
    std::vector<fax_raster> pages;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return pages;
    do {
        uint32_t width = 0, rows = 0;
        uint16_t photometric = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &rows);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        fax_raster page;
        page.rows = int(rows);
        page.bits.assign(size_t(rows) * 216, 0);
        std::vector<unsigned char> line(size_t(TIFFScanlineSize(t)) + 216);
        for (uint32_t y = 0; y < rows && width == 1728; y++) {
            TIFFReadScanline(t, line.data(), y, 0);
            for (size_t i = 0; i < 216; i++)
                page.bits[size_t(y) * 216 + i] = photometric == PHOTOMETRIC_MINISWHITE ? line[i] : uint8_t(~line[i]);
        }
        pages.push_back(page);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

// A spandsp T.38 terminal and the datagrams between it and a session.
class t38_peer {
public:
    // calling: the terminal sends tx_file; otherwise it receives into
    // rx_file.
    t38_peer(bool calling, const std::string& tx_file, const std::string& rx_file)
    {
        terminal = t38_terminal_init(nullptr, calling, &t38_peer::on_packet, this);
        t30_state_t* t30 = t38_terminal_get_t30_state(terminal);
        t38_core_state_t* core = t38_terminal_get_t38_core_state(terminal);
        t38_set_t38_version(core, 0);
        t38_set_data_rate_management_method(core, 2);  // transferred TCF
        t30_set_tx_ident(t30, "5550123");
        t30_set_ecm_capability(t30, 0);
        t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION);
        t30_set_phase_e_handler(t30, &t38_peer::on_phase_e, this);
        if (calling)
            t30_set_tx_file(t30, tx_file.c_str(), -1, -1);
        else
            t30_set_rx_file(t30, rx_file.c_str(), -1);
    }
    ~t38_peer() { t38_terminal_free(terminal); }
    t38_peer(const t38_peer&) = delete;
    t38_peer& operator=(const t38_peer&) = delete;

    // One 20 ms step both ways: the session's tick goes to the terminal,
    // the terminal's packets of the step come back as datagrams.
    void step(fax_session& session)
    {
        const str datagram = session.tick();
        if (!datagram.is_empty())
            deliver_to_terminal(datagram);
        t38_terminal_send_timeout(terminal, 160);
        for (const str& d : outgoing) {
            // The terminal's datagrams carry no redundancy: one lost here
            // is lost beyond what the receiver can restore.
            if (lose && !lost && lose(d)) {
                lost = true;
                continue;
            }
            session.receive_datagram(d);
        }
        outgoing.clear();
    }

    bool done = false;
    int result = -1;
    int datagrams_to_terminal = 0;
    // The first datagram to the session for which lose holds is not
    // delivered; lost tells that it happened.
    std::function<bool(const str&)> lose;
    bool lost = false;

private:
    void deliver_to_terminal(const str& d)
    {
        datagrams_to_terminal++;
        const int sequence = (d.at(0) << 8) | d.at(1);
        const int length = d.at(2);
        const str ifp = d.substr(3, length);
        // A datagram sent again on the next tick repeats its number.
        if (sequence == last_sequence)
            return;
        last_sequence = sequence;
        std::vector<uint8_t> bytes(size_t(ifp.length()));
        for (int i = 0; i < ifp.length(); i++)
            bytes[size_t(i)] = ifp.at(i);
        t38_core_rx_ifp_packet(t38_terminal_get_t38_core_state(terminal), bytes.data(), int(bytes.size()),
                               uint16_t(sequence));
    }
    static int on_packet(t38_core_state_t*, void* user, const uint8_t* buf, int len, int)
    {
        auto* self = static_cast<t38_peer*>(user);
        str d;
        d.append_char(char((self->next_sequence >> 8) & 0xFF));
        d.append_char(char(self->next_sequence & 0xFF));
        self->next_sequence = (self->next_sequence + 1) & 0xFFFF;
        d.append_char(char(len));
        d.append_bytes(buf, len);
        d.append_char(0);
        d.append_char(0);
        self->outgoing.push_back(d);
        return 0;
    }
    static void on_phase_e(t30_state_t*, void* user, int result)
    {
        auto* self = static_cast<t38_peer*>(user);
        self->done = true;
        self->result = result;
    }

    t38_terminal_state_t* terminal = nullptr;
    std::vector<str> outgoing;
    int next_sequence = 0;
    int last_sequence = -1;
};
