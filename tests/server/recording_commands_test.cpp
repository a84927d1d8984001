// Recordings of call ports and conference rooms driven through their
// commands: the files they write (checked with sox), pausing, renaming, the
// recordings folder, the control half's record of conference recordings and
// the SIP recording leg with its metadata, at a sipp recording server.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "support/missing_tool.h"
#include "support/test_ports.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/conference_mixer.h"
#include "media/media_file_support.h"
#include "media/media_tools.h"
#include "server/recording_commands.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "sip/message.h"
#include "sip/packet_assembly.h"
#include "sip/send_events.h"
#include "support/control_standin.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

void run_command(const str& command)
{
    srv_run_mutex.lock("run_command", 1);
    dispatch_srv_commands(command);
    srv_run_mutex.unlock("run_command", 2);
}

str recording(const char* port, const char* key, const char* format, const std::string& file, const char* append,
              const char* max_seconds = nullptr)
{
    str elements = tlv_encode(19, str(port));
    elements += tlv_encode(64, str(key));
    elements += tlv_encode(108, str(format));
    elements += tlv_encode(109, str(file.c_str()));
    if (max_seconds)
        elements += tlv_encode(48, str(max_seconds));
    elements += tlv_encode(9, str(append));
    return tlv_encode(cmd_set_recording, elements);
}

// One 10 ms chunk of a tone: 80 samples, one or two channels.
str tone_chunk(int index, int channels)
{
    str out;
    unsigned char* p = out.writable(160 * channels);
    for (int i = 0; i < 80; i++) {
        const double t = (index * 80 + i) / 8000.0;
        const int16_t v = int16_t(8000 * std::sin(2 * M_PI * 440 * t));
        for (int c = 0; c < channels; c++) {
            const int16_t s = c == 0 ? v : int16_t(-v);
            std::memcpy(p + 2 * (i * channels + c), &s, 2);
        }
    }
    return out;
}

// The RTP thread's part: audio into the port's recorder of that key.
void feed(int port, const char* key, int chunks, int channels)
{
    with_srv_lock([&] {
        port_recording& r = get_call_port(port)->recorders[str(key)];
        for (int i = 0; i < chunks; i++)
            r.writer->write(tone_chunk(i, channels));
    });
}

// The setting as the control half writes it; its own command 60 is taken
// off the queue again.
void set_max_rec_duration(const char* text)
{
    ctrl_run_mutex.lock("set_max_rec_duration", 1);
    ctrl_write_registry(setting::max_rec_duration, str(text), false);
    ctrl_run_mutex.unlock("set_max_rec_duration", 2);
    take_posted_commands();
}

uint16_t little16(const std::string& bytes, size_t at)
{
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

// The WAV format tag and block alignment of the file's fmt chunk.
bool wav_format(const std::string& path, int& format, int& block_align)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find("fmt ");
    if (at == std::string::npos || bytes.size() < at + 22)
        return false;
    format = little16(bytes, at + 8);
    block_align = little16(bytes, at + 20);
    return true;
}

class recording_commands : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        // The server fixture enters its own folder on its first set-up;
        // the recordings go to this test's folder.
        ASSERT_EQ(chdir(folder.path.c_str()), 0);
        start_media_file_thread_once();
        ASSERT_TRUE(drive_media_queue());
        take_written_events();
        ASSERT_EQ(mkdir("recordings", 0700), 0);
        clear_conference_recordings();
    }
    void TearDown() override
    {
        with_srv_lock([] {
            for (int i = 0; i < 1024; i++) {
                call_port* p = get_call_port(i);
                for (auto& [key, r] : p->recorders)
                    if (r.writer)
                        r.writer->close();
                p->recorders.clear();
                p->recording_paused = false;
            }
        });
        EXPECT_TRUE(drive_media_queue());
        take_written_events();
        clear_conference_recordings();
        server_test::TearDown();
    }
    scratch_folder folder;
};

}  // namespace

