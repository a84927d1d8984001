#pragma once
// The TFTP server of phone provisioning (RFC 1350, octet form, 512-byte
// blocks, no option negotiation). Read requests are answered from the
// "tftp/" folder of the working directory or, when the file is not there,
// with a file generated from the template the model script names; write
// requests store the received file in that folder when the setting
// "tftp_write" is "true", and are refused with error 2 otherwise.
//
// The listeners (net/listeners.h) only receive requests and send error
// packets; every transfer has a socket of its own on a port the system
// chooses, and its port names it (RFC 1350 transfer ids). A datagram on a
// transfer socket from any address or port but the transfer's peer gets
// ERROR 5 "Unknown transfer ID" and changes nothing.
//
// Ownership and concurrency: tftp_transfers owns the records; the main
// loop (datagrams) and the job thread (the timers, which name a transfer by
// its local port and look it up again) use it with ctrl_run_mutex held.
#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "core/ip_address.h"
#include "net/udp_socket.h"

struct tftp_transfer {
    tftp_transfer() = default;
    tftp_transfer(const tftp_transfer&) = delete;
    tftp_transfer& operator=(const tftp_transfer&) = delete;
    ~tftp_transfer();

    udp_socket socket;
    ip_address peer;
    bool from_file = false;
    int file_descriptor = -1;
    // A file's next bytes, read tftp_read_ahead at a time rather than one
    // system call per block: [ahead_at, ahead_end) is not sent yet.
    std::vector<unsigned char> ahead;
    size_t ahead_at = 0;
    size_t ahead_end = 0;
    bool file_ended = false;
    str pending;             // generated content not sent yet
    // The timers are armed lazily: a block moves only the due times, and a
    // timer that fires early arms itself again for the rest, so that a
    // transfer touches the job queue about once a second, not per block.
    timeout idle_timer;      // ends the transfer after 60 s without a block
    timeout retransmit_timer;
    time_ns idle_due;
    time_ns resend_due;
    str last_packet;         // the DATA packet in flight
    int retries = 0;
    uint16_t block = 1;      // read: block in flight; write: the next expected
    bool last_block_sent = false;
    str name;
    str received;            // write transfers
    int received_complete = 0;
    bool writing = false;
};

// The running transfers in creation order.
extern std::list<tftp_transfer>& tftp_transfers;
// At most this many transfers run at once; further requests are dropped
// with a log line.
constexpr int tftp_max_transfers = 512;
// Bytes of a file read at once: with every transfer running, 16 MiB.
constexpr size_t tftp_read_ahead = 32768;

// A datagram read from a TFTP listener.
void tftp_on_listener_packet(udp_socket& listener, const str& data, const ip_address& source);
// A datagram read from a transfer's socket (the transfer may be removed).
void tftp_on_transfer_packet(tftp_transfer& transfer, const str& data, const ip_address& source);

void tftp_read_request(udp_socket& listener, const str& data, const ip_address& source);
void tftp_write_request(udp_socket& listener, const str& data, const ip_address& source);
bool tftp_serve_folder_file(const str& name, const ip_address& source);
void tftp_start_file_transfer(int file_descriptor, const ip_address& source, const str& name);
void tftp_start_text_transfer(const str& content, const ip_address& source, const str& name);
void tftp_send_block(tftp_transfer& transfer);
// Timer callbacks, by the transfer socket's local port.
void tftp_resend(int local_port);
void tftp_close_port(int local_port);
void tftp_send_ack(tftp_transfer& transfer, uint16_t block);
void tftp_send_error(udp_socket& socket, int code, const str& message, const ip_address& destination);
// The bytes before the first NUL; empty when there is none.
str text_before_nul(const str& bytes);
