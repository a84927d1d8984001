#include "web/ftp/ftp_server.h"

#include "core/format.h"
#include "core/log.h"
#include "core/timer.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/listeners.h"
#include "net/web_files.h"
#include "server/loopback_pair.h"
#include "services/provisioning/pnp_operations.h"
#include "services/provisioning/template_expander.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"

namespace {

// The longest path a client may build from its current directory and a
// file name. A phone's paths are short; without a bound, repeated CWD
// commands would grow the directory without end.
constexpr int max_path_length = 4096;
// The longest command line: a command, a blank and the longest path, with
// room to spare. A longer one is refused before its line feed arrives.
constexpr int max_line_length = 8192;

str param(const tcp_connection& c, const char* name)
{
    auto it = c.params.find(str(name));
    return it == c.params.end() ? str() : it->second;
}

void reply(tcp_connection& c, const str& text)
{
    c.send(text);
    if (is_log_enabled(fac_prov, 8))
        log_add_message_global(fac_prov, 8, 0, str("FTP: > ") + text.trim_right(str("\r\n")), str());
}

// The data connection of the control connection's passive listener from
// its peer address; nullptr when none was accepted.
tcp_connection* data_connection_of(tcp_connection& control)
{
    const int port = param(control, "socket").to_int();
    if (port == 0)
        return nullptr;
    const str peer = control.socket.get_peer_address().ip;
    for (auto& [id, c] : connection_map) {
        if (c.kind != connection_ftp_data || c.close_after_response)
            continue;
        if (c.socket.get_local_address().port == port && c.socket.get_peer_address().ip == peer)
            return &c;
    }
    return nullptr;
}

void send_on_data(tcp_connection& control, tcp_connection& data)
{
    reply(control, str("150 Transfer started.\r\n"));
    data.send(param(control, "content"));
    // The data connection ends once its output has left; the main loop,
    // which may be waiting for nothing on it, is woken to see that.
    data.close_after_response = true;
    wake_main_loop();
    reply(control, str("226 Transfer complete.\r\n"));
}

void retr_timeout_callback(const str& id_text)
{
    ftp_retr_timeout(id_text.to_int64());
}

// Whether a path of that length may be used; a longer one is refused with
// a log line.
bool path_allowed(int length)
{
    if (length <= max_path_length)
        return true;
    PBX_LOG(fac_prov, 4, "FTP: Path of %d bytes refused, at most %d", format_arg_int(length),
            format_arg_int(max_path_length));
    return false;
}

// Makes the file of the path unless it was made last.
void make_file(tcp_connection& c, const str& path)
{
    if (path == param(c, "filename") && c.params.count(str("content")))
        return;
    c.params[str("filename")] = path;
    c.params[str("content")] = ftp_generate_file(path, param(c, "username"), c.socket.get_peer_address());
}

void passive_mode(tcp_connection& c)
{
    remove_ftp_data_listener(param(c, "socket").to_int());
    c.params.erase(str("socket"));
    const ip_address local = c.socket.get_local_address();
    if (local.ip.length() != 4)
        return;
    listener_list.emplace_back();
    listen_port& listener = listener_list.back();
    listener.kind = listener_ftp_data;
    listener.secure = false;
    listener.open(0, str());
    const int port = listener.get_port();
    c.params[str("socket")] = format("%d", format_arg_int(port));
    const unsigned char* b = local.ip.bytes();
    reply(c, format("227 Entering Passive Mode (%d,%d,%d,%d,%d,%d).\r\n", format_arg_int(b[0]), format_arg_int(b[1]),
                    format_arg_int(b[2]), format_arg_int(b[3]), format_arg_int(port / 256), format_arg_int(port % 256)));
}

// Per control connection: the RETR that waits for its data connection.
std::map<int64_t, timeout>& retr_waits()
{
    static std::map<int64_t, timeout> waits;
    return waits;
}

void retrieve(tcp_connection& c, const str& path)
{
    make_file(c, path);
    if (param(c, "content").is_empty()) {
        reply(c, format("450 File %s not found.\r\n", format_arg_str(path)));
        return;
    }
    if (tcp_connection* data = data_connection_of(c)) {
        send_on_data(c, *data);
        return;
    }
    if (param(c, "socket").to_int() == 0) {
        reply(c, str("425 Can't open data connection.\r\n"));
        return;
    }
    // The client may connect after it sent RETR: wait as long as the
    // control connection would stay open.
    c.params[str("retr_wait")] = str("true");
    for (auto it = retr_waits().begin(); it != retr_waits().end();)
        it = it->second.is_armed() ? std::next(it) : retr_waits().erase(it);
    retr_waits()[c.id].callback(job_queue, c.idle_timeout_ms * 1000000,
                                callback_argument(retr_timeout_callback, format("%d", format_arg_int64(c.id))));
}

} // namespace

