// Voicemail as a new user meets it, through the whole program with the
// prompts, tones and mail templates that ship: sipp phones do the SIP, and
// their media is a socket of the test, which hears what the phone hears
// and sends its keys (RFC 4733) and its voice (a tone). A caller whose
// callee does not answer hears the offer, keys 2 and leaves a message; the
// owner gets the voicemail mail with the message attached (aiosmtpd) and
// hears the message by phone through the access number and the star code,
// new and then saved, and deletes it; an owner records a greeting that the
// next caller hears. No prompt is missing on the way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "rest_program.h"
#include "sipp_road_fixture.h"
#include "system/smtp_peer.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

uint8_t linear_to_alaw(int pcm)
{
    int sign = 0;
    if (pcm < 0) {
        pcm = -pcm - 1;
        sign = 0x80;
    }
    if (pcm > 32767)
        pcm = 32767;
    int exponent = 7;
    for (int mask = 0x4000; (pcm & mask) == 0 && exponent > 0; mask >>= 1)
        exponent--;
    const int mantissa = exponent == 0 ? (pcm >> 4) & 0x0f : (pcm >> (exponent + 3)) & 0x0f;
    return uint8_t((sign | (exponent << 4) | mantissa) ^ 0xd5);
}

int16_t alaw_to_linear(uint8_t a)
{
    a ^= 0x55;
    int t = (a & 0x0f) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0)
        t += 8;
    else
        t = (t + 0x108) << (segment - 1);
    return int16_t((a & 0x80) ? t : -t);
}

double rms(const std::vector<int16_t>& s, size_t begin, size_t end)
{
    double sum = 0;
    for (size_t i = begin; i < end; i++)
        sum += double(s[i]) * s[i];
    return end > begin ? std::sqrt(sum / double(end - begin)) : 0;
}

// The share of the samples' level that lies at one frequency (Goertzel):
// about 0.7 for a pure tone of it, near 0 for other sounds.
double strength(const std::vector<int16_t>& s, size_t begin, size_t end, double hz)
{
    const double c = 2 * std::cos(2 * M_PI * hz / 8000);
    double s1 = 0, s2 = 0;
    for (size_t i = begin; i < end; i++) {
        const double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double level = rms(s, begin, end);
    return level > 0 ? std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) / double(end - begin) / level : 0;
}

// The media of one phone: a UDP socket on a reserved loopback port that
// hears the program's PCMA and, once told where the program's media port
// is, sends 20 ms packets of silence, with the keys and tones queued for
// it in their place.
class rtp_phone {
public:
    rtp_phone() : port(free_udp_port())
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        receiver = std::thread([this] { receive(); });
        sender = std::thread([this] { send(); });
    }
    ~rtp_phone()
    {
        stopping = true;
        receiver.join();
        sender.join();
        if (fd >= 0)
            close(fd);
    }
    rtp_phone(const rtp_phone&) = delete;
    rtp_phone& operator=(const rtp_phone&) = delete;

    // "address:port" of the program's media, from the sipp log.
    void talk_to(const std::string& media)
    {
        const size_t colon = media.find(':');
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(std::atoi(media.c_str() + colon + 1)));
        inet_pton(AF_INET, media.substr(0, colon).c_str(), &a.sin_addr);
        std::lock_guard<std::mutex> lock(mutex);
        remote = a;
        talking = true;
    }
    // A phone that hung up sends no more media.
    void stop_talking()
    {
        std::lock_guard<std::mutex> lock(mutex);
        talking = false;
        queue.clear();
    }
    // Each key as an RFC 4733 event of 160 ms (its end sent three times),
    // with 200 ms of silence after it.
    void keys(const std::string& keys)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const char key : keys) {
            const int event = key == '*' ? 10 : key == '#' ? 11 : key - '0';
            for (int i = 1; i <= 8; i++)
                queue.push_back({event, i == 1, i == 8, 160 * i});
            for (int i = 0; i < 2; i++)
                queue.push_back({event, false, true, 160 * 8});
            for (int i = 0; i < 10; i++)
                queue.push_back({-1, false, false, 0});
        }
    }
    // One key held for ms (a multiple of 20), as one RFC 4733 event that
    // grows every 20 ms, its end sent three times, then 200 ms of silence.
    void held_key(char key, int ms)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const int event = key == '*' ? 10 : key == '#' ? 11 : key - '0';
        const int packets = ms / 20;
        for (int i = 1; i <= packets; i++)
            queue.push_back({event, i == 1, i == packets, 160 * i});
        for (int i = 0; i < 2; i++)
            queue.push_back({event, false, true, 160 * packets});
        for (int i = 0; i < 10; i++)
            queue.push_back({-1, false, false, 0});
    }
    // From now on the phone goes on sending its voice (silence) while it
    // sends an event, as some soft phones do: each event packet comes
    // right after a voice packet, the sequence numbers interleaved.
    void voice_between_events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        voice_between = true;
    }
    // A sine of the frequency, at about -12 dBm0.
    void tone(int hz, int ms)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int i = 0; i < ms / 20; i++)
            queue.push_back({-2, false, false, hz});
    }
    // Whether everything queued has been sent, waiting at most limit_ms.
    bool sent_all(int limit_ms)
    {
        return wait_until(
            [this] {
                std::lock_guard<std::mutex> lock(mutex);
                return queue.empty();
            },
            limit_ms);
    }
    // The milliseconds of tone this phone has really sent.
    int tone_sent_ms() const { return tone_sent.load() * 20; }
    // The number of samples heard so far: a mark for the checks below.
    size_t mark()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return heard.size();
    }
    // Whether a stretch of 200 ms heard after the mark holds the tone,
    // waiting at most limit_ms for it.
    bool hears_tone(size_t from, double hz, int limit_ms)
    {
        return wait_until([&] { return best_tone(from, hz) > 0.45; }, limit_ms);
    }
    // The sample after the mark where a stretch of 200 ms holding the tone
    // begins, waiting at most limit_ms for it; npos when none came.
    size_t tone_at(size_t from, double hz, int limit_ms)
    {
        size_t found = std::string::npos;
        wait_until(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                for (size_t b = from; b + 1600 <= heard.size(); b += 400)
                    if (rms(heard, b, b + 1600) > 500 && strength(heard, b, b + 1600, hz) > 0.45) {
                        found = b;
                        return true;
                    }
                return false;
            },
            limit_ms);
        return found;
    }
    double best_tone(size_t from, double hz)
    {
        std::lock_guard<std::mutex> lock(mutex);
        double best = 0;
        for (size_t b = from; b + 1600 <= heard.size(); b += 400)
            if (rms(heard, b, b + 1600) > 500)
                best = std::max(best, strength(heard, b, b + 1600, hz));
        return best;
    }
    // Whether sound (a prompt, not silence) was heard for at least ms after
    // the mark, waiting at most limit_ms.
    bool hears_sound(size_t from, int ms, int limit_ms)
    {
        return wait_until(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                int loud = 0;
                for (size_t b = from; b + 160 <= heard.size(); b += 160)
                    loud += rms(heard, b, b + 160) > 300 ? 20 : 0;
                return loud >= ms;
            },
            limit_ms);
    }

    const int port;
    bool bound = false;

private:
    struct frame {
        int event;  // an RFC 4733 event, -1 silence, -2 a tone
        bool first;
        bool end;
        int value;  // the event's duration, the tone's frequency
    };

    void receive()
    {
        while (!stopping) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            unsigned char packet[2048];
            const ssize_t n = recv(fd, packet, sizeof packet, MSG_DONTWAIT);
            if (n < 12 || (packet[0] >> 6) != 2 || (packet[1] & 0x7f) != 8)
                continue;
            size_t at = 12 + 4 * size_t(packet[0] & 0x0f);
            if ((packet[0] & 0x10) && size_t(n) >= at + 4)
                at += 4 + 4 * size_t((packet[at + 2] << 8) | packet[at + 3]);
            std::lock_guard<std::mutex> lock(mutex);
            for (size_t i = at; i < size_t(n); i++)
                heard.push_back(alaw_to_linear(packet[i]));
        }
    }

    void send()
    {
        uint16_t sequence = 1;
        uint32_t stamp = 1600, event_stamp = 0;
        double phase = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stopping) {
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
            frame f{-1, false, false, 0};
            sockaddr_in to;
            bool voice_too = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!talking)
                    continue;
                to = remote;
                if (!queue.empty()) {
                    f = queue.front();
                    queue.pop_front();
                }
                voice_too = voice_between && f.event >= 0;
            }
            if (voice_too) {
                unsigned char voice[12 + 160] = {0x80, 8, uint8_t(sequence >> 8), uint8_t(sequence & 0xff),
                                                 uint8_t(stamp >> 24), uint8_t(stamp >> 16), uint8_t(stamp >> 8),
                                                 uint8_t(stamp), 0x12, 0x34, 0x56, 0x78};
                std::fill(voice + 12, voice + sizeof voice, linear_to_alaw(0));
                sendto(fd, voice, sizeof voice, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                sequence++;
            }
            unsigned char packet[12 + 160];
            size_t length = 12;
            packet[0] = 0x80;
            if (f.event >= 0) {
                if (f.first)
                    event_stamp = stamp;
                packet[1] = uint8_t(101 | (f.first ? 0x80 : 0));
                packet[12] = uint8_t(f.event);
                packet[13] = uint8_t((f.end ? 0x80 : 0) | 10);
                packet[14] = uint8_t(f.value >> 8);
                packet[15] = uint8_t(f.value & 0xff);
                length += 4;
            } else {
                packet[1] = 8;
                for (int i = 0; i < 160; i++) {
                    int sample = 0;
                    if (f.event == -2) {
                        sample = int(8000 * std::sin(phase));
                        phase += 2 * M_PI * f.value / 8000;
                    }
                    packet[12 + i] = linear_to_alaw(sample);
                }
                length += 160;
            }
            const uint32_t s = f.event >= 0 ? event_stamp : stamp;
            packet[2] = uint8_t(sequence >> 8);
            packet[3] = uint8_t(sequence & 0xff);
            packet[4] = uint8_t(s >> 24);
            packet[5] = uint8_t(s >> 16);
            packet[6] = uint8_t(s >> 8);
            packet[7] = uint8_t(s);
            packet[8] = 0x12;
            packet[9] = 0x34;
            packet[10] = 0x56;
            packet[11] = 0x78;
            if (sendto(fd, packet, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(length) &&
                f.event == -2)
                tone_sent++;
            sequence++;
            stamp += 160;
        }
    }

    int fd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<int> tone_sent{0};
    std::mutex mutex;
    bool talking = false;
    bool voice_between = false;
    sockaddr_in remote = {};
    std::deque<frame> queue;
    std::vector<int16_t> heard;
    std::thread receiver, sender;
};

