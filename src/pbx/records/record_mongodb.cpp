#include "pbx/records/record_mongodb.h"

#include <algorithm>

#include "core/format.h"
#include "core/time_text.h"
#include "crypto/hash.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/outside/bson.h"
#include "pbx/outside/mongodb_client.h"
#include "system/installation_id.h"
#include "system/startup_state.h"

namespace {

time_ms date_of(const str& text)
{
    return text.is_empty() ? time_ms{0} : parse_seconds_ms(text);
}

int32_t int_of(const str& text)
{
    return text.is_integer() && text.length() <= 10 ? int32_t(text.to_int()) : 0;
}

str account_pair(const char* key, const char* name_key, const str& cell)
{
    const int account = cell.to_int();
    const bool known = account > 0 && tbl_users.row_exists(account);
    return bson_string(str(key), known ? get_account_name(account) : str()) +
           bson_string(str(name_key), known ? format_display_name(account) : str());
}

using builder = std::pair<time_ms, str> (*)(int row);

std::pair<time_ms, str> extension_leg(int row)
{
    auto cell = [row](const str& column) { return tbl_cdre.get(row, column); };
    str b;
    b += bson_string(str("callid"), cell(col::cdre::i));
    b += bson_string(str("from"), cell(col::cdre::f));
    b += bson_string(str("to"), cell(col::cdre::t));
    b += bson_string(str("direction"), cell(col::cdre::o));
    b += account_pair("extension", "extension-name", cell(col::cdre::u));
    b += bson_string(str("redirect"), cell(col::cdre::r));
    b += bson_int32(str("idle"), int_of(cell(col::cdre::idle)));
    b += bson_datetime(str("start"), date_of(cell(col::cdre::s)));
    b += bson_datetime(str("connect"), date_of(cell(col::cdre::c)));
    b += bson_datetime(str("end"), date_of(cell(col::cdre::e)));
    b += bson_string(str("ipadr"), cell(col::cdre::p));
    b += bson_string(str("quality"), cell(col::cdre::vq));
    b += bson_string(str("type"), cell(col::cdre::ct));
    b += bson_string(str("read"), cell(col::cdre::rd));
    b += bson_string(str("deleted"), cell(col::cdre::dl));
    b += bson_string(str("ua"), cell(col::cdre::ua));
    b += bson_string(str("cmc"), cell(col::cdre::cmc));
    b += bson_subdocument(str("dtmf"), cdr_dtmf_bson(cell(col::cdre::dtmf)), true);
    b += bson_string(str("codec"), cell(col::cdre::xc));
    return {date_of(cell(col::cdre::s)), b};
}

std::pair<time_ms, str> trunk_leg(int row)
{
    auto cell = [row](const str& column) { return tbl_cdrt.get(row, column); };
    const str trunk = cell(col::cdrt::i);
    const int trunk_row = trunk.to_int();
    str b;
    b += bson_string(str("direction"), cell(col::cdrt::o));
    b += bson_string(str("from"), cell(col::cdrt::f));
    b += bson_string(str("to"), cell(col::cdrt::t));
    b += bson_string(str("remoteparty"), cell(col::cdrt::r));
    b += bson_string(str("localparty"), cell(col::cdrt::l));
    b += bson_string(str("trunk"), trunk);
    b += bson_string(str("trunk-name"), trunk_row > 0 && tbl_trunks.row_exists(trunk_row)
                                            ? tbl_trunks.get(trunk_row, col::trunks::name)
                                            : str());
    b += bson_string(str("cost"), cell(col::cdrt::u));
    b += bson_datetime(str("start"), date_of(cell(col::cdrt::s)));
    b += bson_datetime(str("connect"), date_of(cell(col::cdrt::c)));
    b += bson_datetime(str("end"), date_of(cell(col::cdrt::e)));
    b += bson_int32(str("code"), int_of(cell(col::cdrt::k)));
    b += bson_string(str("ipadr"), cell(col::cdrt::p));
    b += bson_string(str("quality"), cell(col::cdrt::vq));
    b += bson_string(str("cmc"), cell(col::cdrt::cmc));
    b += bson_subdocument(str("dtmf"), cdr_dtmf_bson(cell(col::cdrt::dtmf)), true);
    b += account_pair("extension", "extension-name", cell(col::cdrt::x));
    b += bson_string(str("codec"), cell(col::cdrt::tc));
    b += bson_string(str("mos"), cell(col::cdrt::mos));
    return {date_of(cell(col::cdrt::s)), b};
}

std::pair<time_ms, str> interval(int row)
{
    auto cell = [row](const str& column) { return tbl_cdri.get(row, column); };
    str b;
    b += bson_string(str("type"), cell(col::cdri::y));
    b += bson_string(str("from"), cell(col::cdri::f));
    b += bson_string(str("to"), cell(col::cdri::t));
    b += bson_string(str("language"), cell(col::cdri::l));
    b += bson_datetime(str("start"), date_of(cell(col::cdri::s)));
    b += bson_int32(str("durationivr"), int_of(cell(col::cdri::di)));
    b += bson_int32(str("durationring"), int_of(cell(col::cdri::dr)));
    b += bson_int32(str("durationtalk"), int_of(cell(col::cdri::dt)));
    b += bson_int32(str("durationhold"), int_of(cell(col::cdri::dh)));
    b += bson_int32(str("durationidle"), int_of(cell(col::cdri::dl)));
    b += bson_string(str("reason"), cell(col::cdri::r));
    b += account_pair("account", "account-name", cell(col::cdri::u));
    b += account_pair("extension", "extension-name", cell(col::cdri::e));
    return {date_of(cell(col::cdri::s)), b};
}

std::pair<time_ms, str> recording(int row)
{
    auto cell = [row](const str& column) { return tbl_recs.get(row, column); };
    str b;
    b += bson_int32(str("id"), int32_t(row));
    b += bson_datetime(str("time"), date_of(cell(col::recs::t)));
    b += bson_string(str("file"), cell(col::recs::f));
    b += bson_string(str("log"), cell(col::recs::l));
    b += account_pair("account", "account-name", cell(col::recs::a));
    b += account_pair("extension", "extension-name", cell(col::recs::e));
    return {date_of(cell(col::recs::t)), b};
}

// The rows of the record's Call-ID in its own domain (a Call-ID is the
// caller's choice; another tenant's call may carry the same one).
str list(large_table& table, const str& id_column, const str& domain_column, const str& call_id, const str& domain,
         builder build)
{
    std::vector<std::pair<time_ms, str>> items;
    if (!call_id.is_empty())
        for (int row : table.find_all_2col(id_column, call_id, domain_column, domain))
            items.push_back(build(row));
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first.value < b.first.value; });
    for (size_t i = 0; i < items.size(); i++)
        items[i].second = bson_subdocument(str(int64_t(i), 0), items[i].second, false);
    return bson_join_sorted(items);
}

}  // namespace

