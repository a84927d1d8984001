// The SMTP dialogue of one client: connection steps, reply parsing and the
// state machine that reacts to each complete reply. Control half,
// ctrl_run_mutex held (see smtp_client.h).
#include "pbx/mail/smtp_client.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/ip_address.h"
#include "pbx/locale/date_formats.h"
#include "pbx/mail/mail_queue.h"
#include "net/mail/mime.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"
#include "tls/tls_parameters.h"

#include <ctime>

namespace {

constexpr int64_t reply_wait_ns = 60LL * 1000000000LL;
constexpr int logged_send_bytes = 500;

const str& blanks()
{
    static const str set(" \t\r\n");
    return set;
}

// Where a traffic line (level 8, with the bytes as its extra text) goes:
// the global log and the log of the loaded e-mail's domain, each when it
// takes the level.
struct traffic_log {
    int domain;
    bool global;
    bool local;

    explicit traffic_log(const smtp_client& client)
        : domain(client.email.domain), global(is_log_enabled(fac_email, 8)),
          local(domain > 0 && is_domain_log_enabled(fac_email, 8, domain))
    {
    }
    bool wanted() const { return global || local; }
    void add(const str& line, const str& extra) const
    {
        if (global)
            log_add_message_global(fac_email, 8, domain, line, extra);
        if (local)
            log_add_message_domain(fac_email, 8, domain, line, extra);
    }
};

void send_secret(smtp_client& client, const str& text, const char* what)
{
    // Credentials never reach a log, not even as a hash: the line names the
    // step alone.
    client.arm_timer();
    const traffic_log traffic(client);
    if (traffic.wanted())
        traffic.add(str("Send SMTP traffic"),
                format("%s (hidden)", format_arg_cstr(what)));
    client.socket.send(client.secure ? client.tls.send(text) : text);
}

void refuse(smtp_client& client, int code)
{
    SMTP_LOG(client, 5, "SMTP Server returned %d", format_arg_int(code));
    // A 4xx answer is transient (greylisting, a full queue): the server
    // asks to be tried again later, not at once (RFC 5321 4.5.4.1), so the
    // next start after the close waits for the timer.
    if (code >= 400 && code <= 499)
        client.retry_later = true;
    client.fail_attempt();
}

void next_address(smtp_client& client)
{
    if (!client.has_next_address()) {
        client.fail_attempt();
        return;
    }
    client.send_next_address();
    client.state = smtp_from_to;
}

void authenticate(smtp_client& client)
{
    if (client.auth_mechanism.is_empty() || client.user.is_empty()) {
        next_address(client);
        return;
    }
    // Credentials go in the clear only where the operator allows it: a
    // server that offers no STARTTLS may be one whose offer was taken out
    // on the way.
    if (!client.secure && ctrl_read_registry(setting::email_auth_cleartext) != "true") {
        SMTP_LOG(client, 4, "%s: No TLS, so no AUTH: the password is not sent in the clear (email_auth_cleartext)",
                 format_arg_str(client.server));
        client.fail_attempt();
        return;
    }
    if (client.auth_mechanism == "PLAIN")
        send_secret(client, format("AUTH PLAIN %s\r\n", format_arg_str(auth_plain_token(client))), "AUTH PLAIN");
    else
        client.send(format("AUTH %s\r\n", format_arg_str(client.auth_mechanism)));
    client.state = smtp_auth_login;
}

// The header block, the fields this client adds and the body, ended by the
// lone dot. A blind copy's recipients are in the envelope only: the Bcc
// line is left out of the message every recipient reads (RFC 5322 3.6.3).
str message_text(const queued_email& email)
{
    str out;
    for (const email_header& h : email.headers) {
        if (h.name.at(0) == '-' || h.name.equals_nocase("bcc"))
            continue;
        out.append(encode_address_header_line(h.name, h.value.trim(blanks())));
        out.append(str("\r\n"));
    }
    out.append(str("Date:"));
    out.append(format_mail_date(int64_t(time(nullptr))));
    out.append(str("\r\nMIME-Version:1.0\r\n"));
    out.append(format("Content-Length:%d\r\n\r\n", format_arg_int(email.body.length())));
    out.append(email.body);
    out.append(str("\r\n.\r\n"));
    return out;
}

enum login_prompt { login_other, login_user, login_password };

// AUTH LOGIN has no standard prompts: most servers send "Username:" and
// "Password:" (Base64 "VXNlcm5hbWU6", "UGFzc3dvcmQ6"), the SASL LOGIN draft
// names "User Name" and "Password", and some end them with a NUL. The
// decoded prompt is compared without case, blanks, a colon or a NUL.
login_prompt login_prompt_of(const str& word)
{
    if (word == "VXNlcm5hbWU6")
        return login_user;
    if (word == "UGFzc3dvcmQ6")
        return login_password;
    const str decoded = base64_decode(word);
    str bare;
    for (int i = 0; i < decoded.length(); i++) {
        const unsigned char c = decoded.at(i);
        if (c != ' ' && c != ':' && c != 0)
            bare.append_char(char(c));
    }
    bare = bare.to_lower();
    if (bare == "username")
        return login_user;
    if (bare == "password")
        return login_password;
    return login_other;
}

bool in_range(int code, int low) { return code >= low && code <= low + 99; }

void on_reply(smtp_client& client, int code, const str& word, const str& reply)
{
    switch (client.state) {
    case smtp_connect:
        client.on_connected();
        on_reply(client, code, word, reply);
        return;
    case smtp_connected:
        if (!in_range(code, 200))
            return refuse(client, code);
        client.send(smtp_ehlo_command());
        client.load_credentials(client.email.domain);
        client.state = smtp_ehlo;
        return;
    case smtp_ehlo:
        if (in_range(code, 200)) {
            if (!client.secure && client.starttls_offered) {
                client.send(str("STARTTLS\r\n"));
                client.state = smtp_starttls;
            } else {
                authenticate(client);
            }
        } else if (in_range(code, 500)) {
            client.send(smtp_helo_command());
            client.state = smtp_helo;
        } else {
            refuse(client, code);
        }
        return;
    case smtp_helo:
        if (!in_range(code, 200))
            return refuse(client, code);
        next_address(client);
        return;
    case smtp_starttls:
        // Only "220" opens TLS (RFC 3207 4): after a refusal ("454 TLS not
        // available") the server still reads plain commands.
        if (code != 220)
            return refuse(client, code);
        client.secure = true;
        client.auth_mechanism = str();
        client.tls.start_client();
        client.tls.set_check_server_certificate(ctrl_read_registry(setting::email_certs) != "false");
        client.send(smtp_ehlo_command());
        client.state = smtp_ehlo2;
        return;
    case smtp_ehlo2:
        authenticate(client);
        return;
    case smtp_auth_login:
        if (in_range(code, 200))
            return next_address(client);
        if (in_range(code, 300)) {
            if (client.auth_mechanism != "LOGIN") {
                SMTP_LOG(client, 5, "SMTP Server returned unexpected authentication result %d", format_arg_int(code));
                client.fail_attempt();
                return;
            }
            const login_prompt prompt = login_prompt_of(word);
            // A SASL answer is one line, however long (RFC 4954 4).
            if (prompt == login_user) {
                str answer = base64_encode(client.user, client.user.length() + 1);
                answer.append(str("\r\n"));
                send_secret(client, answer, "AUTH LOGIN user");
            } else if (prompt == login_password) {
                str answer = base64_encode(client.password, client.password.length() + 1);
                answer.append(str("\r\n"));
                send_secret(client, answer, "AUTH LOGIN password");
            }
            return;
        }
        return refuse(client, code);
    case smtp_from_to:
        if (!in_range(code, 200))
            return refuse(client, code);
        if (client.has_next_address()) {
            client.send_next_address();
        } else {
            client.send(str("DATA\r\n"));
            client.delivered_before = true;
            client.state = smtp_data;
        }
        return;
    case smtp_data:
        if (!in_range(code, 300))
            return refuse(client, code);
        client.send(message_text(client.email));
        client.state = smtp_body;
        return;
    case smtp_body: {
        if (!in_range(code, 200))
            return refuse(client, code);
        client.send(str("QUIT\r\n"));
        client.state = smtp_quit;
        str to;
        for (const str& r : client.email.recipients) {
            if (!to.is_empty())
                to.append_char(' ');
            to.append(r);
        }
        SMTP_LOG(client, 7, "Sent email to %s", format_arg_str(to));
        emails_sent++;
        if (client.email.row > 0)
            tbl_emails.delete_row(client.email.row);
        client.email = queued_email();
        return;
    }
    case smtp_quit:
        return;
    case smtp_idle:
    case smtp_dns:
        SMTP_LOG(client, 0, "SMTP: Illegal state %d (%s)", format_arg_int(int(client.state)), format_arg_str(reply));
        client.fail_attempt();
        return;
    }
    SMTP_LOG(client, 0, "SMTP: Illegal state %d (%s)", format_arg_int(int(client.state)), format_arg_str(reply));
    client.fail_attempt();
}

} // namespace