TEST_F(recording_commands, builders_write_the_elements_in_order)
{
    std::vector<recorded_message> posted;
    auto take = [&posted] {
        for (const recorded_message& m : take_posted_commands())
            posted.push_back(m);
    };
    set_max_rec_duration("120");
    set_call_recording(port_reference{str("7"), str()}, str("tape"), str("recordings/a.wav"), str("gsm"), false,
                       str());
    set_call_recording(port_reference{str(), str("c@h")}, str("record"), str("recordings/b.wav"), str("ulaw"), false,
                       str("audio/moh.wav"));
    set_call_recording(port_reference{str("7"), str()}, str("tape"), str(), str("gsm"), false, str());
    take();
    set_max_rec_duration("0");
    set_call_recording(port_reference{str("7"), str()}, str("tape"), str("recordings/c.wav"), str("gsm"), false,
                       str());
    take();
    set_max_rec_duration("");
    set_call_recording(port_reference{str("7"), str()}, str("tape"), str("recordings/c.wav"), str("gsm"), false,
                       str());
    set_mute_recording(port_reference{str("7"), str()}, true);
    change_record_filename(port_reference{str("7"), str()}, str("tape"), str("recordings/final.wav"));
    take();
    set_max_rec_duration("3600");

    struct expected {
        int tag;
        std::vector<std::pair<int, const char*>> elements;
    } const rows[] = {
        {75, {{19, "7"}, {64, "tape"}, {108, "gsm"}, {109, "recordings/a.wav"}, {48, "120"}, {9, "false"}}},
        {75,
         {{240, "c@h"}, {64, "record"}, {108, "ulaw"}, {109, "recordings/b.wav"}, {48, "120"}, {9, "false"},
          {99, "audio/moh.wav"}}},
        {75, {{19, "7"}, {64, "tape"}, {108, "gsm"}, {109, ""}, {9, "false"}}},   // stopping: no limit
        {75, {{19, "7"}, {64, "tape"}, {108, "gsm"}, {109, "recordings/c.wav"}, {9, "false"}}},   // limit 0
        {75, {{19, "7"}, {64, "tape"}, {108, "gsm"}, {109, "recordings/c.wav"}, {9, "false"}}},   // limit empty
        {70, {{19, "7"}, {84, "true"}}},
        {5, {{19, "7"}, {64, "tape"}, {109, "recordings/final.wav"}}},
    };
    ASSERT_EQ(posted.size(), std::size(rows));
    for (size_t i = 0; i < posted.size(); i++) {
        EXPECT_EQ(posted[i].tag, rows[i].tag) << i;
        const std::vector<recorded_message> e = tlv_elements(posted[i].value);
        ASSERT_EQ(e.size(), rows[i].elements.size()) << i;
        for (size_t j = 0; j < e.size(); j++) {
            EXPECT_EQ(e[j].tag, rows[i].elements[j].first) << i << " " << j;
            EXPECT_EQ(e[j].value, rows[i].elements[j].second) << i << " " << j;
        }
    }
}

TEST_F(recording_commands, conference_recordings_are_remembered_until_ended)
{
    set_max_rec_duration("60");
    EXPECT_FALSE(is_conference_recorded(4));
    set_conference_recording(4, str("conference"), str("recordings/conf4.wav"), str("linear"), true);
    EXPECT_TRUE(is_conference_recorded(4));
    EXPECT_FALSE(is_conference_recorded(5));
    std::vector<recorded_message> posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].tag, 86);
    const std::vector<recorded_message> e = tlv_elements(posted[0].value);
    const std::vector<std::pair<int, const char*>> expected = {
        {19, "4"}, {64, "conference"}, {108, "linear"}, {109, "recordings/conf4.wav"}, {48, "60"}, {9, "true"}};
    ASSERT_EQ(e.size(), expected.size());
    for (size_t j = 0; j < e.size(); j++) {
        EXPECT_EQ(e[j].tag, expected[j].first);
        EXPECT_EQ(e[j].value, expected[j].second);
    }

    // No entry: outputs untouched, nothing posted.
    time_ms start(17);
    str format("unchanged"), file("unchanged");
    EXPECT_FALSE(end_conference_recording(5, start, format, file));
    EXPECT_EQ(start.value, 17u);
    EXPECT_EQ(format, "unchanged");
    EXPECT_EQ(file, "unchanged");
    EXPECT_TRUE(take_posted_commands().empty());

    const uint64_t before = time_ms::now().value;
    set_conference_recording(4, str("conference"), str("recordings/conf4b.wav"), str("gsm"), true);  // overwrites
    take_posted_commands();
    EXPECT_TRUE(end_conference_recording(4, start, format, file));
    EXPECT_GE(start.value, before);
    EXPECT_EQ(format, "gsm");
    EXPECT_EQ(file, "recordings/conf4b.wav");
    EXPECT_FALSE(is_conference_recorded(4));
    posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].tag, 87);
    EXPECT_EQ(tlv_elements(posted[0].value).size(), 1u);
    EXPECT_EQ(tlv_element(posted[0].value, 19), "4");
    set_max_rec_duration("3600");
}

