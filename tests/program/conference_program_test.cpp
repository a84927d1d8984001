// Conference rooms through the whole program with sipp phones: two callers
// of a room without PIN are answered and share one conference, and the
// last one out ends it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>
#include <initializer_list>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <functional>

#include <netinet/in.h>
#include <arpa/inet.h>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "soft_phone.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/threads.h"

namespace {

// A phone's media, sent and received by the test on the port its SDP
// names: 20 ms PCMA frames and RFC 4733 keys (payload type 101).
class rtp_phone {
public:
    explicit rtp_phone(int port) : socket_fd(bound_udp_socket(port)) {}
    ~rtp_phone()
    {
        if (socket_fd >= 0)
            close(socket_fd);
    }
    // The program's media port, as its answer's SDP in the sipp message
    // trace names it; 0 before the answer came.
    static int program_port(const std::string& trace)
    {
        const size_t answer = trace.find("SIP/2.0 200");
        const size_t media = answer == std::string::npos ? answer : trace.find("m=audio ", answer);
        return media == std::string::npos ? 0 : std::atoi(trace.c_str() + media + 8);
    }
    void aim(int port) { destination = port; }
    void silence() { frame(std::vector<int16_t>(160, 0)); }
    void tone(int frequency)
    {
        std::vector<int16_t> samples(160);
        for (int i = 0; i < 160; i++, sample_clock++)
            samples[size_t(i)] = int16_t(6000.0 * std::sin(2.0 * M_PI * frequency * double(sample_clock) / 8000.0));
        frame(samples);
    }
    // One key: eight event packets over 160 ms, the end packet three times.
    void key(char digit, const std::function<void()>& pace)
    {
        const uint32_t start = timestamp;
        for (int i = 1; i <= 10; i++) {
            const int step = i > 8 ? 8 : i;
            std::string payload;
            payload += char(digit == '#' ? 11 : digit == '*' ? 10 : digit - '0');
            payload += char((step == 8 ? 0x80 : 0) | 10);
            payload += char(((step * 160) >> 8) & 0xff);
            payload += char((step * 160) & 0xff);
            send(101, i == 1, start, payload);
            if (i <= 8)
                pace();
        }
        timestamp += 8 * 160;
    }
    // The PCMA frames that came, decoded.
    void take(std::vector<int16_t>& out)
    {
        for (;;) {
            unsigned char packet[2048];
            const ssize_t n = recv(socket_fd, packet, sizeof packet, MSG_DONTWAIT);
            if (n < 12)
                return;
            if ((packet[1] & 0x7f) != 8)
                continue;
            const size_t head = 12 + 4 * size_t(packet[0] & 0x0f);
            for (ssize_t i = ssize_t(head); i < n; i++)
                out.push_back(alaw_decode(packet[i]));
        }
    }
    int socket_fd = -1;

private:
    static int16_t alaw_decode(unsigned char value)
    {
        value ^= 0x55;
        int t = (value & 0x0f) << 4;
        const int segment = (value & 0x70) >> 4;
        if (segment == 0)
            t += 8;
        else
            t = (t + 0x108) << (segment - 1);
        return int16_t((value & 0x80) ? t : -t);
    }
    static unsigned char alaw_encode(int sample)
    {
        unsigned char sign = 0x80;
        if (sample < 0) {
            sign = 0;
            sample = -sample - 1;
        }
        if (sample > 32767)
            sample = 32767;
        int exponent = 7;
        for (int mask = 0x4000; (sample & mask) == 0 && exponent > 0; mask >>= 1)
            exponent--;
        const int mantissa = (sample >> (exponent == 0 ? 4 : exponent + 3)) & 0x0f;
        return (unsigned char)((sign | (exponent << 4) | mantissa) ^ 0x55);
    }
    void frame(const std::vector<int16_t>& samples)
    {
        std::string payload;
        for (int16_t v : samples)
            payload += char(alaw_encode(v));
        send(8, false, timestamp, payload);
        timestamp += 160;
    }
    void send(int payload_type, bool marker, uint32_t rtp_time, const std::string& payload)
    {
        std::string rtp;
        rtp += char(0x80);
        rtp += char((marker ? 0x80 : 0) | payload_type);
        rtp += char((sequence >> 8) & 0xff);
        rtp += char(sequence & 0xff);
        sequence++;
        for (int shift = 24; shift >= 0; shift -= 8)
            rtp += char((rtp_time >> shift) & 0xff);
        rtp += std::string("\x4a\x7b\x1c\x02", 4);
        rtp += payload;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(destination));
        sendto(socket_fd, rtp.data(), rtp.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    int destination = 0;
    uint16_t sequence = 1000;
    uint32_t timestamp = 16000;
    int64_t sample_clock = 0;
};

// The power of one frequency in the samples (Goertzel).
double power_at(const std::vector<int16_t>& samples, int frequency)
{
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / 8000.0);
    double s1 = 0, s2 = 0;
    for (int16_t v : samples) {
        const double s0 = double(v) + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / double(samples.size() ? samples.size() : 1);
}

// Media paced at 20 ms a frame, as a phone sends it, for every phone at once.
class paced_media {
public:
    explicit paced_media(std::vector<rtp_phone*> phones_) : phones(std::move(phones_)) {}
    void pace()
    {
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    void frames(int count)
    {
        for (int i = 0; i < count; i++) {
            for (rtp_phone* p : phones) {
                p->silence();
                std::vector<int16_t> ignored;
                p->take(ignored);
            }
            pace();
        }
    }
    void type(rtp_phone& p, const char* keys)
    {
        for (const char* k = keys; *k; k++) {
            p.key(*k, [this] { pace(); });
            frames(5);
        }
    }

private:
    std::vector<rtp_phone*> phones;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

class conference_road : public sipp_road_test {
protected:
    // A room of the domain, written to the folder's tables; its row.
    static int add_room(int domain, const char* name, const char* intro, const char* pin = "",
                        const char* record = "", const char* upin = "")
    {
        ctrl_run_mutex.lock("conference_road", 1);
        const str id = create_user(domain, 0, {str(name)}, str("conferences"), true, false);
        const int row = tbl_conferences.new_row(true);
        tbl_conferences.set(row, col::conferences::intro, str(intro), save::now);
        tbl_conferences.set(row, col::conferences::pin, str(pin), save::now);
        tbl_conferences.set(row, col::conferences::record, str(record), save::now);
        tbl_conferences.set(row, col::conferences::upin, str(upin), save::now);
        tbl_users.set(id.to_int(), col::users::id, str(row, 0), save::now);
        ctrl_run_mutex.unlock("conference_road", 2);
        return id.to_int();
    }
    // One cell of a room's row in "conferences".
    static void set_room(int room, const str& column, const char* value)
    {
        ctrl_run_mutex.lock("conference_road", 3);
        tbl_conferences.set(tbl_users.get(room, col::users::id).to_int(), column, str(value), save::now);
        ctrl_run_mutex.unlock("conference_road", 4);
    }
    // A booking of the room with its own PINs; its row.
    static int add_schedule(int room, const char* upin, const char* mpin, const char* record, const char* mod_exit)
    {
        ctrl_run_mutex.lock("conference_road", 5);
        const int row = tbl_schedules.new_row(true);
        tbl_schedules.set(row, col::schedules::id, str(room, 0), save::now);
        tbl_schedules.set(row, col::schedules::upin, str(upin), save::now);
        tbl_schedules.set(row, col::schedules::mpin, str(mpin), save::now);
        tbl_schedules.set(row, col::schedules::record, str(record), save::now);
        tbl_schedules.set(row, col::schedules::mod_exit, str(mod_exit), save::now);
        ctrl_run_mutex.unlock("conference_road", 6);
        return row;
    }
    // The domain example.com with the accounts 40 and 41 (each one's
    // password is "secret-" and its number), written to the folder's
    // tables; its row.
    static int domain_of_40_and_41()
    {
        return prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    }
    // A phone that calls the room and whose media and keys the test makes.
    struct keyed_phone {
        std::string user, name;
        int phone = 0;
        std::unique_ptr<rtp_phone> media;
        std::unique_ptr<sipp_run> sipp;
    };
    // The number and domain dialled: the room's, or what leads there.
    void call_room(keyed_phone& p, const std::string& user, const std::string& name, const std::string& number = "80",
                   const std::string& domain = "example.com")
    {
        p.user = user;
        p.name = name;
        p.phone = free_udp_port();
        register_phone(user, p.phone, domain);
        const int media_port = free_udp_port();
        p.media = std::make_unique<rtp_phone>(media_port);
        ASSERT_GE(p.media->socket_fd, 0);
        p.sipp = std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "phone_call_keys_at.xml -s " + number +
            " -key from " + user + " -key to_host " + domain + " -key rtp_port " + std::to_string(media_port) +
            " -au " + user + " -ap secret-" + user + " -auth_uri " + number + "@" + domain + " -cid_str " + name +
            "@test -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(p.phone) + " -mi 127.0.0.1 -mp " +
            std::to_string(free_udp_port()) + " -recv_timeout 180000 -timeout 240s -nostdin -trace_logs -log_file " +
            name + ".log -trace_msg -message_file " + name + ".msg");
        int port = 0;
        ASSERT_TRUE(wait_until([&] { return (port = rtp_phone::program_port(read_whole(name + ".msg"))) > 0; }, 60000))
            << read_whole(name + ".log") << read_whole("output.txt");
        p.media->aim(port);
    }
    // The phones of 40 and 41 call the room, named `tag`-40 and `tag`-41.
    void call_room_as_40_and_41(keyed_phone& first, keyed_phone& second, const std::string& tag)
    {
        ASSERT_NO_FATAL_FAILURE(call_room(first, "40", tag + "-40"));
        ASSERT_NO_FATAL_FAILURE(call_room(second, "41", tag + "-41"));
    }
    // A second of silence while the room greets both callers; then the
    // first one types its keys, and the second its own.
    static void type_once_greeted(paced_media& media, keyed_phone& first, const char* first_keys,
                                  keyed_phone& second, const char* second_keys)
    {
        media.frames(50);
        media.type(*first.media, first_keys);
        media.type(*second.media, second_keys);
    }
    // `frames` frames of the first phone sending a tone of `first_tone` and
    // the second one of `second_tone` (0: silence); what each hears after
    // the first second is added to `first_heard` and `second_heard`.
    static void exchange_tones(paced_media& media, int frames, rtp_phone& first, int first_tone,
                               std::vector<int16_t>& first_heard, rtp_phone& second, int second_tone,
                               std::vector<int16_t>& second_heard)
    {
        const auto send = [](rtp_phone& phone, int tone) { tone ? phone.tone(tone) : phone.silence(); };
        for (int i = 0; i < frames; i++) {
            send(first, first_tone);
            send(second, second_tone);
            std::vector<int16_t> ignored;
            first.take(i < 50 ? ignored : first_heard);
            second.take(i < 50 ? ignored : second_heard);
            media.pace();
        }
    }
    // Waits for a phone's scenario to end; it must have ended well.
    static void expect_ended_well(sipp_run& phone, const std::string& log)
    {
        phone.join();
        EXPECT_TRUE(phone.passed()) << phone.output << read_whole(log);
    }
    static void expect_ended_well(keyed_phone& p) { expect_ended_well(*p.sipp, p.name + ".log"); }
    // Each phone is told to hang up; then its scenario ends well and the
    // server is left without calls.
    void hang_up(std::initializer_list<keyed_phone*> phones, served_pbx& server)
    {
        for (keyed_phone* p : phones)
            nudge(p->phone, p->name + "@test");
        for (keyed_phone* p : phones)
            expect_ended_well(*p);
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    }
    // Keeps the media paced until the phone's log tells that the program
    // ended its call.
    static bool ended_by_program(const keyed_phone& p, paced_media& media, int timeout = 60000)
    {
        return wait_until(
            [&] {
                media.frames(5);
                return read_whole(p.name + ".log").find("ended by the program") != std::string::npos;
            },
            timeout);
    }
    // Keeps the media paced, where the test sends any, until the server has
    // `count` calls and every one of them is in the conference; the calls
    // are left in `calls`.
    static bool in_conference(served_pbx& server, paced_media* media, size_t count,
                              std::vector<std::map<std::string, std::string>>& calls, int timeout = 60000)
    {
        return wait_until(
            [&] {
                if (media)
                    media->frames(5);
                calls = server.records("cobjs");
                size_t inside = 0;
                for (const auto& c : calls)
                    inside += cell(c, "is") == "conference";
                return calls.size() == count && inside == count;
            },
            timeout);
    }
    static bool in_conference(served_pbx& server, paced_media* media, size_t count, int timeout = 60000)
    {
        std::vector<std::map<std::string, std::string>> calls;
        return in_conference(server, media, count, calls, timeout);
    }
    // Keeps the media paced until `count` of the server's calls are in the
    // state `state`, as their "is" cell names it.
    static bool calls_in_state(served_pbx& server, paced_media& media, const std::string& state, size_t count,
                               int timeout = 60000)
    {
        return wait_until(
            [&] {
                media.frames(5);
                size_t n = 0;
                for (const auto& call : server.records("cobjs"))
                    n += cell(call, "is") == state;
                return n == count;
            },
            timeout);
    }
    // Keeps the media paced until both calls are in the conference, then checks
    // that they share the room's conference and came in as the booking's chair
    // and a participant.
    static void expect_chair_and_participant(served_pbx& server, paced_media& media, int room, int booking)
    {
        std::vector<std::map<std::string, std::string>> calls;
        ASSERT_TRUE(in_conference(server, &media, 2, calls)) << read_whole("output.txt");
        std::set<std::string> roles;
        for (const auto& call : calls) {
            EXPECT_EQ(cell(call, "iu"), std::to_string(room));
            EXPECT_EQ(cell(call, "i4"), cell(calls[0], "i4"));
            roles.insert(cell(call, "i3"));
        }
        EXPECT_EQ(roles, (std::set<std::string>{"chair " + std::to_string(booking),
                                                "participant " + std::to_string(booking)}));
    }
    // Every one of the calls is the room's conference, kept under `owner`
    // (the room's row, or the account whose calls the room took in).
    static void expect_room_conference(const std::vector<std::map<std::string, std::string>>& calls, int room,
                                       const std::string& owner)
    {
        for (const auto& call : calls) {
            EXPECT_EQ(cell(call, "type"), "conference") << cell(call, "id");
            EXPECT_EQ(cell(call, "iu"), std::to_string(room)) << cell(call, "id");
            EXPECT_EQ(cell(call, "i4"), "-" + owner) << cell(call, "id");
        }
    }
    // A silent prompt of the installation at `file` (its folder is made)
    // that lasts `seconds`, as a spoken one does.
    static void install_prompt(const std::string& file, const char* seconds)
    {
        const std::string folder = file.substr(0, file.find('/'));
        ASSERT_TRUE(mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) << folder;
        ASSERT_EQ(system(("sox -n -r 8000 -c 1 -e signed -b 16 " + file + " trim 0 " + seconds).c_str()), 0);
    }
};

}  // namespace

TEST_F(conference_road, two_callers_of_a_room_without_pin_share_one_conference)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "none");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    auto a = nudged_caller("phone_call_talk.xml", "40", "80", phone_a, "room-a@test", "a.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("a.log") << read_whole("output.txt");
    auto b = nudged_caller("phone_call_talk.xml", "41", "80", phone_b, "room-b@test", "b.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("b.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("b.log") << read_whole("output.txt");
    std::vector<std::map<std::string, std::string>> calls;
    ASSERT_TRUE(in_conference(server, nullptr, 2, calls)) << read_whole("output.txt");
    expect_room_conference(calls, room, std::to_string(room));
    nudge(phone_a, "room-a@test");
    nudge(phone_b, "room-b@test");
    expect_ended_well(*a, "a.log");
    expect_ended_well(*b, "b.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    // The call records show both callers' legs answered by the room, as
    // their phones were: each tells when the room answered it, and the
    // call's record is an answered call, not one that never connected.
    std::vector<std::map<std::string, std::string>> legs;
    ASSERT_TRUE(wait_until([&] { return (legs = server.records("cdre")).size() == 2; }, 30000));
    for (const auto& leg : legs) {
        SCOPED_TRACE(cell(leg, "i"));
        ASSERT_FALSE(cell(leg, "c").empty()) << cell(leg, "cid");
        EXPECT_EQ(cell(leg, "dl"), "") << cell(leg, "cid");
        EXPECT_LE(std::stod(cell(leg, "s")), std::stod(cell(leg, "c")));
        EXPECT_LE(std::stod(cell(leg, "c")), std::stod(cell(leg, "e")));
    }
    for (const auto& record : server.records("cdr"))
        EXPECT_FALSE(cell(record, "t1").empty()) << cell(record, "i");
}

// Two callers enter a recorded room by its PIN, typed as RFC 4733 keys, and
// send 440 and 880 Hz: each hears the other's tone and not its own; the
// last one out leaves a "recs" row whose WAV file sox reads.
TEST_F(conference_road, callers_admitted_by_pin_hear_each_other_and_not_themselves)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "none", "1234", "true");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    struct party {
        const char* user = "";
        int frequency = 0;
        int phone = 0;
        std::unique_ptr<rtp_phone> media;
        std::unique_ptr<sipp_run> sipp;
        std::vector<int16_t> heard;
    } parties[2];
    parties[0].user = "40";
    parties[0].frequency = 440;
    parties[1].user = "41";
    parties[1].frequency = 880;
    for (party& p : parties) {
        p.phone = free_udp_port();
        register_phone(p.user, p.phone);
        const int media_port = free_udp_port();
        p.media = std::make_unique<rtp_phone>(media_port);
        ASSERT_GE(p.media->socket_fd, 0);
        const std::string name = std::string("room-") + p.user;
        p.sipp = std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "phone_call_keys_at.xml -s 80" +
            " -key from " + p.user + " -key to_host example.com -key rtp_port " + std::to_string(media_port) +
            " -au " + p.user + " -ap secret-" + p.user + " -auth_uri 80@example.com -cid_str " + name +
            "@test -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(p.phone) + " -mi 127.0.0.1 -mp " +
            std::to_string(free_udp_port()) + " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file " +
            name + ".log -trace_msg -message_file " + name + ".msg");
        int port = 0;
        ASSERT_TRUE(wait_until([&] { return (port = rtp_phone::program_port(read_whole(name + ".msg"))) > 0; }, 60000))
            << read_whole(name + ".log") << read_whole("output.txt");
        p.media->aim(port);
    }
    // Media is paced at 20 ms a frame, as a phone sends it.
    auto next = std::chrono::steady_clock::now();
    const auto pace = [&] {
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    };
    for (party& p : parties) {
        for (int i = 0; i < 50; i++) {
            p.media->silence();
            pace();
        }
        for (const char k : std::string("1234")) {
            p.media->key(k, pace);
            for (int i = 0; i < 5; i++) {
                p.media->silence();
                pace();
            }
        }
    }
    ASSERT_TRUE(in_conference(server, nullptr, 2)) << read_whole("output.txt");
    for (party& p : parties) {
        std::vector<int16_t> before;
        p.media->take(before);  // what came before both were inside
    }
    // Five seconds of both tones; the last three are judged.
    for (int i = 0; i < 250; i++) {
        for (party& p : parties) {
            p.media->tone(p.frequency);
            if (i < 100) {
                std::vector<int16_t> early;
                p.media->take(early);
            } else {
                p.media->take(p.heard);
            }
        }
        pace();
    }
    for (int which = 0; which < 2; which++) {
        const party& p = parties[which];
        const party& other = parties[1 - which];
        ASSERT_GT(p.heard.size(), 8000u) << p.user;
        const double theirs = power_at(p.heard, other.frequency);
        const double own = power_at(p.heard, p.frequency);
        EXPECT_GT(theirs, 100.0 * (own + 1.0)) << p.user << " hears " << own << " of its own and " << theirs
                                               << " of the other's tone";
    }
    for (party& p : parties)
        nudge(p.phone, std::string("room-") + p.user + "@test");
    for (party& p : parties)
        expect_ended_well(*p.sipp, std::string("room-") + p.user + ".log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    std::vector<std::map<std::string, std::string>> recs;
    ASSERT_TRUE(wait_until([&] { return (recs = server.records("recs")).size() == 1; }, 60000))
        << read_whole("output.txt");
    EXPECT_EQ(cell(recs[0], "a"), std::to_string(room));
    EXPECT_EQ(cell(recs[0], "C"), "gsm");
    const std::string file = cell(recs[0], "f");
    // The server half closes the file after the stop: wait until sox reads it.
    EXPECT_TRUE(wait_until([&] { return run_command("sox --i -t '" + file + "' 2>/dev/null").find("wav") != std::string::npos; },
                           60000))
        << file << " " << run_command("ls -la recordings 2>&1") << read_whole("output.txt").substr(0, 2000);
}

// Keypad commands inside the room, typed as RFC 4733 keys: a participant's
// "*9" does nothing, its "*1" mutes it for the others, and the moderator's
// "*9" hangs up everybody else while the moderator stays.
TEST_F(conference_road, the_moderator_clears_the_room_and_a_muted_caller_is_not_heard)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    add_room(domain, "80", "none", "1234", "", "9999");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    struct party {
        const char* user = "";
        const char* pin = "";
        int frequency = 0;
        int phone = 0;
        std::unique_ptr<rtp_phone> media;
        std::unique_ptr<sipp_run> sipp;
        std::vector<int16_t> heard;
    } parties[3];
    const char* users[] = {"40", "41", "42"};
    const char* pins[] = {"1234", "9999", "9999"};
    const int frequencies[] = {440, 880, 1320};
    for (int i = 0; i < 3; i++) {
        party& p = parties[i];
        p.user = users[i];
        p.pin = pins[i];
        p.frequency = frequencies[i];
        p.phone = free_udp_port();
        register_phone(p.user, p.phone);
        const int media_port = free_udp_port();
        p.media = std::make_unique<rtp_phone>(media_port);
        ASSERT_GE(p.media->socket_fd, 0);
        const std::string name = std::string("keys-") + p.user;
        p.sipp = std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "phone_call_keys_at.xml -s 80" +
            " -key from " + p.user + " -key to_host example.com -key rtp_port " + std::to_string(media_port) +
            " -au " + p.user + " -ap secret-" + p.user + " -auth_uri 80@example.com -cid_str " + name +
            "@test -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(p.phone) + " -mi 127.0.0.1 -mp " +
            std::to_string(free_udp_port()) + " -recv_timeout 90000 -timeout 240s -nostdin -trace_logs -log_file " +
            name + ".log -trace_msg -message_file " + name + ".msg");
        int port = 0;
        ASSERT_TRUE(wait_until([&] { return (port = rtp_phone::program_port(read_whole(name + ".msg"))) > 0; }, 60000))
            << read_whole(name + ".log") << read_whole("output.txt");
        p.media->aim(port);
    }
    auto next = std::chrono::steady_clock::now();
    const auto pace = [&] {
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    };
    // Everybody's media flows all the time, as a phone's does.
    const auto frames = [&](int count, bool tones, bool listen) {
        for (int i = 0; i < count; i++) {
            for (party& p : parties) {
                if (tones)
                    p.media->tone(p.frequency);
                else
                    p.media->silence();
                std::vector<int16_t> ignored;
                p.media->take(listen ? p.heard : ignored);
            }
            pace();
        }
    };
    const auto type = [&](party& p, const char* keys) {
        for (const char* k = keys; *k; k++) {
            p.media->key(*k, pace);
            frames(5, false, false);
        }
    };
    frames(50, false, false);
    for (party& p : parties)
        type(p, p.pin);
    ASSERT_TRUE(wait_until(
        [&] {
            const auto calls = server.records("cobjs");
            int inside = 0;
            for (const auto& c : calls)
                inside += cell(c, "is") == "conference";
            frames(5, false, false);
            return inside == 3;
        },
        60000))
        << read_whole("output.txt");
    // A participant's "*9" is no command for it; its "*1" mutes it.
    type(parties[1], "*9");
    type(parties[1], "*1");
    ASSERT_TRUE(wait_until(
        [&] {
            frames(5, false, false);
            return read_whole("output.txt").find("Conference: *1 is pressed, mute the leg") != std::string::npos;
        },
        60000))
        << read_whole("output.txt");
    EXPECT_EQ(server.row_count("cobjs"), 3);
    EXPECT_EQ(read_whole("output.txt").find("Conference cleared up by pressing"), std::string::npos);
    // Four seconds of tones, the last two judged: 41 is heard by nobody,
    // 42 by the moderator.
    frames(100, true, false);
    frames(100, true, true);
    const double muted = power_at(parties[0].heard, 880);
    const double speaking = power_at(parties[0].heard, 1320);
    EXPECT_GT(speaking, 100.0 * (muted + 1.0)) << "the moderator hears " << muted << " of the muted caller and "
                                               << speaking << " of the other";
    EXPECT_GT(power_at(parties[2].heard, 440), 100.0 * (power_at(parties[2].heard, 880) + 1.0));
    // The moderator clears the room and stays.
    type(parties[0], "*9");
    for (int i = 1; i < 3; i++) {
        const std::string log = std::string("keys-") + parties[i].user + ".log";
        EXPECT_TRUE(wait_until(
            [&] {
                frames(5, false, false);
                return read_whole(log).find("ended by the program") != std::string::npos;
            },
            60000))
            << log << read_whole(log) << read_whole("output.txt");
    }
    EXPECT_NE(read_whole("output.txt").find("Conference cleared up by pressing *9"), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 1; }, 60000));
    nudge(parties[0].phone, "keys-40@test");
    for (party& p : parties)
        expect_ended_well(*p.sipp, std::string("keys-") + p.user + ".log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// A booked conference: the moderator and a participant come in by the
// schedule's own PINs (ended by "#"), share the schedule's conference, its
// recording starts with the second and is the schedule's file, which the
// moderator's web page and the REST list name; when the moderator leaves,
// the schedule's rule hangs up the participant.
TEST_F(conference_road, a_booked_conference_admits_by_its_pins_and_keeps_its_recording)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "none");
    set_room(room, col::conferences::type, "scheduled");
    set_room(room, col::conferences::length, "4");
    const int booking = add_schedule(room, "1111", "2222", "true", "hangup_all");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    keyed_phone chair, guest;
    ASSERT_NO_FATAL_FAILURE(call_room_as_40_and_41(chair, guest, "booked"));
    paced_media media({chair.media.get(), guest.media.get()});
    type_once_greeted(media, chair, "2222#", guest, "1111#");
    ASSERT_NO_FATAL_FAILURE(expect_chair_and_participant(server, media, room, booking));
    const std::string file = "recordings/conference" + std::to_string(booking) + ".wav";
    media.frames(100);
    // The moderator leaves: the participant is hung up by the program.
    nudge(chair.phone, "booked-40@test");
    EXPECT_TRUE(ended_by_program(guest, media)) << read_whole("booked-41.log") << read_whole("output.txt");
    EXPECT_TRUE(served_pbx::output_has("is configured to hang up all when the last moderator exited", 30000));
    expect_ended_well(chair);
    expect_ended_well(guest);
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    // The file is closed after the stop; a booked conference writes no "recs" row.
    EXPECT_TRUE(wait_until([&] { return run_command("sox --i -t '" + file + "' 2>/dev/null").find("wav") != std::string::npos; },
                           60000))
        << file << run_command("ls -la recordings 2>&1")
        << run_command("grep -i -E 'onferen|ecord|mix' output.txt | head -80");
    EXPECT_EQ(server.row_count("recs"), 0);
}