// The seconds of sound a WAV file holds (its data chunk over its byte
// rate), 0 when it is no WAV file.
double wav_seconds(const std::string& path)
{
    const std::string w = read_whole(path);
    auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(w[at])) | uint32_t(uint8_t(w[at + 1])) << 8 | uint32_t(uint8_t(w[at + 2])) << 16 |
               uint32_t(uint8_t(w[at + 3])) << 24;
    };
    if (w.size() < 12 || w.compare(0, 4, "RIFF") != 0 || w.compare(8, 4, "WAVE") != 0)
        return 0;
    uint32_t byte_rate = 0;
    for (size_t at = 12; at + 8 <= w.size();) {
        const uint32_t size = le32(at + 4);
        if (w.compare(at, 4, "fmt ") == 0 && at + 20 <= w.size())
            byte_rate = le32(at + 16);
        if (w.compare(at, 4, "data") == 0)
            return byte_rate ? double(std::min<size_t>(size, w.size() - at - 8)) / byte_rate : 0;
        at += 8 + size_t(size) + (size & 1);
    }
    return 0;
}

// The build's program data file beside the program: with it in the folder
// the program writes the shipped prompts, tones and music there at start.
void put_program_data_file()
{
    const std::string binary = PBX_BINARY;
    const std::string data = binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat";
    ASSERT_EQ(run_command("cp " + data + " meltrix.dat && echo copied"), "copied\n");
}

// The text that follows the marker in a sipp log, up to the line's end.
std::string logged_after(const std::string& log, const std::string& marker)
{
    const std::string all = read_whole(log);
    const size_t at = all.find(marker);
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + marker.size();
    return all.substr(from, all.find_first_of("\r\n", from) - from);
}

class voicemail_road : public sipp_road_test {
protected:
    void TearDown() override
    {
        if (recordings_mounted)
            umount2("recordings", MNT_DETACH);
        sipp_road_test::TearDown();
    }
    // Extensions 40 and 41 of example.com; 41's calls go to the offer
    // after 2 s of ringing, its mailbox PIN is 1234 and its voicemail is
    // mailed to it with the message attached.
    int prepare()
    {
        // The tables of an earlier test of this process go first.
        declare_tables();
        ctrl_run_mutex.lock("voicemail_road", 3);
        clear_all_tables();
        ctrl_run_mutex.unlock("voicemail_road", 4);
        const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}},
                                               {}, {{"mb_prefix", "8"}});
        if (domain <= 0)
            return 0;
        ctrl_run_mutex.lock("voicemail_road", 1);
        owner_row = tbl_users.get(find_account(domain, str("41")), col::users::id).to_int();
        for (const auto& [column, value] : std::map<std::string, std::string>{
                 {"mb_timeout", "2"},
                 {"mb_pin", "1234"},
                 {"email_address", "Owner <owner@example.com>"},
                 {"email_vmail", "attach"}})
            tbl_extensions.set(owner_row, str(column.c_str()), str(value.c_str()), save::now);
        ctrl_run_mutex.unlock("voicemail_road", 2);
        return domain;
    }

    // A call of the phone from to number whose media is the phone's: once
    // the program answers (or sends early media), the phone talks to it.
    struct call {
        std::unique_ptr<rtp_phone> media;
        std::unique_ptr<sipp_run> sipp;
        int port = 0;
        std::string call_id, log;
    };
    call dial(const std::string& from, const std::string& number, const std::string& call_id)
    {
        call c;
        c.media = std::make_unique<rtp_phone>();
        c.port = free_udp_port();
        c.call_id = call_id;
        c.log = call_id + ".log";
        c.sipp = std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "voicemail_caller.xml -s " +
            number + " -key from " + from + " -key to_host example.com -key rtp_port " +
            std::to_string(c.media->port) + " -au " + from + " -ap secret-" + from + " -auth_uri " + number +
            "@example.com -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(c.port) +
            " -mp " + std::to_string(free_udp_port()) +
            " -recv_timeout 120000 -timeout 300s -nostdin -trace_msg -message_file " + call_id +
            ".messages -trace_logs -log_file " + c.log);
        return c;
    }
    // Waits for the answer and lets the phone talk to the program's media.
    void answered(call& c)
    {
        ASSERT_TRUE(c.media->bound);
        ASSERT_TRUE(wait_until([&] { return !logged_after(c.log, "answered media=").empty(); }, 90000))
            << read_whole(c.log) << output();
        c.media->talk_to(logged_after(c.log, "answered media="));
    }
    // 41's phone rings until the call goes to the offer; 40 calls 41, is
    // answered by the offer and hears it. voice: the caller's phone sends
    // voice between the packets of its keys.
    void reach_the_offer(call& caller, const std::string& call_id, bool voice = false)
    {
        const int phone_b = free_udp_port();
        register_phone("41", phone_b);
        auto b = phone("phone_cancelled.xml", phone_b, free_udp_port(), "b.log");
        const size_t since = log_mark();
        caller = dial("40", "41", call_id);
        ASSERT_NO_FATAL_FAILURE(answered(caller));
        if (voice)
            caller.media->voice_between_events();
        EXPECT_TRUE(played(since, "audio_en/aa_no_answer.wav")) << output();
        EXPECT_TRUE(caller.media->hears_sound(caller.media->mark(), 1500, 30000)) << "the offer was not heard";
        b->join();
    }
    // The phone from dials number into a mailbox, is answered and hears
    // the PIN prompt.
    void into_mailbox(call& c, const std::string& from, const std::string& number, const std::string& call_id)
    {
        c = dial(from, number, call_id);
        ASSERT_NO_FATAL_FAILURE(answered(c));
        EXPECT_TRUE(c.media->hears_sound(c.media->mark(), 1000, 30000)) << "no PIN prompt was heard";
    }
    // The owner dials the own mailbox, keys the PIN and hears the first
    // message, a 1400 Hz tone.
    void hear_the_message(call& owner, const std::string& call_id)
    {
        ASSERT_NO_FATAL_FAILURE(into_mailbox(owner, "41", "8", call_id));
        owner.media->keys("1234");
        EXPECT_TRUE(owner.media->hears_tone(owner.media->mark(), 1400, 60000)) << "the message was not heard";
    }
    void hang_up(call& c)
    {
        c.media->stop_talking();
        nudge(c.port, c.call_id);
        c.sipp->join();
        EXPECT_TRUE(c.sipp->passed()) << c.sipp->output << read_whole(c.log);
        EXPECT_NE(read_whole(c.log).find("hung up"), std::string::npos) << read_whole(c.log);
    }
    // The program's messages of the owner of that type.
    static std::vector<std::map<std::string, std::string>> messages(served_pbx& server)
    {
        return server.records("messages");
    }
    // Whether the log shows, after the mark (a length of the output), the
    // program posting a play list to a call port that begins with the
    // words given, waiting at most limit_ms.
    static bool played(size_t mark, const std::string& list, int limit_ms = 60000)
    {
        return wait_until([&] { return output().find("Play " + list, mark) != std::string::npos; }, limit_ms);
    }
    // Waits for the program to hold count messages, all kept as voicemails
    // (their recordings ended), and gives them in rows.
    static void voicemails(served_pbx& server, std::vector<std::map<std::string, std::string>>& rows, size_t count)
    {
        ASSERT_TRUE(wait_until(
            [&] {
                rows = messages(server);
                return rows.size() == count && std::all_of(rows.begin(), rows.end(), [](const auto& row) {
                           return cell(row, "type") == "vmail";
                       });
            },
            30000))
            << output();
    }
    // Waits for the mailbox's one message to be kept as a voicemail (its
    // recording ended) and gives the messages in rows.
    static void one_voicemail(served_pbx& server, std::vector<std::map<std::string, std::string>>& rows)
    {
        voicemails(server, rows, 1);
    }
    // Whether the program's one call reaches the state given (its "is" in
    // the table "cobjs"), waiting at most a minute.
    static bool call_state_is(served_pbx& server, const std::string& state)
    {
        return wait_until(
            [&] {
                const auto calls = server.records("cobjs");
                return calls.size() == 1 && cell(calls[0], "is") == state;
            },
            60000);
    }
    // The phone of the call talks: a tone of hz for ms. Whether all of it
    // was sent within 30 s.
    static bool talked(call& c, int hz, int ms)
    {
        c.media->tone(hz, ms);
        return c.media->sent_all(30000);
    }
    static size_t log_mark() { return output().size(); }
    // Whether, after the phone of the call sends the keys, the log shows
    // a play list that begins with the words given (see played).
    static bool keyed(call& c, const std::string& keys, const std::string& list)
    {
        const size_t since = log_mark();
        c.media->keys(keys);
        return played(since, list);
    }
    // A cell of the owner's row (or of the row given) in the program's
    // table "extensions".
    std::string extension_cell(served_pbx& server, const char* column, int extension_row = 0)
    {
        const std::string wanted = std::to_string(extension_row ? extension_row : owner_row);
        for (const auto& row : server.records("extensions"))
            if (cell(row, "row") == wanted)
                return cell(row, column);
        return std::string();
    }

    int owner_row = 0;
    bool recordings_mounted = false;
};

