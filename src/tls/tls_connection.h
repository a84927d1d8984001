#pragma once
// tls_connection: one TLS (1.0 to 1.2) or DTLS (1.0, 1.2) endpoint without a
// transport of its own.
//
// Ownership and use
// - The owner feeds received bytes in (receive, receive_dtls) and writes out
//   what comes back (send, take_flight). The handshake (client or server
//   side), the record layer, the key derivation and, in datagram mode, the
//   DTLS flights all run inside those calls. Nothing here blocks, reads a
//   socket or takes a lock: a connection belongs to one owner on the control
//   side, which holds ctrl_run_mutex while it drives it; the session cache
//   and the certificate store it consults are guarded by the same lock.
// - Handshake messages are accepted only in the order RFC 5246 allows
//   (tls_state); anything else is a fatal unexpected_message. Application
//   data flows only once the peer's Finished has been verified. There is no
//   renegotiation: a later hello is answered with a no_renegotiation
//   warning and otherwise ignored.
// - Errors are alerts. A fatal alert sent or received sets `failed`; from
//   then on nothing received is processed and nothing but the alert leaves.
// - Secrets (pre-master and master secret, key block, keys) never reach a
//   log line: log_secret writes a short SHA-256 fingerprint in their place.
//   The key-log file named by the settings is the only place the master
//   secret is written.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/str.h"
#include "core/timer.h"
#include "crypto/aes.h"
#include "crypto/p256.h"
#include "crypto/rc4.h"
#include "crypto/rsa.h"
#include "tls/certificate.h"

// Handshake states, named after the message each one waits for
// (RFC 5246 7.3 and figure 1; RFC 6347 4.2.4 for the DTLS flights).
enum tls_state : uint8_t {
    tls_state_start = 0,                  // server: waiting for a Client Hello
    tls_state_wait_server_hello,          // client: Client Hello sent
    tls_state_wait_server_certificate,
    tls_state_wait_server_key_exchange,   // ECDHE suites
    tls_state_wait_server_hello_done,     // a Certificate Request may come first
    tls_state_wait_client_certificate,    // server asked for one (DTLS)
    tls_state_wait_client_key_exchange,
    tls_state_wait_certificate_verify,    // client sent a certificate
    tls_state_wait_change_cipher_spec,
    tls_state_wait_finished,
    tls_state_connected,
};

// The suite parameters, secrets and randoms of the current handshake;
// replaced whole by reset.
struct tls_security_parameters {
    int is_client = 0;
    int cipher_kind = 0;   // 0 none, 1 RC4-128, 2 AES-128, 3 AES-256
    int block_size = 1;    // 16 for AES suites
    int block_cipher = 0;  // AES suites; CBC padding applies unless aead
    int aead = 0;          // AES-GCM
    int mac_kind = 0;      // 0 none, 1 MD5, 2 SHA-1, 3 SHA-256
    str master_secret;     // 48 bytes once computed
    str client_random;
    str server_random;
    str client_mac_secret;
    str server_mac_secret;
};

// One DTLS record kept for (re)transmission: a handshake fragment with its
// 12-byte header, the change cipher spec byte, or an alert.
struct flight_entry {
    str data;
    int content_type = 22;   // 20, 21 or 22
    int handshake_type = -1; // for handshake fragments
    int epoch = 0;           // 0 before our change cipher spec, 1 after
};

// Per epoch: the highest accepted sequence number and a bitmap of the 64
// numbers below it (RFC 6347 4.1.2.6).
struct dtls_replay_window {
    uint64_t highest = 0;
    uint64_t seen = 0; // bit i: highest - i was accepted
    bool any = false;
};

class tls_connection {
public:
    tls_connection();

    // ---- Owner interface -------------------------------------------------
    // Limits, RC4 and the key-log file from the setting texts.
    void set_parameters(const str& client_min, const str& client_max, const str& server_min, const str& server_max,
                        const str& dtls_min, const str& dtls_max, const str& rc4, const str& key_log_file_name);
    void set_domain(const str& name) { domain = name; }
    void set_server_name(const str& name) { server_name = name; }
    void set_log_prefix(const str& name);
    void set_check_server_certificate(bool on) { check_server_certificate = on; }
    void set_log_domain(int domain_id) { log_domain = domain_id; }
    void set_sessions_enabled(bool on) { sessions_enabled = on; }

    // Becomes the client and queues the Client Hello (take it with send).
    void start_client();
    // Bytes from the peer in; the decrypted application data out.
    str receive(const str& bytes);
    // Application data in (held until the handshake is complete); every
    // byte that is to go on the wire out.
    str send(const str& data);
    // Back to a fresh server waiting for a Client Hello (keeps the limits,
    // RC4 flag, key-log file, SRTP export, fingerprint and EC key).
    void reset();

