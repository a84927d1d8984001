// Fax over audio: the answering procedure against spandsp's fax terminal
// sending a TIFF page over the same audio, and its stated edge cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <spandsp.h>
#include <tiffio.h>
}

#include "system/threads.h"
#include "media/call_port.h"
#include "media/call_port_fixture.h"
#include "media/codec_table.h"
#include "media/fax/audio_fax.h"
#include "media/fax/fax_start.h"
#include "media/port_audio_source.h"
#include "media/media_file.h"
#include "support/log_capture.h"
#include "support/scratch_folder.h"

namespace {

str bytes(std::initializer_list<int> values)
{
    str s;
    for (int v : values)
        s.append_char(char(v));
    return s;
}

// A frame as the modem hands it over: with its check octets.
str checked(const str& frame)
{
    str f = frame;
    hdlc_append_fcs(f);
    return f;
}

// One fax page of 1728 pixels, rows with a black bar, coded by libtiff.
void write_tiff_page(const std::string& path, int rows)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1728);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 98.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<uint8_t> row(1728 / 8);
    for (int r = 0; r < rows; r++) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 200 + (r % 50); x < 600 + (r % 50); x++)
            row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        ASSERT_GE(TIFFWriteScanline(tif, row.data(), uint32_t(r), 0), 0);
    }
    TIFFClose(tif);
}

struct phase_e {
    int result = -1;
    static void handler(t30_state_t*, void* user, int result) { static_cast<phase_e*>(user)->result = result; }
};

}  // namespace

TEST(audio_fax, receives_a_page_that_spandsp_sends_over_audio)
{
    scratch_folder folder;
    folder.enter("audio_fax");
    const std::string tiff = folder.dir + "/page.tif";
    write_tiff_page(tiff, 300);

    start_log_capture();
    srv_run_mutex.lock("audio_fax_test", 1);
    media_file_queue.clear();

    fax_state_t* sender = fax_init(nullptr, true);
    t30_state_t* t30 = fax_get_t30_state(sender);
    t30_set_tx_ident(t30, "4930123");
    t30_set_tx_file(t30, tiff.c_str(), -1, -1);
    t30_set_ecm_capability(t30, false);
    t30_set_supported_modems(t30, T30_SUPPORT_V29);
    phase_e done;
    t30_set_phase_e_handler(t30, phase_e::handler, &done);

    audio_fax fax;
    fax.start(str("PBX 1"), str("fax-1.pdf"), 3, 7);
    // Up to two minutes of line time, 10 ms at a time each way.
    for (int tick = 0; tick < 12000 && done.result < 0; tick++) {
        str ours = fax.output(80);
        fax_rx(sender, reinterpret_cast<int16_t*>(ours.writable_data()), 80);
        int16_t theirs[80] = {};
        const int n = fax_tx(sender, theirs, 80);
        for (int i = n; i < 80; i++)
            theirs[i] = 0;
        fax.input(str(reinterpret_cast<const char*>(theirs), 160), false);
    }
    fax_free(sender);

    EXPECT_EQ(done.result, T30_ERR_OK);
    EXPECT_EQ(fax.state, audio_done);
    EXPECT_EQ(std::string(fax.remote_id.data(), size_t(fax.remote_id.length())), "4930123");
    EXPECT_TRUE(log_has("Sender 4930123"));
    EXPECT_TRUE(log_has("FAX rate 9600"));
    EXPECT_TRUE(log_has("Port 7: Successfully received 1 FAX pages from 4930123 (write to fax-1.pdf)"));

    // The PDF went to the media-file service in pieces, the first creating
    // the file, the last finishing it, owned by the domain, labelled with
    // the page count.
    std::string pdf;
    int pieces = 0;
    for (const media_file_request& r : media_file_queue) {
        if (r.type != media_file_op::append)
            continue;
        EXPECT_EQ(std::string(r.name.data(), size_t(r.name.length())), "fax-1.pdf");
        EXPECT_EQ(r.port, 3);
        EXPECT_EQ(r.create, pieces == 0);
        pieces++;
        pdf.append(r.data.data(), size_t(r.data.length()));
        if (r.finish)
            break;
    }
    EXPECT_GE(pieces, 1);
    EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
    EXPECT_NE(pdf.find("/CCITTFaxDecode"), std::string::npos);
    EXPECT_EQ(fax.document.pages(), 1);
    media_file_queue.clear();
    srv_run_mutex.unlock("audio_fax_test", 1);
    stop_log_capture();
}