// The caller hears the offer after no answer, keys 2, hears the
// greeting and the beep, and leaves four seconds of a 1400 Hz tone. The
// owner's mail carries it as a WAV file with a subject and a text; the
// owner dials 8 and the extension, keys the PIN and hears "one new
// message" and the tone; later *97, the PIN and 1 in the main menu give
// "one saved message" with the tone again, and 7 deletes it.
TEST_F(voicemail_road, an_unanswered_caller_leaves_a_message_that_the_owner_gets_by_mail_and_hears_by_phone)
{
    ASSERT_GT(prepare(), 0);
    smtp_peer mail("voicemail-mail", "");
    ASSERT_FALSE(mail.port.empty());
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<email_smtp>" + mail.server() + "</email_smtp><email_from>PBX &lt;pbx@example.com&gt;</email_from>"));
    ASSERT_TRUE(path_exists("audio_en/aa_no_answer.wav"));

    // The callee's phone rings and is cancelled when the offer begins.
    const int phone_b = free_udp_port();
    register_phone("41", phone_b);
    auto b = phone("phone_cancelled.xml", phone_b, free_udp_port(), "b.log");
    size_t since = log_mark();
    call caller = dial("40", "41", "deposit@test");
    ASSERT_NO_FATAL_FAILURE(answered(caller));
    // What came before the answer (the ring-back) is left out.
    const size_t answer = caller.media->mark();
    EXPECT_TRUE(played(since, "audio_en/aa_no_answer.wav space10 audio_en/aa_receive_callback.wav "
                       "audio_en/aa_leave_message.wav space50"))
        << output();
    EXPECT_TRUE(caller.media->hears_sound(answer, 1500, 30000)) << "the offer was not heard";
    b->join();
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");

    // Key 2 leads to the mailbox: its greeting ends in the beep, then it
    // records.
    since = log_mark();
    caller.media->keys("2");
    ASSERT_TRUE(wait_until([&] { return server.row_count("messages") == 1; }, 90000)) << output();
    EXPECT_TRUE(played(since, "audio_en/mb_this_is_the_mailbox_of.wav audio_en/bi_4.wav audio_en/bi_1.wav "
                       "audio_en/mb_leave_msg_after_tone.wav audio_moh/mb_beep.wav"))
        << output();
    ASSERT_TRUE(talked(caller, 1400, 4000));
    hang_up(caller);
    // The sender has stopped: what it sent is counted whole.
    const int sent_ms = caller.media->tone_sent_ms();
    std::vector<std::map<std::string, std::string>> rows;
    ASSERT_NO_FATAL_FAILURE(one_voicemail(server, rows));
    const std::string file = cell(rows[0], "filename");
    EXPECT_GE(std::atoi(cell(rows[0], "duration").c_str()), 3);

    // The mail: the WAV attached, a subject, a text that says what came.
    ASSERT_TRUE(wait_until([&] { return !mail.message_to("owner@example.com").empty(); }, 90000))
        << mail.record() << output();
    write_whole("voicemail.eml", mail.message_to("owner@example.com"));
    // One Message-ID (RFC 5322 3.6.4) among the mail's own headers, before
    // the Date line the client adds, as Python's mail parser reads it.
    const std::string message_id = run_command(
        "/usr/bin/python3 -c \"import email, email.policy\n"
        "m = email.message_from_binary_file(open('voicemail.eml', 'rb'), policy=email.policy.default)\n"
        "ids = m.get_all('Message-ID') or []\n"
        "print(len(ids), ids[0] if ids else '-')\" 2>&1");
    EXPECT_TRUE(std::regex_match(message_id, std::regex("1 <[0-9a-z]{32}@[A-Za-z0-9][A-Za-z0-9.-]*>\n"))) << message_id;
    const std::string raw = read_whole("voicemail.eml");
    EXPECT_LT(raw.find("\r\nMessage-ID:"), raw.find("\r\nDate:")) << raw.substr(0, 2000);
    const std::string summary =
        run_command("/usr/bin/python3 " + std::string(PBX_TEST_DATA) + "/mail_summary.py voicemail.eml");
    EXPECT_NE(summary.find("subject: Voicemail from "), std::string::npos) << summary;
    const std::string attachment = file.substr(file.rfind('/') + 1);
    EXPECT_NE(summary.find("part: audio/wav " + attachment + " "), std::string::npos) << summary;
    // The caller talked for four seconds after the beep, paced by its own
    // clock however the machine was loaded: the recording holds that tone
    // as sound, less the recorder's start and the held-back end and what
    // came before the recorder opened (a second in all at most).
    const size_t seconds_at = summary.find("wav seconds: ");
    ASSERT_NE(seconds_at, std::string::npos) << summary;
    EXPECT_GE(std::atoi(summary.c_str() + seconds_at + 13), 3) << summary;
    EXPECT_EQ(sent_ms, 4000);
    const size_t sound_at = summary.find("wav sound seconds: ");
    ASSERT_NE(sound_at, std::string::npos) << summary;
    EXPECT_GE(std::atof(summary.c_str() + sound_at + 19), (sent_ms - 1000) / 1000.0) << summary;
    EXPECT_NE(summary.find("left you a voicemail of"), std::string::npos) << summary;
    EXPECT_NE(summary.find("in mailbox 41"), std::string::npos) << summary;

    // The owner by the access number: the PIN, "You have one new message"
    // and the message itself.
    since = log_mark();
    call owner = dial("41", "841", "access@test");
    ASSERT_NO_FATAL_FAILURE(answered(owner));
    EXPECT_TRUE(played(since, "audio_en/ex_enter_access_code.wav")) << output();
    EXPECT_TRUE(owner.media->hears_sound(owner.media->mark(), 1000, 30000)) << "no PIN prompt was heard";
    EXPECT_TRUE(
        keyed(owner, "1234", "audio_en/mb_you_have.wav audio_en/bi_1f.wav audio_en/mb_new.wav audio_en/mb_message.wav"))
        << output();
    const size_t before = owner.media->mark();
    EXPECT_TRUE(owner.media->hears_tone(before, 1400, 60000))
        << "the message's tone was not heard, best " << owner.media->best_tone(before, 1400);
    // Heard to its end with the options after it, it counts as heard.
    ASSERT_TRUE(wait_until([&] { return cell(messages(server)[0], "new") == "false"; }, 90000)) << output();
    hang_up(owner);

    // The star code: the message is now a saved one; 7 deletes it.
    call again;
    ASSERT_NO_FATAL_FAILURE(into_mailbox(again, "41", "*97", "starcode@test"));
    // Without a new message the PIN leads to the main menu; 1 reads.
    EXPECT_TRUE(keyed(again, "1234", "audio_en/mb_main_menu.wav audio_en/mb_main_menu1.wav")) << output();
    EXPECT_TRUE(
        keyed(again, "1", "audio_en/mb_you_have.wav audio_en/bi_1f.wav audio_en/mb_saved.wav audio_en/mb_message.wav"))
        << output();
    const size_t saved = again.media->mark();
    EXPECT_TRUE(again.media->hears_tone(saved, 1400, 60000))
        << "the saved message's tone was not heard, best " << again.media->best_tone(saved, 1400);
    EXPECT_TRUE(keyed(again, "7", "audio_en/mb_message_deleted.wav")) << output();
    hang_up(again);
    EXPECT_TRUE(wait_until([&] { return server.row_count("messages") == 0; }, 30000)) << output();
    EXPECT_TRUE(wait_until([&] { return access(file.c_str(), F_OK) != 0; }, 30000)) << file;
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));

    // Nothing that the calls played was missing.
    EXPECT_EQ(output().find(" is missing"), std::string::npos) << output();
}

// A caller whose phone goes on sending voice between the packets of a key
// (as some soft phones do) holds 5 for a second in the middle of its
// message: the message lasts about as long as the caller talked, not the
// key's tone again after each of its packets, many seconds more.
TEST_F(voicemail_road, a_key_held_between_voice_packets_keeps_the_message_its_length)
{
    ASSERT_GT(prepare(), 0);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    call caller;
    ASSERT_NO_FATAL_FAILURE(reach_the_offer(caller, "held-key@test", true));
    const size_t since = log_mark();
    caller.media->keys("2");
    ASSERT_TRUE(wait_until([&] { return server.row_count("messages") == 1; }, 90000)) << output();
    EXPECT_TRUE(played(since, "audio_en/mb_this_is_the_mailbox_of.wav")) << output();
    // Four seconds and a fifth in all: talk, the held key and its end,
    // talk again.
    caller.media->tone(1400, 1000);
    caller.media->held_key('5', 1000);
    caller.media->tone(1400, 2000);
    ASSERT_TRUE(caller.media->sent_all(30000));
    hang_up(caller);
    std::vector<std::map<std::string, std::string>> rows;
    ASSERT_TRUE(wait_until(
        [&] {
            rows = messages(server);
            return rows.size() == 1 && cell(rows[0], "type") == "vmail" && !cell(rows[0], "duration").empty();
        },
        30000))
        << output();
    const int duration = std::atoi(cell(rows[0], "duration").c_str());
    EXPECT_GE(duration, 3) << output();
    // The recorder opens after the greeting and the beep and keeps up
    // with the caller's clock; a loaded machine adds no seconds to it.
    EXPECT_LE(duration, 7) << output();
    // The file holds as much: not the key's tone again after each packet.
    const std::string file = cell(rows[0], "filename");
    ASSERT_TRUE(wait_until([&] { return output().find("Media: File " + file + " has been written") != std::string::npos; },
                           30000))
        << output();
    const double seconds = wav_seconds(file);
    EXPECT_GE(seconds, 3.0) << file;
    EXPECT_LE(seconds, 7.0) << file;
}