// With keys that count as typed as soon as the PIN is long enough, a
// booking of a room without a PIN length of its own (its PINs have six
// digits) admits a caller who types the six digits.
TEST_F(conference_road, a_booked_room_without_a_pin_length_takes_the_six_digits_of_its_pins)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "none");
    set_room(room, col::conferences::type, "scheduled");
    const int booking = add_schedule(room, "111111", "222222", "", "");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<terminate_dtmf>true</terminate_dtmf>"));
    keyed_phone chair, guest;
    ASSERT_NO_FATAL_FAILURE(call_room_as_40_and_41(chair, guest, "sixdigit"));
    paced_media media({chair.media.get(), guest.media.get()});
    type_once_greeted(media, chair, "222222", guest, "111111");
    ASSERT_NO_FATAL_FAILURE(expect_chair_and_participant(server, media, room, booking));
    hang_up({&chair, &guest}, server);
}

// A recorded room whose exit rule hangs up everybody when the moderator
// leaves: the moderator's leaving ends the conference, so its recording is
// closed with its record row, and the room records its next conference too.
TEST_F(conference_road, a_room_emptied_by_its_moderator_keeps_its_recording_and_records_again)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "none", "2222", "true", "1111");
    set_room(room, col::conferences::mod_exit, "hangup_all");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    for (int round = 1; round <= 2; round++) {
        const std::string tag = std::to_string(round);
        keyed_phone chair, guest;
        ASSERT_NO_FATAL_FAILURE(call_room(chair, "40", "emptied-40-" + tag));
        ASSERT_NO_FATAL_FAILURE(call_room(guest, "41", "emptied-41-" + tag));
        paced_media media({chair.media.get(), guest.media.get()});
        type_once_greeted(media, chair, "2222", guest, "1111");
        ASSERT_TRUE(in_conference(server, &media, 2)) << read_whole("output.txt");
        media.frames(100);
        if (round == 1) {
            // The moderator leaves; the program hangs up the participant.
            nudge(chair.phone, chair.name + "@test");
            EXPECT_TRUE(ended_by_program(guest, media)) << read_whole(guest.name + ".log") << read_whole("output.txt");
            expect_ended_well(chair);
            expect_ended_well(guest);
            EXPECT_TRUE(
                wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
        } else {
            // The participant leaves first, then the moderator.
            nudge(guest.phone, guest.name + "@test");
            expect_ended_well(guest);
            hang_up({&chair}, server);
        }
        std::vector<std::map<std::string, std::string>> recs;
        ASSERT_TRUE(wait_until([&] { return (recs = server.records("recs")).size() == size_t(round); }, 60000))
            << "round " << round << ": " << recs.size() << " record rows\n"
            << run_command("grep -i -E 'onferen|ecord' output.txt | tail -40");
        EXPECT_EQ(cell(recs[size_t(round - 1)], "a"), std::to_string(room));
    }
}

