#include "media/codec_table.h"

#include <cstring>

#include "core/str_hash.h"
#include "system/srv_registry.h"

payload_map default_payloads;
std::vector<int> codec_preference_list;

namespace {

constexpr int setting_codec_preference = 178;
const char* const default_codec_preference = "0 8 9 18";

struct codec_names {
    std::map<str, int, str_less> by_key;  // str_less: found by a str_key too
    std::map<int, str> by_id;
    int next_id = 1;
};

codec_names& names()
{
    static codec_names table;
    return table;
}

str name_key(const str& name)
{
    str key = name.to_lower();
    int first = key.find_char('/');
    if (first >= 0) {
        int second = key.substr_from(first + 1).find_char('/');
        if (second >= 0) {
            int cut = first + 1 + second;
            if (key.length() > cut + 1)
                key = key.left(cut);
        }
    }
    if (key == "g729a/8000")
        key = "g729/8000";
    return key;
}

}  // namespace

void payload_map::set(int payload_type, int codec)
{
    if (payload_type >= 0 && payload_type < table_size) {
        codec_by_pt[payload_type] = codec;
        pt_set[payload_type / 64] |= uint64_t(1) << (payload_type % 64);
    } else {
        wide_forward[payload_type] = codec;
    }
    if (codec >= 0 && codec < codec_table_size)
        pt_by_codec[codec] = payload_type;
    else
        wide_reverse[codec] = payload_type;
}

int payload_map::codec_of(int payload_type) const
{
    if (payload_type >= 0 && payload_type < table_size)
        return codec_by_pt[payload_type];
    auto it = wide_forward.find(payload_type);
    return it == wide_forward.end() ? -1 : it->second;
}

int payload_map::pt_of(int codec) const
{
    if (codec >= 0 && codec < codec_table_size)
        return pt_by_codec[codec];
    auto it = wide_reverse.find(codec);
    return it == wide_reverse.end() ? -1 : it->second;
}

size_t payload_map::size() const
{
    size_t n = wide_forward.size();
    for (uint64_t bits : pt_set)
        n += size_t(__builtin_popcountll(bits));
    return n;
}

void payload_map::clear()
{
    wide_forward.clear();
    wide_reverse.clear();
    clear_tables();
}

void payload_map::clear_tables()
{
    for (int32_t& c : codec_by_pt)
        c = -1;
    for (int32_t& p : pt_by_codec)
        p = -1;
    for (uint64_t& bits : pt_set)
        bits = 0;
}

void init_codec_table()
{
    static const char* const builtin[] = {
        "telephone-event/8000", "PCMU/8000", "PCMA/8000", "GSM/8000",  "G726-32/8000",
        "G722/8000",            "G729/8000", "opus/48000", "CN/8000",  "L16/8000",
        "L16L/8000",            "L16B/8000", "AAL2-G726-32/8000",
    };
    if (!names().by_key.empty())
        return;
    for (const char* name : builtin)
        get_codec_id(str(name));
    static const int payloads[][2] = {{0, codec_pcmu},     {8, codec_pcma},   {3, codec_gsm},
                                      {96, codec_g726_32}, {97, codec_opus},  {9, codec_g722},
                                      {101, codec_telephone_event}, {18, codec_g729}, {13, codec_cn}};
    for (const auto& p : payloads)
        default_payloads.set(p[0], p[1]);
}

namespace {

// The name key of a short ASCII name (n bytes at p), written into buf as a
// C string; false for any other name (non-ASCII letters lower-case by
// Unicode, and a NUL would end the C string early), which name_key handles.
bool ascii_name_key(const unsigned char* p, int n, char (&buf)[64])
{
    if (n >= int(sizeof buf))
        return false;
    int first = -1, second = -1;
    for (int i = 0; i < n; i++) {
        const unsigned char c = p[i];
        if (c == 0 || c >= 0x80)
            return false;
        buf[i] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        if (c == '/') {
            if (first < 0)
                first = i;
            else if (second < 0)
                second = i;
        }
    }
    // A third field (channels) is dropped when it is not empty.
    const int length = second >= 0 && n > second + 1 ? second : n;
    buf[length] = 0;
    if (std::strcmp(buf, "g729a/8000") == 0)
        std::strcpy(buf, "g729/8000");
    return true;
}

// The id of a registered short ASCII name, found by its key's bytes
// without making the key a value; -1 when it is not one.
int registered_id(const unsigned char* p, int n)
{
    char buf[64];
    if (!ascii_name_key(p, n, buf))
        return -1;
    const codec_names& t = names();
    auto it = t.by_key.find(str_key(buf));
    return it == t.by_key.end() ? -1 : it->second;
}

}  // namespace

