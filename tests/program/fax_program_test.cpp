// A fax through the whole program: a caller reaches the mailbox service,
// switches the answered call to T.38 with a re-INVITE (sipp), and a
// spandsp T.38 terminal on the port the re-INVITE offered sends a page to
// the exchange; the exchange writes it as "fax-1.pdf", which qpdf reads.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../media/fax/fax_peer.h"
#include "core/codec.h"
#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "pbx/mailbox/message_store.h"
#include "system/threads.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

namespace {

struct udp_fax_sender;

class fax_road : public sipp_road_test {
public:
    // A caller reaches the mailbox service, switches to T.38 and a spandsp
    // terminal sends one page of 60 rows, losing the first datagram lose
    // picks (none when empty); lost tells whether one was lost, and at
    // least min_rows rows must arrive.
    // The fax machine of 41 calls the number and sends one page; the page
    // is written to the file.
    void send_fax(const std::function<bool(const uint8_t*, int)>& lose, bool& lost, int min_rows,
                  const std::string& number = "8", const std::string& file = "fax-1.pdf", int pause_ms = 0);
    // The fax machine of 41 calls the number from the SIP port with the
    // Call-ID (after pause_ms once answered) and switches to T.38; fax is
    // then bound and sends to the program's T.38 end.
    void call_in_fax(udp_fax_sender& fax, const std::string& number, int pause_ms, int port,
                     const std::string& call_id, std::unique_ptr<sipp_run>& caller);
    // The same caller without T.38: its fax machine sends the page over
    // the call's A-law audio with the modems given (spandsp's T30_SUPPORT_*).
    // The caller's scenario and the program's settings are those given.
    void send_audio_fax(int modems, const std::string& number);
    std::string audio_caller = "fax_audio_caller.xml";
    // The installation's fax machines have no T.38.
    std::string audio_settings = "<t38_enabled>false</t38_enabled>";
    // The tables, the mail template and the mailbox owners' addresses, and
    // what extra_tables adds to them.
    void prepare_fax_tables();
    std::function<void(int domain)> extra_tables;
    // User 41 sends the pages over REST to the fax machine of 40, which
    // answers over T.38 and writes what it receives to "received.tif";
    // received tells whether its call ended well, and the program has
    // ended the fax's call when this returns.
    // A machine that does not answer takes the call and the switch to
    // T.38 but says nothing on it; the sender ends the fax over REST once
    // the program waits for the machine.
    // The machine runs the scenario given; with other_phone, 40 has a
    // phone registered before the machine, which rings and is cancelled.
    void send_rest_fax(const std::vector<fax_raster>& pages, bool& received, bool machine_answers = true,
                       const std::string& scenario = "fax_t38_callee.xml", bool other_phone = false);
    int http_port = 0;
    // The number send_rest_fax's fax goes to, and, when set, the machine
    // that answers it in place of a registered phone of 40: started with
    // the port its fax machine hears on, ready once it listens.
    std::string fax_to = "40";
    std::function<std::unique_ptr<sipp_run>(int fax_port)> machine_at;
    // send_rest_fax's machine falls silent from the first datagram for
    // which this holds on.
    std::function<bool(const uint8_t* ifp, int length)> machine_cut;
    // The pages that send_fax's machine sends.
    std::vector<fax_raster> sent_pages = {test_page(60, 1)};
    // The mails the program had queued once the fax's call ended.
    std::vector<std::map<std::string, std::string>> receipts;
    // The mailbox's greeting, as long as the seconds say, in place of the
    // shipped one.
    static void write_mailbox_greeting(const std::string& seconds)
    {
        ASSERT_EQ(mkdir("audio_en", 0700), 0);
        ASSERT_EQ(system(("sox -n -r 8000 -c 1 -e signed -b 16 audio_en/mb_this_is_the_mailbox_of.wav trim 0 " +
                          seconds).c_str()),
                  0);
    }
    // Binds fd to a free UDP port of the test, which port names: where a
    // fax machine of the test hears its peer.
    static void bind_fax_socket(int& fd, int& port)
    {
        fd = bound_udp_socket(0);
        ASSERT_GE(fd, 0);
        sockaddr_in own{};
        socklen_t own_length = sizeof own;
        getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_length);
        port = ntohs(own.sin_port);
    }
};

// The address the log's line "<kind> port=<port> address=<address>" names
// (what the exchange offered the peer that wrote the log), waited for;
// false when it never came.
bool logged_media_address(const std::string& log_file, const char* kind, sockaddr_in& to)
{
    std::smatch m;
    std::string log;
    const std::regex line(std::string(kind) + " port=([0-9]+) address=([0-9.]+)");
    if (!wait_until([&] {
            log = read_whole(log_file);
            return std::regex_search(log, m, line);
        }, 60000))
        return false;
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(std::stoi(m[1].str())));
    inet_pton(AF_INET, m[2].str().c_str(), &to.sin_addr);
    return true;
}

// The spandsp terminal on a UDP socket of the test: every 20 ms it reads
// what the exchange sent, steps, and sends its own packets as UDPTL.
struct udp_fax_sender {
    int fd = -1;
    sockaddr_in to{};
    t38_terminal_state_t* terminal = nullptr;
    int next_sequence = 0;
    bool done = false;
    int result = -1;

    // The first datagram for which lose holds is never sent: the terminal
    // sends no redundancy, so the exchange cannot restore it.
    std::function<bool(const uint8_t* ifp, int length)> lose;
    bool lost = false;
    // From the first datagram for which cut holds on, the terminal is
    // silent, as a machine whose line dropped, and run returns.
    std::function<bool(const uint8_t* ifp, int length)> cut;
    bool was_cut = false;