// The last caller of a recorded room whose call is ended from the web (the
// call-control page) leaves the room as one who hangs up: the recording
// ends with its record row.
TEST_F(conference_road, a_call_ended_from_the_web_leaves_the_room_and_ends_its_recording)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "none", "", "true");
    const int http_port = free_tcp_port();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    keyed_phone first, second;
    ASSERT_NO_FATAL_FAILURE(call_room_as_40_and_41(first, second, "webended"));
    paced_media media({first.media.get(), second.media.get()});
    ASSERT_TRUE(in_conference(server, &media, 2)) << read_whole("output.txt");
    media.frames(100);
    nudge(second.phone, "webended-41@test");
    expect_ended_well(second);
    ASSERT_TRUE(wait_until([&] { media.frames(5); return server.row_count("cobjs") == 1; }, 60000));
    // The page answers whatever the installation's files hold; only a refusal asks again.
    EXPECT_NE(run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 30 'http://127.0.0.1:" +
                          std::to_string(http_port) +
                          "/hangup_call.htm?user=40@example.com&password=secret-40&callrefid=webended-40@test'"),
              "401");
    EXPECT_TRUE(ended_by_program(first, media)) << read_whole("webended-40.log") << read_whole("output.txt");
    first.sipp->join();
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    std::vector<std::map<std::string, std::string>> recs;
    ASSERT_TRUE(wait_until([&] { return (recs = server.records("recs")).size() == 1; }, 60000))
        << run_command("grep -i -E 'onferen|ecord' output.txt | tail -40");
    EXPECT_EQ(cell(recs[0], "a"), std::to_string(room));
}