    // Datagram mode (dtls_record.cpp). After every receive_dtls the owner
    // sends the flight when flight_ready is set, and hands the keys on once
    // srtp_keys_ready is set (the side that ends the handshake has no flight
    // left to send then).
    void enable_dtls();
    void start_dtls(bool as_client);
    str receive_dtls(const str& datagram);
    // The peer's transport address as the owner knows it (for example
    // "192.0.2.1:5004"); a server binds its HelloVerifyRequest cookie to it,
    // so a cookie fetched from one address is worthless from another. Set
    // before the first datagram.
    void set_dtls_peer_address(const str& address) { dtls_peer_address = address; }
    std::vector<str> take_flight();
    bool is_server() const { return security_parameters.is_client == 0; }
    bool can_retransmit() const { return retransmit_interval < 60; }
    int next_retransmit_delay();
    // Whether the peer's certificate (its leaf) has the fingerprint an SDP
    // a=fingerprint line gives: "sha-256 AB:CD:..." or just the hex pairs;
    // compared without case. False while the peer sent no certificate.
    bool peer_fingerprint_matches(const str& sdp_fingerprint) const;

    bool is_tls11() const;
    bool is_tls12() const;
    // The peer's Finished has been verified and ours has been sent.
    bool is_established() const { return state == tls_state_connected && !finished_pending; }

    // ---- Record layer (tls_record.cpp) ------------------------------------
    void process_record(int type, const str& record_version, const str& fragment);
    // Removes the protection of one record (read state, read_seq_num); on
    // failure false with the text to log.
    bool open_record(int type, const str& record_version, const str& fragment, str& content, const char*& error);
    // Padding and MAC of a decrypted CBC record, in time independent of both.
    bool open_cbc_content(int type, const str& record_version, uint64_t sequence, str& content, const char*& error);
    void dispatch_record(int type, const str& content);
    void seal_record(int type, const str& data);
    str record_mac(bool reading, int type, const str& record_version, const str& sequence, const str& content);
    void send_handshake(int type, const str& body);
    void send_alert(int description, int level);
    void receive_alert(const str& body);
    void send_change_cipher_spec();
    void receive_change_cipher_spec(const str& body);
    void parse_handshake(const str& fragment);
    // Runs one complete handshake message through the state machine;
    // message is the whole message, header included (4 or 12 bytes).
    void dispatch_handshake(int type, const str& body, const str& message);

    // Logging: "DTLS " in datagram mode, the prefix, then the text, to the
    // global log and the domain's log. Callers that format test
    // log_enabled first (TLS_LOG in tls_log.h does both).
    bool log_enabled(int level) const;
    void log(int level, const str& text);
    void log_value(const char* name, const str& bytes);
    void log_secret(const char* name, const str& secret);
    void log_detail(const str& text);

    // ---- Suites and key derivation (tls_suites.cpp) -----------------------
    str choose_cipher_suite(const str& list);
    void perform_change_cipher_spec();
    bool peer_supports_curve(int id) const;
    str prf(const str& secret, const char* label, const str& seed, int length) const;
    void write_key_log();

    // ---- Handshake, server side (tls_server.cpp) --------------------------
    void receive_client_hello(const str& body);
    void send_server_hello();
    void send_certificate();
    void send_server_key_exchange();
    void send_certificate_request();
    void send_server_hello_done();
    // The DER certificates of a Certificate message (either side), empty
    // ones skipped. False after a decode_error alert when it is malformed.
    bool read_certificate_chain(const str& body, std::vector<str>& chain);
    void receive_certificate(const str& body);
    void receive_client_key_exchange(const str& body);
    void receive_certificate_verify(const str& body);

    // ---- Handshake, client side (tls_client.cpp) --------------------------
    void send_client_hello();
    void receive_hello_request(const str& body);
    void receive_server_hello(const str& body);
    void receive_hello_verify_request(const str& body);
    void receive_server_certificate(const str& body);
    void receive_server_key_exchange(const str& body);
    void receive_certificate_request(const str& body);
    void receive_server_hello_done(const str& body);
    void send_client_certificate();
    void send_client_key_exchange();
    void send_certificate_verify();

    // ---- Master secret and Finished (tls_finished.cpp) --------------------
    void compute_master_secret(const str& material);
    str finished_verify_data(bool own);
    void receive_finished(const str& body);
    void send_finished();

    // ---- DTLS internals (dtls_record.cpp) ---------------------------------
    void parse_dtls_handshake(const str& fragment);
    void send_dtls_handshake(int type, const str& body);
    void add_to_flight(const str& data, int content_type, int handshake_type);
    void seal_dtls_record(str& out, const flight_entry& entry);