    static int on_packet(t38_core_state_t*, void* user, const uint8_t* buf, int len, int)
    {
        auto* self = static_cast<udp_fax_sender*>(user);
        if (self->was_cut || (self->cut && self->cut(buf, len))) {
            self->was_cut = true;
            return 0;
        }
        if (self->lose && !self->lost && self->lose(buf, len)) {
            self->lost = true;
            self->next_sequence = (self->next_sequence + 1) & 0xFFFF;
            return 0;
        }
        std::string d;
        d += char((self->next_sequence >> 8) & 0xFF);
        d += char(self->next_sequence & 0xFF);
        self->next_sequence = (self->next_sequence + 1) & 0xFFFF;
        d += char(len);
        d.append(reinterpret_cast<const char*>(buf), size_t(len));
        d += std::string("\x00\x00", 2);
        sendto(self->fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&self->to), sizeof self->to);
        return 0;
    }
    static void on_phase_e(t30_state_t*, void* user, int result)
    {
        auto* self = static_cast<udp_fax_sender*>(user);
        self->done = true;
        self->result = result;
    }
    // Runs until the terminal's call ends, at most limit_s seconds: it
    // sends the TIFF's pages, or, when it answers, writes the pages it
    // receives to the TIFF.
    void run(const std::string& tiff, int limit_s, bool answers = false)
    {
        terminal = t38_terminal_init(nullptr, !answers, &udp_fax_sender::on_packet, this);
        t30_state_t* t30 = t38_terminal_get_t30_state(terminal);
        t38_core_state_t* core = t38_terminal_get_t38_core_state(terminal);
        t38_set_t38_version(core, 0);
        t38_set_data_rate_management_method(core, 2);
        t30_set_tx_ident(t30, "5550199");
        t30_set_ecm_capability(t30, 0);
        t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION);
        t30_set_phase_e_handler(t30, &udp_fax_sender::on_phase_e, this);
        if (answers)
            t30_set_rx_file(t30, tiff.c_str(), -1);
        else
            t30_set_tx_file(t30, tiff.c_str(), -1, -1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
        auto next = std::chrono::steady_clock::now();
        int last_sequence = -1;
        while (!done && !was_cut && std::chrono::steady_clock::now() < until) {
            next += std::chrono::milliseconds(20);
            // Datagrams until the next step is due.
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, left.count() > 0 ? int(left.count()) : 0) <= 0)
                    break;
                unsigned char buffer[2048];
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n < 5)
                    continue;
                const int sequence = (buffer[0] << 8) | buffer[1];
                const int length = buffer[2];
                if (sequence == last_sequence || 3 + length > n)
                    continue;
                last_sequence = sequence;
                t38_core_rx_ifp_packet(core, buffer + 3, length, uint16_t(sequence));
            }
            t38_terminal_send_timeout(terminal, 160);
        }
        t38_terminal_free(terminal);
    }
};

// A fax machine of the plain telephone network: spandsp's audio modem on
// a UDP socket of the test, sending and receiving A-law RTP in 20 ms
// packets at the pace of the line.
struct rtp_fax_sender {
    int fd = -1;
    sockaddr_in to{};
    fax_state_t* machine = nullptr;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    bool done = false;
    int result = -1;

    static void on_phase_e(t30_state_t*, void* user, int result)
    {
        auto* self = static_cast<rtp_fax_sender*>(user);
        self->done = true;
        self->result = result;
    }
    void send_audio()
    {
        int16_t samples[160] = {};
        const int n = fax_tx(machine, samples, 160);
        for (int i = n; i < 160; i++)
            samples[i] = 0;
        uint8_t packet[12 + 160];
        packet[0] = 0x80;
        packet[1] = 8;
        packet[2] = uint8_t(sequence >> 8);
        packet[3] = uint8_t(sequence);
        for (int i = 0; i < 4; i++)
            packet[4 + i] = uint8_t(timestamp >> (24 - 8 * i));
        const uint32_t ssrc = 0x46415831;
        for (int i = 0; i < 4; i++)
            packet[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
        for (int i = 0; i < 160; i++)
            packet[12 + i] = linear_to_alaw(samples[i]);
        sequence++;
        timestamp += 160;
        sendto(fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void receive_audio(const uint8_t* packet, ssize_t n)
    {
        if (n < 12 || (packet[0] >> 6) != 2)
            return;
        size_t header = 12 + 4 * size_t(packet[0] & 0x0F);
        if ((packet[0] & 0x10) && n >= ssize_t(header + 4))
            header += 4 + 4 * size_t((packet[header + 2] << 8) | packet[header + 3]);
        if ((packet[1] & 0x7F) != 8 || ssize_t(header) >= n)
            return;
        int16_t samples[1024];
        const size_t count = std::min(size_t(n) - header, sizeof samples / sizeof samples[0]);
        for (size_t i = 0; i < count; i++)
            samples[i] = alaw_to_linear(packet[header + i]);
        fax_rx(machine, samples, int(count));
    }
    // Runs until the machine's call ends, at most limit_s seconds.
    void run(const std::string& tiff, int modems, int limit_s)
    {
        machine = fax_init(nullptr, true);
        t30_state_t* t30 = fax_get_t30_state(machine);
        t30_set_tx_ident(t30, "5550199");
        t30_set_ecm_capability(t30, 0);
        t30_set_supported_modems(t30, modems);
        t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION);
        t30_set_phase_e_handler(t30, &rtp_fax_sender::on_phase_e, this);
        t30_set_tx_file(t30, tiff.c_str(), -1, -1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
        auto next = std::chrono::steady_clock::now();
        while (!done && std::chrono::steady_clock::now() < until) {
            next += std::chrono::milliseconds(20);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, left.count() > 0 ? int(left.count()) : 0) <= 0)
                    break;
                uint8_t buffer[2048];
                receive_audio(buffer, recv(fd, buffer, sizeof buffer, 0));
            }
            send_audio();
        }
        fax_free(machine);
    }
};

TEST_F(fax_road, a_t38_fax_to_the_exchange_is_written_as_a_pdf)
{
    bool lost = false;
    send_fax(nullptr, lost, 60);
}

// A fax that an earlier run of the program received is kept: the next one
// gets a name of its own.
TEST_F(fax_road, a_t38_fax_leaves_the_fax_of_an_earlier_run_alone)
{
    write_whole("fax-1.pdf", "the fax of an earlier run");
    bool lost = false;
    send_fax(nullptr, lost, 60, "8", "fax-2.pdf");
    EXPECT_EQ(read_whole("fax-1.pdf"), "the fax of an earlier run");
}

// One page-data datagram in the middle of the page never arrives and no
// later datagram carries it: the exchange goes on with the next ones, and
// the page arrives with the line that lost its bits.
// A fax machine calls an extension that is not there: the mailbox takes
// the fax as a message of its own, and its owner is mailed the PDF.
TEST_F(fax_road, a_fax_to_an_absent_extension_is_mailed_to_its_owner)
{
    // The mailbox's greeting lasts, as an installed one does: the fax
    // machine's T.38 offer comes while it plays.
    ASSERT_NO_FATAL_FAILURE(write_mailbox_greeting("20"));
    bool lost = false;
    send_fax(nullptr, lost, 60, "40", "");
}

// A fax machine that waits until the greeting is over and the recording
// has begun: its fax still becomes the mailbox's message and is mailed,
// and the recording of its tones goes.
TEST_F(fax_road, a_fax_after_the_greeting_is_mailed_to_the_owner)
{
    ASSERT_NO_FATAL_FAILURE(write_mailbox_greeting("0.2"));
    bool lost = false;
    send_fax(nullptr, lost, 60, "40", "", 15000);
    EXPECT_TRUE(served_pbx::output_has("Received FAX T38 offer while recording a message", 0)) << output();
}

// A fax machine that has no T.38 calls an absent extension: the mailbox
// hears its calling tone, answers it over the audio, and its owner is
// mailed the PDF.
TEST_F(fax_road, a_fax_over_the_audio_to_an_absent_extension_is_mailed_to_its_owner)
{
    ASSERT_NO_FATAL_FAILURE(write_mailbox_greeting("20"));
    send_audio_fax(T30_SUPPORT_V29, "40");
}

