#pragma once
// SMTP delivery: one smtp_client per outgoing mail server text, holding one
// TCP connection at a time (TLS from the first byte, or after STARTTLS) and
// walking it through the dialogue for one queued e-mail: greeting, EHLO or
// HELO, optional STARTTLS and AUTH (PLAIN or LOGIN), MAIL FROM, one RCPT TO
// per recipient, DATA, the message, QUIT. Each connection carries exactly
// one e-mail. Which e-mail, retries, name look-ups and the main loop's
// polling belong to the mail queue (pbx/mail/mail_queue.h).
//
// Control half only: socket events in the main thread, time-outs and new
// e-mail in the job thread, all under ctrl_run_mutex, which guards every
// client, smtp_clients and table "emails".
#include <cstdint>

#include "core/log.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/tcp_socket.h"
#include "pbx/mail/email_records.h"
#include "tls/tls_connection.h"

// Where a dialogue stands; smtp_state_name gives the status JSON's texts.
enum smtp_state : int {
    smtp_idle = 0,
    smtp_dns = 1,
    smtp_connect = 2,
    smtp_connected = 3, // waiting for the greeting
    smtp_ehlo = 4,
    smtp_helo = 5,
    smtp_starttls = 6,
    smtp_ehlo2 = 7,     // EHLO again inside TLS
    smtp_auth_login = 8,
    smtp_from_to = 9,
    smtp_data = 10,
    smtp_body = 11,
    smtp_quit = 12,
};

class smtp_client {
public:
    str auth_mechanism;            // "PLAIN", "LOGIN" or empty: from the EHLO reply
    bool starttls_offered = false; // once set, stays set
    bool secure = false;           // the connection runs through tls
    tls_connection tls;
    str server;                    // host or host:port; the key in smtp_clients
    tcp_socket socket;
    str user;                      // empty: no AUTH
    str password;
    str tls_mode;                  // "tls": TLS from the first byte
    bool delivered_before = false; // DATA was sent once; never cleared
    str address;                   // the server's IP literal
    int port = 0;
    smtp_state state = smtp_idle;
    str buffer;                    // reply bytes not yet a complete reply
    timeout timer;                 // the one timer: 60 s, smtp_retry_timeout
    queued_email email;            // loaded when its body is not empty
    // The envelope pair the next MAIL FROM or RCPT TO sends. The pairs stay
    // in the e-mail, so that one stored again after a failure keeps its
    // whole envelope and its log lines their "to" address.
    size_t next_address = 0;
    // The last exchange ended in a transient (4xx) refusal: the next start
    // waits for the timer instead of following the server's close at once,
    // and mail queued meanwhile waits with it. Cleared by the next start.
    bool retry_later = false;

    // Connection steps the main loop and the queue drive.
    void connect();
    void on_connected();
    // The server closed: idle; the next e-mail starts at once when this
    // server has taken mail before, no e-mail is loaded and the server did
    // not ask to be tried later, else the timer is armed (nothing is
    // counted here).
    void on_closed();
    // Arms the timer, logs the text (level 8) and sends it, through tls
    // when secure.
    void send(const str& text);
    // MAIL FROM or RCPT TO for the next envelope pair.
    void send_next_address();
    bool has_next_address() const { return next_address < email.addresses.size(); }
    // user, password and tls_mode from the system settings, or from the
    // domain's row when it names its own user (and email_global is not
    // "true"). The system's user and password go to the system's server
    // only: a domain mail for a server of the domain's own gets none.
    void load_credentials(int domain);
    // Arms the timer for 60 seconds with smtp_retry_timeout.
    void arm_timer();

    // The mail queue's side (pbx/mail/mail_queue.cpp).
    void start_next();
    void on_dns_answer(const str& type, const str& name, const str& value);
    void abort();
    void fail_attempt();
    bool is_removable() const;
    int pending_count() const;
};

// A line of the "EMAIL" facility: the global log, and the log of the loaded
// e-mail's domain, each when it enables the level.
#define SMTP_LOG(client, level, ...) PBX_LOG_DOMAIN(fac_email, (level), (client).email.domain, __VA_ARGS__)

// Every non-empty read of the client's socket.
void smtp_session(smtp_client& client, const str& bytes);

// The host of a server text (an IPv6 literal without its brackets) and its
// port, 0 when it names none or one that is no port number.
void split_smtp_server(const str& server, str& host, int& port);
// "EHLO <email_domain>\r\n" and "HELO ...", "localhost" when the setting is
// empty.
str smtp_ehlo_command();
str smtp_helo_command();
// The code of the last final line once buffer ends a reply (buffer is then
// emptied), 0 while the reply is incomplete (buffer untouched). EHLO lines
// set the client's auth_mechanism and, when smtp_starttls is "true",
// starttls.
int parse_smtp_reply(str& buffer, smtp_client& client, bool& starttls);
// The envelope path of an address as people write it: "<a@b>".
str smtp_path(const str& text);
str angle_address(const str& text);
// Base64 of NUL, user, NUL, password.
str auth_plain_token(const smtp_client& client);
// More than 15 bytes, each CR, LF or 0x20 to 0x7F.
bool looks_like_text(const str& text);
const char* smtp_state_name(const smtp_client& client);
