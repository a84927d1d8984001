// The mail queue over table "emails" and the clients' main-loop duties
// (see mail_queue.h).
#include "pbx/mail/mail_queue.h"

#include <cstring>
#include <set>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/text_util.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "net/poll_set.h"
#include "server/dns_lookup.h"
#include "server/loopback_pair.h"
#include "pbx/mail/email_messages.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"

int64_t emails_sent = 0;
int64_t emails_dropped = 0;

namespace {

constexpr size_t max_pairs = 1000;

std::map<str, smtp_client>& client_table()
{
    // Clients hold timers and sockets: never torn down at exit.
    static never_destroyed<std::map<str, smtp_client>> table;
    return table.value;
}

// Set once the first pass of the main loop has started the queues left
// from before.
bool queue_checked = false;

str request_id(const str& server)
{
    str id("email ");
    id.append(server);
    return id;
}

str json_list(const std::vector<str>& items)
{
    str out("[");
    for (size_t i = 0; i < items.size(); i++) {
        if (i > 0)
            out.append_char(',');
        out.append(format("%j", format_arg_str(items[i])));
    }
    out.append_char(']');
    return out;
}

template <typename pairs>
str json_pairs(const pairs& list)
{
    str out("[");
    bool first = true;
    for (const auto& [a, b] : list) {
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("[%j,%j]", format_arg_str(a), format_arg_str(b)));
    }
    out.append_char(']');
    return out;
}

// A header name is a token of printable characters without a colon (RFC
// 5322 3.6.8): anything else would end or add header lines.
bool is_header_name(const str& name)
{
    if (name.is_empty())
        return false;
    for (int i = 0; i < name.length(); i++) {
        const unsigned char c = name.at(i);
        if (c <= 0x20 || c >= 0x7F || c == ':')
            return false;
    }
    return true;
}

bool has_control_byte(const str& text)
{
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) < 0x20 || text.at(i) == 0x7F)
            return true;
    return false;
}

// A line holding only "." would end the message early (RFC 5321 4.5.2):
// the composer doubles leading dots, so a body with one was not composed.
bool has_lone_dot_line(const str& body)
{
    return body == "." || body.left(3) == ".\r\n" || body.find(str("\r\n.\r\n")) >= 0 ||
           body.right(3) == "\r\n.";
}

// What makes an e-mail unfit to be sent; empty when it is fit.
const char* refusal_of(const queued_email& email)
{
    for (const email_header& h : email.headers)
        if (h.name.at(0) != '-' && h.name != "sms" && !is_header_name(h.name))
            return "Email header name refused";
    for (const auto& pair : email.addresses)
        if (has_control_byte(pair.second))
            return "Email address refused";
    if (has_lone_dot_line(email.body))
        return "Email body refused";
    return nullptr;
}

void delete_row(int row)
{
    if (row > 0 && tbl_emails.row_exists(row))
        tbl_emails.delete_row(row);
}

// At start-up every server with mail left from before gets its client at
// once, in the order of its oldest row: started one after the other, the
// mail of a server that answers would wait until every mail of one that
// does not had been tried to its last attempt.
void start_every_queued()
{
    std::vector<str> servers;
    std::set<str> seen;
    for (int row = tbl_emails.first(); row > 0; row = tbl_emails.next(row)) {
        const str server = tbl_emails.get(row, col::emails::adr);
        if (!server.is_empty() && seen.insert(server).second)
            servers.push_back(server);
    }
    for (const str& server : servers)
        if (!client_table().count(server))
            smtp_client_for(server).start_next();
}

void start_lowest_queued()
{
    const int row = tbl_emails.first();
    if (row <= 0)
        return;
    const str server = tbl_emails.get(row, col::emails::adr);
    if (server.is_empty() || client_table().count(server))
        return;
    smtp_client_for(server).start_next();
}

} // namespace

std::map<str, smtp_client>& smtp_clients = client_table();

str queued_email::address_of(const str& kind) const
{
    for (const auto& [k, address] : addresses)
        if (k.to_lower() == kind)
            return address;
    return str();
}

int queued_email::save(const str& server) const
{
    const int new_row = tbl_emails.new_record_row();
    if (new_row <= 0)
        return 0;
    tbl_emails.set(new_row, col::emails::adr, server, false);
    tbl_emails.set(new_row, col::emails::body, body, false);
    tbl_emails.set(new_row, col::emails::retry, str(attempts, 1), false);
    tbl_emails.set(new_row, col::emails::domain, str(domain, 1), false);
    tbl_emails.set(new_row, col::emails::to, json_list(recipients), false);
    tbl_emails.set(new_row, col::emails::addresses, json_pairs(addresses), false);
    std::vector<std::pair<str, str>> header_pairs;
    for (const email_header& h : headers)
        header_pairs.emplace_back(h.name, h.value);
    tbl_emails.set(new_row, col::emails::header, json_pairs(header_pairs), false);
    tbl_emails.save_row(new_row);
    return new_row;
}