// 4099 is the fax number of 40: a fax machine that dials it reaches the
// mailbox's fax reception at once, and the owner is mailed the PDF.
void add_fax_number(int domain)
{
    const int account = find_account(domain, str("40"));
    ASSERT_EQ(create_user(domain, account, {str("40"), str("4099")}, str("extensions"), true, false),
              str(account, 0));
    tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), col::extensions::fax, str("4099"), save::now);
}

// A fax machine without T.38 sends two pages over the audio: the second
// comes after the MCF to the first page's MPS, without a new training
// check, and both reach the owner's PDF.
TEST_F(fax_road, a_fax_of_two_pages_over_the_audio_is_mailed_whole)
{
    sent_pages = {test_page(60, 1), test_page(70, 2)};
    ASSERT_NO_FATAL_FAILURE(write_mailbox_greeting("20"));
    send_audio_fax(T30_SUPPORT_V29, "40");
}

TEST_F(fax_road, a_fax_to_an_extensions_fax_number_is_mailed_to_its_owner)
{
    extra_tables = add_fax_number;
    send_audio_fax(T30_SUPPORT_V29, "4099");
}

// A fax machine that has the faster modems too (V.17 and V.27 ter besides
// V.29), as most have, sends at a rate the mailbox offered.
TEST_F(fax_road, a_fax_machine_with_every_modem_sends_over_the_audio_at_an_offered_rate)
{
    ASSERT_NO_FATAL_FAILURE(write_mailbox_greeting("20"));
    send_audio_fax(T30_SUPPORT_V17 | T30_SUPPORT_V29 | T30_SUPPORT_V27TER, "40");
}

// The installation allows T.38, but the calling fax machine's gateway
// refuses the mailbox's switch to it (488): the call stays on its audio,
// over which the mailbox receives the fax, and the owner is mailed it.
TEST_F(fax_road, a_fax_machine_that_refuses_t38_sends_its_fax_over_the_audio)
{
    ASSERT_NO_FATAL_FAILURE(write_mailbox_greeting("20"));
    audio_caller = "fax_audio_caller_refuses_t38.xml";
    audio_settings = "";
    send_audio_fax(T30_SUPPORT_V29, "40");
    EXPECT_TRUE(served_pbx::output_has("T.38 refused, receiving the FAX over the audio", 0)) << output();
}

// A gateway that answers the switch with its audio description in place
// of a T.38 medium refuses it all the same: the fax comes over the audio.
TEST_F(fax_road, a_fax_machine_that_answers_t38_with_its_audio_sends_its_fax_over_the_audio)
{
    ASSERT_NO_FATAL_FAILURE(write_mailbox_greeting("20"));
    audio_settings = "";
    send_audio_fax(T30_SUPPORT_V29, "40");
    EXPECT_TRUE(served_pbx::output_has("T.38 refused, receiving the FAX over the audio", 0)) << output();
}

// So does one that answers with the image medium on port 0.
TEST_F(fax_road, a_fax_machine_that_rejects_the_image_medium_sends_its_fax_over_the_audio)
{
    ASSERT_NO_FATAL_FAILURE(write_mailbox_greeting("20"));
    audio_caller = "fax_audio_caller_image_port_0.xml";
    audio_settings = "";
    send_audio_fax(T30_SUPPORT_V29, "40");
    EXPECT_TRUE(served_pbx::output_has("T.38 refused, receiving the FAX over the audio", 0)) << output();
}

// 40's mailbox takes faxes only: a fax machine calling 40 is answered by
// the mailbox at once, over the audio or over T.38, and the owner is
// mailed the PDF.
void fax_only_mailbox(int domain)
{
    const int account = find_account(domain, str("40"));
    tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), col::extensions::mb_enable, str("fax"),
                       save::now);
}

TEST_F(fax_road, a_fax_over_the_audio_reaches_a_fax_only_mailbox)
{
    extra_tables = fax_only_mailbox;
    send_audio_fax(T30_SUPPORT_V29, "40");
}

TEST_F(fax_road, a_t38_fax_reaches_a_fax_only_mailbox)
{
    extra_tables = fax_only_mailbox;
    bool lost = false;
    send_fax(nullptr, lost, 60, "40", "");
}

// An auto attendant whose option 3 is the fax tone hands a fax machine's
// call to that option's number, the fax number of 40.
TEST_F(fax_road, an_auto_attendant_hands_a_fax_machine_to_its_fax_option)
{
    extra_tables = [](int domain) {
        add_fax_number(domain);
        const str id = create_user(domain, 0, {str("500")}, str("attendants"), true, false);
        ASSERT_TRUE(id.is_integer());
        const int row = tbl_attendants.new_row(true);
        tbl_attendants.set(row, col::attendants::input_3, str("F"), save::now);
        tbl_attendants.set(row, str("code_3"), str("4099"), save::now);
        tbl_users.set(id.to_int(), col::users::id, str(row, 0), save::now);
    };
    send_audio_fax(T30_SUPPORT_V29, "500");
}

// The fax machine takes both pages of a fax sent over REST but its line
// drops before it confirms the second: the sender's receipt counts the one
// page the machine confirmed.
TEST_F(fax_road, a_fax_whose_last_page_was_never_confirmed_is_not_reported_as_sent)
{
    const std::vector<fax_raster> pages = {test_page(80, 1), test_page(70, 2)};
    int confirmations = 0;
    machine_cut = [&](const uint8_t* ifp, int length) {
        // The octets of the machine's T.30 frames go one to a datagram; the
        // second MCF's control field never leaves.
        return length == 6 && ifp[0] == 0xC0 && ifp[2] == 0x80 && ifp[5] == 0x31 && ++confirmations == 2;
    };
    bool received = false;
    ASSERT_NO_FATAL_FAILURE(send_rest_fax(pages, received));
    EXPECT_EQ(confirmations, 2);
    ASSERT_EQ(receipts.size(), 1u) << output();
    EXPECT_NE(receipts[0].at("body").find("1 pages were confirmed"), std::string::npos) << receipts[0].at("body");
    EXPECT_EQ(receipts[0].at("body").find("send_dcn"), std::string::npos) << receipts[0].at("body");
}

// A fax of two pages to an absent extension: the mailbox's PDF holds both.
TEST_F(fax_road, a_fax_of_two_pages_to_an_absent_extension_is_mailed_whole)
{
    sent_pages = {test_page(60, 1), test_page(70, 2)};
    ASSERT_NO_FATAL_FAILURE(write_mailbox_greeting("20"));
    bool lost = false;
    send_fax(nullptr, lost, 60, "40", "");
}