TEST(audio_fax, frames_identities_and_rates)
{
    start_log_capture();
    audio_fax fax;
    fax.start(str("123"), str("f.pdf"), 0, 1);
    EXPECT_EQ(fax.state, audio_ced);
    fax.send_dis();
    std::string spaces;
    for (int i = 0; i < 17; i++)
        spaces += "20";
    EXPECT_TRUE(log_has("Send CSI ff0340" + spaces + "333231"));
    EXPECT_TRUE(log_has("Send DIS ff1380004678"));

    // A TSI holding a number written last digit first, padded with spaces.
    str tsi = bytes({0xFF, 0x03, 0x43});
    const char* number = "7654321";
    for (const char* c = number; *c; c++)
        tsi.append_char(*c);
    for (int i = 0; i < 13; i++)
        tsi.append_char(' ');
    fax.state = audio_wait_dcs;
    fax.on_frame(checked(tsi));
    EXPECT_EQ(std::string(fax.remote_id.data(), size_t(fax.remote_id.length())), "1234567");
    EXPECT_TRUE(log_has("Sender 1234567"));
    // A control character stops the identity without the line.
    clear_log();
    fax.on_frame(checked(bytes({0xFF, 0x03, 0x43, '9', 0x07, '8'})));
    EXPECT_FALSE(log_has("Sender ", true));

    struct {
        std::initializer_list<int> fif;
        int rate;
        const char* line;
        int coding;
    } cases[] = {
        {{0x00, 0x06}, 9600, "DCS: Receiver fax operation", 0},
        {{0x00, 0x0E}, 7200, "DCS: Receiver fax operation", 0},
        {{0x00, 0x0A}, 9600, "Unknown FAX modem 2", 0},
        {{0x00, 0x86}, 9600, "DCS: Two-dimensional coding", 4},
    };
    for (const auto& c : cases) {
        clear_log();
        str dcs = bytes({0xFF, 0x13, 0x83});
        for (int o : c.fif)
            dcs.append_char(char(o));
        fax.state = audio_wait_dcs;
        fax.on_frame(checked(dcs));
        EXPECT_EQ(fax.rate, c.rate);
        EXPECT_EQ(fax.state, audio_training);
        EXPECT_EQ(fax.receiver.bit_rate, c.rate);
        EXPECT_TRUE(log_has(c.line)) << c.line;
        EXPECT_TRUE(log_has("FAX rate " + std::to_string(c.rate)));
    }

    // An unknown control field in the wait for DCS changes nothing.
    fax.state = audio_wait_dcs;
    clear_log();
    fax.on_frame(checked(bytes({0xFF, 0x13, 0x50})));
    EXPECT_TRUE(log_has("Received message 50"));
    EXPECT_EQ(fax.state, audio_wait_dcs);
    // Short frames, a wrong address or control field are passed over.
    fax.on_frame(bytes({0xFF, 0x13, 0x2E, 0x00}));
    fax.on_frame(checked(bytes({0xFE, 0x13, 0x2E})));
    fax.on_frame(checked(bytes({0xFF, 0x07, 0x2E})));
    EXPECT_EQ(fax.state, audio_wait_dcs);
    stop_log_capture();
}

