// The syslog sender. See syslog_client.h for who calls what and the lock.
#include "net/syslog_client.h"

#include <arpa/inet.h>
#include <ctime>
#include <unistd.h>

#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/hostport.h"
#include "core/ip_address.h"

namespace {

never_destroyed<syslog_client> client_storage;

const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// RFC 3164 severity from a log level: 0..4 as they are, 5 and 6 notice,
// 7 informational, 8 and above debug.
int severity_of(int level)
{
    if (level < 0)
        return 0;
    if (level <= 4)
        return level;
    if (level <= 6)
        return 5;
    if (level == 7)
        return 6;
    return 7;
}

}  // namespace

str read_host_name()
{
    char buffer[128];
    if (gethostname(buffer, sizeof buffer) != 0)
        return str("unknown-pbx");
    buffer[sizeof buffer - 1] = 0;
    return str(buffer);
}

syslog_client& global_syslog_client()
{
    return client_storage.value;
}

str syslog_hostname()
{
    return global_syslog_client().hostname();
}

str syslog_client::hostname()
{
    std::lock_guard<std::mutex> lock(guard);
    return host_name;
}

int syslog_client::local_port()
{
    std::lock_guard<std::mutex> lock(guard);
    return socket.get_local_port();
}

void syslog_client::open(const str& destination)
{
    if (destination.is_empty()) {
        enabled.store(false, std::memory_order_relaxed);
        PBX_LOG(fac_app, 7, "syslog is disabled on the PBX");
        return;
    }
    str host = get_host_from_hostport(destination);
    str port_text = get_port_from_hostport(destination);
    int port = port_text.to_int();
    if (port == 0)
        port = 514;
    if (!is_address_literal(host) || port < 0 || port > 65535) {
        // Names are not looked up: a name would silently send every line to
        // 0.0.0.0, so the setting is refused instead.
        enabled.store(false, std::memory_order_relaxed);
        PBX_LOG(fac_app, 0, "syslog server %s is not an IP address with a valid port; syslog is disabled",
                format_arg_str(destination));
        return;
    }
    ip_address collector(parse_ip(host), port);
    {
        std::lock_guard<std::mutex> lock(guard);
        host_name = read_host_name();
        // The unspecified local address of the collector's family.
        socket.open(0, collector.ip.length() == 16 ? ipv6_any : ipv4_any, false);
        socket.set_destination(collector);
    }
    PBX_LOG(fac_app, 1, "syslog messages will be sent to %s", format_arg_str(destination));
    enabled.store(true, std::memory_order_relaxed);
}

void syslog_client::send(int level, const str& text, const str& extra, const struct tm& local)
{
    if (!is_enabled())
        return;
    std::lock_guard<std::mutex> lock(guard);
    str line = syslog_format_line(level, host_name, text, extra, local);
    if (line.length() <= 1024)
        socket.send(line);
    else
        socket.send_prefix(line, 1024);
}

str syslog_format_line(int level, const str& host, const str& text, const str& extra, const struct tm& local)
{
    str priority = format("<%03d>", format_arg_int(16 * 8 + severity_of(level)));
    int month = local.tm_mon;
    const char* month_name = (month >= 0 && month <= 11) ? month_names[month] : month_names[0];
    str stamp = format("%s %02d %02d:%02d:%02d", format_arg_cstr(month_name), format_arg_int(local.tm_mday),
                       format_arg_int(local.tm_hour), format_arg_int(local.tm_min), format_arg_int(local.tm_sec));
    return format("%s%s %s %s %s", format_arg_str(priority), format_arg_str(stamp), format_arg_str(host),
                  format_arg_str(text), format_arg_str(extra));
}

void set_syslog_server(const str& destination)
{
    global_syslog_client().open(destination);
}

bool syslog_enabled()
{
    return global_syslog_client().is_enabled();
}

void syslog_send_line(int level, const str& text, const str& extra, const struct tm& local)
{
    global_syslog_client().send(level, text, extra, local);
}