// The fax machine of 41 calls the registered fax machine of 40 and
// switches the answered call to T.38: the exchange passes the switch on to
// 40, carries the T.38 datagrams both ways, and 40 receives the page as
// it was sent.
TEST_F(fax_road, a_t38_fax_between_two_fax_machines_goes_through)
{
    ASSERT_NO_FATAL_FAILURE(prepare_fax_tables());
    const fax_raster page = test_page(60, 1);
    ASSERT_TRUE(write_fax_tiff("page.tif", {page}));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));

    udp_fax_sender receiver;
    int fax_port = 0;
    ASSERT_NO_FATAL_FAILURE(bind_fax_socket(receiver.fd, fax_port));
    const int machine_port = free_udp_port();
    register_phone("40", machine_port);
    auto machine = phone("fax_t38_callee.xml", machine_port, free_udp_port(), "machine.log",
                         " -key fax_port " + std::to_string(fax_port));

    udp_fax_sender sender;
    const int port = free_udp_port();
    const std::string call_id = "fax-between@test";
    std::unique_ptr<sipp_run> caller;
    ASSERT_NO_FATAL_FAILURE(call_in_fax(sender, "40", 0, port, call_id, caller));
    ASSERT_TRUE(logged_media_address("machine.log", "t38", receiver.to)) << machine->output << output();
    std::thread receiving([&] { receiver.run("received.tif", 120, true); });
    sender.run("page.tif", 120);
    receiving.join();
    close(sender.fd);
    close(receiver.fd);
    EXPECT_TRUE(sender.done) << output();
    EXPECT_EQ(sender.result, T30_ERR_OK) << t30_completion_code_to_str(sender.result) << output();
    EXPECT_EQ(receiver.result, T30_ERR_OK) << t30_completion_code_to_str(receiver.result) << output();
    const std::vector<fax_raster> arrived = read_fax_tiff("received.tif");
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_TRUE(arrived[0].bits == page.bits);

    nudge(port, call_id);
    caller->join();
    machine->join();
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("caller.log");
    EXPECT_NE(machine->output.find("exit=0"), std::string::npos) << machine->output << read_whole("machine.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000)) << output();
}

TEST_F(fax_road, a_t38_fax_with_a_datagram_lost_beyond_the_redundancy_is_received)
{
    int page_data = 0, data_ends = 0;
    bool lost = false;
    send_fax(
        [&](const uint8_t* ifp, int length) {
            if (length < 3 || (ifp[0] & 0xC0) != 0xC0)
                return false;
            const int type = (ifp[2] >> 4) & 0x07;
            if (type == 7)
                data_ends++;  // the first ends the training
            return data_ends == 1 && type == 6 && ++page_data == 6;
        },
        lost, 50);
    EXPECT_TRUE(lost);
    EXPECT_TRUE(served_pbx::output_has(" lost, continuing with ", 30000)) << output();
}

// The fax machine takes the call but never answers the fax: no page went,
// so the sender is mailed no receipt.
TEST_F(fax_road, a_fax_the_machine_never_answered_gets_no_receipt)
{
    bool received = false;
    ASSERT_NO_FATAL_FAILURE(send_rest_fax({test_page(80, 1)}, received, false));
    EXPECT_TRUE(receipts.empty()) << (receipts.empty() ? "" : receipts[0].at("body"));
    EXPECT_TRUE(served_pbx::output_has("FAX to 40 failed, no email will be sent", 0)) << output();
}

// A user sends a fax of two pages over REST: the program calls the fax
// machine, switches to T.38 once it answers, and sends both pages; the
// machine receives them as they were, and the sender is mailed the receipt
// with the pages sent.
TEST_F(fax_road, a_fax_sent_over_rest_reaches_the_fax_machine_and_its_sender_gets_the_receipt)
{
    const std::vector<fax_raster> pages = {test_page(80, 1), test_page(70, 2)};
    bool received = false;
    ASSERT_NO_FATAL_FAILURE(send_rest_fax(pages, received));
    EXPECT_TRUE(received);
    const std::vector<fax_raster> arrived = read_fax_tiff("received.tif");
    ASSERT_EQ(arrived.size(), pages.size());
    for (size_t i = 0; i < pages.size(); i++) {
        EXPECT_EQ(arrived[i].rows, pages[i].rows) << i;
        EXPECT_TRUE(arrived[i].bits == pages[i].bits) << i;
    }
    const std::vector<std::map<std::string, std::string>> mails = receipts;
    ASSERT_EQ(mails.size(), 1u) << output();
    EXPECT_NE(mails[0].at("to").find("<41@example.com>"), std::string::npos) << mails[0].at("to");
    EXPECT_EQ(mails[0].at("subject"), "Fax sent to 40");
    // The receipt counts the pages the machine confirmed and ends the
    // report once the last confirmation came; the PDF of the pages comes
    // with it.
    EXPECT_NE(mails[0].at("body").find("2 pages were confirmed"), std::string::npos) << mails[0].at("body");
    EXPECT_NE(mails[0].at("body").find("send_dcn: 2/2</pre>"), std::string::npos) << mails[0].at("body");
    const std::string attached = "fax.pdf:application/pdf:";
    EXPECT_EQ(mails[0].at("attachments").rfind(attached, 0), 0u) << mails[0].at("attachments");
    EXPECT_GT(std::atoi(mails[0].at("attachments").c_str() + attached.size()), 1000);
}

// A fax machine calls an absent extension and its line drops halfway
// through the page: no fax arrived.
TEST_F(fax_road, a_fax_cut_short_leaves_the_mailbox_without_a_message)
{
    ASSERT_NO_FATAL_FAILURE(prepare_fax_tables());
    ASSERT_NO_FATAL_FAILURE(write_mailbox_greeting("20"));
    ASSERT_TRUE(write_fax_tiff("page.tif", {test_page(60, 1)}));
    // The fax's file is given up on sooner than in an installation.
    served_pbx server([] { fax_file_grace_ms = 3000; });
    ASSERT_NO_FATAL_FAILURE(start(server));
    udp_fax_sender fax;
    const int port = free_udp_port();
    const std::string call_id = "fax-cut@test";
    std::unique_ptr<sipp_run> caller;
    ASSERT_NO_FATAL_FAILURE(call_in_fax(fax, "40", 0, port, call_id, caller));
    int data_ends = 0, page_data = 0;
    fax.cut = [&](const uint8_t* ifp, int length) {
        if (length < 3 || (ifp[0] & 0xC0) != 0xC0)
            return false;
        const int type = (ifp[2] >> 4) & 0x07;
        if (type == 7)
            data_ends++;  // the first ends the training
        return data_ends == 1 && type == 6 && ++page_data == 6;
    };
    fax.run("page.tif", 120);
    close(fax.fd);
    EXPECT_TRUE(fax.was_cut) << output();
    nudge(port, call_id);
    caller->join();
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("caller.log");
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000)) << output();
    // The message made for the fax goes once its file has not come.
    EXPECT_TRUE(served_pbx::output_has("No FAX was received for message ", 60000)) << output();
    EXPECT_TRUE(server.records("messages").empty()) << output();
    EXPECT_TRUE(server.mails().empty());
}

