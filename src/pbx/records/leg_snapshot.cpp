#include "pbx/records/leg_snapshot.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "core/format.h"
#include "core/json.h"
#include "core/str_hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

const char* const call_snapshot_columns[snapshot_columns] = {
    "cdrid", "id", "domain", "from", "to", "cmc", "lang", "iu", "type", "t0", "dw", "dr", "dh", "ia", "missed"};

str recordings_json(const std::vector<recording_info>& list)
{
    str out("[");
    bool first = true;
    for (const recording_info& item : list) {
        if (!first)
            out += ',';
        first = false;
        out += format("{\"id\":%j,\"filename\":%j,\"codec\":%j,\"automatic\":%j,\"extension\":%j,\"group\":%j,"
                      "\"start\":%j,\"duration\":%j}",
                      format_arg_str(item.id), format_arg_str(item.filename), format_arg_str(item.codec),
                      format_arg_bool(item.automatic), format_arg_int(item.extension), format_arg_int(item.group),
                      format_arg_str(item.start), format_arg_str(item.duration));
    }
    out += ']';
    return out;
}

namespace {

str member_text(const json_value& item, const char* name)
{
    auto found = item.members.find(str(name));
    if (found == item.members.end())
        return str();
    switch (found->second.kind) {
    case json_string:
        return found->second.text;
    case json_number:
        // The core closes a recording with its seconds as a number.
        if (std::isfinite(found->second.number) && std::fabs(found->second.number) < 1e15)
            return str(int64_t(found->second.number), 0);
        return str();
    default:
        return str();
    }
}

int member_int(const json_value& item, const char* name)
{
    auto found = item.members.find(str(name));
    if (found == item.members.end() || found->second.kind != json_number)
        return 0;
    const double value = found->second.number;
    if (!std::isfinite(value) || value < -2147483648.0 || value > 2147483647.0)
        return 0;
    return int(value);
}

}  // namespace

void parse_recordings_json(const str& text, std::vector<recording_info>& list)
{
    // Most legs record nothing: no list, or an empty one, is not parsed.
    if (text.is_empty() || text == "[]")
        return;
    const json_value parsed(text);
    if (parsed.kind != json_array)
        return;
    for (const json_value& item : parsed.items) {
        recording_info entry;
        entry.id = member_text(item, "id");
        entry.filename = member_text(item, "filename");
        entry.codec = member_text(item, "codec");
        entry.start = member_text(item, "start");
        entry.duration = member_text(item, "duration");
        auto automatic = item.members.find(str("automatic"));
        entry.automatic = automatic != item.members.end() && automatic->second.kind == json_bool &&
                          automatic->second.flag;
        entry.extension = member_int(item, "extension");
        entry.group = member_int(item, "group");
        list.push_back(entry);
    }
}

namespace {

// The same columns as the table's own name constants: a snapshot is taken at
// every leg's hang-up, and these reach their cells without a name look-up.
const str* const call_snapshot_names[snapshot_columns] = {
    &col::cobjs::cdrid, &col::cobjs::id, &col::cobjs::domain, &col::cobjs::from, &col::cobjs::to,
    &col::cobjs::cmc,   &col::cobjs::lang, &col::cobjs::iu,   &col::cobjs::type, &col::cobjs::t0,
    &col::cobjs::dw,    &col::cobjs::dr, &col::cobjs::dh,     &col::cobjs::ia,   &col::cobjs::missed};

// The literal from the quote at open to the one at close, decoded as
// json_unquote decodes it. The escapes the snapshot's writer makes of a
// display name (a quote, a backslash) are decoded here a run of plain bytes
// at a time; a literal with any other escape goes to json_unquote. A
// backslash always has a byte after it before close (the reader takes it
// along).
str unquote_literal(const str& text, int open, int close)
{
    const unsigned char* p = text.bytes();
    for (int i = open + 1; i < close; i++) {
        if (p[i] != '\\')
            continue;
        if (p[i + 1] != '"' && p[i + 1] != '\\')
            return json_unquote(text.substr(open, close + 1 - open));
        i++;
    }
    str out;
    out.reserve(close - open - 1);
    int run = open + 1;
    for (int i = open + 1; i < close; i++) {
        if (p[i] != '\\')
            continue;
        out.append_bytes(p + run, i - run);
        // The escaped byte starts the next run.
        run = i + 1;
        i++;
    }
    out.append_bytes(p + run, close - run);
    return out;
}

}  // namespace

namespace {

// The snapshots written or read lately, with their values: a call's
// hang-up gives all its legs the one snapshot, and their records are
// written from it soon after; under load the ends of several calls' legs
// come in turns, so a few are kept. Control half only, under
// ctrl_run_mutex; never destroyed, so that no text is given back at exit.
struct kept_snapshot {
    str text;
    str values[snapshot_columns];
};
constexpr int kept_snapshots = 8;
kept_snapshot* const kept = new kept_snapshot[kept_snapshots];
int next_kept = 0;

kept_snapshot& next_slot()
{
    kept_snapshot& slot = kept[next_kept];
    next_kept = (next_kept + 1) % kept_snapshots;
    return slot;
}

}  // namespace