void ftp_on_input(tcp_connection& c)
{
    // A RETR that waits for its data connection answers first.
    if (param(c, "retr_wait").equals("true"))
        return;
    // The rest of a refused line is dropped up to its line feed.
    if (param(c, "skip_line").equals("true")) {
        const int end = c.input.find_char('\n');
        if (end < 0) {
            c.input.clear();
            return;
        }
        c.input = c.input.substr_from(end + 1);
        c.params.erase(str("skip_line"));
    }
    const int newline = c.input.find_char('\n');
    if (newline < 0 || newline > max_line_length) {
        if (c.input.length() > max_line_length) {
            PBX_LOG(fac_prov, 4, "FTP: Command line of more than %d bytes refused", format_arg_int(max_line_length));
            if (newline < 0) {
                c.input.clear();
                c.params[str("skip_line")] = str("true");
            } else {
                c.input = c.input.substr_from(newline + 1);
            }
            reply(c, str("450 File not found.\r\n"));
        }
        return;
    }
    const str line = c.input.left(newline);
    c.input = c.input.substr_from(newline + 1);
    if (is_log_enabled(fac_prov, 8))
        log_add_message_global(fac_prov, 8, 0, format("FTP: < %s", format_arg_str(line)), str());
    const str text = line.trim_right_char('\r');
    if (text.is_empty())
        return;
    const str command = text.field(0, ' ');
    const bool has_argument = text.find_char(' ') >= 0;
    const str argument = text.field(1, ' ');
    bool rearm = true;
    if (command.equals("USER") && has_argument) {
        c.params[str("username")] = argument;
        reply(c, str("331 Password required.\r\n"));
    } else if (command.equals("PASS")) {
        reply(c, str("230 Logged in.\r\n"));
    } else if (command.equals("PWD")) {
        c.params[str("cwd")] = str();
        reply(c, str("257 \"/\"\r\n"));
    } else if (command.equals("CWD") && has_argument) {
        const str cwd = param(c, "cwd");
        if (path_allowed(cwd.length() + argument.length() + 1)) {
            c.params[str("cwd")] = cwd + argument + str("/");
            reply(c, str("250 Command successful.\r\n"));
        } else {
            rearm = false;
            reply(c, str("450 File not found.\r\n"));
        }
    } else if (command.equals("PASV")) {
        passive_mode(c);
    } else if (command.equals("PORT")) {
        reply(c, str("200 PORT command successful.\r\n"));
    } else if (command.equals("TYPE")) {
        reply(c, str("200 TYPE command successful.\r\n"));
    } else if (command.equals("QUIT")) {
        remove_ftp_data_listener(param(c, "socket").to_int());
        c.params.erase(str("socket"));
        reply(c, str("221 Goodbye.\r\n"));
    } else if ((command.equals("SIZE") || command.equals("RETR")) && has_argument &&
               !path_allowed(param(c, "cwd").length() + argument.length())) {
        rearm = false;
        reply(c, str("450 File not found.\r\n"));
    } else if (command.equals("SIZE") && has_argument) {
        rearm = false;
        const str path = param(c, "cwd") + argument;
        make_file(c, path);
        const str content = param(c, "content");
        if (content.is_empty())
            reply(c, format("450 File %s not found.\r\n", format_arg_str(path)));
        else
            reply(c, format("213 %d\r\n", format_arg_int(content.length())));
    } else if (command.equals("RETR") && has_argument) {
        rearm = false;
        retrieve(c, param(c, "cwd") + argument);
    } else {
        rearm = false;
        reply(c, str("450 File not found.\r\n"));
    }
    if (rearm)
        c.set_idle_timeout(3);
}

str ftp_generate_file(const str& path, const str& user_name, const ip_address& peer)
{
    const tftp_device device = identify_tftp_device(path, user_name, peer);
    if (device.mac.is_empty() || device.template_name.is_empty())
        return str();
    std::map<str, str> params;
    params[str("mac")] = device.mac;
    const int row = tbl_macs.find_first(col::macs::adr, device.mac);
    if (row != 0 && !tbl_macs.get(row, col::macs::rps).is_empty())
        params[str("rps")] = tbl_macs.get(row, col::macs::rps);
    params[str("ip")] = peer.ip;
    secret_map secrets;
    str date;
    const str text = get_file(device.template_name, date, 0, 0);
    const str file = pnp_expand_template(0, text, path, device.encoding, {}, params, 0, secrets);
    if (is_log_enabled(fac_prov, 8)) {
        const str shown = pnp_mask_secrets(file, secrets);
        log_add_message_global(fac_prov, 8, 0,
                               format("TFTP: Generated %s for %s", format_arg_str(path), format_arg_str(device.mac)),
                               shown);
    }
    return file;
}

void ftp_data_accepted(tcp_connection& data)
{
    for (auto& [id, c] : connection_map) {
        if (c.kind != connection_ftp || !param(c, "retr_wait").equals("true"))
            continue;
        if (data_connection_of(c) != &data)
            continue;
        c.params.erase(str("retr_wait"));
        retr_waits().erase(id);
        send_on_data(c, data);
        // Commands that arrived meanwhile go on.
        if (!c.input.is_empty())
            ftp_on_input(c);
        return;
    }
}

void ftp_retr_timeout(int64_t control_id)
{
    // The timer's entry stays: it is the one running now.
    auto it = connection_map.find(control_id);
    if (it == connection_map.end() || !param(it->second, "retr_wait").equals("true"))
        return;
    it->second.params.erase(str("retr_wait"));
    reply(it->second, str("425 Can't open data connection.\r\n"));
    if (!it->second.input.is_empty())
        ftp_on_input(it->second);
}