// The fax machine switches the call to T.38 itself before the program
// does, as a fax gateway does when it hears the calling tone: the pages go
// all the same.
TEST_F(fax_road, a_fax_sent_over_rest_goes_when_the_machine_switches_to_t38_itself)
{
    const std::vector<fax_raster> pages = {test_page(80, 1)};
    bool received = false;
    ASSERT_NO_FATAL_FAILURE(send_rest_fax(pages, received, true, "fax_t38_callee_switches.xml"));
    EXPECT_TRUE(received);
    const std::vector<fax_raster> arrived = read_fax_tiff("received.tif");
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_TRUE(arrived[0].bits == pages[0].bits);
    ASSERT_EQ(receipts.size(), 1u) << output();
    EXPECT_NE(receipts[0].at("body").find("1 pages were confirmed"), std::string::npos) << receipts[0].at("body");
}

// The fax machine shares its extension with a phone registered before it:
// both ring, the machine answers and the pages go to it.
TEST_F(fax_road, a_fax_sent_over_rest_goes_to_the_machine_of_an_extension_with_two_phones)
{
    const std::vector<fax_raster> pages = {test_page(80, 1)};
    bool received = false;
    ASSERT_NO_FATAL_FAILURE(send_rest_fax(pages, received, true, "fax_t38_callee.xml", true));
    EXPECT_TRUE(received);
    const std::vector<fax_raster> arrived = read_fax_tiff("received.tif");
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_TRUE(arrived[0].bits == pages[0].bits);
    ASSERT_EQ(receipts.size(), 1u) << output();
    EXPECT_NE(receipts[0].at("body").find("1 pages were confirmed"), std::string::npos) << receipts[0].at("body");
}

// The owner of 40 keeps no fax in the mailbox once it is mailed: the mail
// carries the PDF, and then the message and its file go.
TEST_F(fax_road, a_fax_mailed_to_an_owner_who_keeps_none_leaves_the_mailbox_empty)
{
    extra_tables = [](int domain) {
        add_fax_number(domain);
        tbl_extensions.set(tbl_users.get(find_account(domain, str("40")), col::users::id).to_int(),
                           str("vmail_option"), str("delete"), save::now);
    };
    ASSERT_NO_FATAL_FAILURE(prepare_fax_tables());
    ASSERT_TRUE(write_fax_tiff("page.tif", sent_pages));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    udp_fax_sender fax;
    const int port = free_udp_port();
    const std::string call_id = "fax-kept-none@test";
    std::unique_ptr<sipp_run> caller;
    ASSERT_NO_FATAL_FAILURE(call_in_fax(fax, "4099", 0, port, call_id, caller));
    fax.run("page.tif", 120);
    close(fax.fd);
    EXPECT_EQ(fax.result, T30_ERR_OK) << t30_completion_code_to_str(fax.result) << output();
    std::vector<std::map<std::string, std::string>> mails;
    ASSERT_TRUE(wait_until([&] { return !(mails = server.mails()).empty(); }, 60000)) << output();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].at("to").find("<40@example.com>"), std::string::npos) << mails[0].at("to");
    const std::string attached = mails[0].at("attachments");
    const size_t type = attached.find(".pdf:application/pdf:");
    ASSERT_NE(type, std::string::npos) << attached;
    EXPECT_GT(std::atoi(attached.c_str() + type + 21), 1000) << attached;

    nudge(port, call_id);
    caller->join();
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("caller.log");
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000)) << output();
    EXPECT_TRUE(wait_until([&] { return server.records("messages").empty(); }, 60000)) << output();
    const std::string name = attached.substr(0, type + 4);
    EXPECT_TRUE(wait_until([&] { return run_command("find . -name '" + name + "'").empty(); }, 60000))
        << run_command("find . -name '" + name + "'");
}

// The fax machine of 41 dials the fax number of another tenant's 40: the
// dial plan of example.com sends the number back into the exchange, and
// b.test's 40 receives the fax into its mailbox, which mails it to its
// owner from b.test. Nothing of it lands in example.com.
TEST_F(fax_road, a_fax_to_another_tenants_fax_number_reaches_that_tenants_mailbox)
{
    const std::map<std::string, std::string> nanp{{"country_code", "1"}, {"area_code", "212"}};
    const int other = prepare_call_tables("b.test", {{"40", "secret-b40", ""}}, {}, nanp);
    ASSERT_GT(other, 0);
    extra_tables = [&](int domain) {
        for (const auto& [column, value] : nanp)
            tbl_domains.set(domain, str(column.c_str()), str(value.c_str()), save::now);
        const int owner = find_account(other, str("40"));
        const int row = tbl_users.get(owner, col::users::id).to_int();
        tbl_extensions.set(row, col::extensions::fax, str("+12125550199"), save::now);
        tbl_extensions.set(row, str("email_address"), str("40@b.test"), save::now);
        tbl_domains.set(other, col::domains::email_from, str("pbx@b.test"), save::now);
        const int alias = tbl_user_alias.new_row(true);
        tbl_user_alias.set(alias, col::user_alias::user, str(owner, 0), save::now);
        tbl_user_alias.set(alias, col::user_alias::domain, str(other, 0), save::now);
        tbl_user_alias.set(alias, col::user_alias::type, str("did"), save::now);
        tbl_user_alias.set(alias, col::user_alias::name, str("+12125550199"), save::now);
        const int plan = tbl_dial_plan.new_row(true);
        tbl_dial_plan.set(plan, col::dial_plan::name, str("plan"), save::now);
        tbl_dial_plan.set(plan, col::dial_plan::domain, str(domain, 0), save::now);
        const int e = tbl_dial_plan_entry.new_row(true);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::id, str(plan, 0), save::now);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::preference, str("10"), save::now);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::trunk, str("*"), save::now);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::pattern, str("5*"), save::now);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::replacement, str("+1212555*"), save::now);
        tbl_domains.set(domain, col::domains::default_dialplan, str(plan, 0), save::now);
    };
    ASSERT_NO_FATAL_FAILURE(prepare_fax_tables());
    ASSERT_TRUE(write_fax_tiff("page.tif", sent_pages));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    udp_fax_sender fax;
    const int port = free_udp_port();
    const std::string call_id = "fax-tenants@test";
    std::unique_ptr<sipp_run> caller;
    ASSERT_NO_FATAL_FAILURE(call_in_fax(fax, "50199", 0, port, call_id, caller));
    fax.run("page.tif", 120);
    close(fax.fd);
    EXPECT_TRUE(fax.done) << output();
    EXPECT_EQ(fax.result, T30_ERR_OK) << t30_completion_code_to_str(fax.result) << output();

    std::string file_name, owner;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& message : server.records("messages"))
                if (cell(message, "type") == "fax") {
                    file_name = cell(message, "filename");
                    owner = cell(message, "user");
                }
            return !file_name.empty();
        },
        60000))
        << output();
    ctrl_run_mutex.lock("fax_road", 5);
    const std::string b40 = std::to_string(find_account(other, str("40")));
    ctrl_run_mutex.unlock("fax_road", 6);
    EXPECT_EQ(owner, b40);
    ASSERT_TRUE(wait_until([&] { return read_whole(file_name).find("%%EOF\n") != std::string::npos; }, 60000))
        << file_name << output();
    std::vector<std::map<std::string, std::string>> mails;
    ASSERT_TRUE(wait_until([&] { return !(mails = server.mails()).empty(); }, 60000)) << output();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].at("to").find("<40@b.test>"), std::string::npos) << mails[0].at("to");
    EXPECT_NE(mails[0].at("from").find("pbx@b.test"), std::string::npos) << mails[0].at("from");
    const std::string attached = file_name.substr(file_name.rfind('/') + 1) + ":application/pdf:";
    EXPECT_EQ(mails[0].at("attachments").rfind(attached, 0), 0u) << mails[0].at("attachments");

    nudge(port, call_id);
    caller->join();
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("caller.log");
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000)) << output();
    EXPECT_EQ(server.records("messages").size(), 1u) << output();
}