void smtp_client::arm_timer()
{
    timer.callback(job_queue, reply_wait_ns, callback_argument(smtp_retry_timeout, server));
}

void smtp_client::connect()
{
    SMTP_LOG(*this, 7, "%s: Connect to %s:%d", format_arg_str(server), format_arg_str(address), format_arg_int(port));
    state = smtp_connect;
    ip_address destination;
    destination.ip = parse_ip(address);
    destination.port = port;
    socket.connect(destination, true);
    arm_timer();
}

void smtp_client::on_connected()
{
    SMTP_LOG(*this, 7, "%s: Connected", format_arg_str(server));
    buffer = str();
    tls.reset();
    set_tls_parameters(tls);
    tls.set_log_domain(email.domain);
    tls.set_log_prefix(format("SMTP %s", format_arg_str(server)));
    tls.set_check_server_certificate(ctrl_read_registry(setting::email_certs) != "false");
    str host;
    int ignored_port = 0;
    split_smtp_server(server, host, ignored_port);
    tls.set_server_name(host);
    if (secure) {
        tls.start_client();
        socket.send(tls.send(str()));
    }
    state = smtp_connected;
}

void smtp_client::on_closed()
{
    socket.close();
    state = smtp_idle;
    // After a finished exchange (the e-mail sent, or counted and put back)
    // the next one starts at once on a server that has taken mail before,
    // unless the server answered that it wants to be tried later. A close
    // in the middle of a dialogue waits for the timer, which counts the
    // attempt: a server that accepts and drops every connection is not
    // called again in a tight loop.
    if (delivered_before && !email.is_loaded() && !retry_later)
        start_next();
    else
        arm_timer();
}