// The recordings folder is a small disk that is full: the caller leaves a
// message, which cannot be written. The message is gone at once (no lamp
// for a message without sound), not only at the next start.
TEST_F(voicemail_road, a_message_left_on_a_full_disk_leaves_no_empty_message_behind)
{
    ASSERT_GT(prepare(), 0);
    put_program_data_file();
    mkdir("recordings", 0700);
    ASSERT_EQ(mount("tmpfs", "recordings", "tmpfs", 0, "size=64k,mode=0700"), 0) << std::strerror(errno);
    recordings_mounted = true;
    {
        const int fd = open("recordings/filler.bin", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        const int full = errno;
        close(fd);
        ASSERT_EQ(full, ENOSPC);
    }
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    call caller;
    ASSERT_NO_FATAL_FAILURE(reach_the_offer(caller, "full-disk@test"));
    caller.media->keys("2");
    ASSERT_TRUE(wait_until([&] { return server.row_count("messages") == 1; }, 90000)) << output();
    const std::string file = cell(messages(server)[0], "filename");
    ASSERT_TRUE(talked(caller, 1400, 2000));
    hang_up(caller);
    ASSERT_TRUE(wait_until([&] { return output().find("Media file " + file + " could not be written whole") !=
                                        std::string::npos; },
                           60000))
        << output();
    EXPECT_TRUE(wait_until([&] { return server.row_count("messages") == 0; }, 30000)) << output();
    EXPECT_NE(output().find("because the associated file " + file + " is not present"), std::string::npos) << output();
    // The row goes at once; its file is removed by the media side after it.
    EXPECT_TRUE(wait_until([&] { return !path_exists(file); }, 30000)) << output();
}

// 40 dials 41's mailbox (8 and 41), cuts the greeting short with pound,
// hears the beep and talks for three seconds; pound ends the recording
// and gives the choices after it; 3 marks the message urgent, 9 sends
// it: "thank you", the program hangs up, and the owner's lamp counts
// one new urgent message.
TEST_F(voicemail_road, a_caller_who_cuts_the_greeting_short_records_marks_urgent_and_sends)
{
    ASSERT_GT(prepare(), 0);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    size_t since = log_mark();
    call caller = dial("40", "841", "pound-greeting@test");
    ASSERT_NO_FATAL_FAILURE(answered(caller));
    EXPECT_TRUE(played(since, "audio_en/mb_this_is_the_mailbox_of.wav")) << output();
    EXPECT_TRUE(caller.media->hears_sound(caller.media->mark(), 500, 30000)) << "the greeting was not heard";
    since = log_mark();
    caller.media->keys("#");
    ASSERT_TRUE(wait_until([&] { return server.row_count("messages") == 1; }, 90000)) << output();
    EXPECT_TRUE(played(since, "audio_moh/mb_beep.wav")) << output();
    ASSERT_TRUE(talked(caller, 1400, 3000));
    EXPECT_TRUE(keyed(caller, "#", "audio_en/mb_after_recording.wav space10 audio_en/mb_to_send.wav")) << output();
    std::vector<std::map<std::string, std::string>> rows;
    ASSERT_NO_FATAL_FAILURE(one_voicemail(server, rows));
    EXPECT_GE(std::atoi(cell(rows[0], "duration").c_str()), 2) << output();
    EXPECT_TRUE(keyed(caller, "3", "audio_en/mb_message_urgent.wav space10")) << output();
    ASSERT_TRUE(wait_until([&] { return cell(messages(server)[0], "urgent") == "urgent"; }, 30000)) << output();
    EXPECT_TRUE(keyed(caller, "9", "audio_en/mb_thank_you_for_message.wav")) << output();
    caller.sipp->join();
    EXPECT_NE(read_whole(caller.log).find("ended by the program"), std::string::npos) << read_whole(caller.log);
    caller.media->stop_talking();
    rows = messages(server);
    ASSERT_EQ(rows.size(), 1u) << output();
    EXPECT_EQ(cell(rows[0], "type"), "vmail");
    EXPECT_EQ(cell(rows[0], "new"), "true");
    EXPECT_TRUE(wait_until([&] { return extension_cell(server, "vm_indicator") == "1/0 (1/0)"; }, 30000))
        << extension_cell(server, "vm_indicator") << output();
    EXPECT_EQ(output().find(" is missing"), std::string::npos) << output();
}

// The domain allows messages of three seconds: a caller who goes on
// talking is stopped after them and hears the choices after recording;
// hanging up then keeps the message, which reaches the owner's lamp.
TEST_F(voicemail_road, a_message_stopped_at_the_longest_length_is_kept_when_the_caller_hangs_up)
{
    ASSERT_GT(prepare(), 0);
    ctrl_run_mutex.lock("voicemail_road", 5);
    tbl_domains.set(1, col::domains::max_mb_duration, str("3"), save::now);
    ctrl_run_mutex.unlock("voicemail_road", 6);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    call caller = dial("40", "841", "longest@test");
    ASSERT_NO_FATAL_FAILURE(answered(caller));
    ASSERT_TRUE(wait_until([&] { return server.row_count("messages") == 1; }, 90000)) << output();
    const size_t since = log_mark();
    caller.media->tone(1400, 8000);
    EXPECT_TRUE(played(since, "audio_en/mb_after_recording.wav space10 audio_en/mb_to_send.wav")) << output();
    hang_up(caller);
    std::vector<std::map<std::string, std::string>> rows;
    ASSERT_NO_FATAL_FAILURE(one_voicemail(server, rows));
    const int duration = std::atoi(cell(rows[0], "duration").c_str());
    EXPECT_GE(duration, 2) << output();
    EXPECT_LE(duration, 4) << output();
    EXPECT_TRUE(wait_until([&] { return extension_cell(server, "vm_indicator") == "1/0 (0/0)"; }, 30000))
        << extension_cell(server, "vm_indicator") << output();
}

// 41 has its voicemail mailed with the message attached and removed from
// the mailbox after the mail. A caller leaves a message: the mail carries
// it and says it was removed; the lamp goes out again, and the owner who
// calls the mailbox hears that no message waits.
TEST_F(voicemail_road, a_message_deleted_after_its_mail_leaves_the_mailbox_and_the_lamp)
{
    ASSERT_GT(prepare(), 0);
    ctrl_run_mutex.lock("voicemail_road", 5);
    tbl_extensions.set(owner_row, str("vmail_option"), str("delete"), save::now);
    ctrl_run_mutex.unlock("voicemail_road", 6);
    smtp_peer mail("delete-mail", "");
    ASSERT_FALSE(mail.port.empty());
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<email_smtp>" + mail.server() +
                                              "</email_smtp><email_from>PBX &lt;pbx@example.com&gt;</email_from>"));
    call caller = dial("40", "841", "delete-after@test");
    ASSERT_NO_FATAL_FAILURE(answered(caller));
    ASSERT_TRUE(wait_until([&] { return server.row_count("messages") == 1; }, 90000)) << output();
    ASSERT_TRUE(talked(caller, 1400, 3000));
    hang_up(caller);
    ASSERT_TRUE(wait_until([&] { return !mail.message_to("owner@example.com").empty(); }, 90000))
        << mail.record() << output();
    write_whole("deleted.eml", mail.message_to("owner@example.com"));
    const std::string summary =
        run_command("/usr/bin/python3 " + std::string(PBX_TEST_DATA) + "/mail_summary.py deleted.eml");
    EXPECT_NE(summary.find("part: audio/wav "), std::string::npos) << summary;
    EXPECT_NE(summary.find("removed from your mailbox"), std::string::npos) << summary;
    EXPECT_TRUE(wait_until([&] { return extension_cell(server, "vm_indicator") == "0/0 (0/0)"; }, 30000))
        << extension_cell(server, "vm_indicator") << output();

    call owner;
    ASSERT_NO_FATAL_FAILURE(into_mailbox(owner, "41", "8", "after-delete@test"));
    EXPECT_TRUE(keyed(owner, "1234", "audio_en/mb_main_menu.wav")) << output();
    hang_up(owner);
    EXPECT_TRUE(wait_until([&] { return server.row_count("messages") == 0; }, 30000)) << output();
}

// The owner dials 8 alone (the own mailbox), keys the PIN and, in the main
// menu, 4: after the prompt and the beep it records a greeting of a
// 1800 Hz tone, ends it with pound and keeps it with 2. The next caller
// who keys 2 at the offer hears that greeting.
TEST_F(voicemail_road, an_owner_records_a_greeting_by_phone_that_the_next_caller_hears)
{
    ASSERT_GT(prepare(), 0);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));

    call owner;
    ASSERT_NO_FATAL_FAILURE(into_mailbox(owner, "41", "8", "greeting@test"));
    // No message: "You have zero messages", then the main menu.
    EXPECT_TRUE(keyed(owner, "1234",
                      "audio_en/mb_main_menu.wav audio_en/mb_main_menu1.wav audio_en/mb_main_menu2.wav "
                      "audio_en/mb_main_menu3.wav audio_en/mb_main_menu4.wav"))
        << output();
    EXPECT_TRUE(keyed(owner, "4", "audio_en/mb_record_greet_start.wav audio_moh/mb_beep.wav")) << output();
    // Recording the greeting lists it among the owner's greetings.
    ASSERT_TRUE(wait_until([&] { return extension_cell(server, "personal_greetings") == "1"; }, 60000)) << output();
    owner.media->tone(1800, 3000);
    EXPECT_TRUE(keyed(owner, "#", "audio_en/mb_record_name_verify.wav space20")) << output();
    owner.media->keys("2");
    ASSERT_TRUE(wait_until([&] { return extension_cell(server, "personal") == "1"; }, 60000)) << output();
    hang_up(owner);

    const int phone_b = free_udp_port();
    register_phone("41", phone_b);
    auto b = phone("phone_cancelled.xml", phone_b, free_udp_port(), "b.log");
    const size_t since = log_mark();
    call caller = dial("40", "41", "hears-greeting@test");
    ASSERT_NO_FATAL_FAILURE(answered(caller));
    EXPECT_TRUE(played(since, "audio_en/aa_no_answer.wav space10 audio_en/aa_receive_callback.wav "
                       "audio_en/aa_leave_message.wav space50"))
        << output();
    const size_t offer = caller.media->mark();
    EXPECT_TRUE(caller.media->hears_sound(offer, 1500, 30000)) << "the offer was not heard";
    caller.media->keys("2");
    EXPECT_TRUE(caller.media->hears_tone(offer, 1800, 60000))
        << "the greeting was not heard, best " << caller.media->best_tone(offer, 1800);
    hang_up(caller);
    b->join();
    EXPECT_EQ(output().find(" is missing"), std::string::npos) << output();
}