// A room that asks for the caller's name: after the prompts the caller
// speaks and ends the name with "#"; the name is a file of its own while
// the caller is inside, and it goes when the last caller has left.
TEST_F(conference_road, a_recorded_name_is_kept_while_its_caller_is_inside)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    add_room(domain, "80", "ask_name");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    keyed_phone first;
    ASSERT_NO_FATAL_FAILURE(call_room(first, "40", "named-40"));
    paced_media media({first.media.get()});
    std::vector<std::map<std::string, std::string>> calls;
    ASSERT_TRUE(wait_until(
        [&] {
            media.frames(5);
            calls = server.records("cobjs");
            return calls.size() == 1 && cell(calls[0], "is") == "rec";
        },
        90000))
        << read_whole("output.txt");
    // A second of speech, then "#".
    for (int i = 0; i < 50; i++) {
        first.media->tone(440);
        media.pace();
    }
    media.type(*first.media, "#");
    ASSERT_TRUE(in_conference(server, &media, 1, calls, 90000)) << read_whole("output.txt");
    const std::string name = cell(calls[0], "i6");
    EXPECT_EQ(name, "recordings/conf1.wav");
    EXPECT_TRUE(wait_until(
        [&] {
            media.frames(5);
            return run_command("sox --i -D '" + name + "' 2>/dev/null").find('.') != std::string::npos;
        },
        60000))
        << run_command("ls -la recordings 2>&1") << read_whole("output.txt");
    hang_up({&first}, server);
    EXPECT_TRUE(wait_until([&] { return access(name.c_str(), F_OK) != 0; }, 60000))
        << run_command("ls -la recordings 2>&1");
}

// A caller who hangs up before entering (here while giving the name)
// leaves the recorded name of the one caller inside alone: it is the
// conference's until its last call has gone.
TEST_F(conference_road, a_caller_who_gives_up_outside_leaves_the_names_of_those_inside)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    add_room(domain, "80", "ask_name");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    keyed_phone first, second;
    ASSERT_NO_FATAL_FAILURE(call_room(first, "40", "named-40"));
    paced_media media({first.media.get()});
    auto state_of = [&](const std::string& from) {
        for (const auto& call : server.records("cobjs"))
            if (cell(call, "from").find("sip:" + from + "@") != std::string::npos)
                return cell(call, "is");
        return std::string();
    };
    ASSERT_TRUE(wait_until([&] { media.frames(5); return state_of("40") == "rec"; }, 90000)) << read_whole("output.txt");
    for (int i = 0; i < 50; i++) {
        first.media->tone(440);
        media.pace();
    }
    media.type(*first.media, "#");
    ASSERT_TRUE(wait_until([&] { media.frames(5); return state_of("40") == "conference"; }, 90000))
        << read_whole("output.txt");
    const std::string name = "recordings/conf1.wav";
    ASSERT_TRUE(wait_until([&] { media.frames(5); return access(name.c_str(), F_OK) == 0; }, 60000))
        << run_command("ls -la recordings 2>&1");

    ASSERT_NO_FATAL_FAILURE(call_room(second, "41", "giving-up-41"));
    // Without prompt files the request for the name passes at once into its recording.
    ASSERT_TRUE(wait_until(
        [&] {
            media.frames(5);
            const std::string state = state_of("41");
            return state == "ask" || state == "rec";
        },
        90000))
        << read_whole("output.txt");
    nudge(second.phone, "giving-up-41@test");
    expect_ended_well(second);
    ASSERT_TRUE(wait_until([&] { media.frames(5); return server.row_count("cobjs") == 1; }, 60000));
    // The deletion of a name would have been asked for with the hang-up.
    media.frames(50);
    EXPECT_EQ(access(name.c_str(), F_OK), 0) << run_command("ls -la recordings 2>&1") << read_whole("output.txt");

    hang_up({&first}, server);
    EXPECT_TRUE(wait_until([&] { return access(name.c_str(), F_OK) != 0; }, 60000))
        << run_command("ls -la recordings 2>&1");
}

