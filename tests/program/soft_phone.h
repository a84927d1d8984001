#pragma once
// Soft phones (baresip) for the program tests: each registers to the
// started program, sends a file of touch tones as its microphone and
// records what it hears; and what the tests read from those recordings.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "system/program_runner.h"
#include "system/system_fixture.h"

// A mono 16-bit 8 kHz WAV file of the digits as touch tones, each 250 ms
// with 250 ms of silence after it, and one second of silence at the end.
inline void write_tones(const std::string& path, const std::string& digits, int rate = 8000)
{
    static const char* const keys = "123A456B789C*0#D";
    static const double rows[] = {697, 770, 852, 941};
    static const double columns[] = {1209, 1336, 1477, 1633};
    std::vector<int16_t> samples;
    for (char d : digits) {
        const int at = int(std::string(keys).find(d));
        for (int i = 0; i < rate / 4; i++) {
            const double t = double(i) / rate;
            samples.push_back(int16_t(8000 * (std::sin(2 * M_PI * rows[at / 4] * t) +
                                              std::sin(2 * M_PI * columns[at % 4] * t))));
        }
        samples.insert(samples.end(), rate / 4, 0);
    }
    samples.insert(samples.end(), rate, 0);
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    const uint32_t bytes = uint32_t(samples.size() * 2);
    std::string wav = "RIFF" + le32(36 + bytes) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
                      le32(rate * 2) + le16(2) + le16(16) + "data" + le32(bytes);
    wav.append(reinterpret_cast<const char*>(samples.data()), bytes);
    write_whole(path, wav);
}

// A command line to the console of a baresip that listens for them on
// the UDP port of loopback ("/dial ...", "/hangup", "/quit").
inline void baresip_command(int console_port, const std::string& line)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(console_port));
    const std::string text = line + "\n";
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
}

// One baresip in its own folder: its account registers to the program
// over UDP, it answers calls at once, sends the tone file as its
// microphone and records what it hears ("*-dec.wav" in its folder). It is
// driven through its console port.
class soft_phone {
public:
    // transport: "udp", "tcp" or "tls", for the registration and every
    // request. mediaenc: baresip's media encryption of the account
    // ("srtp": offered as optional, "srtp-mand": secure media only); by
    // default "srtp" over TLS and none otherwise.
    // codec: the one audio codec module the phone offers and takes.
    soft_phone(const std::string& name, const std::string& user, const std::string& password, int server_port,
               const std::string& tones, const std::string& transport, std::string mediaenc = "",
               const std::string& codec = "g711.so")
        : folder(name)
    {
        if (mediaenc.empty() && transport == "tls")
            mediaenc = "srtp";
        mkdir(folder.c_str(), 0700);
        sip_port = free_udp_port();
        console_port = free_udp_port();
        char cwd[4096];
        const std::string here = getcwd(cwd, sizeof cwd) ? cwd : ".";
        folder_path = here + "/" + folder;
        write_whole(folder + "/config",
                    "poll_method epoll\n"
                    "sip_listen 127.0.0.1:" + std::to_string(sip_port) + "\n"
                    "sip_transports " + transport + "\n"
                    "net_interface 127.0.0.1\n"
                    "audio_player alsa,null\n"
                    "audio_alert alsa,null\n"
                    "audio_source aufile," + here + "/" + tones + "\n"
                    "rtp_ports 30000-40000\n"
                    "module_path /usr/lib/baresip/modules\n"
                    "module " + codec + "\n" +
                    // Over TLS the program offers SRTP (SDES keys), which the
                    // phone takes with this module.
                    std::string(!mediaenc.empty() ? "module srtp.so\n" : "") +
                    "module aufile.so\n"
                    "module alsa.so\n"
                    "module sndfile.so\n"
                    "module cons.so\n"
                    "module_app account.so\n"
                    "module_app menu.so\n"
                    "snd_path " + folder_path + "\n"
                    "cons_listen 127.0.0.1:" + std::to_string(console_port) + "\n" +
                    // The authority the server's certificate must chain to.
                    std::string(transport == "tls" ? "sip_cafile " + here + "/ca.pem\n" : ""));
        write_whole(folder + "/accounts", "<sip:" + user + "@example.com>;auth_pass=" + password +
                                              ";outbound=\"sip:127.0.0.1:" + std::to_string(server_port) +
                                              ";transport=" + transport + "\";answermode=auto;regint=300" +
                                              (mediaenc.empty() ? "" : ";mediaenc=" + mediaenc) + "\n");
        pid = fork();
        if (pid == 0) {
            const int out = open((folder + "/output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            const int none = open("/dev/null", O_RDONLY);
            dup2(none, 0);
            execlp("baresip", "baresip", "-4", "-f", folder_path.c_str(), nullptr);
            _exit(127);
        }
    }
    ~soft_phone() { stop(); }

    std::string output() const { return read_whole(folder + "/output.txt"); }
    bool output_has(const std::string& text, int limit_ms) const
    {
        return wait_until([&] { return output().find(text) != std::string::npos; }, limit_ms);
    }
    // A command line to the console ("/dial ...", "/hangup", "/quit").
    void command(const std::string& line) const { baresip_command(console_port, line); }
    // The recording of what the phone heard, "" while there is none.
    std::string heard_file() const
    {
        std::string found;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n.size() > 8 && n.compare(n.size() - 8, 8, "-dec.wav") == 0)
                    found = folder + "/" + n;
            }
            closedir(d);
        }
        return found;
    }
    long heard_bytes() const
    {
        struct stat s = {};
        const std::string f = heard_file();
        return !f.empty() && stat(f.c_str(), &s) == 0 ? long(s.st_size) : 0;
    }
    // Kills the phone at once: it neither unregisters nor answers again,
    // as a phone that lost its power.
    void kill_now()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // Asks the phone to quit and waits for it (killed after a generous limit).
    bool stop()
    {
        if (pid <= 0)
            return true;
        command("/quit");
        const bool ended = wait_until([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 60000);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
        return ended;
    }

    std::string folder;
    std::string folder_path;
    int sip_port = 0;
    int console_port = 0;

private:
    pid_t pid = -1;
};