void queued_email::load_next(const str& server)
{
    for (;;) {
        *this = queued_email();
        const int found = tbl_emails.find_first(col::emails::adr, server);
        if (found <= 0)
            return;
        row = found;
        body = tbl_emails.get(found, col::emails::body);
        attempts = tbl_emails.get(found, col::emails::retry).to_int();
        domain = tbl_emails.get(found, col::emails::domain).to_int();
        const json_value to(tbl_emails.get(found, col::emails::to));
        if (to.kind == json_array)
            for (const json_value& item : to.items)
                recipients.push_back(item.text);
        const json_value envelope(tbl_emails.get(found, col::emails::addresses));
        for (const json_value& item : envelope.items)
            if (item.kind == json_array && item.items.size() >= 2)
                addresses.emplace_back(item.items[0].text, item.items[1].text);
        const json_value header_list(tbl_emails.get(found, col::emails::header));
        for (const json_value& item : header_list.items)
            if (item.kind == json_array && item.items.size() >= 2)
                headers.push_back({item.items[0].text, item.items[1].text});
        if (!recipients.empty() && !body.is_empty())
            return;
        // A mail that cannot go is dropped, but never silently: a missing
        // or empty template shows here as a mail without a body.
        const str made_from = email_header_value(headers, str("-template"));
        const str recipient = address_of(str("to"));
        PBX_LOG_DOMAIN(fac_email, 5, domain, "%s: Dropping the email to %s from %s: it has no %s",
                       format_arg_str(server), format_arg_str(recipient.is_empty() ? str("nobody") : recipient),
                       format_arg_str(made_from.is_empty() ? str("no template") : str("the template ") + made_from),
                       format_arg_cstr(recipients.empty() ? "recipient" : "body"));
        tbl_emails.delete_row(found);
    }
}

str queued_email::status_json() const
{
    if (!is_loaded())
        return str("null");
    return format("{\"to\":%j,\"from\":%j,\"attempts\":%d}", format_arg_str(address_of(str("to"))),
                  format_arg_str(address_of(str("from"))), format_arg_int(attempts));
}

smtp_client& smtp_client_for(const str& server)
{
    auto [it, made] = client_table().try_emplace(server);
    if (made)
        it->second.server = server;
    return it->second;
}

bool queue_email(smtp_client& client, const queued_email& email)
{
    if (email.headers.size() > max_pairs || email.addresses.size() > max_pairs) {
        PBX_LOG_DOMAIN(fac_email, 1, email.domain, "%s: Email too big", format_arg_str(client.server));
        return false;
    }
    if (const char* why = refusal_of(email)) {
        PBX_LOG_DOMAIN(fac_email, 1, email.domain, "%s: %s", format_arg_str(client.server), format_arg_cstr(why));
        return false;
    }
    queued_email copy = email;
    email_header_list kept;
    // Of the pairs that are never sent only the template's name stays with
    // the row, for the line that drops a mail without a body.
    for (const email_header& h : copy.headers)
        if ((h.name.at(0) != '-' || h.name == "-template") && h.name != "sms")
            kept.push_back(h);
    copy.headers = kept;
    copy.row = copy.save(client.server);
    if (copy.row <= 0)
        return false;
    const str to = copy.address_of(str("to"));
    // A client waiting to try a server again later is left to its timer.
    if (client.state != smtp_idle || client.retry_later) {
        PBX_LOG_DOMAIN(fac_email, 7, copy.domain, "%s: Adding email to %s", format_arg_str(client.server),
                       format_arg_str(to));
        return true;
    }
    PBX_LOG_DOMAIN(fac_email, 7, copy.domain, "%s: Scheduling email to %s", format_arg_str(client.server),
                   format_arg_str(to));
    client.start_next();
    return true;
}

void smtp_client::start_next()
{
    retry_later = false;
    email.load_next(server);
    next_address = 0;
    if (!email.is_loaded())
        return;
    SMTP_LOG(*this, 7, "%s: Start sending to %s", format_arg_str(server), format_arg_str(email.address_of(str("to"))));
    load_credentials(email.domain);
    arm_timer();
    str host;
    split_smtp_server(server, host, port);
    secure = tls_mode == "tls";
    if (port == 0)
        port = secure ? 465 : 25;
    if (is_host_name(host)) {
        state = smtp_dns;
        post_dns_lookup(host, request_id(server), str("a"));
    } else {
        address = host;
        connect();
        // A start from the job thread: the main loop polls the new socket
        // from its next pass on.
        wake_main_loop();
    }
}

void smtp_client::on_dns_answer(const str& type, const str& name, const str& value)
{
    SMTP_LOG(*this, 7, "%s: DNS %s returned %s", format_arg_str(server), format_arg_str(type.to_upper()),
             format_arg_str(value));
    if (state != smtp_dns)
        return;
    if (type == "a") {
        if (value.is_empty()) {
            post_dns_lookup(name, request_id(server), str("aaaa"));
            return;
        }
    } else if (type == "aaaa") {
        if (value.is_empty()) {
            SMTP_LOG(*this, 7, "%s: Could not locate server", format_arg_str(server));
            fail_attempt();
            abort();
            return;
        }
    } else {
        return;
    }
    address = value;
    connect();
}