str bson_join_sorted(const std::vector<std::pair<time_ms, str>>& elements)
{
    str out;
    for (const auto& element : elements)
        out += element.second;
    return out;
}

str cdr_dtmf_bson(const str& history)
{
    if (history.is_empty())
        return str();
    str out;
    int index = 0;
    int entry_start = 0;
    for (;;) {
        int entry_end = entry_start;
        while (entry_end < history.length() && history.at(entry_end) != ' ')
            entry_end++;
        const str entry = history.substr(entry_start, entry_end - entry_start);
        const str body = bson_datetime(str("date"), date_of(entry.field(1, ':'))) +
                         bson_string(str("dtmf"), entry.field(0, ':'));
        out += bson_subdocument(str(int64_t(index++), 0), body, false);
        if (entry_end >= history.length())
            break;
        entry_start = entry_end + 1;
    }
    return out;
}

str cdr_mongodb_command(int domain, int cdr_row, const str& collection, const str& local_address)
{
    const bool exists = tbl_cdr.row_exists(cdr_row);
    auto cell = [&](const str& column) { return exists ? tbl_cdr.get(cdr_row, column) : str(); };
    const str call_id = cell(col::cdr::i);
    const str record_domain = exists && !cell(col::cdr::d).is_empty() ? cell(col::cdr::d) : str(domain, 0);
    str top;
    top += bson_string(str("version"), str(pbx_version));
    top += bson_string(str("system"), md5_hex(installation_identifier()));
    top += bson_string(str("domain"), get_domain_name(domain));
    top += bson_string(str("callid"), call_id);
    top += bson_string(str("from"), cell(col::cdr::f));
    top += bson_string(str("to"), cell(col::cdr::t));
    top += bson_string(str("wuc"), cell(col::cdr::w));
    top += bson_string(str("rating"), cell(col::cdr::r));
    top += bson_datetime(str("start"), date_of(cell(col::cdr::t0)));
    top += bson_datetime(str("connect"), date_of(cell(col::cdr::t1)));
    top += bson_datetime(str("end"), date_of(cell(col::cdr::t2)));
    top += bson_string(str("ip"), local_address);
    top += bson_subdocument(str("recordings"),
                            list(tbl_recs, col::recs::c, col::recs::d, call_id, record_domain, recording), true);
    top += bson_subdocument(str("trunklegs"),
                            list(tbl_cdrt, col::cdrt::cid, col::cdrt::d, call_id, record_domain, trunk_leg), true);
    top += bson_subdocument(str("extensionlegs"),
                            list(tbl_cdre, col::cdre::cid, col::cdre::d, call_id, record_domain, extension_leg), true);
    top += bson_subdocument(str("states"),
                            list(tbl_cdri, col::cdri::cid, col::cdri::d, call_id, record_domain, interval), true);
    const str documents = bson_subdocument(str("0"), top, false);
    return bson_document(bson_string(str("insert"), collection) + bson_subdocument(str("documents"), documents, true));
}

void cdr_store_mongodb(int domain, int cdr_row, const str& host, int port, const str& database,
                       const str& collection)
{
    mongodb_client& connection =
        mongodb_connection_for(format("%s:%d", format_arg_str(host), format_arg_int(port)));
    mongodb_connect(connection, host, port);
    const str command = cdr_mongodb_command(domain, cdr_row, collection, mongodb_local_address(connection));
    mongodb_query(connection, format("%s.$cmd", format_arg_str(database)), command);
}
