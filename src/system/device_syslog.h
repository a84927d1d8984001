#pragma once
// The syslog lines that an account's devices send to the system's syslog
// receiver while device logging ("syslog" = "true") is on for the account.
// Addresses are watched for accounts; each line from a watched address is
// kept in every watching account's buffer, at most "syslog_max_size" + 1
// lines each, in memory only. All of it runs under ctrl_run_mutex.
#include <cstdint>

#include "core/str.h"

class ip_address;

// Starts or stops collecting what the address (text, without port) sends
// for the account; account 0 does nothing.
void add_syslog_watch(int account, const str& address);
void remove_syslog_watch(int account, const str& address);

// One datagram from the sender: "<PRI>message" with a priority of one to
// three digits and at least one byte of message, kept for every account
// that watches the sender's address. Anything else is ignored.
void syslog_input(const ip_address& source, const str& data);

// One syslog message received from source, as the main loop hands it over.
void receive_syslog_message(const ip_address& source, const str& data);

// A JSON array of {"time","level","facility","msg"}, oldest first.
str get_account_syslog_json(int account);
// {"messages":<lines kept>,"users":<watched addresses>}, each member only
// when above 0.
str syslog_stats_json();
// Forgets every watch and line (tests).
void reset_device_syslog();