const str* recent_call_snapshot(const str& text)
{
    if (text.is_empty())
        return nullptr;
    for (int i = 0; i < kept_snapshots; i++)
        if (kept[i].text.length() == text.length() && kept[i].text == text)
            return kept[i].values;
    return nullptr;
}

const str* keep_call_snapshot(const str& text, str (&values)[snapshot_columns])
{
    kept_snapshot& slot = next_slot();
    slot.text = text;
    for (int i = 0; i < snapshot_columns; i++)
        slot.values[i] = std::move(values[i]);
    return slot.values;
}

str call_snapshot_json(int call)
{
    // The text "%j" would print, written in place: a format call per cell
    // cost more than the rest of the snapshot. The names are plain ASCII.
    // The call's row is found once: only its cells are read here. Every
    // piece is measured first and the text made at its full length at once.
    // A value of printable ASCII is its own literal but for its quotes and
    // backslashes, which take a backslash before them, as json_escape_string
    // writes them; it reads back as it was. Any other value goes through
    // json_escape_string.
    const row_cells& cells = tbl_cobjs.row_or_empty(call).cells;
    const str* values[snapshot_columns];
    int escapes[snapshot_columns];
    str escaped[snapshot_columns];
    bool exact = true;
    int64_t total = 2 + (snapshot_columns - 1);
    for (int i = 0; i < snapshot_columns; i++) {
        const str& value = cells.get(tbl_cobjs.column_index(*call_snapshot_names[i]));
        values[i] = &value;
        const str_key bytes(value);
        const unsigned char* p = bytes.bytes();
        const int n = bytes.length();
        int marks = 0;
        bool printable = true;
        for (int k = 0; k < n; k++) {
            const unsigned char c = p[k];
            if (c < 0x20 || c > 0x7E) {
                printable = false;
                break;
            }
            if (c == '"' || c == '\\')
                marks++;
        }
        if (printable) {
            escapes[i] = marks;
            total += n + marks;
        } else {
            escapes[i] = -1;
            escaped[i] = json_escape_string(value);
            exact = false;
            total += escaped[i].length();
        }
        total += call_snapshot_names[i]->length() + 5;
    }
    str out;
    unsigned char* p = out.writable(int(total));
    *p++ = '{';
    for (int i = 0; i < snapshot_columns; i++) {
        if (i > 0)
            *p++ = ',';
        const str_key name(*call_snapshot_names[i]);
        *p++ = '"';
        std::memcpy(p, name.bytes(), size_t(name.length()));
        p += name.length();
        *p++ = '"';
        *p++ = ':';
        *p++ = '"';
        const str_key value(escapes[i] < 0 ? escaped[i] : *values[i]);
        const unsigned char* from = value.bytes();
        const int n = value.length();
        if (escapes[i] > 0) {
            for (int k = 0; k < n; k++) {
                if (from[k] == '"' || from[k] == '\\')
                    *p++ = '\\';
                *p++ = from[k];
            }
        } else if (n > 0) {
            std::memcpy(p, from, size_t(n));
            p += n;
        }
        *p++ = '"';
    }
    *p++ = '}';
    // A text of printable ASCII reads back as the cells it was made of: the
    // leg records take those instead of reading the text again.
    if (exact) {
        kept_snapshot& slot = next_slot();
        slot.text = out;
        for (int i = 0; i < snapshot_columns; i++)
            slot.values[i] = *values[i];
    }
    return out;
}

bool read_call_snapshot(const str& text, str (&values)[snapshot_columns])
{
    // Reading the whole text as a JSON document built a tree of values and
    // a map of names for every leg record; the snapshot this program writes
    // is read straight along, and only a literal with an escape is decoded.
    const unsigned char* p = text.bytes();
    const int n = text.length();
    int at = 0;
    auto take = [&](char byte) {
        if (at >= n || p[at] != (unsigned char)byte)
            return false;
        at++;
        return true;
    };
    if (!take('{'))
        return false;
    for (int i = 0; i < snapshot_columns; i++) {
        if (i > 0 && !take(','))
            return false;
        const str& name = *call_snapshot_names[i];
        const int name_length = name.length();
        if (!take('"') || n - at < name_length + 2 || std::memcmp(p + at, name.bytes(), size_t(name_length)) != 0)
            return false;
        at += name_length;
        if (!take('"') || !take(':') || !take('"'))
            return false;
        // The literal's end as the JSON reader finds it: a backslash takes
        // the byte after it along.
        const int open = at - 1;
        bool escaped = false;
        while (at < n && p[at] != '"') {
            if (p[at] == '\\') {
                escaped = true;
                at++;
            }
            at++;
        }
        if (at >= n)
            return false;
        values[i] = escaped ? unquote_literal(text, open, at) : text.substr(open + 1, at - open - 1);
        at++;
    }
    return take('}') && at == n;
}
