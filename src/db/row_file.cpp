// The file side of table: one file per row, "<table>/<row>.xml", in the
// binary TLVB form or as XML, and the next row number in "<table>/index.txt".
//
// Every file is replaced through write_file: written whole to a temporary
// name in the same folder, flushed and renamed, so a reader (or a restart
// after a crash) sees either the old file or the new one, never a torn one.
// A write that fails leaves the old file, keeps the row dirty and is logged.
// Temporary files left by an interrupted save are removed at load.
//
// TLVB: "TLVB", then records up to the end of the file:
//   2 bytes big-endian header (bit 15: encrypted; bits 0..14: name length L)
//   L bytes name ("_id" for the object id)
//   4 bytes big-endian value length V
//   V bytes value (for an encrypted cell: IV and cipher text, raw)
// A record cut short by the end of the data marks the file as damaged.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <utility>

#include "core/codec.h"
#include "core/byte_order.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/xml.h"
#include "db/cell_cipher.h"
#include "db/table.h"
#include "core/hooks.h"
#include "core/run_mutexes.h"
#include "db/replication_flag.h"
#include "db/row_sync.h"

namespace {

const str tlvb_magic("TLVB");
const str id_record("_id");
const str row_element("row");
const str encrypted_attribute("encrypted");
const str index_file_name("/index.txt");
// write_file's temporary files: ".<name>.tmp.<random>".
const str temp_marker(".tmp.");
const str xml_suffix(".xml");

struct row_record {
    str name;
    str value;  // plain: decrypted already
};

// What a row file holds. damaged: the content is cut short or is no
// complete XML element; nothing of it is used.
struct parsed_row {
    bool damaged = false;
    bool is_row = false;
    std::vector<row_record> records;
};

bool begins_with_tlvb(const str& content)
{
    return content.left(4) == tlvb_magic;
}

void parse_tlvb(const str& content, parsed_row& out)
{
    const unsigned char* p = content.bytes();
    int64_t length = content.length();
    int64_t at = 4;
    out.is_row = true;
    while (at < length) {
        if (length - at < 2) {
            out.damaged = true;
            return;
        }
        unsigned header = unsigned(p[at]) << 8 | p[at + 1];
        at += 2;
        int64_t name_length = header & 0x7FFF;
        if (length - at < name_length + 4) {
            out.damaged = true;
            return;
        }
        str name = content.substr(int(at), int(name_length));
        at += name_length;
        int64_t value_length = int64_t(p[at]) << 24 | int64_t(p[at + 1]) << 16 | int64_t(p[at + 2]) << 8 | p[at + 3];
        at += 4;
        if (length - at < value_length) {
            out.damaged = true;
            return;
        }
        str value = content.substr(int(at), int(value_length));
        at += value_length;
        if ((header & 0x8000) && name != id_record)
            value = decrypt_cell(value);
        out.records.push_back({name, value});
    }
}

void parse_xml(const str& content, parsed_row& out)
{
    // The first complete piece with a name is the root; declarations and
    // comments before it have none. A piece that never ends means the file
    // was cut short.
    str rest = content;
    for (;;) {
        rest = rest.trim(whitespace_str);
        if (rest.is_empty()) {
            out.damaged = true;
            return;
        }
        str piece = xml_take_complete_element(rest);
        if (piece.is_empty()) {
            out.damaged = true;
            return;
        }
        xml_element root(piece, false);
        if (root.name.is_empty())
            continue;
        if (root.name != row_element)
            return;
        out.is_row = true;
        xml_for_each_child(root.get_text(), [&](const xml_element& child) {
            str value = child.get_value();
            if (child.name == id_record)
                value = base64_decode(value);
            else if (child.get_attribute(encrypted_attribute) == true_str)
                value = decrypt_cell(base64_decode(value));
            out.records.push_back({child.name, value});
        });
        return;
    }
}

parsed_row parse_content(const str& content)
{
    parsed_row out;
    if (begins_with_tlvb(content))
        parse_tlvb(content, out);
    else
        parse_xml(content, out);
    return out;
}

void put_tlvb_record(str& out, const str& name, const str& value, bool encrypted)
{
    append_be16(out, (encrypted ? 0x8000u : 0u) | unsigned(name.length() & 0x7FFF));
    out.append(name);
    append_be32(out, uint32_t(value.length()));
    out.append(value);
}

// The row number of a listed name "<n>.xml", or 0.
int row_number_of(const str& file_name, const str& suffix)
{
    str number = file_name.field(0, '.');
    if (number.is_empty() || !number.is_digits() || number.length() > 10 || file_name != number + suffix)
        return 0;
    int64_t value = number.to_int64();
    return value > 0 && value <= table_max_row ? int(value) : 0;
}

}  // namespace

