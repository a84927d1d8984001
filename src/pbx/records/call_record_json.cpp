#include "pbx/records/call_record_json.h"

#include "core/format.h"
#include "crypto/hash.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "system/installation_id.h"
#include "system/startup_state.h"

namespace {

// Name and display name of an account cell; both empty for an empty, 0 or
// unknown account.
str account_members(const char* key, const char* name_key, const str& cell)
{
    const int account = cell.to_int();
    const bool known = account > 0 && tbl_users.row_exists(account);
    const str name = known ? get_account_name(account) : str();
    const str display = known ? format_display_name(account) : str();
    return format("%j:%j,%j:%j", format_arg_str(str(key)), format_arg_str(name), format_arg_str(str(name_key)),
                  format_arg_str(display));
}

str member(const char* key, const str& value)
{
    return format("%j:%j", format_arg_str(str(key)), format_arg_str(value));
}

str extension_leg(int row)
{
    auto cell = [row](const str& column) { return tbl_cdre.get(row, column); };
    str out("{");
    out += member("callid", cell(col::cdre::i)) + ",";
    out += member("from", cell(col::cdre::f)) + ",";
    out += member("to", cell(col::cdre::t)) + ",";
    out += member("direction", cell(col::cdre::o)) + ",";
    out += account_members("extension", "extension-name", cell(col::cdre::u)) + ",";
    out += member("redirect", cell(col::cdre::r)) + ",";
    out += member("idle", cell(col::cdre::idle)) + ",";
    out += member("start", cell(col::cdre::s)) + ",";
    out += member("connect", cell(col::cdre::c)) + ",";
    out += member("end", cell(col::cdre::e)) + ",";
    out += member("ipadr", cell(col::cdre::p)) + ",";
    out += member("quality", cell(col::cdre::vq)) + ",";
    out += member("type", cell(col::cdre::ct)) + ",";
    out += member("read", cell(col::cdre::rd)) + ",";
    out += member("deleted", cell(col::cdre::dl)) + ",";
    out += member("ua", cell(col::cdre::ua)) + ",";
    out += member("cmc", cell(col::cdre::cmc)) + ",";
    out += "\"dtmf\":[" + cdr_dtmf_json(cell(col::cdre::dtmf)) + "],";
    out += member("codec", cell(col::cdre::xc));
    out += '}';
    return out;
}

str trunk_leg(int row)
{
    auto cell = [row](const str& column) { return tbl_cdrt.get(row, column); };
    const str trunk = cell(col::cdrt::i);
    const int trunk_row = trunk.to_int();
    const str trunk_name = trunk_row > 0 && tbl_trunks.row_exists(trunk_row)
                               ? tbl_trunks.get(trunk_row, col::trunks::name)
                               : str();
    const str code = cell(col::cdrt::k);
    str out("{");
    out += member("direction", cell(col::cdrt::o)) + ",";
    out += member("from", cell(col::cdrt::f)) + ",";
    out += member("to", cell(col::cdrt::t)) + ",";
    out += member("remoteparty", cell(col::cdrt::r)) + ",";
    out += member("localparty", cell(col::cdrt::l)) + ",";
    out += member("trunk", trunk) + ",";
    out += member("trunk-name", trunk_name) + ",";
    out += member("cost", cell(col::cdrt::u)) + ",";
    out += member("start", cell(col::cdrt::s)) + ",";
    out += member("connect", cell(col::cdrt::c)) + ",";
    out += member("end", cell(col::cdrt::e)) + ",";
    out += format("\"code\":%d,", format_arg_int(code.is_integer() ? code.to_int() : 0));
    out += member("ipadr", cell(col::cdrt::p)) + ",";
    out += member("quality", cell(col::cdrt::vq)) + ",";
    out += member("cmc", cell(col::cdrt::cmc)) + ",";
    out += "\"dtmf\":[" + cdr_dtmf_json(cell(col::cdrt::dtmf)) + "],";
    out += account_members("extension", "extension-name", cell(col::cdrt::x)) + ",";
    out += member("codec", cell(col::cdrt::tc)) + ",";
    out += member("mos", cell(col::cdrt::mos));
    out += '}';
    return out;
}

str interval(int row)
{
    auto cell = [row](const str& column) { return tbl_cdri.get(row, column); };
    str out("{");
    out += member("type", cell(col::cdri::y)) + ",";
    out += member("from", cell(col::cdri::f)) + ",";
    out += member("to", cell(col::cdri::t)) + ",";
    out += member("language", cell(col::cdri::l)) + ",";
    out += member("start", cell(col::cdri::s)) + ",";
    out += member("durationivr", cell(col::cdri::di)) + ",";
    out += member("durationring", cell(col::cdri::dr)) + ",";
    out += member("durationtalk", cell(col::cdri::dt)) + ",";
    out += member("durationhold", cell(col::cdri::dh)) + ",";
    out += member("durationidle", cell(col::cdri::dl)) + ",";
    out += member("reason", cell(col::cdri::r)) + ",";
    out += account_members("account", "account-name", cell(col::cdri::u)) + ",";
    out += account_members("extension", "extension-name", cell(col::cdri::e));
    out += '}';
    return out;
}

str recording(int row)
{
    auto cell = [row](const str& column) { return tbl_recs.get(row, column); };
    str out("{");
    out += format("\"id\":%d,", format_arg_int(row));
    out += member("time", cell(col::recs::t)) + ",";
    out += member("file", cell(col::recs::f)) + ",";
    out += member("log", cell(col::recs::l)) + ",";
    out += account_members("account", "account-name", cell(col::recs::a)) + ",";
    out += account_members("extension", "extension-name", cell(col::recs::e));
    out += '}';
    return out;
}

str list(large_table& table, const str& id_column, const str& domain_column, const str& call_id, const str& domain,
         str (*object)(int))
{
    str out("[");
    if (!call_id.is_empty()) {
        bool first = true;
        for (int row : table.find_all_2col(id_column, call_id, domain_column, domain)) {
            if (!first)
                out += ',';
            first = false;
            out += object(row);
        }
    }
    out += ']';
    return out;
}

}  // namespace