// The owner changes the PIN by phone (menu 2, four digits, 1 to confirm)
// and records the name (menu 3, a 700 Hz tone, pound, 2 to use it): the
// next caller hears the name in the greeting, and the owner's next call
// takes the new PIN.
TEST_F(voicemail_road, an_owner_changes_the_pin_and_records_the_name_by_phone)
{
    ASSERT_GT(prepare(), 0);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    call owner;
    ASSERT_NO_FATAL_FAILURE(into_mailbox(owner, "41", "8", "pin-name@test"));
    EXPECT_TRUE(keyed(owner, "1234", "audio_en/mb_main_menu.wav")) << output();
    EXPECT_TRUE(keyed(owner, "2", "audio_en/mb_pin_greet.wav space20")) << output();
    size_t since = log_mark();
    owner.media->keys("5678");
    // The new PIN is spoken back, and the log names the list without it.
    const size_t verify_mark = owner.media->mark();
    EXPECT_TRUE(played(since, "audio_en/mb_pin_verify1.wav [PIN] audio_en/mb_pin_verify2.wav")) << output();
    EXPECT_TRUE(owner.media->hears_sound(verify_mark, 1000, 30000)) << "the new PIN was not read back";
    EXPECT_EQ(output().find("audio_en/bi_5.wav audio_en/bi_6.wav", since), std::string::npos) << output();
    EXPECT_TRUE(keyed(owner, "1", "audio_en/mb_main_menu.wav")) << output();
    EXPECT_TRUE(wait_until([&] { return extension_cell(server, "mb_pin") == "5678"; }, 30000))
        << extension_cell(server, "mb_pin");
    EXPECT_TRUE(keyed(owner, "3", "audio_en/mb_record_name_start.wav audio_moh/mb_beep.wav")) << output();
    // The prompt's end starts the recording.
    ASSERT_TRUE(call_state_is(server, "name_rec")) << output();
    owner.media->tone(700, 2000);
    EXPECT_TRUE(keyed(owner, "#", "audio_en/mb_record_name_verify.wav space20")) << output();
    since = log_mark();
    owner.media->keys("2");
    EXPECT_TRUE(wait_until([&] { return extension_cell(server, "name_use") == "true"; }, 30000)) << output();
    EXPECT_TRUE(played(since, "audio_en/mb_main_menu.wav")) << output();
    hang_up(owner);

    since = log_mark();
    call caller = dial("40", "841", "hears-name@test");
    ASSERT_NO_FATAL_FAILURE(answered(caller));
    const size_t greeting = caller.media->mark();
    EXPECT_TRUE(played(since, "audio_en/mb_this_is_the_mailbox_of.wav recordings/name")) << output();
    EXPECT_TRUE(caller.media->hears_tone(greeting, 700, 60000))
        << "the recorded name was not heard, best " << caller.media->best_tone(greeting, 700);
    hang_up(caller);

    call again;
    ASSERT_NO_FATAL_FAILURE(into_mailbox(again, "41", "8", "new-pin@test"));
    EXPECT_TRUE(keyed(again, "5678", "audio_en/mb_main_menu.wav")) << output();
    hang_up(again);
    EXPECT_EQ(output().find(" is missing"), std::string::npos) << output();
    // The PINs typed (1234 and 5678 to log in, 5678 as the new one) are
    // not in the log: their digits are shown as x, the menu keys as typed.
    const std::string log = output();
    size_t hidden = 0;
    for (size_t at = log.find("Received DTMF x, call type mailbox"); at != std::string::npos;
         at = log.find("Received DTMF x, call type mailbox", at + 1))
        hidden++;
    EXPECT_EQ(hidden, 12u) << log;
    EXPECT_NE(log.find("Received DTMF 3, call type mailbox"), std::string::npos) << log;
    for (const char* pin : {"1234", "5678", "34256"}) {
        for (size_t at = log.find("DTMF sequence "); at != std::string::npos; at = log.find("DTMF sequence ", at + 1))
            EXPECT_EQ(log.substr(at, log.find('\n', at) - at).find(pin), std::string::npos)
                << log.substr(at, log.find('\n', at) - at);
    }
    for (const char* key : {"4", "5", "6", "7", "8"})
        EXPECT_EQ(log.find(std::string("Received DTMF ") + key + ","), std::string::npos) << log;
}

// The owner mistypes the PIN four times and then types it right; a slip
// in a later call is one wrong PIN again, not the fifth in a row that
// locks the mailbox: the right PIN after it still opens the mailbox.
TEST_F(voicemail_road, a_right_pin_ends_the_count_of_wrong_ones)
{
    ASSERT_GT(prepare(), 0);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    call first;
    ASSERT_NO_FATAL_FAILURE(into_mailbox(first, "41", "8", "slips@test"));
    for (int slip = 0; slip < 4; slip++)
        EXPECT_TRUE(keyed(first, "9999", "audio_en/mb_wrong_pin.wav")) << slip << output();
    EXPECT_TRUE(keyed(first, "1234", "audio_en/mb_main_menu.wav")) << output();
    hang_up(first);

    call second;
    ASSERT_NO_FATAL_FAILURE(into_mailbox(second, "41", "8", "one-slip@test"));
    EXPECT_TRUE(keyed(second, "9999", "audio_en/mb_wrong_pin.wav")) << output();
    EXPECT_TRUE(keyed(second, "1234", "audio_en/mb_main_menu.wav")) << output();
    hang_up(second);
    EXPECT_EQ(output().find("PIN of account 41 locked"), std::string::npos) << output();
}

// The owner uploads a personal greeting and a recorded name over REST as
// the user (the upload lists the greeting but chooses nothing) and then
// chooses in the user settings which one callers hear: the personal
// greeting, or no personal greeting and the recorded name. A number that
// names no recorded greeting is refused and changes nothing.
TEST_F(voicemail_road, the_greeting_an_owner_uploads_and_chooses_over_rest_is_what_callers_hear)
{
    ASSERT_GT(prepare(), 0);
    put_program_data_file();
    ASSERT_EQ(run_command("sox -n -r 8000 -c 1 -b 16 -e signed-integer greeting.wav synth 3 sine 1800 2>&1; "
                          "sox -n -r 8000 -c 1 -b 16 -e signed-integer name.wav synth 1 sine 700 2>&1; echo $?"),
              "0\n");
    // The owner's web password, which REST logins of a user take.
    ctrl_run_mutex.lock("voicemail_road", 5);
    tbl_extensions.set(owner_row, str("web_pass"), str("Web-Pass-41x"), save::now);
    ctrl_run_mutex.unlock("voicemail_road", 6);
    const int http_port = free_tcp_port();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    ASSERT_TRUE(wait_until([&] { return rest_curl(http_port, {.path = "rest/system/config"}) != "000"; }, 60000));
    auto as_owner = [&](const std::string& method, const std::string& path, const std::string& body,
                        const std::string& file = "") {
        return rest_curl(http_port, {.credentials = "41@example.com:Web-Pass-41x", .method = method, .path = path,
                                     .body = body, .body_file = file});
    };
    auto choose = [&](const std::string& name, const std::string& value) {
        return as_owner("POST", "rest/domain/example.com/account/41/user_settings",
                        "{\"table\":\"users\",\"settings\":[{\"name\":\"" + name + "\",\"value\":\"" + value + "\"}]}");
    };
    ASSERT_EQ(as_owner("POST", "rest/user/41@example.com/greetings/personal2", "", "greeting.wav"), "200");
    ASSERT_EQ(as_owner("POST", "rest/user/41@example.com/greetings/name", "", "name.wav"), "200");
    ASSERT_TRUE(wait_until([&] { return extension_cell(server, "personal_greetings") == "2"; }, 60000)) << output();
    EXPECT_EQ(extension_cell(server, "personal"), "");

    EXPECT_EQ(choose("personal", "4"), "200");
    EXPECT_EQ(rest_answer(), "{}");
    EXPECT_TRUE(wait_until([&] { return output().find("\"personal\" not changed: no personal greeting \"4\" is recorded") !=
                                        std::string::npos; }, 60000))
        << output();
    EXPECT_EQ(choose("personal", "2"), "200");
    ASSERT_TRUE(wait_until([&] { return extension_cell(server, "personal") == "2"; }, 60000)) << output();

    call caller;
    ASSERT_NO_FATAL_FAILURE(reach_the_offer(caller, "chosen-greeting@test"));
    size_t offer = caller.media->mark();
    caller.media->keys("2");
    EXPECT_TRUE(caller.media->hears_tone(offer, 1800, 60000))
        << "the chosen greeting was not heard, best " << caller.media->best_tone(offer, 1800);
    hang_up(caller);

    // No personal greeting: the recorded name says whose mailbox it is.
    EXPECT_EQ(choose("personal", ""), "200");
    EXPECT_EQ(choose("name_use", "true"), "200");
    ASSERT_TRUE(wait_until([&] { return extension_cell(server, "name_use") == "true"; }, 60000)) << output();
    EXPECT_EQ(extension_cell(server, "personal"), "");
    call second;
    ASSERT_NO_FATAL_FAILURE(reach_the_offer(second, "chosen-name@test"));
    const size_t since = log_mark();
    offer = second.media->mark();
    second.media->keys("2");
    EXPECT_TRUE(wait_until([&] { return output().find("mb_this_is_the_mailbox_of.wav recordings/name", since) !=
                                        std::string::npos; }, 60000))
        << output();
    EXPECT_TRUE(second.media->hears_tone(offer, 700, 60000))
        << "the recorded name was not heard, best " << second.media->best_tone(offer, 700);
    hang_up(second);
}