int get_codec_id(const str& name)
{
    codec_names& t = names();
    const str_key k(name);
    const int known = registered_id(k.bytes(), k.length());
    if (known >= 0)
        return known;
    str key = name_key(name);
    auto it = t.by_key.find(key);
    if (it != t.by_key.end())
        return it->second;
    int id = t.next_id++;
    t.by_key[key] = id;
    t.by_id[id] = name;
    return id;
}

namespace {

// The rtpmap names met last, as they were spelled, with their ids: every
// SDP body of a call names the same few codecs, and a name keeps its id
// for the life of the process (names are only ever added), so a spelling
// seen before needs neither its key nor a look-up. A slot per thread, each
// chosen by a hash of the spelling.
struct recent_name {
    int32_t length = -1;
    int32_t id = -1;
    unsigned char bytes[24];
};
constexpr int recent_name_slots = 16;
thread_local recent_name recent_names[recent_name_slots];

recent_name& recent_slot(const unsigned char* p, int n)
{
    return recent_names[str_hash_bytes(p, n) & (recent_name_slots - 1)];
}

}  // namespace

int get_codec_id(const str& text, int offset, int length)
{
    const str_key k(text);
    if (offset >= 0 && length >= 0 && offset + length <= k.length()) {
        const unsigned char* p = k.bytes() + offset;
        const bool keepable = length <= int(sizeof recent_name::bytes);
        recent_name* slot = keepable ? &recent_slot(p, length) : nullptr;
        if (slot && slot->length == length && std::memcmp(slot->bytes, p, size_t(length)) == 0)
            return slot->id;
        const int known = registered_id(p, length);
        if (known >= 0) {
            if (slot) {
                slot->length = length;
                slot->id = known;
                std::memcpy(slot->bytes, p, size_t(length));
            }
            return known;
        }
    }
    return get_codec_id(text.substr(offset, length));
}

str get_codec_name(int codec)
{
    codec_names& t = names();
    auto it = t.by_id.find(codec);
    return it == t.by_id.end() ? str() : it->second;
}

int parse_codec_name(const str& token)
{
    if (token.is_integer())
        return default_codec_of_pt(token.to_int());
    str word = token.to_lower();
    if (word == "g729a")
        word = "g729";
    for (const auto& [key, id] : names().by_key) {
        int slash = key.find_char('/');
        str encoding = slash < 0 ? key : key.left(slash);
        if (encoding == word)
            return id;
    }
    static const struct {
        const char* alias;
        int codec;
    } aliases[] = {{"ulaw", codec_pcmu}, {"alaw", codec_pcma},     {"gsm", codec_gsm},   {"cn", codec_cn},
                   {"g729", codec_g729}, {"opus", codec_opus},     {"g726-32", codec_g726_32},
                   {"g722", codec_g722}, {"l16", codec_l16},       {"l16l", codec_l16l}, {"l16b", codec_l16b}};
    for (const auto& a : aliases)
        if (word == a.alias)
            return a.codec;
    return 0;
}

int default_pt_of_codec(int codec) { return default_payloads.pt_of(codec); }

int default_codec_of_pt(int payload_type) { return default_payloads.codec_of(payload_type); }

int64_t codec_preference_builds = 0;

namespace {

// What the list was last built from: the setting's text and the number of
// codec names known then (names are only ever added, and a new one can
// give a word of the setting its id), with the list built. The SIP layer
// asks for the list at every incoming call; while all three are unchanged
// the list stands as it is.
struct built_preference {
    bool valid = false;
    str setting;
    size_t names = 0;
    std::vector<int> list;
};
built_preference last_built;

}  // namespace

void init_codec_preference()
{
    codec_preference_builds++;
    str setting = srv_read_registry(setting_codec_preference);
    // The server half's copy is empty until the control half has sent the
    // setting; until then the built-in default holds.
    if (setting.is_empty())
        setting = default_codec_preference;
    const size_t known_names = names().by_key.size();
    if (last_built.valid && last_built.names == known_names && last_built.setting == setting &&
        last_built.list == codec_preference_list)
        return;
    last_built.valid = true;
    last_built.setting = setting;
    last_built.names = known_names;
    codec_preference_list.clear();
    setting = setting.trim(str(" \t\r\n"));
    int start = 0;
    for (int i = 0; i <= setting.length(); i++) {
        if (i < setting.length() && setting.at(i) != ' ')
            continue;
        int codec = parse_codec_name(setting.substr(start, i - start));
        if (codec > 0)
            codec_preference_list.push_back(codec);
        start = i + 1;
    }
    codec_preference_list.push_back(codec_telephone_event);
    last_built.list = codec_preference_list;
}