str cdr_dtmf_json(const str& history)
{
    if (history.is_empty())
        return str();
    str out;
    int entry_start = 0;
    for (;;) {
        int entry_end = entry_start;
        while (entry_end < history.length() && history.at(entry_end) != ' ')
            entry_end++;
        const str entry = history.substr(entry_start, entry_end - entry_start);
        if (!out.is_empty() || entry_start > 0)
            out += ',';
        // A key and its time go through the JSON quoting: a peer chose them.
        out += format("{\"date\":%j,\"dtmf\":%j}", format_arg_str(entry.field(1, ':')),
                      format_arg_str(entry.field(0, ':')));
        if (entry_end >= history.length())
            break;
        entry_start = entry_end + 1;
    }
    return out;
}

str cdr_json(int domain, int cdr_row)
{
    const bool exists = tbl_cdr.row_exists(cdr_row);
    auto cell = [&](const str& column) { return exists ? tbl_cdr.get(cdr_row, column) : str(); };
    const str call_id = cell(col::cdr::i);
    // The record's own domain bounds its rows.
    const str record_domain = exists ? cell(col::cdr::d) : str(domain, 0);
    str out("{");
    out += member("version", str(pbx_version)) + ",";
    out += member("system", md5_hex(installation_identifier())) + ",";
    out += member("domain", get_domain_name(domain)) + ",";
    out += member("callid", call_id) + ",";
    out += member("from", cell(col::cdr::f)) + ",";
    out += member("to", cell(col::cdr::t)) + ",";
    out += member("wuc", cell(col::cdr::w)) + ",";
    out += member("rating", cell(col::cdr::r)) + ",";
    out += member("start", cell(col::cdr::t0)) + ",";
    out += member("connect", cell(col::cdr::t1)) + ",";
    out += member("end", cell(col::cdr::t2)) + ",";
    out += "\"recordings\":" + list(tbl_recs, col::recs::c, col::recs::d, call_id, record_domain, recording) + ",";
    out += "\"trunklegs\":" + list(tbl_cdrt, col::cdrt::cid, col::cdrt::d, call_id, record_domain, trunk_leg) + ",";
    out += "\"extensionlegs\":" +
           list(tbl_cdre, col::cdre::cid, col::cdre::d, call_id, record_domain, extension_leg) + ",";
    out += "\"states\":" + list(tbl_cdri, col::cdri::cid, col::cdri::d, call_id, record_domain, interval);
    out += '}';
    return out;
}
