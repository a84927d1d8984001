// The T.30 procedure over T.38 against an independent fax terminal
// (spandsp), both ways, and its own rules: the DCS time-out, progress
// reports and a repeated EOP.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <unistd.h>

#include "core/format.h"
#include "fax_locked_fixture.h"
#include "fax_peer.h"
#include "media/fax/fax_pages.h"
#include "media/fax/t30_frames.h"
#include "support/missing_tool.h"

namespace {

class fax_session_test : public fax_locked_test {
protected:
    void SetUp() override
    {
        fax_locked_test::SetUp();
        folder = ::testing::TempDir() + "fax_session_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override
    {
        fax_clock = time_ns::now;
        std::remove((folder + "_tx.tif").c_str());
        std::remove((folder + "_rx.tif").c_str());
        std::remove((folder + ".pdf").c_str());
        fax_locked_test::TearDown();
    }
    // Steps until the terminal ends its call and the session is done; the
    // bound only stops a procedure that hangs (600 s of fax time).
    static void run(t38_peer& peer, fax_session& session, int final_state)
    {
        for (int i = 0; i < 30000 && !(peer.done && session.t30_state == final_state); i++)
            peer.step(session);
    }
    // The bytes queued for the media-file thread under the name.
    static std::string written(const str& name)
    {
        std::string out;
        for (const media_file_request& r : media_file_queue)
            if (r.type == media_file_op::append && r.name == name)
                out += std::string(reinterpret_cast<const char*>(r.data.bytes()), size_t(r.data.length()));
        return out;
    }
    std::string folder;
};

std::string run_tool(const std::string& command)
{
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return "popen failed";
    char buffer[512];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int status = pclose(p);
    return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
}

int log_count(const std::string& text)
{
    int n = 0;
    for (const std::string& t : captured_log())
        n += t == text ? 1 : 0;
    return n;
}

bool have_tool(const char* name)
{
    return run_tool(std::string("command -v ") + name).find(name) != std::string::npos;
}

TEST_F(fax_session_test, receives_a_two_page_fax_from_a_t38_terminal_into_a_pdf)
{
    const std::vector<fax_raster> pages = {test_page(180, 1), test_page(120, 2)};
    ASSERT_TRUE(write_fax_tiff(folder + "_tx.tif", pages));
    t38_peer peer(true, folder + "_tx.tif", "");
    fax_session session;
    session.set_identity_and_file(str("PBX Fax"), str((folder + ".pdf").c_str()));
    session.started = true;
    run(peer, session, fax_receive_fax);

    EXPECT_TRUE(peer.done);
    EXPECT_EQ(peer.result, T30_ERR_OK) << t30_completion_code_to_str(peer.result);
    EXPECT_EQ(text_of(session.remote_identity), "5550123");
    EXPECT_TRUE(log_has("Port 1024: Receive FAX from 5550123"));
    EXPECT_TRUE(log_has("Port 1024: Receive DCS ", true));
    EXPECT_TRUE(log_has("Port 1024: Received page 1"));
    EXPECT_TRUE(log_has("Port 1024: Received page 2"));
    EXPECT_TRUE(log_has("Port 1024: Successfully received 2 FAX pages from 5550123 (write to " + folder + ".pdf)"));

    // One piece: it creates the file and finishes it.
    ASSERT_EQ(media_file_queue.size(), 1u);
    EXPECT_TRUE(media_file_queue.front().create);
    EXPECT_TRUE(media_file_queue.front().finish);
    EXPECT_EQ(text_of(media_file_queue.front().text), "2");
    const std::string pdf = written(str((folder + ".pdf").c_str()));
    ASSERT_EQ(pdf.substr(0, 9), "%PDF-1.3\n");
    // Every line of both pages decoded to the full width and was kept.
    EXPECT_NE(pdf.find("/Height 180\n"), std::string::npos);
    EXPECT_NE(pdf.find("/Height 120\n"), std::string::npos);
    EXPECT_NE(pdf.find("/Count 2\n"), std::string::npos);
    {
        std::ofstream out(folder + ".pdf", std::ios::binary);
        out << pdf;
    }
    if (!have_tool("qpdf"))
        SKIP_FOR_MISSING_TOOL() << "qpdf is not installed";
    const std::string check = run_tool("qpdf --check '" + folder + ".pdf'");
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
    // qpdf decodes the CCITT images when it can; a broken stream fails it.
    const std::string pages_json = run_tool("qpdf --show-npages '" + folder + ".pdf'");
    EXPECT_EQ(pages_json, "2\n");
}

TEST_F(fax_session_test, sends_queued_pages_to_a_t38_terminal_that_decodes_them)
{
    const std::vector<fax_raster> pages = {test_page(150, 3), test_page(90, 4), test_page(60, 0)};
    t38_peer peer(false, "", folder + "_rx.tif");
    fax_session session;
    session.set_identity_and_file(str("PBX Fax"), str());
    session.started = true;
    for (const fax_raster& page : pages)
        session.add_page(5, 0, encode_fax_page(page.as_str(), 1728, page.rows), int(pages.size()));
    run(peer, session, fax_finished);

    EXPECT_EQ(session.t30_state, fax_finished);
    EXPECT_EQ(peer.result, T30_ERR_OK) << t30_completion_code_to_str(peer.result);
    EXPECT_EQ(session.pages_sent, 3);
    EXPECT_TRUE(log_has("Port 1024: Receive DIS ", true));
    EXPECT_TRUE(log_has("Port 1024: Finished sending page 3"));
    // The decoded pages are the rasters sent, pixel for pixel.
    const std::vector<fax_raster> got = read_fax_tiff(folder + "_rx.tif");
    ASSERT_EQ(got.size(), pages.size());
    for (size_t p = 0; p < pages.size(); p++) {
        EXPECT_EQ(got[p].rows, pages[p].rows) << "page " << p;
        EXPECT_TRUE(got[p].bits == pages[p].bits) << "page " << p;
    }
    // The progress events end in "finished" with all pages sent.
    std::vector<str> states;
    for (const str& e : take_events()) {
        int tag = 0;
        str value;
        if (decode_event(e, tag, value) && tag == 85)
            states.push_back(tlv_element(value, 15));
    }
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(text_of(states.back()), "{\"state\":\"finished\",\"page\":\"3\",\"pages\":\"3\",\"percent\":\"100\"}");
}

// The IFP packet of a datagram of the terminal and, for a data packet,
// the type of its first field (-1 for an indicator).
str ifp_of(const str& d)
{
    return d.substr(3, d.at(2));
}
int field_type(const str& d)
{
    const str ifp = ifp_of(d);
    return ifp.length() >= 3 && (ifp.at(0) & 0xC0) == 0xC0 ? (ifp.at(2) >> 4) & 0x07 : -1;
}

// One datagram of the terminal is lost, with no redundancy to restore it:
// in the middle of a frame (an octet of the DCS, which the terminal sends
// again when no CFR comes), in the middle of the page data, the end of the
// page data (the EOP then ends the page), and the EOP itself (repeated).
// Each time the reception goes on and the fax arrives whole.
TEST_F(fax_session_test, a_datagram_lost_beyond_the_redundancy_does_not_stop_the_reception)
{
    struct loss_case {
        const char* what;
        std::function<std::function<bool(const str&)>()> make;
        const char* line;
        int rows;  // at least this many of the page's 120 rows arrive
    } cases[] = {
        {"an octet of the DCS",
         [] {
             return [](const str& d) {
                 const str ifp = ifp_of(d);
                 return field_type(d) == 0 && (ifp.find_char(char(t30_fcf::dcs)) >= 5 ||
                                               ifp.find_char(char(t30_fcf::dcs_x)) >= 5);
             };
         },
         "Port 1024: HDLC frame with lost T.38 packets dropped", 120},
        {"page data",
         [] {
             auto seen = std::make_shared<int>(0);
             // Past the training (its 1.5 s end with a type-7 field first).
             auto ends = std::make_shared<int>(0);
             return [seen, ends](const str& d) {
                 if (field_type(d) == 7)
                     ++*ends;
                 return *ends == 1 && field_type(d) == 6 && ++*seen == 18;
             };
         },
         "Port 1024: Received page 1", 110},
        {"the end of the page data",
         [] {
             auto ends = std::make_shared<int>(0);
             return [ends](const str& d) { return field_type(d) == 7 && ++*ends == 2; };
         },
         "Port 1024: Page data ended without its end mark", 110},
        {"an octet of the EOP",
         [] {
             return [](const str& d) {
                 const str ifp = ifp_of(d);
                 return field_type(d) == 0 && (ifp.find_char(char(t30_fcf::eop)) >= 5 ||
                                               ifp.find_char(char(t30_fcf::eop_x)) >= 5);
             };
         },
         "Port 1024: HDLC frame with lost T.38 packets dropped", 120},
    };
    const std::vector<fax_raster> pages = {test_page(120, 5)};
    ASSERT_TRUE(write_fax_tiff(folder + "_tx.tif", pages));
    for (const loss_case& c : cases) {
        clear_log();
        media_file_queue.clear();
        t38_peer peer(true, folder + "_tx.tif", "");
        peer.lose = c.make();
        fax_session session;
        session.set_identity_and_file(str("PBX Fax"), str((folder + ".pdf").c_str()));
        session.started = true;
        run(peer, session, fax_receive_fax);
        EXPECT_TRUE(peer.lost) << c.what;
        EXPECT_TRUE(peer.done) << c.what;
        EXPECT_EQ(peer.result, T30_ERR_OK) << c.what << ": " << t30_completion_code_to_str(peer.result);
        EXPECT_TRUE(log_has("Port 1024: T.38 packets ", true)) << c.what;
        EXPECT_TRUE(log_has(c.line)) << c.what;
        EXPECT_TRUE(log_has("Port 1024: Successfully received 1 FAX pages from 5550123 (write to " + folder +
                            ".pdf)"))
            << c.what;
        // The lines the lost bits belonged to do not decode to the full
        // width and are left out; every other line of the page is there.
        const std::string pdf = written(str((folder + ".pdf").c_str()));
        const size_t height = pdf.find("/Height ");
        ASSERT_NE(height, std::string::npos) << c.what;
        const int rows = std::atoi(pdf.c_str() + height + 8);
        EXPECT_LE(rows, 120) << c.what;
        EXPECT_GE(rows, c.rows) << c.what;
    }
}

time_ns fake_now;
time_ns fake_clock()
{
    return fake_now;
}

TEST_F(fax_session_test, four_unanswered_dis_fail_the_fax)
{
    fax_clock = fake_clock;
    fake_now = time_ns(1'000'000'000);
    fax_session session;
    session.set_identity_and_file(str("PBX Fax"), str("x.pdf"));
    // The first datagram is the no-signal indicator on the 21st tick.
    for (int i = 0; i < 20; i++)
        EXPECT_TRUE(session.tick().is_empty()) << i;
    EXPECT_EQ(text_of(session.tick()), std::string("\x00\x00\x01\x00\x00\x00", 6));
    int dis_sent = 0;
    for (int i = 0; i < 5000 && !session.has_failed(); i++) {
        const int32_t before = session.t30_state;
        session.tick();
        if (before == fax_send_dis && session.t30_state == fax_receive_dcs) {
            dis_sent++;
            fake_now += 4'000'000'000;
            session.tick();
            EXPECT_EQ(session.t30_state, fax_receive_dcs);  // not yet overdue
            fake_now += 1'000'000'001;
        }
    }
    EXPECT_EQ(dis_sent, 4);
    EXPECT_TRUE(session.has_failed());
    EXPECT_TRUE(session.tick().is_empty());
    EXPECT_EQ(log_count("Port 1024: Receiving FAX failed"), 1);
}

// HDLC octets of a frame as the remote sends them, one data field each,
// then the frame end.
void receive_frame(fax_session& session, const str& frame)
{
    session.receive_hdlc(frame, true);
}

TEST_F(fax_session_test, a_repeated_eop_writes_the_file_once)
{
    fax_session session;
    session.set_identity_and_file(str("PBX Fax"), str("twice.pdf"));
    session.started = true;
    receive_frame(session, t30_dcs_frame());
    EXPECT_EQ(session.t30_state, fax_receive_training);
    session.page_data_end(str());
    EXPECT_EQ(session.t30_state, fax_send_cfr);
    while (session.t30_state == fax_send_cfr)
        session.tick();
    EXPECT_EQ(session.t30_state, fax_receive_fax);
    session.page_data_end(encode_fax_page(test_page(10, 0).as_str(), 1728, 10));
    EXPECT_EQ(session.t30_state, fax_receive_next);
    receive_frame(session, t30_short_frame(t30_fcf::eop_x));
    receive_frame(session, t30_short_frame(t30_fcf::eop_x));
    EXPECT_EQ(session.t30_state, fax_send_mcf);
    EXPECT_EQ(log_count("Port 1024: Successfully received 1 FAX pages from  (write to twice.pdf)"), 1);
    EXPECT_EQ(media_file_queue.size(), 1u);
    EXPECT_NE(written(str("twice.pdf")).find("/Height 10\n"), std::string::npos);
}

TEST_F(fax_session_test, pages_queued_late_still_start_the_sending)
{
    fax_session session;
    session.set_identity_and_file(str("PBX Fax"), str());
    session.started = true;
    for (int i = 0; i < 15; i++)
        session.tick();
    EXPECT_EQ(session.t30_state, fax_idle);
    session.add_page(7, 0, str(char(0), 100), 1);
    session.tick();
    EXPECT_EQ(session.t30_state, fax_receive_dis);
}

TEST_F(fax_session_test, progress_counts_the_page_data_sent)
{
    fax_session session;
    session.set_identity_and_file(str("PBX Fax"), str());
    session.set_port(7);
    session.add_page(7, 0, str(char(0), 5000), 2);
    session.add_page(7, 0, str(char(0), 5000), 2);
    receive_frame(session, t30_dis_frame());
    EXPECT_EQ(session.t30_state, fax_send_dcs);
    receive_frame(session, t30_short_frame(t30_fcf::cfr));
    EXPECT_EQ(session.bytes_total, 10288);
    take_events();
    for (int i = 0; i < 15 + 84; i++)
        session.tick();
    std::vector<std::string> reports;
    for (const str& e : take_events()) {
        int tag = 0;
        str value;
        if (decode_event(e, tag, value) && tag == 85)
            reports.push_back(text_of(tlv_element(value, 15)));
    }
    // Reports come when more than 1000 octets went out since the last:
    // at 1008 and 2016 octets.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[0], "{\"state\":\"send_page\",\"page\":\"0\",\"pages\":\"2\",\"percent\":\"10\"}");
    EXPECT_EQ(reports[1], "{\"state\":\"send_page\",\"page\":\"0\",\"pages\":\"2\",\"percent\":\"20\"}");
    EXPECT_TRUE(log_has("Port 7: FAX page 0/2 (10%)"));
}

}  // namespace