// The moderator's "*0" mails the list of who is inside to the moderator's
// own address: one row per call, the oldest first, with the callers'
// numbers, in the installation's template.
TEST_F(conference_road, the_moderator_is_mailed_the_participant_list)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    add_room(domain, "80", "none", "1234", "", "9999");
    ctrl_run_mutex.lock("conference_road", 7);
    const int forty = tbl_user_alias.get(tbl_user_alias.find_first(col::user_alias::name, str("40")),
                                         col::user_alias::user).to_int();
    tbl_extensions.set(tbl_users.get(forty, col::users::id).to_int(), str("email_address"), str("chair@example.com"),
                       save::now);
    tbl_domains.set(domain, col::domains::email_from, str("pbx@example.com"), save::now);
    const int page = tbl_webpages.new_row(true);
    tbl_webpages.set(page, col::webpages::name, str("email_confstat.htm"), save::now);
    tbl_webpages.set(page, col::webpages::content,
                     str(read_whole(std::string(PBX_SOURCE_DIR) + "/data/mail/email_confstat.htm").c_str()),
                     save::now);
    ctrl_run_mutex.unlock("conference_road", 8);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    keyed_phone chair, guest;
    ASSERT_NO_FATAL_FAILURE(call_room_as_40_and_41(chair, guest, "list"));
    paced_media media({chair.media.get(), guest.media.get()});
    type_once_greeted(media, chair, "1234", guest, "9999");
    ASSERT_TRUE(in_conference(server, &media, 2)) << read_whole("output.txt");
    media.type(*chair.media, "*0");
    std::vector<std::map<std::string, std::string>> mails;
    ASSERT_TRUE(wait_until(
        [&] {
            media.frames(5);
            return !(mails = server.mails()).empty();
        },
        60000))
        << read_whole("output.txt");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].at("to").find("chair@example.com"), std::string::npos) << mails[0].at("to");
    EXPECT_EQ(mails[0].at("subject"), "Participants of conference 80");
    EXPECT_NE(mails[0].at("type").find("text/html"), std::string::npos) << mails[0].at("type");
    const std::string body = mails[0].at("body");
    const size_t first = body.find("<tr><td>"), row_40 = body.find("</td><td>40</td>"),
                 row_41 = body.find("</td><td>41</td>");
    EXPECT_NE(first, std::string::npos) << body;
    EXPECT_NE(row_40, std::string::npos) << body;
    EXPECT_NE(row_41, std::string::npos) << body;
    EXPECT_LT(row_40, row_41) << body;
    EXPECT_EQ(body.find("&lt;tr"), std::string::npos) << body;
    hang_up({&chair, &guest}, server);
}