void smtp_client::send(const str& text)
{
    arm_timer();
    const traffic_log traffic(*this);
    if (traffic.wanted()) {
        const bool long_text = text.length() >= logged_send_bytes;
        traffic.add(long_text ? format("Send SMTP traffic (%d bytes)", format_arg_int(text.length()))
                          : str("Send SMTP traffic"),
                long_text ? text.left(logged_send_bytes) : text);
    }
    socket.send(secure ? tls.send(text) : text);
}

void smtp_client::send_next_address()
{
    if (!has_next_address())
        return;
    const queued_email::address_pair& pair = email.addresses[next_address++];
    str command(pair.first.to_lower() == "from" ? "MAIL FROM:" : "RCPT TO:");
    command.append(smtp_path(pair.second));
    command.append(str("\r\n"));
    send(command);
}

void smtp_client::load_credentials(int domain)
{
    user = ctrl_read_registry(setting::email_user);
    password = ctrl_read_registry(setting::email_pass);
    tls_mode = ctrl_read_registry(setting::smtp_starttls);
    if (domain == 0 || ctrl_read_registry(setting::email_global) == "true")
        return;
    const str domain_user = tbl_domains.get(domain, col::domains::email_user);
    if (domain_user.is_empty()) {
        // The system's login is for the system's mail server: a server
        // that a domain's administrator named for the domain's mail never
        // gets it.
        if (!user.is_empty() && server != ctrl_read_registry(setting::email_smtp).trim(whitespace_str)) {
            SMTP_LOG(*this, 6, "%s: The domain's mail server is not the system's; the system's login is not offered",
                     format_arg_str(server));
            user = str();
            password = str();
        }
        return;
    }
    user = domain_user;
    password = tbl_domains.get(domain, col::domains::email_pass);
    tls_mode = tbl_domains.get(domain, col::domains::email_starttls);
}