void smtp_client::abort()
{
    state = smtp_idle;
    socket.close();
}

void smtp_client::fail_attempt()
{
    if (!email.is_loaded()) {
        if (socket.is_open()) {
            send(str("QUIT\r\n"));
            state = smtp_quit;
        }
        return;
    }
    email.attempts++;
    const int old_row = email.row;
    const str to = email.address_of(str("to"));
    const int limit = ctrl_read_registry(setting::email_retry).to_int();
    if (email.attempts < limit) {
        SMTP_LOG(*this, 7, "%d retries to %s", format_arg_int(email.attempts), format_arg_str(to));
        email.save(server);
        arm_timer();
    } else {
        emails_dropped++;
        SMTP_LOG(*this, 3, "Dropping email to %s after %d retries", format_arg_str(to), format_arg_int(email.attempts));
    }
    delete_row(old_row);
    email = queued_email();
    if (socket.is_open()) {
        send(str("QUIT\r\n"));
        state = smtp_quit;
    }
}

bool smtp_client::is_removable() const
{
    return state == smtp_idle && pending_count() == 0;
}

int smtp_client::pending_count() const
{
    return tbl_emails.count(col::emails::adr, server);
}

void smtp_retry_timeout(const str& server)
{
    resource_usage_scope scope("Retry sending email");
    auto it = client_table().find(server);
    if (it == client_table().end())
        return;
    smtp_client& client = it->second;
    if (client.state != smtp_idle) {
        SMTP_LOG(client, 3, "Timeout to %s:%d", format_arg_str(client.address), format_arg_int(client.port));
        client.state = smtp_idle;
        client.socket.close();
        // A server that answered QUIT but kept the connection: the mail
        // queued behind (or put back) goes now, as after its close.
        if (client.email.is_loaded())
            client.fail_attempt();
        else
            client.start_next();
    } else if (client.email.is_loaded()) {
        client.fail_attempt();
        client.start_next();
    } else {
        // An e-mail put back after a failure waits for this: without it a
        // server that never accepted a message would not be tried again.
        client.start_next();
    }
    // The main loop may be waiting on the socket just closed.
    wake_main_loop();
}

void smtp_dns_answer(const str& server, const str& type, const str& name, const str& value)
{
    auto it = client_table().find(server);
    if (it != client_table().end())
        it->second.on_dns_answer(type, name, value);
}

str smtp_status_json()
{
    str out("[");
    bool first = true;
    for (const auto& [server, client] : client_table()) {
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"name\":%j,\"state\":%j,\"address\":%j,\"port\":%d,\"pending\":%d,\"next\":%s}",
                          format_arg_str(server), format_arg_str(str(smtp_state_name(client))),
                          format_arg_str(client.address), format_arg_int(client.port),
                          format_arg_int(client.pending_count()), format_arg_str(client.email.status_json())));
    }
    out.append_char(']');
    return out;
}

void smtp_clients_add_to_poll(poll_set& set)
{
    std::vector<str> removable;
    for (const auto& [server, client] : client_table())
        if (client.is_removable())
            removable.push_back(server);
    for (const str& server : removable) {
        PBX_LOG(fac_email, 7, "Closing connection %s", format_arg_str(server));
        client_table().erase(server);
    }
    if (!queue_checked) {
        queue_checked = true;
        start_every_queued();
    } else if (!removable.empty()) {
        start_lowest_queued();
    }
    for (auto& [server, client] : client_table())
        if (client.socket.is_open())
            set.add(client.socket.get_fd(), true, client.state == smtp_connect || client.socket.has_output());
}

void smtp_clients_serve(const poll_set& set, time_ns now)
{
    (void)now;
    // Serving may start deliveries and so change clients; walk by key.
    std::vector<str> servers;
    for (const auto& [server, client] : client_table())
        servers.push_back(server);
    for (const str& server : servers) {
        auto it = client_table().find(server);
        if (it == client_table().end())
            continue;
        smtp_client& client = it->second;
        const int fd = client.socket.get_fd();
        if (fd < 0)
            continue;
        resource_usage_scope scope("Email client");
        if (set.is_writable(fd)) {
            if (client.socket.has_output())
                client.socket.send(str());
            if (client.state == smtp_connect && client.socket.is_open()) {
                // A connect that failed shows as writable too; its error
                // says why, and the close waits for the timer, which
                // counts the attempt.
                const int error = client.socket.take_error();
                if (error != 0) {
                    SMTP_LOG(client, 5, "%s: Could not connect to %s:%d: %s", format_arg_str(client.server),
                             format_arg_str(client.address), format_arg_int(client.port),
                             format_arg_cstr(strerror(error)));
                    client.on_closed();
                    continue;
                }
                client.on_connected();
            }
        }
        if (client.socket.get_fd() == fd && (set.is_readable(fd) || set.has_error(fd))) {
            const str bytes = client.socket.receive();
            if (bytes.is_empty())
                client.on_closed();
            else
                smtp_session(client, bytes);
        }
    }
}