// A room that calls its members: when the first caller enters, the room
// rings the number it lists; the member answers, presses 1 and is in the
// same conference: each hears the other.
TEST_F(conference_road, a_room_that_calls_its_members_brings_the_answering_member_in)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "none");
    set_room(room, col::conferences::type, "call");
    set_room(room, col::conferences::numbers, "41");
    served_pbx server([] { serve_request_files({"room-hangup"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    // The member's phone answers with the test's media socket.
    const int member_phone = free_udp_port();
    register_phone("41", member_phone);
    const int member_media = free_udp_port();
    rtp_phone member(member_media);
    ASSERT_GE(member.socket_fd, 0);
    sipp_run member_sipp("sipp -sf " + sipp_data + "phone_answer_keys_at.xml -key rtp_port " +
                         std::to_string(member_media) + " -m 1 -t u1 -i 127.0.0.1 -p " +
                         std::to_string(member_phone) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
                         " -recv_timeout 90000 -timeout 240s -nostdin -trace_logs -log_file member.log"
                         " -trace_msg -message_file member.msg");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(member_phone); }, 60000));
    keyed_phone first;
    ASSERT_NO_FATAL_FAILURE(call_room(first, "40", "caller-40"));
    paced_media media({first.media.get(), &member});
    ASSERT_TRUE(wait_until(
        [&] {
            media.frames(5);
            return read_whole("member.log").find("answered") != std::string::npos;
        },
        60000))
        << read_whole("member.log") << read_whole("output.txt");
    // The program's media port is in its offer.
    const std::string offer = read_whole("member.msg");
    const size_t invite = offer.find("INVITE sip:");
    const size_t m = invite == std::string::npos ? invite : offer.find("m=audio ", invite);
    ASSERT_NE(m, std::string::npos) << offer;
    member.aim(std::atoi(offer.c_str() + m + 8));
    media.frames(50);
    media.type(member, "1");
    std::vector<std::map<std::string, std::string>> calls;
    ASSERT_TRUE(in_conference(server, &media, 2, calls)) << read_whole("output.txt");
    expect_room_conference(calls, room, std::to_string(room));
    // Three seconds of tones, the last two judged.
    std::vector<int16_t> heard_by_first, heard_by_member;
    exchange_tones(media, 150, *first.media, 440, heard_by_first, member, 880, heard_by_member);
    EXPECT_GT(power_at(heard_by_first, 880), 100.0 * (power_at(heard_by_first, 440) + 1.0));
    EXPECT_GT(power_at(heard_by_member, 440), 100.0 * (power_at(heard_by_member, 880) + 1.0));
    nudge(first.phone, "caller-40@test");
    expect_ended_well(first);
    // The member, alone now, is hung up by the program.
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 1; }, 60000));
    write_whole("room-hangup", "");
    expect_ended_well(member_sipp, "member.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// A booked conference that calls its numbers at the start: the number 41
// is called, answers, presses 1 and waits in the booking's conference as
// a participant; the moderator comes in by the moderator PIN, and when the
// moderator leaves, the booking's rule hangs up the called participant.
TEST_F(conference_road, a_booked_conference_calls_its_numbers_in_as_participants)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "none");
    set_room(room, col::conferences::type, "scheduled");
    set_room(room, col::conferences::length, "4");
    const int booking = add_schedule(room, "1111", "2222", "false", "hangup_all");
    // The booking starts a few seconds after the program, once the member's
    // phone has registered.
    ctrl_run_mutex.lock("conference_road", 7);
    const int64_t now = int64_t(std::time(nullptr));
    const int moderator = find_account(domain, str("40"));
    tbl_schedules.set(booking, col::schedules::moderator, str(moderator, 0), save::now);
    tbl_schedules.set(booking, col::schedules::name, str("weekly"), save::now);
    tbl_schedules.set(booking, col::schedules::start, str(now + 8, 0), save::now);
    tbl_schedules.set(booking, col::schedules::end, str(now + 3600, 0), save::now);
    tbl_schedules.set(booking, col::schedules::numbers, str("41"), save::now);
    tbl_schedules.set(booking, col::schedules::initiate_call, str("true"), save::now);
    ctrl_run_mutex.unlock("conference_road", 8);
    ASSERT_GT(moderator, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int member_phone = free_udp_port();
    register_phone("41", member_phone);
    const int member_media = free_udp_port();
    rtp_phone member(member_media);
    ASSERT_GE(member.socket_fd, 0);
    sipp_run member_sipp("sipp -sf " + sipp_data + "phone_answer_keys_at.xml -key rtp_port " +
                         std::to_string(member_media) + " -m 1 -t u1 -i 127.0.0.1 -p " +
                         std::to_string(member_phone) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
                         " -recv_timeout 90000 -timeout 240s -nostdin -trace_logs -log_file member.log"
                         " -trace_msg -message_file member.msg");
    ASSERT_TRUE(wait_until([&] { return read_whole("member.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("member.log") << read_whole("output.txt");
    EXPECT_TRUE(served_pbx::output_has("Conference: weekly", 0)) << read_whole("output.txt");
    const std::string offer = read_whole("member.msg");
    const size_t invite = offer.find("INVITE sip:");
    const size_t m = invite == std::string::npos ? invite : offer.find("m=audio ", invite);
    ASSERT_NE(m, std::string::npos) << offer;
    member.aim(std::atoi(offer.c_str() + m + 8));
    paced_media alone({&member});
    alone.frames(50);
    alone.type(member, "1");
    ASSERT_TRUE(in_conference(server, &alone, 1)) << read_whole("output.txt");

    keyed_phone chair;
    ASSERT_NO_FATAL_FAILURE(call_room(chair, "40", "chair-40"));
    paced_media media({chair.media.get(), &member});
    media.frames(50);
    media.type(*chair.media, "2222#");
    ASSERT_NO_FATAL_FAILURE(expect_chair_and_participant(server, media, room, booking));
    media.frames(50);
    nudge(chair.phone, "chair-40@test");
    expect_ended_well(chair);
    EXPECT_TRUE(served_pbx::output_has("is configured to hang up all when the last moderator exited", 30000))
        << read_whole("output.txt");
    expect_ended_well(member_sipp, "member.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << read_whole("output.txt");
}

// A caller of a room with a PIN who never types it is hung up by the
// program when the admission time has run out.
TEST_F(conference_road, a_caller_who_never_types_the_pin_is_hung_up)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ASSERT_GT(add_room(domain, "80", "none", "1234"), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    keyed_phone caller;
    ASSERT_NO_FATAL_FAILURE(call_room(caller, "40", "silent-40"));
    paced_media media({caller.media.get()});
    EXPECT_TRUE(ended_by_program(caller, media, 150000))
        << read_whole("silent-40.log") << read_whole("output.txt");
    expect_ended_well(caller);
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// A room whose moderator unmutes explicitly: a participant who comes
// before the moderator is not heard, nor after the moderator came, until
// the moderator's "*8" unmutes the conference.
TEST_F(conference_road, participants_before_the_moderator_stay_muted_until_the_moderator_unmutes)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "none", "1234", "", "9999");
    set_room(room, col::conferences::mod_enter, "unmute_explicit");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    keyed_phone chair, guest;
    ASSERT_NO_FATAL_FAILURE(call_room(guest, "41", "explicit-41"));
    ASSERT_NO_FATAL_FAILURE(call_room(chair, "40", "explicit-40"));
    paced_media media({chair.media.get(), guest.media.get()});
    media.frames(50);
    media.type(*guest.media, "9999");
    ASSERT_TRUE(served_pbx::output_has("No moderator present in conference -" + std::to_string(room) + " yet", 60000))
        << read_whole("output.txt");
    media.type(*chair.media, "1234");
    ASSERT_TRUE(in_conference(server, &media, 2)) << read_whole("output.txt");
    // Two seconds of both tones, the last second judged.
    const auto listen = [&](double& guest_heard, double& chair_heard) {
        std::vector<int16_t> by_chair, by_guest;
        exchange_tones(media, 100, *chair.media, 440, by_chair, *guest.media, 880, by_guest);
        guest_heard = power_at(by_chair, 880);
        chair_heard = power_at(by_guest, 440);
    };
    double guest_heard = 0, chair_heard = 0;
    listen(guest_heard, chair_heard);
    EXPECT_GT(chair_heard, 100.0 * (guest_heard + 1.0)) << "the moderator hears " << guest_heard
                                                        << " of the muted participant";
    media.type(*chair.media, "*8");
    ASSERT_TRUE(served_pbx::output_has("Conference: *8 is pressed, unmute the conf", 60000)) << read_whole("output.txt");
    listen(guest_heard, chair_heard);
    EXPECT_GT(guest_heard, 1000.0) << "the moderator hears " << guest_heard << " of the participant after *8";
    EXPECT_GT(chair_heard, 1000.0);
    hang_up({&chair, &guest}, server);
}

// A room with the entry prompt: the caller who is inside hears the entry
// tone when the next caller comes in, and the exit tone when it leaves.
TEST_F(conference_road, the_callers_inside_hear_the_entry_and_exit_tones)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    add_room(domain, "80", "");
    // The installation's tones, as tones the test tells apart.
    ASSERT_EQ(mkdir("audio_moh", 0700), 0);
    ASSERT_EQ(system("sox -n -r 8000 -c 1 -e signed -b 16 audio_moh/dingdong.wav synth 1 sine 1000 vol 0.5"), 0);
    ASSERT_EQ(system("sox -n -r 8000 -c 1 -e signed -b 16 audio_moh/dongding.wav synth 1 sine 1600 vol 0.5"), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    keyed_phone first, second;
    ASSERT_NO_FATAL_FAILURE(call_room(first, "40", "tones-40"));
    paced_media media({first.media.get()});
    ASSERT_TRUE(calls_in_state(server, media, "conference", 1, 90000)) << read_whole("output.txt");
    // What the first caller hears while the second comes in and leaves.
    std::vector<int16_t> heard;
    const auto listen = [&](int frames) {
        for (int i = 0; i < frames; i++) {
            first.media->silence();
            first.media->take(heard);
            if (second.media) {
                second.media->silence();
                std::vector<int16_t> ignored;
                second.media->take(ignored);
            }
            media.pace();
        }
    };
    ASSERT_NO_FATAL_FAILURE(call_room(second, "41", "tones-41"));
    ASSERT_TRUE(wait_until(
        [&] {
            listen(5);
            size_t n = 0;
            for (const auto& c : server.records("cobjs"))
                n += cell(c, "is") == "conference";
            return n == 2;
        },
        90000))
        << read_whole("output.txt");
    listen(100);
    EXPECT_GT(power_at(heard, 1000), 100.0 * (power_at(heard, 1600) + 1.0)) << "entry tone " << power_at(heard, 1000);
    heard.clear();
    nudge(second.phone, "tones-41@test");
    expect_ended_well(second);
    second.media.reset();
    listen(100);
    EXPECT_GT(power_at(heard, 1600), 100.0 * (power_at(heard, 1000) + 1.0)) << "exit tone " << power_at(heard, 1600);
    hang_up({&first}, server);
}

// A full room: with a limit of one call, the second caller hears that it
// should try later and is hung up; the caller inside stays.
TEST_F(conference_road, a_caller_of_a_full_room_is_told_to_try_later)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "none");
    set_room(room, col::conferences::limit, "1");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    keyed_phone first, second;
    ASSERT_NO_FATAL_FAILURE(call_room(first, "40", "full-40"));
    paced_media media({first.media.get()});
    ASSERT_TRUE(in_conference(server, &media, 1));
    ASSERT_NO_FATAL_FAILURE(call_room(second, "41", "full-41"));
    EXPECT_TRUE(ended_by_program(second, media)) << read_whole("full-41.log") << read_whole("output.txt");
    expect_ended_well(second);
    EXPECT_NE(read_whole("output.txt").find("aa_try_later.wav"), std::string::npos);
    const auto calls = server.records("cobjs");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(cell(calls[0], "is"), "conference");
    hang_up({&first}, server);
}

// A room that offers languages: the installed ones are offered, each by
// its own prompts; the caller's "2#" chooses the second for the call, and
// a choice outside the list keeps the room's language, also a number too
// long for any choice (4294967298 is 2 past 2^32).
TEST_F(conference_road, a_caller_chooses_the_language_of_the_room)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "none");
    set_room(room, col::conferences::conflangs, "en fr de");
    // Installed prompt languages: en and de, not fr.
    for (const char* folder : {"audio_en", "audio_de"})
        ASSERT_NO_FATAL_FAILURE(install_prompt(std::string(folder) + "/bi_1.wav", "0.2"));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    keyed_phone chooser, stray, long_typer;
    ASSERT_NO_FATAL_FAILURE(call_room_as_40_and_41(chooser, stray, "lang"));
    ASSERT_NO_FATAL_FAILURE(call_room(long_typer, "42", "lang-42"));
    paced_media media({chooser.media.get(), stray.media.get(), long_typer.media.get()});
    media.frames(50);
    EXPECT_TRUE(served_pbx::output_has("audio_de/bi_press_2.wav", 30000)) << read_whole("output.txt");
    EXPECT_EQ(read_whole("output.txt").find("audio_fr/"), std::string::npos);
    media.type(*chooser.media, "2#");
    media.type(*stray.media, "9#");
    media.type(*long_typer.media, "4294967298#");
    std::vector<std::map<std::string, std::string>> calls;
    ASSERT_TRUE(in_conference(server, &media, 3, calls)) << read_whole("output.txt");
    std::map<std::string, std::string> language_of;
    for (const auto& call : calls)
        language_of[cell(call, "id")] = cell(call, "lang");
    EXPECT_EQ(language_of["lang-40@test"], "de");
    EXPECT_NE(language_of["lang-41@test"], "de");
    EXPECT_NE(language_of["lang-42@test"], "de");
    hang_up({&chooser, &stray, &long_typer}, server);
}