    // ---- State -----------------------------------------------------------
    bool dtls_started = false;
    str dtls_peer_address;
    // Server: the HelloVerifyRequest cookie (RFC 6347 4.2.1) for a Client
    // Hello's fields; stateless, an HMAC under a process-wide secret.
    str dtls_cookie(const str& version, const str& random, const str& session, const str& suites,
                    const str& compressions) const;
    bool srtp_keys_ready = false;
    str srtp_key_material;     // 60 bytes of DTLS-SRTP keying material
    str srtp_profile;          // the 2-byte profile agreed in use_srtp
    str srtp_mki;
    bool flight_ready = false;
    int retransmit_interval = 1;
    timeout retransmit_timer;  // armed by the owner
    str local_fingerprint;     // "AB:CD:..." of the local chain (SHA-256)
    str peer_fingerprint;      // the same of the peer's leaf certificate
    str input;
    str pending_plaintext;
    str output;
    str plaintext;
    bool is_dtls = false;
    int write_epoch = 0;
    uint64_t write_sequence[2] = {0, 0}; // per epoch (DTLS)
    int read_epoch = 0;                  // DTLS: epoch of protected reads
    str message_buffer;        // DTLS message under reassembly (12 + length)
    std::vector<uint8_t> message_received; // which body bytes arrived
    int message_missing = 0;               // body bytes still to come
    int send_message_seq = 0;
    int next_flight_index = 0;
    int receive_message_seq = 0;         // DTLS: message_seq expected next
    std::map<int, flight_entry> flight;
    ::certificate certificate; // server: presented; client: the peer's
    str peer_leaf_der;         // the peer's leaf certificate as received
    std::shared_ptr<const ::rsa_key> rsa_key; // server: the certificate's, for RSA key exchange
    p256_key ec_key;
    std::vector<int> peer_curves;
    // server: the client's signature_algorithms pairs (hash << 8 | signature)
    // and whether it sent the extension at all.
    std::vector<int> peer_signature_pairs;
    bool peer_signature_algorithms_sent = false;
    rc4_state rc4_read;
    rc4_state rc4_write;
    aes_cipher aes_read;
    aes_cipher aes_write;
    tls_security_parameters security_parameters;
    uint64_t write_seq_num = 0; // TLS: sequence number of the next record sent
    uint64_t read_seq_num = 0;  // TLS: of the next record received; DTLS: of the record being opened
    std::map<int, dtls_replay_window> replay_window;
    str version;               // negotiated version; empty until the hello
    bool allow_rc4 = false;
    int client_min_version = 0x0303;
    int client_max_version = 0x0303;
    int server_min_version = 0x0303;
    int server_max_version = 0x0303;
    int dtls_min_version = 0xFEFD;
    int dtls_max_version = 0xFEFD;
    str offered_version;
    str client_hello_version;   // server: the version the Client Hello carried
    str handshake_input;
    str session_id;
    str cookie;
    str log_prefix;
    str client_certificate_name;
    str peer_name;
    bool check_server_certificate = true;
    bool sessions_enabled = false;
    bool finished_pending = true;
    bool handshake_complete = false; // the peer's Finished was verified
    bool read_cipher_active = false;
    bool write_cipher_active = false;
    bool failed = false;             // a fatal alert was sent or received
    bool peer_closed = false;        // a fatal alert or close_notify arrived
    str certificate_request;
    str domain;
    str server_name;
    str requested_server_name;       // server: the host name the client sent
    int log_domain = 0;
    bool close_notify_sent = false;
    str cipher_suite;
    str handshake_messages;
    str key_log_file;
    tls_state state = tls_state_start;
    bool resumed = false;
    bool last_flight_ours = false;      // DTLS: we sent the handshake's last flight
    bool secure_renegotiation = false;  // the peer signalled RFC 5746
    bool client_certificate_sent = false;
    bool client_certificate_requested = false;
    str pending_client_leaf;            // server: leaf awaiting its Certificate Verify
    str pending_client_name;
};

// Reading helpers over received messages. pos moves past what was read; a
// field that does not fit in what is left gives the empty value and sets
// pos to the end, so the caller's "pos > length" test sees the truncation.
str read_fixed(const str& data, int& pos, int n);
str read_vector8(const str& data, int& pos);
str read_vector16(const str& data, int& pos);
str read_vector24(const str& data, int& pos);
// True when every field read so far was whole.
inline bool read_complete(const str& data, int pos) { return pos <= data.length(); }

// n big-endian bytes of a value.
str tls_uint(uint64_t value, int n);

// The fingerprint form of SDP (RFC 8122): SHA-256 as upper-case hex pairs
// separated by colons, 95 characters.
str tls_fingerprint(const str& der);

// Alert descriptions (RFC 5246 7.2) and levels.
enum tls_alert : int {
    alert_close_notify = 0,
    alert_unexpected_message = 10,
    alert_bad_record_mac = 20,
    alert_decryption_failed = 21,
    alert_record_overflow = 22,
    alert_handshake_failure = 40,
    alert_bad_certificate = 42,
    alert_unsupported_certificate = 43,
    alert_certificate_unknown = 46,
    alert_illegal_parameter = 47,
    alert_unknown_ca = 48,
    alert_decode_error = 50,
    alert_decrypt_error = 51,
    alert_protocol_version = 70,
    alert_internal_error = 80,
    alert_inappropriate_fallback = 86,
    alert_no_renegotiation = 100,
    alert_unsupported_extension = 110,
};
constexpr int alert_warning = 1;
constexpr int alert_fatal = 2;
