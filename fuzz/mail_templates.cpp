// Mail templates, which tenants upload as web files, through the
// expansion with a fixed parameter map, the braced placeholders and the
// title search. The template includes itself by "file" (it is stored as
// "self.htm"), so nesting must stop; nothing may crash or read outside
// the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/mail/email_templates.h"
#include "system/registry.h"
#include "system/threads.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        init_tables();
        registry_assign_defaults();
        return true;
    }();
    (void)ready;
    if (size > 65536)
        return 0;
    const str text(reinterpret_cast<const char*>(data), int(size));
    ctrl_run_mutex.lock("fuzz_mail_templates", 1);
    tbl_webpages.clear();
    const int row = tbl_webpages.new_row(false);
    tbl_webpages.set(row, col::webpages::name, str("self.htm"), save::later);
    tbl_webpages.set(row, col::webpages::content, text, save::later);
    const std::map<str, str> parameters{{str("user"), str("1")},   {str("num"), str("41")},
                                        {str("v"), str("1")},      {str("lang"), str("en")},
                                        {str("name"), str("Ann")}, {str("empty"), str()}};
    email_header_list headers;
    const str body = expand_email_template(text, 0, parameters, str("self.htm"), headers);
    (void)get_html_title(body);
    (void)expand_braced_variables(text, parameters);
    ctrl_run_mutex.unlock("fuzz_mail_templates", 2);
    return 0;
}