void smtp_session(smtp_client& client, const str& bytes)
{
    resource_usage_scope scope("Email", bytes);
    SMTP_LOG(client, 9, "Received %d SMTP bytes", format_arg_int(bytes.length()));
    if (client.state == smtp_connected) {
        const bool text = looks_like_text(client.buffer + bytes);
        if (client.secure && text)
            SMTP_LOG(client, 4,
                     "Email server responded to TLS connection with plain text, please change email settings");
        else if (!client.secure && !text)
            SMTP_LOG(client, 4,
                     "Email server responded to plain text connection with binary data, please change email settings");
    }
    if (client.secure) {
        const str plain = client.tls.receive(bytes);
        const str handshake = client.tls.send(str());
        if (!handshake.is_empty())
            client.socket.send(handshake);
        if (plain.is_empty())
            return;
        client.buffer.append(plain);
    } else {
        client.buffer.append(bytes);
    }
    const int line_end = client.buffer.find_char('\n');
    const str first_line = line_end < 0 ? client.buffer : client.buffer.left(line_end);
    const str word = first_line.trim_right(blanks()).word(1, str(" "));
    const str reply = client.buffer;
    bool starttls = false;
    const int code = parse_smtp_reply(client.buffer, client, starttls);
    if (code == 0)
        return;
    traffic_log(client).add(str("Received SMTP traffic"), reply);
    if (starttls)
        client.starttls_offered = true;
    on_reply(client, code, word, reply);
}

void split_smtp_server(const str& server, str& host, int& port)
{
    port = 0;
    str rest;
    if (server.at(0) == '[') {
        const int close = server.find_char(']');
        host = close < 0 ? server.substr_from(1) : server.substr(1, close - 1);
        rest = close < 0 ? str() : server.substr_from(close + 1);
    } else {
        const int colon = server.find_char(':');
        host = colon < 0 ? server : server.left(colon);
        rest = colon < 0 ? str() : server.substr_from(colon);
    }
    if (rest.at(0) == ':') {
        const str digits = rest.substr_from(1);
        if (digits.is_digits() && digits.length() <= 5 && digits.to_int() <= 65535)
            port = digits.to_int();
    }
}

str smtp_ehlo_command()
{
    str domain = ctrl_read_registry(setting::email_domain);
    if (domain.is_empty())
        domain = str("localhost");
    return format("EHLO %s\r\n", format_arg_str(domain));
}

str smtp_helo_command()
{
    str domain = ctrl_read_registry(setting::email_domain);
    if (domain.is_empty())
        domain = str("localhost");
    return format("HELO %s\r\n", format_arg_str(domain));
}