TEST_F(recording_commands, formats_keys_and_limits_reach_the_ports_recorders)
{
    use_call_port(20, str("rec-formats@h"), false);
    struct row {
        const char* format;
        int codec;
    } const rows[] = {
        {"true", 49}, {"gsm", 49}, {"linear", 1}, {"linear2", 2}, {"ulaw", 7}, {"GSM", 7}, {"Linear", 7}, {"", 7},
    };
    for (const row& r : rows) {
        run_command(recording("20", "tape", r.format, "recordings/f.wav", "false"));
        const port_recording& rec = get_call_port(20)->recorders[str("tape")];
        EXPECT_EQ(rec.format, r.codec) << r.format;
    }
    // The limit travels in seconds and the recorder counts 10 ms frames;
    // the append flag ignores case.
    run_command(recording("20", "tape", "ulaw", "recordings/g.wav", "TRUE", "30"));
    EXPECT_EQ(get_call_port(20)->recorders[str("tape")].gain, 30);
    EXPECT_TRUE(get_call_port(20)->recorders[str("tape")].flag);
    EXPECT_EQ(get_call_port(20)->recorders[str("tape")].writer->max_units, 3000);
    run_command(recording("20", "tape", "ulaw", "recordings/g.wav", "false", "nonsense"));
    EXPECT_EQ(get_call_port(20)->recorders[str("tape")].writer->max_units, 0);

    // Two keys side by side; stopping one leaves the other running.
    run_command(recording("20", "mailbox", "ulaw", "recordings/m.wav", "false"));
    ASSERT_EQ(get_call_port(20)->recorders.size(), 2u);
    run_command(recording("20", "tape", "ulaw", "", "false"));
    EXPECT_EQ(get_call_port(20)->recorders.count(str("tape")), 0u);
    ASSERT_EQ(get_call_port(20)->recorders.count(str("mailbox")), 1u);
    EXPECT_TRUE(get_call_port(20)->recorders[str("mailbox")].is_open());

    // A port that is not in use: the lookup logs, nothing is recorded.
    run_command(recording("21", "tape", "ulaw", "recordings/x.wav", "false"));
    EXPECT_TRUE(log_has("lookup_index error: Call port index is 21"));
    EXPECT_TRUE(get_call_port(21)->recorders.empty());
}

