#include "pbx/number/phone_dial_plans.h"

#include "core/log.h"
#include "core/xml.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/braced_variables.h"
#include "net/dictionary.h"

std::map<str, dialplan_definition> dialplan_definitions;
str dialplan_default_name;

namespace {

// Grows for every plan read and is never reset, so a plan read again sorts
// after the ones read before it.
int dialplan_sequence = 1;

int style_of(const str& lowered, int current)
{
    if (lowered == "nanpa")
        return 1;
    if (lowered == "row")
        return 2;
    if (lowered == "aus")
        return 3;
    return current;
}

void read_plan(const xml_element& plan)
{
    const str name = plan.get_attribute(str("name")).to_lower();
    if (name.is_empty())
        return;
    dialplan_definition& d = dialplan_definitions[name];
    d.vendors.clear();
    d.sequence = dialplan_sequence++;
    d.style = style_of(plan.get_attribute(str("style")).to_lower(), d.style);
    // Children are cut off one level at a time, so a hostile file cannot
    // make this descend.
    xml_for_each_child(plan.get_text(), [&](const xml_element& child) {
        if (child.name == "vendor")
            d.vendors.push_back({child.get_attribute(str("pattern")), child.get_value()});
    });
}

}  // namespace

void load_dialplans(const str& xml)
{
    // A file cut short would otherwise still name its root and wipe the
    // default plan or half a plan's vendors; it is refused whole.
    str root_name;
    if (!xml_is_complete_document(xml, &root_name)) {
        if (!xml.is_empty())
            PBX_LOG(fac_prov, 3, "Dial plan description is not a complete XML document, ignored");
        return;
    }
    xml_element root(xml, true);
    if (root.get_name() != "dialplans")
        return;
    dialplan_default_name = root.get_attribute(str("default"));
    xml_for_each_child(root.get_text(), [](const xml_element& child) {
        if (child.name == "plan")
            read_plan(child);
    });
}

void clear_dialplans()
{
    dialplan_definitions.clear();
    dialplan_default_name = str();
}

str get_dialplan(int domain, const str& plan_name, const str& vendor)
{
    auto plan = dialplan_definitions.find(plan_name);
    if (plan == dialplan_definitions.end())
        plan = dialplan_definitions.find(dialplan_default_name);
    if (plan == dialplan_definitions.end())
        return str();
    const str lowered = vendor.to_lower();
    for (const dialplan_vendor_entry& e : plan->second.vendors) {
        if (e.vendor.to_lower() != lowered)
            continue;
        PBX_LOG(fac_general, 8, "get_dialplan: Vendor %s, plan name %s, string %s", format_arg_str(lowered),
                format_arg_str(plan_name), format_arg_str(e.text));
        std::map<str, str> variables;
        variables[str("prefix")] = domain > 0 ? tbl_domains.get(domain, col::domains::mb_prefix) : str();
        return expand_braced_variables(e.text, variables);
    }
    PBX_LOG(fac_prov, 7, "Could not find a dial plan for vendor %s", format_arg_str(lowered));
    return str();
}

void write_phone_dial_plans_json(std::vector<str>& out, const str& language)
{
    for (const auto& [name, plan] : dialplan_definitions) {
        (void)plan;
        str label = translate_text(str("dialplans.xml"), name, language);
        if (label.is_empty())
            label = name;
        out.push_back(format("{\"id\":%j,\"name\":%j}", format_arg_str(name), format_arg_str(label)));
    }
}
