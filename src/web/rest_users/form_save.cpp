// The REST form save; see form_save.h.
#include "web/rest_users/form_save.h"

#include <map>

#include "core/json.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/rest_access.h"
#include "web/ui/user_data_forms.h"

namespace {

const str blanks(" \t\r\n");

bool has_value(const std::map<str, str>& fields, const str& name)
{
    auto it = fields.find(name);
    return it != fields.end() && !it->second.is_empty();
}

} // namespace

void rest_account_form_save(tcp_connection& c, int domain, int account, const str& body)
{
    if (!check_account_access(c, account)) {
        http_send_response_nocache(c, 403, str("Forbidden"), str(), str());
        return;
    }
    const json_value request = json_request_body(body);
    if (json_has_array(request, str("list"))) {
        std::map<str, str> fields;
        for (const json_value& item : json_get_array(request, str("list")).array()) {
            const str name = json_get_string(item, str("name"));
            const str value = json_get_string(item, str("value")).trim(blanks);
            if (has_value(fields, name) || has_value(fields, name + str(".x")))
                fields[name] = fields[name] + str(" ") + value;
            else
                fields[name] = value;
        }
        save_form_data(c, fields, str(domain, 1), str(account, 1));
    }
    http_send_response_nocache(c, 200, str("Ok"), str("application/json"), str("{}"));
}