// The fax goes out through the domain's dial plan: its first carrier
// refuses the call with 503 and the trunk's failover rule hands it to the
// next carrier, whose fax machine answers. The pages go to that machine,
// and the sender gets the receipt.
TEST_F(fax_road, a_fax_sent_over_rest_goes_through_the_next_trunk_when_the_first_fails)
{
    const char* const carrier_address = "127.0.0.6";
    const char* const backup_address = "127.0.0.7";
    const int carrier_port = free_udp_port(), backup_port = free_udp_port();
    extra_tables = [&](int domain) {
        tbl_domains.set(domain, col::domains::country_code, str("1"), save::now);
        tbl_domains.set(domain, col::domains::area_code, str("212"), save::now);
        const int plan = tbl_dial_plan.new_row(true);
        tbl_dial_plan.set(plan, col::dial_plan::name, str("outside"), save::now);
        tbl_dial_plan.set(plan, col::dial_plan::domain, str(domain, 0), save::now);
        const struct {
            const char* name;
            const char* address;
            int port;
            const char* failover;
        } trunks[] = {{"carrier", carrier_address, carrier_port, "only_5xx"}, {"backup", backup_address, backup_port, ""}};
        int preference = 10;
        for (const auto& t : trunks) {
            const str peer = str(t.address) + str(":") + str(t.port, 0);
            const int trunk = tbl_trunks.new_row(true);
            tbl_trunks.set(trunk, str("name"), str(t.name), save::now);
            tbl_trunks.set(trunk, str("type"), str("static"), save::now);
            tbl_trunks.set(trunk, str("domain"), str(domain, 0), save::now);
            tbl_trunks.set(trunk, str("aadr"), str(t.address), save::now);
            tbl_trunks.set(trunk, str("reg_registrar"), peer, save::now);
            tbl_trunks.set(trunk, str("outbound_proxy"), str("sip:") + peer, save::now);
            tbl_trunks.set(trunk, str("failover"), str(t.failover), save::now);
            const int entry = tbl_dial_plan_entry.new_row(true);
            tbl_dial_plan_entry.set(entry, col::dial_plan_entry::id, str(plan, 0), save::now);
            tbl_dial_plan_entry.set(entry, col::dial_plan_entry::preference, str(preference, 0), save::now);
            tbl_dial_plan_entry.set(entry, col::dial_plan_entry::trunk, str(trunk, 0), save::now);
            tbl_dial_plan_entry.set(entry, col::dial_plan_entry::pattern, str("*"), save::now);
            tbl_dial_plan_entry.set(entry, col::dial_plan_entry::replacement, str("*"), save::now);
            preference += 10;
        }
        tbl_domains.set(domain, col::domains::default_dialplan, str(plan, 0), save::now);
    };
    std::unique_ptr<sipp_run> carrier;
    fax_to = "2125550100";
    machine_at = [&](int fax_port) {
        carrier = sipp_trunk_peer("extcall_trunk_503_uas.xml", carrier_address, carrier_port, 1, "carrier.log", 120,
                                  120);
        auto machine = std::make_unique<sipp_run>(
            "sipp -sf " + sipp_data + "fax_t38_callee.xml -m 1 -t u1 -i " + backup_address + " -p " +
            std::to_string(backup_port) + " -mp " + std::to_string(free_udp_port()) + " -key fax_port " +
            std::to_string(fax_port) + " -recv_timeout 180000 -timeout 240s -nostdin -trace_logs -log_file machine.log"
            " -trace_msg -message_file machine-messages.log");
        EXPECT_TRUE(wait_until([&] { return udp_port_taken(backup_port, backup_address); }, 60000));
        return machine;
    };
    const std::vector<fax_raster> pages = {test_page(80, 1)};
    bool received = false;
    ASSERT_NO_FATAL_FAILURE(send_rest_fax(pages, received));
    carrier->join();
    EXPECT_NE(read_whole("carrier.log").find("INVITE sip:"), std::string::npos) << read_whole("carrier.log");
    EXPECT_TRUE(received) << output();
    const std::vector<fax_raster> arrived = read_fax_tiff("received.tif");
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_TRUE(arrived[0].bits == pages[0].bits);
    ASSERT_EQ(receipts.size(), 1u) << output();
    EXPECT_NE(receipts[0].at("body").find("1 pages were confirmed"), std::string::npos) << receipts[0].at("body");
}