int parse_smtp_reply(str& buffer, smtp_client& client, bool& starttls)
{
    int code = 0;
    int start = 0;
    for (;;) {
        // The piece after the final line feed is empty: the reply is whole
        // once a final line ("250 ...") came. Continuation lines alone
        // ("250-...") are a multi-line reply still arriving (RFC 5321
        // 4.2.1): servers write one line at a time, and taking them as a
        // reply of their own would lose the extensions they list.
        if (start >= buffer.length()) {
            if (code == 0 && start > 0)
                return 0;
            buffer = str();
            return code;
        }
        const int rest_end = buffer.substr_from(start).find_char('\n');
        // Without a final line feed the reply is not complete.
        if (rest_end < 0)
            return 0;
        str line = buffer.substr(start, rest_end);
        start += rest_end + 1;
        if (line.at(line.length() - 1) == '\r')
            line = line.left(line.length() - 1);
        if (line.is_empty()) {
            // An empty line ends the walk with what it found.
            buffer = str();
            return code;
        }
        // A final line may carry its code alone: the text after it is
        // optional (RFC 5321 4.2), and some servers answer a bare "250".
        if (line.length() == 3 && line.is_digits()) {
            code = line.to_int();
            continue;
        }
        if (line.length() <= 3)
            return 0;
        if (line.left(3) == "250" && (line.at(3) == ' ' || line.at(3) == '-')) {
            const str extension = line.substr_from(4).to_upper();
            const str first = extension.word(0, str(" "));
            if (first == "AUTH") {
                client.auth_mechanism = str();
                for (int n = 1;; n++) {
                    const str mechanism = extension.word(n, str(" "));
                    if (mechanism.is_empty())
                        break;
                    if (mechanism == "PLAIN")
                        client.auth_mechanism = str("PLAIN");
                    else if (mechanism == "LOGIN" && client.auth_mechanism.is_empty())
                        client.auth_mechanism = str("LOGIN");
                }
            } else if (first == "STARTTLS") {
                starttls = ctrl_read_registry(setting::smtp_starttls) == "true";
            }
        }
        if (line.at(3) == ' ')
            code = line.left(3).to_int();
    }
}

str angle_address(const str& text)
{
    if (text.is_empty() || text.at(0) == '<')
        return text;
    return format("<%s>", format_arg_str(text));
}

str smtp_path(const str& text)
{
    if (text.is_empty())
        return text;
    if (text.at(0) == '"') {
        const int quote = text.rfind(str("\""));
        if (quote >= 1)
            return angle_address(text.substr_from(quote + 1).trim(blanks()));
    }
    int less = 0;
    int greater = 0;
    bool closed = false;
    for (int i = 0; i < text.length(); i++) {
        if (text.at(i) == '<')
            less = i;
        else if (text.at(i) == '>' && !closed && i > less) {
            greater = i;
            closed = true;
        }
    }
    if (less < greater)
        return text.substr(less, greater - less + 1);
    return angle_address(text);
}

str auth_plain_token(const smtp_client& client)
{
    str token(char(0), 1);
    token.append(client.user);
    token.append_char(char(0));
    token.append(client.password);
    return base64_encode(token, token.length() + 1);
}

bool looks_like_text(const str& text)
{
    if (text.length() <= 15)
        return false;
    for (int i = 0; i < text.length(); i++) {
        const unsigned char c = text.at(i);
        if (c != '\r' && c != '\n' && (c < 0x20 || c > 0x7F))
            return false;
    }
    return true;
}

const char* smtp_state_name(const smtp_client& client)
{
    switch (client.state) {
    case smtp_idle: return "idle";
    case smtp_dns: return "dns";
    case smtp_connect: return "connect";
    case smtp_connected: return "connected";
    case smtp_ehlo: return "ehlo";
    case smtp_helo: return "helo";
    case smtp_starttls: return "starttls";
    case smtp_ehlo2: return "ehlo2";
    case smtp_auth_login: return "auth_login";
    case smtp_from_to: return "from_to";
    case smtp_data: return "data";
    case smtp_body: return "body";
    case smtp_quit: return "quit";
    }
    return "";
}