// A talks with B, holds B and dials the conference code on a second line:
// B and A's new call meet in the domain's open room, A's held leg ends,
// and both calls are the room's conference under A's number.
TEST_F(conference_road, the_conference_code_brings_a_held_party_and_its_holder_into_the_open_room)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                           {{"code_conf", "*53"}});
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "");
    set_room(room, col::conferences::type, "open");
    served_pbx server([] { serve_request_files({"conf-hangup"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    auto b = callee("phone_answer_reinvited.xml", phone_b, "b.log");
    auto a = nudged_caller("phone_call_hold.xml", "40", "41", phone_a, "code-hold@test", "a.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("a.log") << read_whole("output.txt");
    nudge(phone_a, "code-hold@test");
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("held") != std::string::npos; }, 60000))
        << read_whole("a.log");
    const int code_phone = free_udp_port();
    auto code = nudged_caller("phone_call_talk.xml", "40", "*53", code_phone, "code-conf@test", "code.log");
    std::vector<std::map<std::string, std::string>> calls;
    ASSERT_TRUE(in_conference(server, nullptr, 2, calls)) << read_whole("output.txt");
    std::string forty;
    for (const auto& alias : server.records("user_alias"))
        if (cell(alias, "name") == "40")
            forty = cell(alias, "user");
    expect_room_conference(calls, room, forty);
    EXPECT_TRUE(wait_until([&] { return read_whole("a.log").find("ended by the program") != std::string::npos; }, 60000))
        << read_whole("a.log");
    expect_ended_well(*a, "a.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("code.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("code.log");
    nudge(code_phone, "code-conf@test");
    expect_ended_well(*code, "code.log");
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 1; }, 60000)) << read_whole("output.txt");
    // B, alone in the room, is ended by the program.
    write_whole("conf-hangup", "");
    expect_ended_well(*b, "b.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// Callers who end their PIN with "#", as they do on most systems: the PIN
// is taken as soon as it is whole, and the "#" that follows, heard while
// the entry prompt plays, neither declares the PIN wrong nor keeps the
// caller out of the room.
TEST_F(conference_road, a_pin_ended_with_the_pound_key_lets_its_caller_in)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    add_room(domain, "80", "", "2222", "", "1111");
    // The entry prompt lasts, as a spoken one does.
    ASSERT_NO_FATAL_FAILURE(install_prompt("audio_en/co_right_pin.wav", "3"));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    keyed_phone chair, guest;
    ASSERT_NO_FATAL_FAILURE(call_room_as_40_and_41(chair, guest, "pound"));
    paced_media media({chair.media.get(), guest.media.get()});
    type_once_greeted(media, chair, "2222#", guest, "1111#");
    EXPECT_TRUE(in_conference(server, &media, 2)) << read_whole("output.txt");
    EXPECT_EQ(read_whole("output.txt").find("co_wrong_pin"), std::string::npos) << read_whole("output.txt");
    hang_up({&chair, &guest}, server);
}

// A caller of a full room who types the room's PIN while told to try
// later: the PIN is no way past the limit, and the keys, which stopped the
// prompt whose end hangs the caller up, no longer leave the call open for
// ever.
TEST_F(conference_road, keys_pressed_while_told_to_try_later_do_not_open_a_full_room)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "none", "1234");
    set_room(room, col::conferences::limit, "1");
    // The prompt lasts, as a spoken one does, so the keys come while it plays.
    ASSERT_NO_FATAL_FAILURE(install_prompt("audio_en/aa_try_later.wav", "3"));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    keyed_phone first, second;
    ASSERT_NO_FATAL_FAILURE(call_room(first, "40", "later-40"));
    paced_media media({first.media.get()});
    media.frames(25);
    media.type(*first.media, "1234");
    ASSERT_TRUE(in_conference(server, &media, 1));
    ASSERT_NO_FATAL_FAILURE(call_room(second, "41", "later-41"));
    paced_media both({first.media.get(), second.media.get()});
    both.frames(25);
    both.type(*second.media, "1234");
    EXPECT_TRUE(ended_by_program(second, both)) << read_whole("later-41.log") << read_whole("output.txt");
    expect_ended_well(second);
    const auto calls = server.records("cobjs");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(cell(calls[0], "id"), "later-40@test");
    hang_up({&first}, server);
}

// A user's web page turns the user's call into a conference: the far party
// and the user's own leg meet in the domain's open room, the page is told
// of the far party's call as it comes in and as it leaves.
TEST_F(conference_road, a_web_page_merges_its_users_call_into_the_open_room)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "none");
    set_room(room, col::conferences::type, "open");
    ctrl_run_mutex.lock("conference_road", 7);
    const int forty = find_account(domain, str("40"));
    set_account_setting(forty, str("web_pass"), str("wp40"));
    ctrl_run_mutex.unlock("conference_road", 8);
    const int http_port = free_tcp_port();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    auto b = phone("phone_answer_hangs_up.xml", phone_b, free_udp_port(), "b.log");
    auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, "ws-merge@test", "a.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("b.log").find("call-id=") != std::string::npos; }, 60000))
        << read_whole("b.log") << read_whole("output.txt");
    const std::string b_call = logged_call_id("b.log");
    sipp_run page("/usr/bin/python3 " PBX_SOURCE_DIR "/tests/program/websocket_client.py " +
                  std::to_string(http_port) +
                  " watch 40 wp40 '{\"action\":\"conference\",\"id\":\"ws-merge@test\",\"room\":\"\"}' "
                  "frames.txt page-done");
    struct page_stop {
        ~page_stop() { write_whole("page-done", ""); }
    } stop_page;
    ASSERT_TRUE(wait_until([] { return read_whole("frames.txt").find("subscribed") != std::string::npos; }, 60000))
        << page.output << output();
    std::vector<std::map<std::string, std::string>> calls;
    ASSERT_TRUE(in_conference(server, nullptr, 2, calls)) << read_whole("output.txt");
    expect_room_conference(calls, room, std::to_string(forty));
    // The far party's call, the user's former call, is watched; the user's
    // own new call is not.
    const std::string frames = read_whole("frames.txt");
    EXPECT_NE(frames.find("\"action\":\"conf-add-id\""), std::string::npos) << frames;
    EXPECT_EQ(frames.find("\"action\":\"conf-add-id\""), frames.rfind("\"action\":\"conf-add-id\"")) << frames;
    nudge(phone_b, b_call);
    expect_ended_well(*b, "b.log");
    EXPECT_TRUE(wait_until([] { return read_whole("frames.txt").find("conf-remove-id") != std::string::npos; }, 30000))
        << read_whole("frames.txt") << output();
    nudge(phone_a, "ws-merge@test");
    expect_ended_well(*a, "a.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// A caller of a room without PIN who presses a key while welcomed: the
// welcome's end is what lets the caller in, so the key does not stop it
// (it did, and the caller waited outside until hung up).
TEST_F(conference_road, a_key_pressed_during_the_welcome_of_a_room_without_pin_keeps_the_way_in)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    add_room(domain, "80", "");
    // The welcome lasts, as a spoken one does, so the key comes while it plays.
    ASSERT_NO_FATAL_FAILURE(install_prompt("audio_en/co_welcome_conference.wav", "4"));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    keyed_phone caller;
    ASSERT_NO_FATAL_FAILURE(call_room(caller, "40", "welcome-40"));
    paced_media media({caller.media.get()});
    media.frames(25);
    media.type(*caller.media, "5");
    EXPECT_TRUE(in_conference(server, &media, 1)) << read_whole("output.txt");
    hang_up({&caller}, server);
}

// Soft phones of three codecs in one room, PCMU, G.722 and opus, each
// sending a tone of its own: each hears the other two and not itself, the
// mix being decoded from each phone's codec and encoded into each one's.
// (The phones' own G.722 and opus decoders play quieter than the program
// sends, so what each heard is checked well below the level sent.)
TEST_F(conference_road, phones_of_three_codecs_hear_each_other_and_not_themselves)
{
    if (run_command("command -v baresip").empty())
        SKIP_FOR_MISSING_TOOL() << "baresip is not installed (Debian package baresip)";
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    add_room(domain, "80", "none");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<codec_preference>0 8 9 opus</codec_preference>"));
    struct member {
        const char* user;
        const char* codec;
        int rate;
        int channels;
        int frequency;
    };
    // Each phone's file plays at its codec's own rate and channels.
    const member members[] = {
        {"40", "g711.so", 8000, 1, 500}, {"41", "g722.so", 16000, 1, 1100}, {"42", "opus.so", 48000, 2, 1700}};
    std::vector<std::unique_ptr<soft_phone>> phones;
    for (const member& m : members) {
        const std::string file = std::string("tone-") + m.user + ".wav";
        write_sine(file, m.frequency, 30, m.rate, m.channels);
        phones.push_back(std::make_unique<soft_phone>(std::string("phone-") + m.user, m.user,
                                                      std::string("secret-") + m.user, sip_port, file, "udp", "",
                                                      m.codec));
        ASSERT_TRUE(phones.back()->output_has("binding]", 60000)) << output();
    }
    for (auto& p : phones)
        p->command("/dial sip:80@example.com");
    ASSERT_TRUE(in_conference(server, nullptr, 3)) << output();
    // Eight seconds heard by each, at its own rate and channels.
    EXPECT_TRUE(wait_until(
        [&] {
            for (size_t i = 0; i < phones.size(); i++)
                if (phones[i]->heard_bytes() < 8L * members[i].rate * members[i].channels * 2)
                    return false;
            return true;
        },
        90000));
    for (auto& p : phones)
        p->command("/hangup");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    for (auto& p : phones)
        EXPECT_TRUE(p->stop());
    // The level of one tone in seconds 4 to 7 of a recording (all three
    // phones are inside by then), as a fraction of full scale.
    auto level = [](const std::string& file, int frequency) {
        const std::string out = run_command("sox '" + file + "' -n trim 4 3 sinc " + std::to_string(frequency - 50) +
                                            "-" + std::to_string(frequency + 50) + " stat 2>&1");
        const size_t at = out.find("RMS     amplitude:");
        return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + 18);
    };
    const double sent = 10000 / std::sqrt(2.0) / 32768;
    for (size_t i = 0; i < phones.size(); i++) {
        const std::string heard = phones[i]->heard_file();
        for (const member& m : members) {
            SCOPED_TRACE(std::string(members[i].user) + " hearing " + m.user);
            const double l = level(heard, m.frequency);
            if (&m == &members[i])
                EXPECT_LT(l, sent / 50);
            else
                EXPECT_GT(l, sent / 8);
        }
    }
}

