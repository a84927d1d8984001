#include "pbx/provisioning/pnp_definitions.h"

#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/xml.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"
#include "system/registry.h"

std::map<int, std::multimap<str, pnp_file_definition>> pnp_definitions;
std::map<str, pnp_parameter_definition> pnp_parameter_definitions;
std::set<str> pnp_user_agent_prefixes;
std::map<int, std::set<str>> pnp_mwi_notify;
std::set<str> pnp_included_files;

namespace {

const str trim_set(" \t\r\n");

// The names of the description files being loaded, outermost first: an
// include already on this path would never end, so it is skipped.
std::vector<str> include_path;

std::vector<xml_element> children_of(const xml_element& parent)
{
    std::vector<xml_element> out;
    // One level at a time, so a hostile file cannot make this descend.
    xml_for_each_child(parent.get_text(), [&](const xml_element& child) { out.push_back(child); });
    return out;
}

void read_parameter(int domain, const str& level, const xml_element& e, const str& vendor, resultset& rows)
{
    const str name = e.get_attribute(str("name"));
    if (name.is_empty())
        return;
    const bool textarea = e.get_attribute(str("textarea")).to_lower() == "true";
    str value, display;
    for (const xml_element& c : children_of(e)) {
        const str n = c.get_name().to_lower();
        if (n == "value")
            value = c.get_value();
        else if (n == "display")
            display = c.get_value();
    }
    if (domain == 0)
        pnp_parameter_definitions[name] = {value, textarea, display, vendor};
    const resultset found = tbl_pnp_parms.find_all_2col(col::pnp_parms::name, name, col::pnp_parms::domain, level);
    for (int row : found)
        rows.erase(row);
    if (!found.is_empty() || domain != 0 || display.is_empty())
        return;
    if (vendor.is_empty()) {
        PBX_LOG(fac_general, 2, "No vendor specified for parameter %s", format_arg_str(display));
        return;
    }
    const int row = tbl_pnp_parms.new_row(false);
    tbl_pnp_parms.set(row, col::pnp_parms::name, name, save::later);
    tbl_pnp_parms.set(row, col::pnp_parms::value, value, save::now_and_notify);
}

void read_file(int domain, const str& level, const xml_element& e, resultset& rows)
{
    pnp_file_definition d;
    const str name = e.get_attribute(str("name"));
    d.encoding = e.get_attribute(str("encoding"));
    d.resolution = e.get_attribute(str("resolution"));
    d.category = e.get_attribute(str("category"));
    for (const xml_element& c : children_of(e)) {
        const str n = c.get_name().to_lower();
        const str text = c.get_value();
        if (n == "pattern") {
            if (text.is_empty())
                continue;
            const str mac = c.get_attribute(str("mac"));
            d.patterns[text] = mac.is_empty() ? -1 : mac.to_int();
        } else if (n == "vendor") {
            d.vendor = text;
        } else if (n == "authenticate") {
            d.digest = text.to_lower() == "digest";
        } else if (n == "user-agent") {
            d.user_agent = text;
        } else if (n == "uamac") {
            d.uamac = text.to_int();
        } else if (n == "uri-username") {
            d.uri_username = text;
        } else if (n == "uri-password") {
            d.uri_password = text;
        } else if (n == "macpos") {
            const int position = text.to_int();
            for (auto& [pattern, at] : d.patterns)
                at = position;
        } else if (n == "log") {
            d.log = text.to_lower() == "true";
        } else if (n == "anonymous") {
            d.anonymous = text.to_lower() == "true";
        } else if (n == "protocol") {
            d.tftp = d.http = d.https = false;
            for (const str& entry : str_split_list(text, ',')) {
                const str p = entry.trim(trim_set).to_lower();
                if (p == "tftp")
                    d.tftp = true;
                else if (p == "http")
                    d.http = true;
                else if (p == "https")
                    d.https = true;
            }
        } else if (n == "parameter") {
            read_parameter(domain, level, c, d.vendor, rows);
        }
    }
    pnp_definitions[domain].emplace(name, d);
}

} // namespace

void load_pnp_definitions(int domain, const str& xml, bool clean, resultset& rows)
{
    // A file cut short would still name its root and wipe the level and
    // its parameter rows; it is refused whole.
    str root_name;
    if (!xml_is_complete_document(xml, &root_name))
        return;
    const xml_element root(xml, true);
    if (root.get_name() != "plug-and-play")
        return;
    const str level = domain == 0 ? str() : str(domain, 0);
    if (clean) {
        // The prefixes come from the system's files alone (a tenant's are
        // ignored below), so only the system's own load starts them afresh:
        // a tenant's file loaded after it must not empty them.
        if (domain == 0)
            pnp_user_agent_prefixes.clear();
        pnp_definitions[domain].clear();
        rows = tbl_pnp_parms.find_all(col::pnp_parms::domain, level);
        if (domain == 0)
            pnp_parameter_definitions.clear();
    }
    for (const xml_element& c : children_of(root)) {
        const str n = c.get_name().to_lower();
        if (n == "file") {
            read_file(domain, level, c, rows);
        } else if (n == "prefix-user-agent") {
            // Only the system's files say which phones fetch from the
            // tftp folder: a tenant's copy must not redirect other
            // tenants' phones.
            if (domain == 0)
                pnp_user_agent_prefixes.insert(c.get_value().to_lower());
            else
                PBX_LOG_DOMAIN(fac_prov, 5, domain, "PnP: prefix-user-agent of domain %d ignored",
                               format_arg_int(domain));
        } else if (n == "mwi-notify") {
            pnp_mwi_notify[domain].insert(c.get_value());
        } else if (n == "include") {
            const str name = c.get_text();
            if (name.is_empty())
                continue;
            pnp_included_files.insert(name);
            // The description itself is the outermost file of every path.
            bool on_path = name == ctrl_read_registry(setting::pnp_description);
            for (const str& p : include_path)
                on_path = on_path || p == name;
            if (on_path || include_path.size() >= 16) {
                PBX_LOG(fac_prov, 3, "PnP: include of %s skipped, it is already being loaded",
                        format_arg_str(name));
                continue;
            }
            str date;
            const str text = get_file(name, date, domain, 0);
            include_path.push_back(name);
            load_pnp_definitions(domain, text, false, rows);
            include_path.pop_back();
        }
    }
    if (clean) {
        std::vector<int> stale;
        for (int row : rows)
            stale.push_back(row);
        for (int row : stale)
            tbl_pnp_parms.delete_row(row);
        rows = resultset();
    }
}

void reload_pnp_definitions(int domain, const str& xml)
{
    resultset rows;
    load_pnp_definitions(domain, xml, true, rows);
}

void clear_pnp_definitions()
{
    pnp_definitions.clear();
    pnp_parameter_definitions.clear();
    pnp_user_agent_prefixes.clear();
    pnp_mwi_notify.clear();
    pnp_included_files.clear();
}

int pnp_definition_level(int domain, const str& name)
{
    auto own = pnp_definitions.find(domain);
    if (own != pnp_definitions.end() && own->second.count(name) > 0)
        return domain;
    auto system = pnp_definitions.find(0);
    if (system != pnp_definitions.end() && system->second.count(name) > 0)
        return 0;
    return own != pnp_definitions.end() ? domain : 0;
}