// The owner deletes over REST the personal greeting and the recorded name
// that callers hear, and cannot choose the name greeting without a name:
// the next caller hears the general greeting with the mailbox's number,
// with no missing file played in place of either recording.
TEST_F(voicemail_road, a_greeting_its_owner_deletes_over_rest_gives_way_to_the_general_greeting)
{
    ASSERT_GT(prepare(), 0);
    put_program_data_file();
    ASSERT_EQ(run_command("sox -n -r 8000 -c 1 -b 16 -e signed-integer greeting.wav synth 3 sine 1800 2>&1; echo $?"),
              "0\n");
    ctrl_run_mutex.lock("voicemail_road", 7);
    tbl_extensions.set(owner_row, str("web_pass"), str("Web-Pass-41x"), save::now);
    ctrl_run_mutex.unlock("voicemail_road", 8);
    const int http_port = free_tcp_port();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    ASSERT_TRUE(wait_until([&] { return rest_curl(http_port, {.path = "rest/system/config"}) != "000"; }, 60000));
    auto as_owner = [&](const std::string& path, const std::string& body, const std::string& file = "") {
        return rest_curl(http_port, {.credentials = "41@example.com:Web-Pass-41x", .method = "POST", .path = path,
                                     .body = body, .body_file = file});
    };
    const std::string settings = "rest/domain/example.com/account/41/user_settings";
    ASSERT_EQ(as_owner("rest/user/41@example.com/greetings/personal2", "", "greeting.wav"), "200");
    ASSERT_EQ(as_owner("rest/user/41@example.com/greetings/name", "", "greeting.wav"), "200");
    ASSERT_EQ(as_owner(settings, "{\"table\":\"users\",\"settings\":[{\"name\":\"personal\",\"value\":\"2\"},"
                                 "{\"name\":\"name_use\",\"value\":\"true\"}]}"),
              "200");
    ASSERT_TRUE(wait_until([&] { return extension_cell(server, "personal") == "2"; }, 60000)) << output();
    ASSERT_EQ(extension_cell(server, "name_use"), "true");

    // An empty body deletes the recording.
    write_whole("empty.txt", "");
    EXPECT_EQ(as_owner("rest/user/41@example.com/greetings/personal2", "", "empty.txt"), "200");
    EXPECT_EQ(rest_answer(), "true");
    // The owner's row as the program holds it (a cell read alone is empty
    // also when the program did not answer).
    auto owner_cells = [&] {
        for (const auto& row : server.records("extensions"))
            if (cell(row, "row") == std::to_string(owner_row))
                return cell(row, "personal") + "|" + cell(row, "personal_greetings") + "|" + cell(row, "name_use");
        return std::string("no row");
    };
    EXPECT_TRUE(wait_until([&] { return owner_cells() == "||true"; }, 60000)) << owner_cells() << output();
    EXPECT_EQ(as_owner("rest/user/41@example.com/greetings/name", "", "empty.txt"), "200");
    EXPECT_TRUE(wait_until([&] { return owner_cells() == "||false"; }, 60000)) << owner_cells() << output();
    // Without a recorded name the name greeting is not chosen either.
    EXPECT_EQ(as_owner(settings, "{\"table\":\"users\",\"settings\":[{\"name\":\"name_use\",\"value\":\"true\"}]}"),
              "200");
    EXPECT_TRUE(wait_until([&] { return output().find("\"name_use\" not changed: no name is recorded") !=
                                        std::string::npos; }, 60000))
        << output();
    EXPECT_EQ(owner_cells(), "||false");

    call caller;
    ASSERT_NO_FATAL_FAILURE(reach_the_offer(caller, "deleted-greeting@test"));
    const size_t since = log_mark();
    caller.media->keys("2");
    // The mailbox of 41 says its number, as it does for an owner who never
    // recorded a name.
    EXPECT_TRUE(played(since, "audio_en/mb_this_is_the_mailbox_of.wav audio_en/")) << output();
    EXPECT_TRUE(caller.media->hears_sound(caller.media->mark(), 500, 30000)) << "no greeting was heard";
    hang_up(caller);
    EXPECT_EQ(output().find(" is missing"), std::string::npos) << output();
}

}  // namespace

namespace {

class voicemail_owner_road : public voicemail_road {
protected:
    // Sets a cell of 40's row in the table "extensions", before the start.
    void set_forty_cell(const char* column, const char* value)
    {
        ctrl_run_mutex.lock("voicemail_owner_road", 3);
        tbl_extensions.set(tbl_users.get(find_account(1, str("40")), col::users::id).to_int(), str(column), str(value),
                           save::now);
        ctrl_run_mutex.unlock("voicemail_owner_road", 4);
    }
    // A message of 40 for 41, new, of a 1400 Hz tone, left at start.
    // encoding: the sample form sox writes (a message the program records
    // itself is u-law: "-b 8 -e u-law").
    int seed_message(const std::string& start, const std::string& call_id = "seed@test",
                     const std::string& encoding = "-b 16 -e signed-integer")
    {
        if (run_command("mkdir -p recordings && sox -n -r 8000 -c 1 " + encoding + " recordings/seed.wav "
                        "synth 3 sine 1400 2>&1; echo $?") != "0\n")
            return 0;
        ctrl_run_mutex.lock("voicemail_owner_road", 1);
        const int row = tbl_messages.new_row(true);
        tbl_messages.set(row, col::messages::user, str(find_account(1, str("41")), 0), save::later);
        tbl_messages.set(row, col::messages::type, str("vmail"), save::later);
        tbl_messages.set(row, col::messages::new_, str("true"), save::later);
        tbl_messages.set(row, col::messages::callid, str(call_id.c_str()), save::later);
        tbl_messages.set(row, col::messages::start, str(start.c_str()), save::later);
        tbl_messages.set(row, col::messages::duration, str("3"), save::later);
        tbl_messages.set(row, col::messages::from, str("\"Forty\" <sip:40@example.com>"), save::later);
        tbl_messages.set(row, col::messages::filename, str("recordings/seed.wav"), save::now);
        ctrl_run_mutex.unlock("voicemail_owner_road", 2);
        return row;
    }
};

// The owner forwards the message being heard to 40 (key 6, then 2 to
// copy, 40 and pound) while the recordings disk is full: 40 gets no
// message whose sound was never written (no lamp, no mail for it) and
// the owner's own message stays as it was.
TEST_F(voicemail_owner_road, a_copy_to_another_mailbox_on_a_full_disk_leaves_no_soundless_message)
{
    ASSERT_GT(prepare(), 0);
    mkdir("recordings", 0700);
    ASSERT_EQ(mount("tmpfs", "recordings", "tmpfs", 0, "size=256k,mode=0700"), 0) << std::strerror(errno);
    recordings_mounted = true;
    const int seeded = seed_message("1700000000.000");
    ASSERT_GT(seeded, 0);
    set_forty_cell("email_address", "Forty <forty@example.com>");
    smtp_peer mail("copy-mail", "");
    ASSERT_FALSE(mail.port.empty());
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<email_smtp>" + mail.server() +
                                              "</email_smtp><email_from>PBX &lt;pbx@example.com&gt;</email_from>"));
    call owner;
    ASSERT_NO_FATAL_FAILURE(hear_the_message(owner, "copy-full@test"));

    // Now the disk fills up.
    {
        const int fd = open("recordings/filler.bin", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        const int full = errno;
        close(fd);
        ASSERT_EQ(full, ENOSPC);
    }
    size_t since = log_mark();
    owner.media->keys("6");
    EXPECT_TRUE(played(since, "audio_en/mb_move.wav")) << output();
    since = log_mark();
    owner.media->keys("2");
    ASSERT_TRUE(owner.media->sent_all(30000));
    owner.media->keys("40#");
    ASSERT_TRUE(wait_until([&] { return output().find("Received DTMF #", since) != std::string::npos; }, 60000))
        << output();
    EXPECT_TRUE(wait_until([&] { return output().find("cannot write recordings/msg", since) != std::string::npos; },
                           60000))
        << output();
    hang_up(owner);
    const auto rows = messages(server);
    ASSERT_EQ(rows.size(), 1u) << output();
    EXPECT_EQ(cell(rows[0], "row"), std::to_string(seeded));
    EXPECT_EQ(cell(rows[0], "filename"), "recordings/seed.wav");
    // The owner's phone ended the call; what 40 would have been mailed has
    // had its time: nothing went to 40.
    EXPECT_TRUE(wait_until([&] { return !mail.message_to("owner@example.com").empty() ||
                                        server.row_count("cobjs") == 0; }, 60000));
    EXPECT_EQ(mail.message_to("forty@example.com"), "") << mail.record();
    // 40's lamp never lit: its indicator is unset or counts no new message.
    for (const auto& row : server.records("extensions")) {
        if (cell(row, "row") != std::to_string(owner_row)) {
            EXPECT_NE(cell(row, "vm_indicator").substr(0, 2), "1/") << cell(row, "vm_indicator");
        }
    }
}