// Callers who typed a wrong PIN press "#" or "*" to cut the wrong-PIN
// prompt short, as they do on most systems, and then type the right PIN:
// the key that is no digit is no part of the PIN, and they are let in.
TEST_F(conference_road, a_key_that_cuts_the_wrong_pin_prompt_short_is_no_part_of_the_next_pin)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    add_room(domain, "80", "none", "2222", "", "1111");
    // The wrong-PIN prompt lasts, as a spoken one does, so the key comes
    // while it plays.
    ASSERT_NO_FATAL_FAILURE(install_prompt("audio_en/co_wrong_pin.wav", "3"));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    keyed_phone chair, guest;
    ASSERT_NO_FATAL_FAILURE(call_room_as_40_and_41(chair, guest, "again"));
    paced_media media({chair.media.get(), guest.media.get()});
    type_once_greeted(media, chair, "3333#", guest, "4444#");
    ASSERT_TRUE(calls_in_state(server, media, "wrongpin", 2)) << read_whole("output.txt");
    media.type(*chair.media, "#2222");
    media.type(*guest.media, "*1111");
    std::vector<std::map<std::string, std::string>> calls;
    ASSERT_TRUE(in_conference(server, &media, 2, calls)) << read_whole("output.txt");
    std::set<std::string> roles;
    for (const auto& call : calls)
        roles.insert(cell(call, "i3"));
    EXPECT_EQ(roles, (std::set<std::string>{"chair", "participant"}));
    hang_up({&chair, &guest}, server);
}

// A caller of another tenant reaches the room through its dial plan, whose
// Try Loopback entry sends the number back into the exchange, where it is
// the room's DID: the caller comes in as a call of the room's tenant,
// shares the conference with that tenant's own caller, each hears the
// other, and the recording's record is the room tenant's.
TEST_F(conference_road, a_caller_of_another_tenant_reaches_the_room_by_its_number)
{
    const std::map<std::string, std::string> nanp{{"country_code", "1"}, {"area_code", "212"}};
    const int other = prepare_call_tables("a.test", {{"40", "secret-40", ""}}, {}, nanp);
    const int domain = prepare_call_tables("example.com", {{"41", "secret-41", ""}}, {}, nanp);
    ASSERT_GT(other, 0);
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "none", "", "true");
    ctrl_run_mutex.lock("conference_road", 9);
    const int alias = tbl_user_alias.new_row(true);
    tbl_user_alias.set(alias, col::user_alias::user, str(room, 0), save::now);
    tbl_user_alias.set(alias, col::user_alias::domain, str(domain, 0), save::now);
    tbl_user_alias.set(alias, col::user_alias::type, str("did"), save::now);
    tbl_user_alias.set(alias, col::user_alias::name, str("+12125550180"), save::now);
    // a.test dials 5xxxx as +1212555xxxx, back into the exchange.
    const int plan = tbl_dial_plan.new_row(true);
    tbl_dial_plan.set(plan, col::dial_plan::name, str("plan"), save::now);
    tbl_dial_plan.set(plan, col::dial_plan::domain, str(other, 0), save::now);
    const int entry = tbl_dial_plan_entry.new_row(true);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::id, str(plan, 0), save::now);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::preference, str("10"), save::now);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::trunk, str("*"), save::now);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::pattern, str("5*"), save::now);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::replacement, str("+1212555*"), save::now);
    tbl_domains.set(other, col::domains::default_dialplan, str(plan, 0), save::now);
    ctrl_run_mutex.unlock("conference_road", 10);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    keyed_phone guest, host;
    ASSERT_NO_FATAL_FAILURE(call_room(guest, "40", "tenant-40", "50180", "a.test"));
    ASSERT_NO_FATAL_FAILURE(call_room(host, "41", "tenant-41"));
    paced_media media({guest.media.get(), host.media.get()});
    // The room's calls: the one that came back in and the host's.
    std::vector<std::map<std::string, std::string>> inside;
    ASSERT_TRUE(wait_until(
        [&] {
            media.frames(5);
            inside.clear();
            for (const auto& call : server.records("cobjs"))
                if (cell(call, "type") == "conference" && cell(call, "is") == "conference")
                    inside.push_back(call);
            return inside.size() == 2;
        },
        60000))
        << read_whole("output.txt");
    for (const auto& call : inside) {
        SCOPED_TRACE(cell(call, "from"));
        EXPECT_EQ(cell(call, "iu"), std::to_string(room));
        EXPECT_EQ(cell(call, "i4"), "-" + std::to_string(room));
        EXPECT_EQ(cell(call, "domain"), std::to_string(domain));
    }
    std::vector<int16_t> by_guest, by_host;
    exchange_tones(media, 150, *guest.media, 440, by_guest, *host.media, 880, by_host);
    EXPECT_GT(power_at(by_guest, 880), 100.0 * (power_at(by_guest, 440) + 1.0));
    EXPECT_GT(power_at(by_host, 440), 100.0 * (power_at(by_host, 880) + 1.0));
    hang_up({&guest, &host}, server);
    std::vector<std::map<std::string, std::string>> recordings;
    ASSERT_TRUE(wait_until([&] { return (recordings = server.records("recs")).size() == 1; }, 30000));
    EXPECT_EQ(cell(recordings[0], "d"), std::to_string(domain));
    EXPECT_EQ(cell(recordings[0], "a"), std::to_string(room));
}

// A caller's own web page mutes the caller's leg in the room and unmutes
// it again: while muted the other caller does not hear it, then does.
TEST_F(conference_road, the_callers_page_mutes_and_unmutes_its_leg_in_the_room)
{
    const int domain = domain_of_40_and_41();
    ASSERT_GT(domain, 0);
    add_room(domain, "80", "none");
    ctrl_run_mutex.lock("conference_road", 11);
    set_account_setting(find_account(domain, str("40")), str("web_pass"), str("wp40"));
    ctrl_run_mutex.unlock("conference_road", 12);
    const int http_port = free_tcp_port();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    keyed_phone speaker, listener;
    ASSERT_NO_FATAL_FAILURE(call_room_as_40_and_41(speaker, listener, "page-mute"));
    paced_media media({speaker.media.get(), listener.media.get()});
    ASSERT_TRUE(in_conference(server, &media, 2)) << output();
    // What the listener hears of the speaker's tone in two seconds, the
    // last one judged.
    const auto heard = [&] {
        std::vector<int16_t> ignored, samples;
        exchange_tones(media, 100, *speaker.media, 440, ignored, *listener.media, 0, samples);
        return power_at(samples, 440);
    };
    EXPECT_GT(heard(), 1000.0);
    for (const bool muted : {true, false}) {
        SCOPED_TRACE(muted ? "muted" : "unmuted");
        const std::string command = std::string("{\"action\":\"mute\",\"muted\":") + (muted ? "true" : "false") + "}";
        const std::string out = run_command("timeout 120 /usr/bin/python3 " PBX_SOURCE_DIR
                                            "/tests/program/websocket_client.py " +
                                            std::to_string(http_port) + " command 40 wp40 '" + command + "' 2>&1");
        EXPECT_NE(out.find("wskeepalive"), std::string::npos) << out;
        ASSERT_TRUE(served_pbx::output_has(muted ? "Mute the leg " : "Unmute the leg ", 30000)) << out << output();
        if (muted)
            EXPECT_LT(heard(), 1.0);
        else
            EXPECT_GT(heard(), 1000.0);
    }
    hang_up({&speaker, &listener}, server);
}