void fax_road::send_rest_fax(const std::vector<fax_raster>& pages, bool& received, bool machine_answers,
                             const std::string& scenario, bool other_phone)
{
    ASSERT_NO_FATAL_FAILURE(prepare_fax_tables());
    ctrl_run_mutex.lock("fax_road", 3);
    tbl_extensions.set(tbl_users.get(find_account(find_domain_alias(str("example.com")), str("41")), col::users::id)
                           .to_int(),
                       col::extensions::web_pass, str("Web-41-pass-x"), save::now);
    ctrl_run_mutex.unlock("fax_road", 4);
    served_pbx server([] {});
    http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));

    udp_fax_sender fax;
    int fax_port = 0;
    ASSERT_NO_FATAL_FAILURE(bind_fax_socket(fax.fd, fax_port));
    const int phone_port = free_udp_port();
    std::unique_ptr<sipp_run> other;
    if (other_phone) {
        // Another phone of 40, registered before the machine, rings too.
        const int other_port = free_udp_port();
        register_phone("40", other_port);
        other = phone("phone_cancelled.xml", other_port, free_udp_port(), "other.log");
    }
    std::unique_ptr<sipp_run> machine;
    if (machine_at) {
        machine = machine_at(fax_port);
    } else {
        register_phone("40", phone_port);
        machine = phone(scenario, phone_port, free_udp_port(), "machine.log",
                        " -key fax_port " + std::to_string(fax_port) +
                            " -trace_msg -message_file machine-messages.log");
    }

    std::string list;
    for (const fax_raster& page : pages) {
        const std::string raster(page.bits.begin(), page.bits.end());
        list += std::string(list.empty() ? "" : ",") + "\"" +
                to_std(base64_encode(str(raster.data(), int(raster.size())), 0)) + "\"";
    }
    ASSERT_EQ(rest_curl(http_port, {.credentials = "41:Web-41-pass-x",
                                    .method = "POST",
                                    .path = "rest/user/41@example.com/fax",
                                    .body = "{\"to\":\"" + fax_to + "\",\"pages\":[" + list + "]}"}),
              "200")
        << rest_answer() << output();
    const std::string answer = rest_answer();
    ASSERT_EQ(answer.rfind("{\"callid\":\"", 0), 0u) << answer;
    const std::string call_id = answer.substr(11, answer.size() - 13);

    ASSERT_TRUE(logged_media_address("machine.log", "t38", fax.to))
        << read_whole("machine-messages.log") << machine->output << output();
    if (!machine_answers) {
        // Nothing answers on the machine's T.38 end: the sender sees the
        // program wait for it and ends the fax.
        const std::string status = "rest/user/41@example.com/fax?callid=" + call_id;
        EXPECT_TRUE(wait_until(
            [&] {
                return rest_curl(http_port, {.credentials = "41:Web-41-pass-x", .path = status}) == "200" &&
                       rest_answer().find("\"fax\":\"receive_dis\"") != std::string::npos;
            },
            60000))
            << rest_answer() << output();
        EXPECT_EQ(rest_curl(http_port, {.credentials = "41:Web-41-pass-x", .method = "DELETE", .path = status}),
                  "200");
        close(fax.fd);
        machine->join();
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000)) << output();
        receipts = server.mails();
        return;
    }
    // The sender follows the fax over REST while it goes: a question, then
    // up to a fifth of a second until the next one, or until the fax ends.
    std::mutex ended_mutex;
    std::condition_variable ended_signal;
    bool ended = false;
    std::vector<std::string> states;
    std::thread follower([&] {
        std::unique_lock<std::mutex> lock(ended_mutex);
        while (!ended) {
            lock.unlock();
            states.push_back(run_command("curl -s --max-time 20 -u 41:Web-41-pass-x 'http://127.0.0.1:" +
                                         std::to_string(http_port) + "/rest/user/41@example.com/fax?callid=" +
                                         call_id + "'"));
            lock.lock();
            ended_signal.wait_for(lock, std::chrono::milliseconds(200), [&] { return ended; });
        }
    });
    fax.cut = machine_cut;
    fax.run("received.tif", 120, true);
    {
        std::lock_guard<std::mutex> lock(ended_mutex);
        ended = true;
    }
    ended_signal.notify_one();
    follower.join();
    close(fax.fd);
    received = fax.done && fax.result == T30_ERR_OK;
    if (machine_cut) {
        // The machine fell silent: the program ends the call once its media
        // stops.
        machine->join();
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000)) << output();
        receipts = server.mails();
        return;
    }
    std::string seen;
    for (const std::string& state : states)
        seen += state + "\n";
    const std::string count = "\"pages\":\"" + std::to_string(pages.size()) + "\"";
    EXPECT_NE(seen.find("\"page\":\"0\"," + count + ",\"percent\":\"0\",\"fax\":\"send_page\"}"), std::string::npos)
        << seen;
    if (pages.size() > 1) {
        EXPECT_NE(seen.find("\"page\":\"1\"," + count + ",\"percent\":\""), std::string::npos) << seen;
    }
    EXPECT_TRUE(fax.done) << output();
    EXPECT_EQ(fax.result, T30_ERR_OK) << t30_completion_code_to_str(fax.result) << output();

    // The program ends the call once the fax is through.
    if (other) {
        other->join();
        EXPECT_TRUE(other->passed()) << other->output << read_whole("other.log");
    }
    machine->join();
    EXPECT_NE(machine->output.find("exit=0"), std::string::npos) << machine->output << read_whole("machine.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000)) << output();
    receipts = server.mails();
    EXPECT_EQ(rest_curl(http_port, {.credentials = "41:Web-41-pass-x",
                                    .path = "rest/user/41@example.com/fax?callid=" + call_id}),
              "200");
    EXPECT_EQ(rest_answer(), "{\"callid\":\"" + call_id + "\"}");
}

void fax_road::prepare_fax_tables()
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                  {{"mb_prefix", "8"}, {"camp_enabled", "false"}}),
              0);
    // The mailbox owners' addresses and the installation's fax mail.
    ctrl_run_mutex.lock("fax_road", 1);
    for (const char* name : {"40", "41"}) {
        const int account =
            tbl_user_alias.get(tbl_user_alias.find_first(col::user_alias::name, str(name)), col::user_alias::user).to_int();
        tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), str("email_address"),
                           str(name) + str("@example.com"), save::now);
        tbl_domains.set(tbl_users.get(account, col::users::domain).to_int(), col::domains::email_from,
                        str("pbx@example.com"), save::now);
    }
    for (const char* name : {"email_fax.htm", "email_faxreceipt.htm"}) {
        const int template_row = tbl_webpages.new_row(true);
        tbl_webpages.set(template_row, col::webpages::name, str(name), save::now);
        tbl_webpages.set(template_row, col::webpages::content,
                         str(read_whole(std::string(PBX_SOURCE_DIR) + "/data/mail/" + name).c_str()), save::now);
    }
    if (extra_tables)
        extra_tables(find_domain_alias(str("example.com")));
    ctrl_run_mutex.unlock("fax_road", 2);
}