// The touch tones multimon-ng finds in a WAV file, in order, repeats of a
// held tone folded into one.
inline std::string tones_in(const std::string& file)
{
    const std::string text = run_command("multimon-ng -q -c -a DTMF -t wav '" + file + "' 2>/dev/null");
    std::string digits;
    size_t at = 0;
    while ((at = text.find("DTMF: ", at)) != std::string::npos) {
        if (digits.empty() || digits.back() != text[at + 6])
            digits += text[at + 6];
        at += 7;
    }
    return digits;
}

// How loud the 16-bit samples of a WAV file are: the absolute sample value
// that 1% of them reach (the tones' peaks, whatever their silences).
inline double loudness(const std::string& file)
{
    const std::string wav = read_whole(file);
    const size_t data = wav.find("data");
    if (data == std::string::npos || wav.size() < data + 8)
        return 0;
    std::vector<int> levels;
    for (size_t i = data + 8; i + 1 < wav.size(); i += 2)
        levels.push_back(std::abs(int(int16_t(uint8_t(wav[i]) | uint8_t(wav[i + 1]) << 8))));
    if (levels.empty())
        return 0;
    std::sort(levels.begin(), levels.end());
    return levels[levels.size() * 99 / 100];
}


// A 16-bit WAV file of one sine tone at a third of full scale, the same in
// each channel.
inline void write_sine(const std::string& path, int frequency, int seconds, int rate = 8000, int channels = 1)
{
    std::vector<int16_t> samples;
    for (int i = 0; i < rate * seconds; i++)
        samples.insert(samples.end(), size_t(channels),
                       int16_t(10000 * std::sin(2 * M_PI * frequency * double(i) / rate)));
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    const uint32_t bytes = uint32_t(samples.size() * 2);
    std::string wav = "RIFF" + le32(36 + bytes) + "WAVEfmt " + le32(16) + le16(1) + le16(uint16_t(channels)) +
                      le32(uint32_t(rate)) + le32(uint32_t(rate * channels) * 2) + le16(uint16_t(2 * channels)) +
                      le16(16) + "data" + le32(bytes);
    wav.append(reinterpret_cast<const char*>(samples.data()), bytes);
    write_whole(path, wav);
}