TEST_F(recording_commands, sox_reads_each_recording_format)
{
    if (!have_tool("soxi"))
        SKIP_FOR_MISSING_TOOL() << "sox missing";
    use_call_port(22, str("rec-sox@h"), false);
    struct row {
        const char* format;
        int channels;
        const char* encoding;
        int wav_format;
        int block_align;
    } const rows[] = {
        {"gsm", 1, "GSM", 49, 65},
        {"true", 1, "GSM", 49, 65},
        {"linear", 1, "Signed Integer PCM", 1, 2},
        {"linear2", 2, "Signed Integer PCM", 1, 4},
        {"ulaw", 1, "u-law", 7, 1},
        {"alaw", 1, "u-law", 7, 1},   // any other text records mu-law
    };
    int n = 0;
    for (const row& r : rows) {
        const std::string name = "recordings/sox" + std::to_string(n++) + ".wav";
        run_command(recording("22", "tape", r.format, name, "false"));
        feed(22, "tape", 300, r.channels);
        run_command(recording("22", "tape", r.format, "", "false"));
        ASSERT_TRUE(drive_media_queue());
        int status = 0;
        std::string info;
        for (const char* option : {"-r", "-c", "-e"})
            info += run_command(std::string("soxi ") + option + " '" + folder.path + "/" + name + "' 2>&1", status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_EQ(info, "8000\n" + std::to_string(r.channels) + "\n" + r.encoding + "\n") << r.format;
        int format = 0, align = 0;
        ASSERT_TRUE(wav_format(folder.path + "/" + name, format, align)) << name;
        EXPECT_EQ(format, r.wav_format) << r.format;
        EXPECT_EQ(align, r.block_align) << r.format;
    }
}

TEST_F(recording_commands, the_rename_command_renames_the_file_when_it_closes)
{
    use_call_port(23, str("rec-rename@h"), false);
    run_command(recording("23", "tape", "ulaw", "recordings/writing.wav", "false"));
    // A key the port does not hold changes nothing.
    run_command(tlv_encode(cmd_change_record_filename, tlv_encode(19, str("23")) + tlv_encode(64, str("other")) +
                                                           tlv_encode(109, str("recordings/other.wav"))));
    run_command(tlv_encode(cmd_change_record_filename, tlv_encode(19, str("23")) + tlv_encode(64, str("tape")) +
                                                           tlv_encode(109, str("recordings/final.wav"))));
    feed(23, "tape", 100, 1);
    const port_recording& rec = get_call_port(23)->recorders[str("tape")];
    EXPECT_EQ(rec.writer->name, "recordings/writing.wav");   // still written under its first name
    EXPECT_EQ(rec.writer->final_name, "recordings/final.wav");
    run_command(recording("23", "tape", "ulaw", "", "false"));
    ASSERT_TRUE(drive_media_queue());
    EXPECT_TRUE(exists(folder.path + "/recordings/final.wav"));
    EXPECT_FALSE(exists(folder.path + "/recordings/writing.wav"));
    EXPECT_FALSE(exists(folder.path + "/recordings/other.wav"));
    if (have_tool("soxi")) {
        int status = 0;
        EXPECT_EQ(run_command("soxi -e '" + folder.path + "/recordings/final.wav' 2>&1", status), "u-law\n");
    }
}

TEST_F(recording_commands, names_outside_the_recordings_folder_are_refused)
{
    use_call_port(24, str("rec-outside@h"), false);
    for (const char* name : {"../escape.wav", "/tmp/escape.wav", "elsewhere.wav", "recordings/../escape.wav",
                             "recordings/", "recordings\\..\\escape.wav", "audio/moh.wav"}) {
        reset_log();
        run_command(recording("24", "tape", "ulaw", name, "false"));
        EXPECT_TRUE(get_call_port(24)->recorders.empty()) << name;
        EXPECT_TRUE(log_has(std::string("Recording file ") + name + " refused: outside the recordings folder"))
            << name;
    }
    run_command(recording("24", "tape", "ulaw", "recordings/inside.wav", "false"));
    ASSERT_EQ(get_call_port(24)->recorders.size(), 1u);
    reset_log();
    run_command(tlv_encode(cmd_change_record_filename, tlv_encode(19, str("24")) + tlv_encode(64, str("tape")) +
                                                           tlv_encode(109, str("../escape.wav"))));
    EXPECT_TRUE(log_has("Recording file ../escape.wav refused: outside the recordings folder"));
    EXPECT_TRUE(get_call_port(24)->recorders[str("tape")].writer->final_name.is_empty());

    // Phone-supplied texts keep their letters and digits only.
    EXPECT_EQ(file_name_text(str("12/../ab C-9\x01")), "12abC9");
    EXPECT_TRUE(is_recording_name(str("recordings/") + file_name_text(str("../../etc")) + ".wav"));
}

TEST_F(recording_commands, pausing_ignores_case_and_resuming_continues)
{
    use_call_port(25, str("rec-mute@h"), false);
    for (const char* flag : {"TRUE", "false", "true", "False", "yes"}) {
        run_command(tlv_encode(cmd_set_mute_recording, tlv_encode(19, str("25")) + tlv_encode(84, str(flag))));
        EXPECT_EQ(get_call_port(25)->recording_paused, std::string(flag) == "TRUE" || std::string(flag) == "true")
            << flag;
    }
    run_command(tlv_encode(cmd_set_mute_recording, tlv_encode(19, str("26")) + tlv_encode(84, str("true"))));
    EXPECT_TRUE(log_has("lookup_index error: Call port index is 26"));
    EXPECT_FALSE(get_call_port(26)->recording_paused);
}

TEST_F(recording_commands, conference_room_recordings_through_their_commands)
{
    // A room that does not exist: nothing, not even a log line.
    reset_log();
    run_command(tlv_encode(cmd_set_conf_recording, tlv_encode(19, str("9001")) + tlv_encode(64, str("conference")) +
                                                       tlv_encode(108, str("gsm")) +
                                                       tlv_encode(109, str("recordings/c.wav")) +
                                                       tlv_encode(9, str("true"))));
    run_command(tlv_encode(cmd_end_conf_recording, tlv_encode(19, str("9001"))));
    EXPECT_TRUE(captured_log().empty());

    with_srv_lock([] { take_conference(9002, 0); });
    run_command(tlv_encode(cmd_set_conf_recording, tlv_encode(19, str("9002")) + tlv_encode(64, str("conference")) +
                                                       tlv_encode(108, str("gsm")) +
                                                       tlv_encode(109, str("recordings/c.wav")) +
                                                       tlv_encode(48, str("10")) + tlv_encode(9, str("TRUE"))));
    conference_mixer* room = find_conference(9002);
    ASSERT_NE(room, nullptr);
    ASSERT_EQ(room->recordings.count(str("conference")), 1u);
    EXPECT_EQ(room->recordings[str("conference")].codec, 49);
    EXPECT_EQ(room->recordings[str("conference")].max_length, 10);
    // Only the exact "true" appends in a conference.
    EXPECT_FALSE(room->recordings[str("conference")].append);
    run_command(tlv_encode(cmd_set_conf_recording, tlv_encode(19, str("9002")) + tlv_encode(64, str("second")) +
                                                       tlv_encode(108, str("linear")) +
                                                       tlv_encode(109, str("recordings/d.wav")) +
                                                       tlv_encode(9, str("true"))));
    EXPECT_TRUE(room->recordings[str("second")].append);
    EXPECT_EQ(room->recordings.size(), 2u);
    run_command(tlv_encode(cmd_end_conf_recording, tlv_encode(19, str("9002"))));
    EXPECT_TRUE(room->recordings.empty());
    with_srv_lock([] { remove_conference(9002); });
}

namespace {

// Reserved for this test process (support/test_ports.h): a port-0 bind
// closed again could be taken by another process before the peer binds it.
int free_udp_port()
{
    return reserved_test_port();
}

struct sent_packet {
    str pieces;
    ip_address destination;
};

// The SIP packets the server half handed to the control half for sending.
std::vector<sent_packet> take_sent_packets()
{
    std::vector<str> events;
    event_queue.mutex.lock("take_sent_packets", 1);
    events.swap(event_queue.events);
    event_queue.mutex.unlock("take_sent_packets", 2);
    std::vector<sent_packet> out;
    for (const str& outer : events)
        for (const recorded_message& e : tlv_elements(outer))
            if (e.tag == evt_send_sip_packet) {
                sent_packet p;
                p.pieces = tlv_element(e.value, send_tag_packet);
                p.destination.ip = tlv_element(e.value, send_tag_address);
                p.destination.port = tlv_element(e.value, send_tag_port).to_int();
                out.push_back(p);
            }
    return out;
}

// A port in a call: its local party is us, its remote party the caller.
void call_party(int index, const char* call_id, const char* local, const char* remote)
{
    use_call_port(index, str(call_id), false);
    call_port& p = *get_call_port(index);
    p.local_party.assign(str(local));
    p.remote_party.assign(str(remote));
    p.log_domain = 0;
}

}  // namespace

TEST_F(recording_commands, a_sip_recording_leg_invites_the_recording_server_with_metadata)
{
    if (!have_tool("sipp"))
        SKIP_FOR_MISSING_TOOL() << "sipp missing";
    call_party(30, "recorded-call@h", "\"Reception\" <sip:100@pbx.example>;tag=ours",
               "\"Alice & Co\" <sip:alice@example.com>;tag=theirs");
    call_party(31, "other-leg@h", "<sip:100@pbx.example>;tag=x", "\"Bob\" <sip:bob@example.net>;tag=y");
    get_call_port(30)->rtp_dest.insert(31);

    const int recorder_port = free_udp_port();
    const std::string target = "sip:recorder@127.0.0.1:" + std::to_string(recorder_port);
    const int64_t before = recording_legs_started;
    // "sips" and "sip" start a leg; the leg of "sipx:" would be a file.
    run_command(recording("30", "tape", "ulaw", "sipx:recordings/not-a-leg.wav", "false"));
    EXPECT_EQ(recording_legs_started, before);
    EXPECT_TRUE(log_has("Recording file sipx:recordings/not-a-leg.wav refused: outside the recordings folder"));
    run_command(recording("30", "tape", "ulaw", target, "false", "0"));
    ASSERT_EQ(recording_legs_started, before + 1);
    EXPECT_TRUE(get_call_port(30)->recorders.empty());   // no file

    // The leg: a new port that listens to the recorded one.
    int leg = -1;
    for (int i = 0; i < 1024; i++)
        if (i != 30 && i != 31 && !get_call_port(i)->is_free() && get_call_port(i)->siprec && !get_call_port(i)->siprec->is_empty())
            leg = i;
    ASSERT_GE(leg, 0);
    const call_port& p = *get_call_port(leg);
    ASSERT_NE(p.siprec, nullptr);
    EXPECT_EQ(get_call_port(30)->listeners.count(leg), 1u);
    EXPECT_EQ(to_std(p.local_party.get_uri().to_text()), "sip:alice@example.com");
    EXPECT_EQ(to_std(p.local_party.get_display_name()), "Alice & Co");
    EXPECT_FALSE(p.local_party.get_tag().is_empty());
    EXPECT_EQ(to_std(p.remote_party.get_uri().to_text()), "sip:100@pbx.example");
    EXPECT_TRUE(p.remote_party.get_tag().is_empty());
    ASSERT_EQ(p.siprec->participants.size(), 1u);
    EXPECT_EQ(p.siprec->participants[0].participant_id, "other-leg@h");
    ASSERT_EQ(p.siprec->participants[0].names.size(), 1u);
    EXPECT_EQ(p.siprec->participants[0].names[0].aor, "sip:bob@example.net");
    EXPECT_EQ(p.siprec->participants[0].names[0].display_name, "Bob");
    EXPECT_EQ(p.siprec->session.session_id, p.call_id);

    // The metadata is a well-formed RFC 7865 document; its ids are the
    // base64 of 16-byte UUIDs.
    const std::string xml_path = folder.path + "/metadata.xml";
    {
        std::ofstream out(xml_path, std::ios::binary);
        out << to_std(siprec_metadata(*p.siprec));
    }
    int status = 0;
    const std::string parsed = run_command(
        "/usr/bin/python3 -c \"import base64, sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
        "n = '{urn:ietf:params:xml:ns:recording:1}'; "
        "print(r.tag, r.find(n + 'datamode').text, len(r.findall(n + 'participant')), "
        "r.find(n + 'participant/' + n + 'nameID').get('aor'), "
        "r.find(n + 'participant/' + n + 'nameID/' + n + 'name').text, "
        "r.find(n + 'start-time').text[-1], "
        "[len(base64.b64decode(e.get(a), validate=True)) for e, a in "
        "((r.find(n + 'session'), 'session_id'), (r.find(n + 'participant'), 'participant_id'))])\" '" +
            xml_path + "' 2>&1",
        status);
    EXPECT_EQ(status, 0) << parsed;
    EXPECT_EQ(parsed, "{urn:ietf:params:xml:ns:recording:1}recording complete 1 sip:bob@example.net Bob Z [16, 16]\n");

    // At the recording server: sipp takes the INVITE only when it carries
    // the metadata body, and answers 200. The INVITE goes out again until
    // the answer comes, as over UDP, so sipp's start needs no waiting.
    const std::vector<sent_packet> sent = take_sent_packets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].destination.port, recorder_port);
    udp_socket local;
    ASSERT_TRUE(local.open(0, str("\x7f\x00\x00\x01", 4), true));
    ASSERT_TRUE(local.set_destination(sent[0].destination));
    str method;
    ctrl_run_mutex.lock("assemble", 1);
    const str invite = assemble_sip_packet(sent[0].pieces, local.get_local_address(), str("40000"), str("udp"), method);
    ctrl_run_mutex.unlock("assemble", 2);
    EXPECT_EQ(method, "INVITE");
    EXPECT_NE(to_std(invite).find("application/rs-metadata+xml"), std::string::npos);

    std::string sipp_output;
    std::thread sipp([&] {
        int s = 0;
        sipp_output = run_command("sipp -sf '" + std::string(PBX_TEST_DATA) + "/sipp/recording_server.xml' -i 127.0.0.1 -p " +
                                      std::to_string(recorder_port) +
                                      " -m 1 -t u1 -timeout 120s -recv_timeout 120000 -nostdin 2>&1 >/dev/null; "
                                      "echo exit=$?",
                                  s);
    });
    std::string answer;
    for (int i = 0; i < 240 && answer.empty(); i++) {
        local.send(invite);
        pollfd wait{local.get_fd(), POLLIN, 0};
        if (poll(&wait, 1, 500) == 1) {
            str got;
            ip_address from;
            if (local.receive(got, from))
                answer = to_std(got);
        }
    }
    sipp.join();
    EXPECT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << answer << sipp_output;
    EXPECT_NE(sipp_output.find("exit=0"), std::string::npos) << sipp_output;
}