// 41 copies the message being heard to 40 (key 6, 2, 40 and pound); 40
// hears the copy in its own mailbox and moves it on to 41 (6, 1, 41 and
// pound): 41 gets the moved message by mail, as any message that reaches
// its mailbox, though the copy's sound was written by the copy itself.
TEST_F(voicemail_owner_road, a_copy_moved_on_to_a_third_mailbox_reaches_its_owner_by_mail)
{
    ASSERT_GT(prepare(), 0);
    ASSERT_GT(seed_message("1700000000.000"), 0);
    set_forty_cell("name_use", "false");
    smtp_peer mail("moved-mail", "");
    ASSERT_FALSE(mail.port.empty());
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<email_smtp>" + mail.server() +
                                              "</email_smtp><email_from>PBX &lt;pbx@example.com&gt;</email_from>"));
    call owner;
    ASSERT_NO_FATAL_FAILURE(hear_the_message(owner, "copy-on@test"));
    EXPECT_TRUE(keyed(owner, "6", "audio_en/mb_move.wav")) << output();
    EXPECT_TRUE(keyed(owner, "240#", "audio_en/mb_copied.wav")) << output();
    hang_up(owner);
    ASSERT_TRUE(wait_until([&] { return messages(server).size() == 2; }, 30000)) << output();

    call other = dial("40", "8", "move-on@test");
    ASSERT_NO_FATAL_FAILURE(answered(other));
    EXPECT_TRUE(other.media->hears_tone(other.media->mark(), 1400, 60000)) << "the copy was not heard";
    EXPECT_TRUE(keyed(other, "6", "audio_en/mb_move.wav")) << output();
    EXPECT_TRUE(keyed(other, "141#", "audio_en/mb_moving.wav")) << output();
    EXPECT_TRUE(wait_until([&] { return !mail.message_to("owner@example.com").empty(); }, 60000))
        << mail.record() << output();
    hang_up(other);
    int to_owner = 0;
    for (const auto& row : messages(server))
        to_owner += cell(row, "user") == cell(messages(server)[0], "user") ? 1 : 0;
    EXPECT_EQ(to_owner, 2);
}

// 41 hears the message of 40 and forwards it with a spoken comment: 6 for
// the forwarding choices, 3 to record the comment (a 700 Hz tone) ended
// with pound, then 2 to copy it to 40. 40 hears the comment first and
// then the message, as the comment says what follows.
TEST_F(voicemail_owner_road, a_message_forwarded_with_a_comment_begins_with_the_comment)
{
    ASSERT_GT(prepare(), 0);
    // u-law, as the program records messages and comments itself.
    const int seeded = seed_message("1700000000.000", "seed@test", "-b 8 -e u-law");
    ASSERT_GT(seeded, 0);
    set_forty_cell("name_use", "false");
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    call owner;
    ASSERT_NO_FATAL_FAILURE(hear_the_message(owner, "comment@test"));
    EXPECT_TRUE(keyed(owner, "6", "audio_en/mb_move.wav")) << output();
    EXPECT_TRUE(keyed(owner, "3", "audio_en/code_record_start.wav audio_moh/mb_beep.wav")) << output();
    // The beep's end starts the comment's recording.
    ASSERT_TRUE(call_state_is(server, "move_rec2")) << output();
    const std::string comment = "recordings/comment" + std::to_string(seeded) + ".wav";
    EXPECT_EQ(cell(messages(server)[0], "comment"), comment);
    ASSERT_TRUE(talked(owner, 700, 2000));
    EXPECT_TRUE(keyed(owner, "#", "audio_en/mb_move.wav")) << output();
    // Once written, the comment is joined to the message and its own file
    // goes.
    ASSERT_TRUE(wait_until([&] { return cell(messages(server)[0], "comment").empty(); }, 60000)) << output();
    EXPECT_TRUE(wait_until([&] { return !path_exists(comment); }, 30000)) << comment;
    EXPECT_TRUE(keyed(owner, "2", "audio_en/mb_sendmessagerecipalm.wav")) << output();
    EXPECT_TRUE(keyed(owner, "40#", "audio_en/mb_copied.wav")) << output();
    hang_up(owner);
    ASSERT_TRUE(wait_until([&] { return messages(server).size() == 2; }, 30000)) << output();

    call other = dial("40", "8", "comment-heard@test");
    ASSERT_NO_FATAL_FAILURE(answered(other));
    const size_t from = other.media->mark();
    const size_t message_at = other.media->tone_at(from, 1400, 60000);
    ASSERT_NE(message_at, std::string::npos) << "the copy was not heard";
    const size_t comment_at = other.media->tone_at(from, 700, 1000);
    ASSERT_NE(comment_at, std::string::npos) << "the comment was not heard";
    EXPECT_LT(comment_at, message_at) << "the comment came after the message";
    hang_up(other);
    EXPECT_EQ(output().find(" is missing"), std::string::npos) << output();
}

// 40 leaves a message for 41, keys 0 after it for the escape of 41's
// mailbox, which is 42's mailbox, and leaves another message there on the
// same call. They are two messages, not copies of one: 41 deletes its own
// by phone, and 42's stays, with 42's lamp.
TEST_F(voicemail_owner_road, two_messages_of_one_call_in_two_mailboxes_are_not_copies_of_each_other)
{
    ASSERT_GT(prepare(), 0);
    ASSERT_GT(prepare_call_tables("example.com", {{"42", "secret-42", ""}}, {}, {}), 0);
    ctrl_run_mutex.lock("voicemail_owner_road", 9);
    tbl_extensions.set(owner_row, str("mailbox_escape"), str("842"), save::now);
    const int forty_two = find_account(1, str("42"));
    const int forty_two_row = forty_two > 0 ? tbl_users.get(forty_two, col::users::id).to_int() : 0;
    ctrl_run_mutex.unlock("voicemail_owner_road", 10);
    ASSERT_GT(forty_two, 0);
    ASSERT_GT(forty_two_row, 0);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    call caller = dial("40", "841", "two-mailboxes@test");
    ASSERT_NO_FATAL_FAILURE(answered(caller));
    ASSERT_TRUE(wait_until([&] { return server.row_count("messages") == 1; }, 90000)) << output();
    ASSERT_TRUE(talked(caller, 1400, 2000));
    EXPECT_TRUE(keyed(caller, "#", "audio_en/mb_after_recording.wav audio_en/mb_connect_operator.wav")) << output();
    size_t since = log_mark();
    caller.media->keys("0");
    EXPECT_TRUE(played(since, "audio_en/mb_this_is_the_mailbox_of.wav audio_en/bi_4.wav audio_en/bi_2.wav"))
        << output();
    ASSERT_TRUE(wait_until([&] { return server.row_count("messages") == 2; }, 90000)) << output();
    ASSERT_TRUE(talked(caller, 1000, 2000));
    hang_up(caller);
    std::vector<std::map<std::string, std::string>> rows;
    ASSERT_NO_FATAL_FAILURE(voicemails(server, rows, 2));
    // One call: both messages carry its Call-ID.
    EXPECT_EQ(cell(rows[0], "callid"), cell(rows[1], "callid"));
    const std::string kept = cell(rows[1], "row");
    EXPECT_EQ(cell(rows[1], "user"), std::to_string(forty_two));
    auto forty_two_lamp = [&] { return extension_cell(server, "vm_indicator", forty_two_row); };
    EXPECT_TRUE(wait_until([&] { return forty_two_lamp() == "1/0 (0/0)"; }, 30000)) << forty_two_lamp();

    call owner;
    ASSERT_NO_FATAL_FAILURE(hear_the_message(owner, "delete-own@test"));
    EXPECT_TRUE(keyed(owner, "7", "audio_en/mb_message_deleted.wav")) << output();
    hang_up(owner);
    EXPECT_TRUE(wait_until([&] { return extension_cell(server, "vm_indicator") == "0/0 (0/0)"; }, 30000))
        << extension_cell(server, "vm_indicator") << output();
    rows = messages(server);
    ASSERT_EQ(rows.size(), 1u) << output();
    EXPECT_EQ(cell(rows[0], "row"), kept);
    EXPECT_EQ(forty_two_lamp(), "1/0 (0/0)");
}

// 41's mailbox holds one message and takes one: the next caller hears
// that the mailbox is full and is hung up on, and no message is added.
// A digit during that prompt asks for the PIN instead (the owner).
TEST_F(voicemail_owner_road, a_full_mailbox_takes_no_message_and_a_digit_asks_for_the_pin)
{
    ASSERT_GT(prepare(), 0);
    ASSERT_GT(seed_message("1700000000.000"), 0);
    ctrl_run_mutex.lock("voicemail_owner_road", 5);
    tbl_extensions.set(owner_row, col::extensions::mb_size, str("1"), save::now);
    ctrl_run_mutex.unlock("voicemail_owner_road", 6);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    size_t since = log_mark();
    call caller = dial("40", "841", "full@test");
    ASSERT_NO_FATAL_FAILURE(answered(caller));
    EXPECT_TRUE(played(since, "audio_en/mb_full.wav")) << output();
    caller.sipp->join();
    EXPECT_NE(read_whole(caller.log).find("ended by the program"), std::string::npos) << read_whole(caller.log);
    caller.media->stop_talking();
    EXPECT_EQ(messages(server).size(), 1u) << output();

    since = log_mark();
    call owner = dial("40", "841", "full-owner@test");
    ASSERT_NO_FATAL_FAILURE(answered(owner));
    EXPECT_TRUE(played(since, "audio_en/mb_full.wav")) << output();
    EXPECT_TRUE(owner.media->hears_sound(owner.media->mark(), 300, 30000)) << "the full mailbox was not heard";
    EXPECT_TRUE(keyed(owner, "1234", "audio_en/mb_you_have.wav audio_en/bi_1f.wav audio_en/mb_new.wav")) << output();
    EXPECT_TRUE(owner.media->hears_tone(owner.media->mark(), 1400, 60000)) << "the message was not heard";
    hang_up(owner);
    EXPECT_EQ(messages(server).size(), 1u) << output();
}

