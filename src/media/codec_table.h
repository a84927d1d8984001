#pragma once
// The codec vocabulary of the server half: codec ids, the table of rtpmap
// names, payload maps and the system's codec preference.
//
// A codec id is an int: 0 the internal codec (linear samples, no name, no
// payload type), 1 upward one per distinct name key in order of first
// registration (the built-in ones below first), -1 none. Ids never leave
// the server half; logs and events carry get_codec_name.
//
// Name key: the rtpmap name lower-cased, a third "/" field (channels)
// dropped, "g729a/8000" read as "g729/8000". The clock rate is part of the
// key, so opus/16000 is a codec of its own.
//
// Locking: the tables have none; every caller holds srv_run_mutex, and
// init_codec_table runs before the server threads start.
#include <map>
#include <vector>

#include <cstdint>

#include "core/str.h"

enum codec_id : int {
    codec_none = -1,
    codec_internal = 0,
    codec_telephone_event = 1,
    codec_pcmu = 2,
    codec_pcma = 3,
    codec_gsm = 4,
    codec_g726_32 = 5,
    codec_g722 = 6,
    codec_g729 = 7,
    codec_opus = 8,
    codec_cn = 9,
    codec_l16 = 10,
    codec_l16l = 11,
    codec_l16b = 12,
    // G.726-32 packed first code word in the high nibble (ITU-T I.366.2).
    codec_aal2_g726_32 = 13,
};

// Two-way map between RTP payload types and codec ids. The maps are the
// record (read them, change them through set and clear only); the two
// small tables answer the look-ups of every relayed packet for the usual
// payload types 0..127 and codec ids below 64 without a walk of a tree.
struct payload_map {
    static constexpr int table_size = 128;
    static constexpr int codec_table_size = 64;

    payload_map() { clear_tables(); }
    // payload type -> codec id; codec id -> payload type (the last set).
    void set(int payload_type, int codec);
    int codec_of(int payload_type) const;  // -1 when absent
    int pt_of(int codec) const;            // -1 when absent
    // The payload types that were set since the last clear.
    size_t size() const;
    bool empty() const { return size() == 0; }
    void clear();

private:
    void clear_tables();
    // By payload type and by codec id; -1: absent. Every SDP a call takes
    // fills the map again, so the usual types and ids live in these tables
    // alone; a type or an id outside them (a number read from outside, a
    // name registered late) goes to the maps.
    int32_t codec_by_pt[table_size];
    int32_t pt_by_codec[codec_table_size];
    uint64_t pt_set[table_size / 64];  // one bit per type of the table that was set
    std::map<int, int> wide_forward;
    std::map<int, int> wide_reverse;
};

extern payload_map default_payloads;
extern std::vector<int> codec_preference_list;

// Registers the built-in names and the default payload types. Once, at
// start-up, before any other function here.
void init_codec_table();
// The id of an rtpmap name; a new key gets the next id. Never fails.
int get_codec_id(const str& name);
// The same for the name text.substr(offset, length), read in place when it
// is registered already.
int get_codec_id(const str& text, int offset, int length);
// The name as first registered; "" for 0 and for ids never handed out.
str get_codec_name(int codec);
// One token of the preference setting: a payload type number (-1 when it
// has no default codec), an encoding name or an alias; 0 for nothing.
int parse_codec_name(const str& token);
int default_pt_of_codec(int codec);
int default_codec_of_pt(int payload_type);
// Rebuilds codec_preference_list from setting 178 codec_preference; nothing
// to do when neither the setting nor the known codec names changed since.
void init_codec_preference();
// How often a rebuild of the preference list was asked for (the settings
// tests watch it).
extern int64_t codec_preference_builds;