void fax_road::send_audio_fax(int modems, const std::string& number)
{
    ASSERT_NO_FATAL_FAILURE(prepare_fax_tables());
    ASSERT_TRUE(write_fax_tiff("page.tif", sent_pages));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, audio_settings));

    rtp_fax_sender fax;
    int fax_port = 0;
    ASSERT_NO_FATAL_FAILURE(bind_fax_socket(fax.fd, fax_port));

    const int port = free_udp_port();
    const std::string call_id = "fax-audio@test";
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + audio_caller + " -s " +
                    number + " -key from 41 -key to_host example.com -key fax_port " +
                    std::to_string(fax_port) + " -au 41 -ap secret-41 -auth_uri " + number +
                    "@example.com -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) +
                    " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
                    " -recv_timeout 180000 -timeout 240s -nostdin -trace_logs -log_file caller.log");
    ASSERT_TRUE(logged_media_address("caller.log", "audio", fax.to))
        << read_whole("caller.log") << caller.output << output();
    fax.run("page.tif", modems, 150);
    close(fax.fd);
    EXPECT_TRUE(fax.done) << output();
    EXPECT_EQ(fax.result, T30_ERR_OK) << t30_completion_code_to_str(fax.result) << output();

    std::string file_name;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& message : server.records("messages"))
                if (cell(message, "type") == "fax")
                    file_name = cell(message, "filename");
            return !file_name.empty();
        },
        60000))
        << output();
    ASSERT_TRUE(wait_until([&] { return read_whole(file_name).find("%%EOF\n") != std::string::npos; }, 60000))
        << file_name << output();
    const std::string pdf = read_whole(file_name);
    // Each page arrives whole, in its order.
    size_t height = 0;
    for (const fax_raster& page : sent_pages) {
        height = pdf.find("/Height ", height);
        ASSERT_NE(height, std::string::npos) << pdf.substr(0, 2000);
        height += 8;
        EXPECT_EQ(std::atoi(pdf.c_str() + height), page.rows);
    }
    EXPECT_EQ(pdf.find("/Height ", height), std::string::npos);
    EXPECT_NE(output().find("Successfully received " + std::to_string(sent_pages.size()) +
                            " FAX pages from 5550199 (write to " + file_name + ")"),
              std::string::npos)
        << output();
    std::vector<std::map<std::string, std::string>> mails;
    ASSERT_TRUE(wait_until([&] { return !(mails = server.mails()).empty(); }, 60000)) << output();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].at("to").find("<40@example.com>"), std::string::npos) << mails[0].at("to");
    EXPECT_EQ(mails[0].at("subject"), "Fax from 41");
    EXPECT_NE(mails[0].at("body").find("<p>Call: " + call_id + "</p>"), std::string::npos) << mails[0].at("body");
    EXPECT_NE(mails[0].at("body").find("a fax of " + std::to_string(sent_pages.size()) + " pages"), std::string::npos)
        << mails[0].at("body");

    nudge(port, call_id);
    caller.join();
    EXPECT_TRUE(caller.passed()) << caller.output << read_whole("caller.log");
}

void fax_road::send_fax(const std::function<bool(const uint8_t*, int)>& lose, bool& lost, int min_rows,
                        const std::string& number, const std::string& file, int pause_ms)
{
    ASSERT_NO_FATAL_FAILURE(prepare_fax_tables());
    ASSERT_TRUE(write_fax_tiff("page.tif", sent_pages));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));

    udp_fax_sender fax;
    const int port = free_udp_port();
    const std::string call_id = "fax-road@test";
    std::unique_ptr<sipp_run> caller;
    ASSERT_NO_FATAL_FAILURE(call_in_fax(fax, number, pause_ms, port, call_id, caller));
    fax.lose = lose;
    fax.run("page.tif", 120);
    lost = fax.lost;
    close(fax.fd);
    EXPECT_TRUE(fax.done) << output();
    EXPECT_EQ(fax.result, T30_ERR_OK) << t30_completion_code_to_str(fax.result) << output();

    // The media-file thread writes the PDF after the EOP; a mailbox's fax
    // is its message's file.
    std::string file_name = file;
    if (file_name.empty()) {
        ASSERT_TRUE(wait_until(
            [&] {
                for (const auto& message : server.records("messages"))
                    if (cell(message, "type") == "fax")
                        file_name = cell(message, "filename");
                return !file_name.empty();
            },
            60000))
            << output();
    }
    ASSERT_TRUE(wait_until([&] { return read_whole(file_name).find("%%EOF\n") != std::string::npos; }, 60000))
        << file_name << output();
    const std::string pdf = read_whole(file_name);
    // Lines that lost bits do not decode to the full width and are left
    // out; the rest of the page is there.
    const size_t height = pdf.find("/Height ");
    ASSERT_NE(height, std::string::npos) << pdf.substr(0, 2000);
    const int rows = std::atoi(pdf.c_str() + height + 8);
    EXPECT_LE(rows, 60);
    EXPECT_GE(rows, min_rows);
    EXPECT_NE(output().find("Successfully received " + std::to_string(sent_pages.size()) +
                            " FAX pages from 5550199 (write to " + file_name + ")"),
              std::string::npos);
    if (system("command -v qpdf > /dev/null") == 0) {
        EXPECT_EQ(system(("qpdf --check '" + file_name + "' > qpdf.txt 2>&1").c_str()), 0) << read_whole("qpdf.txt");
        EXPECT_EQ(run_command("qpdf --show-npages '" + file_name + "'"), std::to_string(sent_pages.size()) + "\n");
    }
    if (file.empty()) {
        // The mailbox's owner is mailed the fax as its PDF.
        std::vector<std::map<std::string, std::string>> mails;
        ASSERT_TRUE(wait_until([&] { return !(mails = server.mails()).empty(); }, 60000)) << output();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_NE(mails[0].at("to").find("<40@example.com>"), std::string::npos) << mails[0].at("to");
        EXPECT_EQ(mails[0].at("subject"), "Fax from 41");
        // The mail names the fax's call.
        EXPECT_NE(mails[0].at("body").find("<p>Call: " + call_id + "</p>"), std::string::npos) << mails[0].at("body");
        EXPECT_NE(mails[0].at("body").find("a fax of " + std::to_string(sent_pages.size()) + " pages"),
                  std::string::npos)
            << mails[0].at("body");
        const std::string attached = file_name.substr(file_name.rfind('/') + 1) + ":application/pdf:";
        EXPECT_EQ(mails[0].at("attachments").rfind(attached, 0), 0u) << mails[0].at("attachments");
        EXPECT_GT(std::atoi(mails[0].at("attachments").c_str() + attached.size()), 1000);
    }

    nudge(port, call_id);
    caller->join();
    if (file.empty()) {
        // The mailbox holds the one fax, however the call got to it.
        ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000)) << output();
        const auto messages = server.records("messages");
        ASSERT_EQ(messages.size(), 1u) << output();
        EXPECT_EQ(cell(messages[0], "filename"), file_name);
    }
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("caller.log");
}

void fax_road::call_in_fax(udp_fax_sender& fax, const std::string& number, int pause_ms, int port,
                           const std::string& call_id, std::unique_ptr<sipp_run>& caller)
{
    int fax_port = 0;
    ASSERT_NO_FATAL_FAILURE(bind_fax_socket(fax.fd, fax_port));
    caller = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "fax_t38_caller.xml -s " + number +
        " -key from 41 -key to_host example.com -key fax_port " + std::to_string(fax_port) +
        " -au 41 -ap secret-41 -auth_uri " + number + "@example.com -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " +
        std::to_string(port) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) + " -d " +
        std::to_string(pause_ms) + " -recv_timeout 120000 -timeout 180s -nostdin -trace_logs -log_file caller.log");
    ASSERT_TRUE(logged_media_address("caller.log", "t38", fax.to))
        << read_whole("caller.log") << caller->output << output();
}

}  // namespace
