#include "services/provisioning/description_files.h"

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/xml.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"
#include "pbx/extcall/area_codes.h"
#include "pbx/number/phone_dial_plans.h"
#include "pbx/phrases/ring_melodies.h"
#include "server/ringtone_commands.h"
#include "pbx/provisioning/pnp_definitions.h"
#include "services/provisioning/pnp_matching.h"
#include "system/registry.h"
#include "net/dictionary.h"

std::map<str, ringtone_definition> ringtone_definitions;

namespace {

std::vector<xml_element> children_named(const xml_element& parent, const char* name)
{
    std::vector<xml_element> out;
    xml_for_each_child(parent.get_text(), [&](const xml_element& child) {
        if (child.name == name)
            out.push_back(child);
    });
    return out;
}

const char* kind_name(int kind)
{
    switch (kind) {
    case 1:
        return "call-info";
    case 2:
        return "answer-mode";
    default:
        return "alert-info";
    }
}

void post_table()
{
    std::map<str, std::vector<ringtone_entry>> table;
    for (const auto& [name, tone] : ringtone_definitions) {
        std::vector<ringtone_entry>& entries = table[name];
        for (const ringtone_vendor_entry& v : tone.vendors)
            entries.push_back({v.ua, str(kind_name(v.kind)), v.value});
    }
    post_ringtones(table);
}

str system_file(const str& name)
{
    str date;
    return get_file(name, date, 0, 0);
}

// A domain's own description, loaded again; a domain whose copy is gone
// loses the definitions it gave, so that its phones are served from the
// system's as they are after a start.
void reload_domain_description(int domain, const str& description)
{
    if (!has_domain_file(description, domain)) {
        if (pnp_definitions.erase(domain) > 0)
            PBX_LOG_DOMAIN(fac_prov, 5, domain, "PnP: domain %d has no description of its own any more",
                           format_arg_int(domain));
        return;
    }
    str date;
    const str content = get_file(description, date, domain, 0);
    if (!content.is_empty())
        reload_pnp_definitions(domain, content);
}

} // namespace

void load_ringtones(const str& xml)
{
    str root_name;
    if (!xml_is_complete_document(xml, &root_name)) {
        if (!xml.is_empty())
            PBX_LOG(fac_prov, 3, "Ring-tone description is not a complete XML document, ignored");
        return;
    }
    const xml_element root(xml, true);
    if (root.get_name() != "ringtones")
        return;
    int counter = 0;
    for (const xml_element& t : children_named(root, "tone")) {
        ringtone_definition d;
        const str name = t.get_attribute(str("name"));
        const str type = t.get_attribute(str("type"));
        d.file = t.get_attribute(str("file"));
        d.intercom = type == "intercom";
        d.index = counter++;
        for (const xml_element& v : children_named(t, "vendor")) {
            const str kind = v.get_attribute(str("type")).to_lower();
            d.vendors.push_back({v.get_attribute(str("ua")), kind == "answer-mode" ? 2 : (kind == "call-info" ? 1 : 0),
                                 v.get_value()});
        }
        if (name.is_empty())
            continue;
        ringtone_definitions[name] = d;
        if (d.intercom)
            ringtone_intercom = name;
        else if (type == "internal")
            ringtone_internal = name;
        else if (type == "external")
            ringtone_external = name;
    }
    PBX_LOG(fac_prov, 7, "Loaded %d ring tones", format_arg_int(counter));
    post_table();
}

int ringtone_count()
{
    return int(ringtone_definitions.size());
}

str ringtones_json(int domain, const str& language)
{
    const str dictionary = ctrl_read_registry(setting::ring_description);
    str out("[");
    bool first = true;
    for (const auto& [name, tone] : ringtone_definitions) {
        str text = language.is_empty() ? str() : lookup_translation(dictionary, name, language);
        if (text.is_empty())
            text = name;
        str comment;
        if (!tone.file.is_empty()) {
            int row = 0;
            if (domain != 0)
                row = tbl_webpages.find_first_3col(col::webpages::domain, str(domain, 0), col::webpages::user, str(),
                                                   col::webpages::name, tone.file);
            if (row == 0)
                row = tbl_webpages.find_first_3col(col::webpages::domain, str(), col::webpages::user, str(),
                                                   col::webpages::name, tone.file);
            if (row != 0)
                comment = tbl_webpages.get(row, col::webpages::comment);
        }
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"index\":%j,\"value\":%j,\"text\":%j,\"intercom\":%s,\"comment\":%j,\"file\":%j}",
                          format_arg_int(tone.index), format_arg_str(name), format_arg_str(text),
                          format_arg_cstr(tone.intercom ? "true" : "false"), format_arg_str(comment),
                          format_arg_str(tone.file)));
    }
    out.append_char(']');
    return out;
}

void load_area_codes(int domain, const str& name)
{
    if (is_pnp_description_file(name)) {
        const str description = ctrl_read_registry(setting::pnp_description);
        reload_pnp_definitions(domain, system_file(description));
        if (domain == 0) {
            for (int row = tbl_domains.first(); row != 0; row = tbl_domains.next(row))
                reload_domain_description(row, description);
        } else {
            reload_domain_description(domain, description);
        }
        return;
    }
    if (domain != 0)
        return;
    if (name == ctrl_read_registry(setting::ring_description))
        load_ringtones(system_file(name));
    else if (name == ctrl_read_registry(setting::dialplan_description))
        load_dialplans(system_file(name));
    else if (name == "areacodes.xml")
        parse_area_codes(system_file(name));
    else if (name.length() > 3 && name.right(3) == ".js")
        hooks::script_reload(name);
}

void load_description_files()
{
    load_ringtones(system_file(ctrl_read_registry(setting::ring_description)));
    load_dialplans(system_file(ctrl_read_registry(setting::dialplan_description)));
    load_area_code_table(str("areacodes.xml"));
}
