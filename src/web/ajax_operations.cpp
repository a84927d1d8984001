// See ajax_operations.h and SEAMS.md.
#include "web/ajax_operations.h"

#include "core/xml.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

namespace {

str params_document(int code, const char* explanation, const str& extension)
{
    xml_element root;
    root.set_name(str("params"));
    root.add_child(xml_element(str("code"), str(code, 0)));
    root.add_child(xml_element(str("explanation"), str(explanation)));
    if (!extension.is_empty())
        root.add_child(xml_element(str("extension"), extension));
    return root.to_string(true);
}

str empty_document(const char* name)
{
    xml_element root;
    root.set_name(str(name));
    return root.to_string(true);
}

int alias_row(const str& domain, const str& name)
{
    return name.is_empty() ? 0 : tbl_user_alias.find_first_2col(col::user_alias::domain, domain, col::user_alias::name, name);
}

} // namespace

str ajax_verify_agents(const str& names, const str& domain)
{
    for (int i = 0;; i++) {
        const str name = names.word(i, str(" "));
        if (name.is_empty())
            return params_document(200, "Ok", str());
        if (alias_row(domain, name) == 0)
            return params_document(404, "Not Found", name);
    }
}

str ajax_verify_extension(const str& name, const str& domain)
{
    return alias_row(domain, name) != 0 ? params_document(200, "Ok", str()) : params_document(404, "Not Found", str());
}

str ajax_verify_service_flag(const str&, const str&)
{
    return params_document(404, "Not Found", str());
}

str ajax_suggest_extension(const str&, const str&) { return empty_document("ResultSet"); }
str ajax_suggest_attendant(const str&, const str&) { return empty_document("ResultSet"); }
str ajax_suggest_conference(const str&, const str&) { return empty_document("ResultSet"); }
str ajax_suggest_service_flag(const str&, const str&) { return empty_document("ResultSet"); }
str ajax_suggest_ivr_node(const str&, const str&) { return empty_document("ResultSet"); }
str ajax_suggest_speed_dial(const str&, const str&) { return empty_document("ResultSet"); }
str ajax_suggest_address_book(const str&, const str&, const str&) { return empty_document("ResultSet"); }
str ajax_suggest_accounts(const str&, const str&, const str&) { return empty_document("ResultSet"); }

str ajax_acd_calls(int, web_session&, const str&, const str&, const str&, const str&)
{
    return empty_document("ResultSet");
}

str ajax_get_user_id(const str& domain, const str& name)
{
    const int row = alias_row(domain, name);
    return row == 0 ? str() : tbl_user_alias.get(row, col::user_alias::user);
}

str ajax_get_user_type(const str& domain, const str& name)
{
    const int account = ajax_get_user_id(domain, name).to_int();
    return account > 0 && tbl_users.row_exists(account) ? tbl_users.get(account, col::users::type) : str();
}

str ajax_load_template(int, int, const str&, bool, int, bool)
{
    return empty_document("resultSet");
}

str ajax_load_translation(const str&, bool, const str&, int)
{
    return empty_document("resultSet");
}