namespace {
std::atomic<uint64_t> save_failures{0};
}

uint64_t row_save_failures()
{
    return save_failures.load(std::memory_order_relaxed);
}

void note_row_save_failure()
{
    save_failures.fetch_add(1, std::memory_order_relaxed);
}

// ---- listing and parsing ----

void list_row_numbers(const str& directory, std::list<int>& out)
{
    std::vector<directory_entry> entries;
    list_directory(entries, directory);
    for (const directory_entry& entry : entries)
        if (int row = row_number_of(entry.name, xml_suffix))
            out.push_back(row);
}

void remove_unused_row_files(const str& directory, int first_free, int written_from, std::vector<int>* written)
{
    if (directory.is_empty())
        return;
    DIR* dir = opendir((directory + nul_str).data());
    if (!dir)
        return;
    std::vector<str> temporary;
    // Row files to look at: those from first_free on (made ahead, removed
    // when empty) and, with written, those from written_from on.
    std::vector<std::pair<int, str>> numbered;
    const int looked_from = written ? std::min(first_free, written_from) : first_free;
    // A folder of a million rows is listed here at every start: a name is
    // read in place, and only those to look at become strings.
    while (struct dirent* d = readdir(dir)) {
        const char* name = d->d_name;
        if (d->d_type == DT_DIR)
            continue;
        if (name[0] == '.') {
            if (std::strstr(name, ".tmp."))
                temporary.push_back(directory + slash_str + str(name));
            continue;
        }
        // "<n>.xml" as row_path writes it: no leading zero.
        if (name[0] == '0')
            continue;
        int64_t row = 0;
        int digits = 0;
        while (name[digits] >= '0' && name[digits] <= '9' && digits < 10)
            row = row * 10 + (name[digits++] - '0');
        if (digits > 0 && std::strcmp(name + digits, ".xml") == 0 && row >= looked_from && row <= table_max_row)
            numbered.emplace_back(int(row), directory + slash_str + str(name));
    }
    closedir(dir);
    for (const str& path : temporary)
        remove_file(path, true);
    for (const auto& [row, path] : numbered) {
        struct stat st;
        if (lstat((path + nul_str).data(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (st.st_size == 0) {
            if (row >= first_free)
                remove_file(path, true);
        } else if (written && row >= written_from) {
            written->push_back(row);
        }
    }
}

std::map<str, str> parse_row_file(const str& content)
{
    std::map<str, str> cells;
    parsed_row parsed = parse_content(content);
    for (const row_record& record : parsed.records)
        if (!record.name.is_empty())
            cells[record.name] = record.value;
    return cells;
}

// ---- loading ----

bool table::file_writes_blocked() const
{
    if (!persistent || name.is_empty())
        return true;
    if (!hooks::writes_blocked())
        return false;
    hooks::standby_write_refused("table", name);
    return true;
}

str table::row_path(int row) const
{
    return format("%s/%d.xml", format_arg_str(name), format_arg_int(row));
}

void table::open(const str& table_name)
{
    free_all_rows();
    for (auto& [column, index] : indexes)
        index.clear();
    ids.clear();
    damaged_rows.clear();
    next_row = 1;
    saved_next_row = 0;
    name = table_name;
    read_next_row();
}

void table::read_next_row()
{
    str text = read_file(name + index_file_name, true);
    int64_t value = text.to_int64();
    if (value > table_max_row) {
        PBX_LOG(fac_general, 1, "Next row number %s of table %s is out of range, ignoring it", format_arg_str(text),
                format_arg_str(name));
        return;
    }
    if (value > 0) {
        next_row = int(value);
        saved_next_row = next_row;
    }
}

namespace {

bool retired_cells_kept = false;
// The tables that keep retired cells now (control half only).
std::vector<table*>& tables_keeping_retired_cells()
{
    static std::vector<table*> tables;
    return tables;
}

}  // namespace

void table::keep_retired_cells(bool on)
{
    retired_cells_kept = on;
    if (on)
        return;
    for (table* t : tables_keeping_retired_cells()) {
        t->retired_cells.clear();
        t->retired_cells_complete = false;
    }
    tables_keeping_retired_cells().clear();
}

void table::load(const str& table_name)
{
    open(table_name);
    retired_cells.clear();
    retired_cells_complete = false;
    if (retired_cells_kept && persistent && !hooks::writes_blocked()) {
        retired_cells_complete = true;
        auto& keeping = tables_keeping_retired_cells();
        if (std::find(keeping.begin(), keeping.end(), this) == keeping.end())
            keeping.push_back(this);
    }
    if (!persistent)
        return;
    if (hooks::writes_blocked())
        return;
    std::vector<directory_entry> entries;
    list_directory(entries, name);
    std::list<int> rows;
    for (const directory_entry& entry : entries) {
        if (int row = row_number_of(entry.name, xml_suffix))
            rows.push_back(row);
        else if (entry.name.at(0) == '.' && entry.name.find(temp_marker) > 0)
            remove_file(name + slash_str + entry.name, true);
    }
    PBX_LOG(fac_general, 8, "Read table %s (%d entries)", format_arg_str(name), format_arg_size(rows.size()));
    for (int row : rows)
        read_row(row);
}

void table::read_row(int row)
{
    ctrl_run_mutex.must_own("read_row", 1);
    srv_run_mutex.must_not_own("read_row", 2);
    if (row <= 0 || row > table_max_row)
        return;
    str path = row_path(row);
    str content = read_file(path, false);
    if (content.is_empty())
        return;
    parsed_row parsed = parse_content(content);
    if (parsed.damaged) {
        PBX_LOG(fac_general, 1, "Row file %s is damaged, not loading it", format_arg_str(path));
        damaged_rows.insert(row);
        return;
    }
    bool existed = row_exists(row);
    table_row& r = get_or_create_row(row);
    if (existed) {
        for (auto& [column, index] : indexes)
            index.remove(row, r.cells.get(column), r.cells.entry(column));
    }
    for (const row_record& record : parsed.records) {
        if (record.name == id_record) {
            forget_id(row, r.id);
            r.id = record.value;
            if (!r.id.is_empty())
                ids[id_key(r.id)] = row;
            continue;
        }
        int c = column_index(record.name);
        if (c >= 0 && (!record.value.is_empty() || !r.cells.get(c).is_empty()))
            note_cells(r.cells.set(c, record.value, columns.size(), cells_hint));
        else if (c < 0 && retired_cells_complete && !record.name.is_empty())
            retired_cells[row].emplace_back(record.name, record.value);
    }
    for (auto& [column, index] : indexes)
        r.cells.set_entry(column, index.add(row, r.cells.get(column)));
}

str table::read_cell_from_file(int row, str_key column) const
{
    if (row <= 0 || name.is_empty())
        return str();
    if (retired_cells_complete) {
        if (column_index(column) >= 0)
            return get(row, column);
        auto cells = retired_cells.find(row);
        if (cells != retired_cells.end())
            for (const auto& [cell_name, value] : cells->second)
                if (column.equals(cell_name))
                    return value;
        return str();
    }
    str content = read_file(row_path(row), false);
    if (content.is_empty())
        return str();
    parsed_row parsed = parse_content(content);
    if (parsed.damaged || !parsed.is_row)
        return str();
    for (const row_record& record : parsed.records)
        if (column.equals(record.name))
            return record.value;
    return str();
}

// ---- saving ----

str table::encode_row(const table_row& r) const
{
    if (tlvb) {
        str out(tlvb_magic);
        if (!r.id.is_empty())
            put_tlvb_record(out, id_record, r.id, false);
        for (const auto& [column, c] : columns) {
            bool encrypted = size_t(c) < encrypted_columns.size() && encrypted_columns[c];
            str value = encrypted ? encrypt_cell(r.cells.get(c)) : r.cells.get(c);
            if (!value.is_empty())
                put_tlvb_record(out, column, value, encrypted);
        }
        return out;
    }
    xml_element root(false);
    root.set_name(row_element);
    if (!r.id.is_empty())
        root.add_child(xml_element(id_record, base64_encode(r.id, 18)));
    for (const auto& [column, c] : columns) {
        bool encrypted = size_t(c) < encrypted_columns.size() && encrypted_columns[c];
        if (encrypted) {
            xml_element child(column, base64_encode(encrypt_cell(r.cells.get(c)), 65536));
            child.add_attribute(encrypted_attribute, true_str);
            root.add_child(child);
        } else if (!r.cells.get(c).is_empty()) {
            root.add_child(xml_element(column, r.cells.get(c)));
        }
    }
    return root.to_string(true);
}

void table::write_row(int row, bool notify)
{
    if (row <= 0 || file_writes_blocked())
        return;
    // In a batch the row is written once, at its end.
    if (durable && is_dirty(row) && row_batch_note(*this, row)) {
        if (notify && change_callback)
            change_callback(name, row);
        return;
    }
    if (table_row* r = find_row(row)) {
        if (r->dirty) {
            if (replication_enabled && r->id.is_empty()) {
                r->id = hooks::new_object_id();
                ids[id_key(r->id)] = row;
            }
            if (write_file(encode_row(*r), row_path(row), durable)) {
                r->dirty = false;
                unsaved_rows.erase(row);
                logged_save_error = 0;
                if (replication_enabled) {
                    std::map<str, str> cells;
                    get_row_map(row, cells);
                    hooks::row_saved(name, row, cells, r->id);
                }
                // The disk takes files again: what it refused goes now.
                if (!unsaved_rows.empty() && !saving_unsaved)
                    save_unsaved_rows();
            } else {
                unsaved_rows.insert(row);
                note_row_save_failure();
                const int cause = write_error();
                if (cause != logged_save_error) {
                    logged_save_error = cause;
                    PBX_LOG(fac_general, 1, "Could not save row %d of table %s, keeping it for the next save: %s",
                            format_arg_int(row), format_arg_str(name), format_arg_str(write_error_reason()));
                }
            }
        }
    } else {
        unsaved_rows.erase(row);
        remove_file(row_path(row), true);
    }
    if (notify && change_callback)
        change_callback(name, row);
}

int table::save_unsaved_rows()
{
    if (next_row_unsaved)
        save_next_row();
    if (unsaved_rows.empty() || saving_unsaved || file_writes_blocked())
        return int(unsaved_rows.size());
    saving_unsaved = true;
    const std::vector<int> rows(unsaved_rows.begin(), unsaved_rows.end());
    int written = 0;
    for (int row : rows) {
        const table_row* r = find_row(row);
        if (r == nullptr || !r->dirty) {
            unsaved_rows.erase(row);
            continue;
        }
        save_row(row, false);
        if (!row_unsaved(row))
            written++;
        else
            break;  // the disk still refuses: the rest waits for the next try
    }
    saving_unsaved = false;
    if (written > 0)
        PBX_LOG(fac_general, 1, "Saved %d rows of table %s that were kept for a later save", format_arg_int(written),
                format_arg_str(name));
    return int(unsaved_rows.size());
}

void table::write_next_row()
{
    if (file_writes_blocked() || saved_next_row == next_row)
        return;
    if (durable && row_batch_note(*this, 0))
        return;
    next_row_unsaved = !write_file(str(next_row, 0), name + index_file_name, durable);
    if (!next_row_unsaved)
        saved_next_row = next_row;
}

// ---- files of a batch (db/row_sync.h) ----

void table::batch_file_failed(int row)
{
    note_row_save_failure();
    if (row == 0)
        next_row_unsaved = true;
    else if (find_row(row))
        unsaved_rows.insert(row);
}

bool table::batch_file(int row, str& path, str& content)
{
    if (file_writes_blocked())
        return false;
    if (row == 0) {
        if (saved_next_row == next_row)
            return false;
        path = name + index_file_name;
        content = str(next_row, 0);
        return true;
    }
    table_row* r = find_row(row);
    if (!r || !r->dirty)
        return false;
    if (replication_enabled && r->id.is_empty()) {
        r->id = hooks::new_object_id();
        ids[id_key(r->id)] = row;
    }
    path = row_path(row);
    content = encode_row(*r);
    return true;
}

void table::batch_file_written(int row, const str& content)
{
    if (row == 0) {
        saved_next_row = int(content.to_int64());
        next_row_unsaved = false;
        return;
    }
    table_row* r = find_row(row);
    if (!r)
        return;
    r->dirty = false;
    unsaved_rows.erase(row);
    if (replication_enabled) {
        std::map<str, str> cells;
        get_row_map(row, cells);
        hooks::row_saved(name, row, cells, r->id);
    }
}
