#pragma once
// A zone's rule in the words of a phone family: provisioning templates ask
// for one named parameter of the zone of the phone's user or domain (so one
// template serves every zone), and scripts get the whole rule as numbers.
// Both copy the zone under zone_mutex and format the copy without it.
#include <map>

#include "core/str.h"

struct zone_values;

// The text of one parameter of the zone; "" for a zone not in the table.
// The parameter is matched ignoring letter case; some take blank-separated
// words after their name, read with their case kept. destination (address
// bytes) is only used by "ntp-adr".
str get_parameter(const str& zone, const str& parameter, const str& destination);
// The same on an already copied zone (tests, and callers holding a copy).
str format_zone_parameter(const zone_values& zone, const str& zone_name, const str& parameter,
                          const str& destination);
// For a zone in the table: texts becomes the zone's extra parameters plus
// "server" (the time server toward destination), and numbers gets the rule
// as stored (offsets and times in seconds, week 9 the last, weekday 1
// Sunday). For another zone neither map is touched.
void get_parameters(const str& zone, const str& destination, std::map<str, str>& texts,
                    std::map<str, int>& numbers);
// The time server a phone at destination (address bytes) should use: our own
// address toward it when we run a time server (ip_ntp_port a whole number),
// else the ntp_host setting.
str get_ntp_server(const str& destination);