TEST(audio_fax, waits_repeat_and_end_as_the_states_say)
{
    start_log_capture();
    srv_run_mutex.lock("audio_fax_test", 1);
    media_file_queue.clear();
    audio_fax fax;
    fax.start(str("1"), str("eop.pdf"), 2, 5);
    // Silence, answer tone, silence, then CSI and DIS: about 6 s of line.
    int ticks = 0;
    while (fax.state != audio_wait_dcs && ticks++ < 1000)
        fax.output(80);
    ASSERT_EQ(fax.state, audio_wait_dcs);
    // No DCS: after 3 s the CSI and DIS go again.
    clear_log();
    for (int i = 0; i < 301 && fax.state == audio_wait_dcs; i++)
        fax.output(80);
    EXPECT_EQ(fax.state, audio_send_dis);
    EXPECT_TRUE(log_has("Send DIS ff1380004678"));

    // Audio in states that do not listen is passed over; output in the
    // receiving states is silence.
    const str noise(char(0x55), 320);
    for (int32_t s : {audio_idle, audio_ced, audio_send_dis, audio_send_ftt, audio_send_cfr, audio_send_mcf, audio_done}) {
        fax.state = s;
        fax.input(noise, false);
        EXPECT_EQ(fax.state, s);
    }
    fax.state = audio_page;
    const str quiet = fax.output(80);
    EXPECT_EQ(quiet, str(char(0), 160));

    // The training check times out 3 s after the DCS: FTT, then the next
    // wait for DCS; a new DCS starts the check again.
    fax.state = audio_wait_dcs;
    fax.on_frame(checked(bytes({0xFF, 0x13, 0x83, 0x00, 0x06})));
    for (int i = 0; i < 300; i++)
        fax.output(80);
    fax.input(str(char(0), 160), false);
    EXPECT_TRUE(log_has("Port 5: Training failed"));
    EXPECT_EQ(fax.state, audio_send_ftt);
    while (fax.state == audio_send_ftt)
        fax.output(80);
    EXPECT_EQ(fax.state, audio_wait_dcs);
    fax.on_frame(checked(bytes({0xFF, 0x13, 0x83, 0x00, 0x0E})));
    EXPECT_EQ(fax.state, audio_training);
    EXPECT_EQ(fax.receiver.bit_rate, 7200);

    // A gap during a page is reported; EOP while waiting for DCS ends the
    // fax at once and writes what the document holds.
    fax.state = audio_page;
    fax.gap_seen = false;
    fax.input(str(char(0), 160), true);
    EXPECT_TRUE(fax.gap_in_page());
    fax.state = audio_wait_dcs;
    fax.on_frame(checked(bytes({0xFF, 0x13, 0x2F})));
    EXPECT_EQ(fax.state, audio_done);
    EXPECT_TRUE(log_has("Send MCF ff138c"));
    EXPECT_TRUE(log_has("Port 5: Successfully received ", true));
    ASSERT_FALSE(media_file_queue.empty());
    EXPECT_TRUE(media_file_queue.front().create);
    EXPECT_TRUE(media_file_queue.back().finish);
    media_file_queue.clear();

    fax.reset();
    EXPECT_TRUE(fax.is_idle());
    EXPECT_EQ(fax.sample_clock, 0u);
    srv_run_mutex.unlock("audio_fax_test", 1);
    stop_log_capture();
}

namespace {

class audio_fax_port : public call_port_test {};

}  // namespace

TEST_F(audio_fax_port, a_start_without_t38_sends_the_answer_over_the_port_audio)
{
    srv_run_mutex.lock("audio_fax_test", 1);
    call_port& p = *get_call_port(41);
    p.index = 41;
    setup_call_port(p, str("audio-fax@h"));
    start_fax(p, str("fax-2.pdf"), false, false);
    ASSERT_TRUE(p.audio_fax);
    EXPECT_EQ(p.audio_fax->state, audio_ced);
    EXPECT_TRUE(p.fax.is_idle());  // no T.38
    EXPECT_TRUE(log_has("Goto CED"));
    // One second of silence, then the answer tone replaces the port's audio.
    int first_sound = -1;
    for (int tick = 0; tick < 150 && first_sound < 0; tick++) {
        const str frame = get_10ms(p, codec_internal);
        for (int i = 0; i + 1 < frame.length(); i += 2)
            if (frame.at(i) != 0 || frame.at(i + 1) != 0) {
                first_sound = tick;
                break;
            }
    }
    EXPECT_GE(first_sound, 100);
    EXPECT_LE(first_sound, 101);
    // The port's clean-up ends the fax.
    p.clear();
    EXPECT_FALSE(p.audio_fax);
    srv_run_mutex.unlock("audio_fax_test", 1);
}