// Two new messages of 40 wait for 41. The owner keys the PIN, hears the
// first and keeps it with 9 (the lamp counts one new, one saved), hears
// the second, replays it with 4 and deletes it with 7, which leads back
// to the main menu; at the hang-up the deleted one is gone and the lamp
// counts the saved one alone.
TEST_F(voicemail_owner_road, an_owner_keeps_one_message_replays_and_deletes_the_other)
{
    ASSERT_GT(prepare(), 0);
    const int first = seed_message("1700000000.000");
    // Left on another call: not a copy of the first.
    const int second = seed_message("1700000100.000", "seed-2@test");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    call owner;
    ASSERT_NO_FATAL_FAILURE(into_mailbox(owner, "41", "8", "keep-delete@test"));
    size_t since = log_mark();
    owner.media->keys("1234");
    EXPECT_TRUE(played(since, "audio_en/mb_you_have.wav audio_en/bi_2.wav audio_en/mb_new.wav audio_en/mb_messages.wav"))
        << output();
    // A message is read one prompt at a time (its speed can change).
    EXPECT_TRUE(played(since, "audio_en/bi_1.wav")) << output();
    EXPECT_TRUE(owner.media->hears_tone(owner.media->mark(), 1400, 60000)) << "the first message was not heard";
    auto row_of = [&](int row) {
        for (const auto& r : messages(server))
            if (cell(r, "row") == std::to_string(row))
                return r;
        return std::map<std::string, std::string>();
    };
    EXPECT_TRUE(keyed(owner, "9", "audio_en/bi_2.wav")) << output();
    EXPECT_TRUE(wait_until([&] { return cell(row_of(first), "new") == "false"; }, 30000)) << output();
    EXPECT_TRUE(wait_until([&] { return extension_cell(server, "vm_indicator") == "1/1 (0/0)"; }, 30000))
        << extension_cell(server, "vm_indicator") << output();
    EXPECT_TRUE(keyed(owner, "4", "audio_en/bi_2.wav")) << output();
    EXPECT_TRUE(owner.media->hears_tone(owner.media->mark(), 1400, 60000)) << "the replay was not heard";
    since = log_mark();
    owner.media->keys("7");
    EXPECT_TRUE(played(since, "audio_en/mb_message_deleted.wav")) << output();
    EXPECT_TRUE(played(since, "audio_en/mb_main_menu.wav")) << output();
    hang_up(owner);
    EXPECT_TRUE(wait_until([&] { return messages(server).size() == 1; }, 30000)) << output();
    EXPECT_EQ(cell(messages(server)[0], "row"), std::to_string(first));
    EXPECT_TRUE(wait_until([&] { return extension_cell(server, "vm_indicator") == "0/1 (0/0)"; }, 30000))
        << extension_cell(server, "vm_indicator") << output();
    EXPECT_TRUE(path_exists("recordings/seed.wav"));
    EXPECT_EQ(output().find(" is missing"), std::string::npos) << output();
}

// The owner has greeting 1 recorded and a greeting 7 listed whose file is
// gone. Menu 9 lists greeting 1, the mailbox number and the general
// greeting, and drops 7 from the list; 1 chooses greeting 1, which the
// next caller hears.
TEST_F(voicemail_owner_road, an_owner_chooses_a_greeting_from_the_list_by_phone)
{
    ASSERT_GT(prepare(), 0);
    const int account = find_account(1, str("41"));
    const std::string greeting = "recordings/personal" + std::to_string(account) + "-1.wav";
    ASSERT_EQ(run_command("mkdir -p recordings && sox -n -r 8000 -c 1 -b 16 -e signed-integer " + greeting +
                          " synth 4 sine 1800 2>&1; echo $?"),
              "0\n");
    ctrl_run_mutex.lock("voicemail_owner_road", 5);
    tbl_extensions.set(owner_row, str("personal_greetings"), str("1 7"), save::now);
    ctrl_run_mutex.unlock("voicemail_owner_road", 6);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    call owner;
    ASSERT_NO_FATAL_FAILURE(into_mailbox(owner, "41", "8", "greet-list@test"));
    EXPECT_TRUE(keyed(owner, "1234", "audio_en/mb_main_menu.wav")) << output();
    EXPECT_TRUE(keyed(owner, "9", "audio_en/aa_for.wav " + greeting + " audio_en/bi_press_1.wav space10 "
                      "audio_en/aa_for.wav audio_en/mb_this_is_the_mailbox_of.wav audio_en/bi_4.wav "
                      "audio_en/bi_1.wav audio_en/bi_press_0.wav space10 audio_en/aa_for.wav "
                      "audio_en/mb_you_have_reached.wav audio_en/bi_press_9.wav space50"))
        << output();
    EXPECT_TRUE(wait_until([&] { return extension_cell(server, "personal_greetings") == "1"; }, 30000))
        << extension_cell(server, "personal_greetings");
    EXPECT_TRUE(keyed(owner, "1", "audio_en/mb_main_menu.wav")) << output();
    EXPECT_TRUE(wait_until([&] { return extension_cell(server, "personal") == "1"; }, 30000)) << output();
    hang_up(owner);

    const size_t since = log_mark();
    call caller = dial("40", "841", "chosen-greeting@test");
    ASSERT_NO_FATAL_FAILURE(answered(caller));
    const size_t heard = caller.media->mark();
    EXPECT_TRUE(played(since, greeting + " audio_en/mb_leave_msg_after_tone.wav")) << output();
    EXPECT_TRUE(caller.media->hears_tone(heard, 1800, 60000))
        << "the chosen greeting was not heard, best " << caller.media->best_tone(heard, 1800);
    hang_up(caller);
}

// The owner hears the message of 40 and keys 8: the number is read back
// for confirmation, and 1 calls 40 back from the mailbox call, as 41; the
// message counts as heard.
TEST_F(voicemail_owner_road, an_owner_calls_the_caller_of_a_message_back)
{
    ASSERT_GT(prepare(), 0);
    const int seeded = seed_message("1700000000.000");
    ASSERT_GT(seeded, 0);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port();
    register_phone("40", phone_a);
    auto forty = phone("phone_answer.xml", phone_a, free_udp_port(), "forty.log");
    call owner;
    ASSERT_NO_FATAL_FAILURE(hear_the_message(owner, "call-back@test"));
    EXPECT_TRUE(keyed(owner, "8",
                      "audio_en/mb_callback_number.wav audio_en/bi_4.wav audio_en/bi_0.wav "
                      "audio_en/mb_confirm.wav audio_en/bi_press_1.wav audio_en/mb_cancel.wav "
                      "audio_en/bi_press_star.wav space20"))
        << output();
    EXPECT_TRUE(wait_until([&] { return cell(messages(server)[0], "new") == "false"; }, 30000)) << output();
    owner.media->keys("1");
    ASSERT_TRUE(wait_until([&] { return read_whole("forty.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("forty.log") << output();
    EXPECT_NE(read_whole("forty.log").find("rung by"), std::string::npos);
    EXPECT_NE(read_whole("forty.log").find("sip:41@"), std::string::npos) << read_whole("forty.log");
    hang_up(owner);
    forty->join();
    EXPECT_TRUE(forty->passed()) << forty->output << read_whole("forty.log");
}

}  // namespace

namespace {

class voicemail_envelope_road : public voicemail_owner_road {};

// The owner hears with the message when it came, in the owner's own time
// zone and on the twelve-hour clock of the English prompts: a message of
// an earlier year with its month, day and year, then the caller.
TEST_F(voicemail_envelope_road, the_message_says_when_it_came_in_the_owners_time_zone)
{
    ASSERT_GT(prepare(), 0);
    ctrl_run_mutex.lock("voicemail_envelope_road", 1);
    tbl_extensions.set(owner_row, str("mb_play_env"), str("true"), save::now);
    tbl_extensions.set(owner_row, str("tz"), str("America/New_York"), save::now);
    ctrl_run_mutex.unlock("voicemail_envelope_road", 2);
    // 2023-11-14 22:13:20 UTC is 5:13 pm in New York.
    ASSERT_GT(seed_message("1700000000.000"), 0);
    put_program_data_file();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    call owner;
    ASSERT_NO_FATAL_FAILURE(into_mailbox(owner, "41", "8", "envelope@test"));
    const size_t since = log_mark();
    owner.media->keys("1234");
    // The message is read one prompt at a time: the names of its log lines.
    std::string heard;
    ASSERT_TRUE(wait_until(
        [&] {
            heard.clear();
            const std::string all = output();
            for (size_t at = all.find("Play ", since); at != std::string::npos; at = all.find("Play ", at + 1))
                heard += all.substr(at + 5, all.find(", caching", at) - at - 5) + " ";
            return heard.find("recordings/seed.wav") != std::string::npos;
        },
        60000))
        << output();
    EXPECT_NE(heard.find("audio_en/mb_number.wav audio_en/bi_1.wav space5 audio_en/bi_received.wav "
                         "audio_en/bi_nov.wav audio_en/bi_14th.wav audio_en/bi_2000.wav audio_en/bi_23.wav space10 "
                         "audio_en/bi_5.wav audio_en/bi_13.wav audio_en/bi_pm.wav space5 audio_en/bi_from.wav "
                         "audio_en/bi_4.wav audio_en/bi_0.wav space5 recordings/seed.wav"),
              std::string::npos)
        << heard;
    hang_up(owner);
}

}  // namespace
