#include "pbx/account/domain_files.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"

namespace {

// The name with its empty and "." components dropped.
str plain_relative_name(const str& name)
{
    str out;
    for (int i = 0; i < name.length();) {
        int end = i;
        while (end < name.length() && name.at(end) != '/')
            end++;
        const str part = name.substr(i, end - i);
        if (!part.is_empty() && part != ".") {
            if (!out.is_empty())
                out.append_char('/');
            out.append(part);
        }
        i = end + 1;
    }
    return out;
}

// The number of digits at position at of the text.
int digits_at(const str& text, int at)
{
    int end = at;
    while (end < text.length() && text.at(end) >= '0' && text.at(end) <= '9')
        end++;
    return end - at;
}

// The account a recording of an account is named after: "name<id>.wav",
// "personal<id>-<n>.wav", "ringback<id>.wav", "ivr<id>.wav", "pag<id>.wav",
// "att<id>.wav", "att<n>_<id>.wav" and "acd<n>_<id>.wav"; 0 for any other
// file (a message, a call's recording, an alias's name).
int recording_account(const str& file)
{
    for (const char* const prefix : {"name", "personal", "ringback", "ivr", "pag", "att", "acd"}) {
        const str kind(prefix);
        if (file.left(kind.length()) != kind)
            continue;
        int at = kind.length();
        int n = digits_at(file, at);
        if (n == 0)
            return 0;
        // A numbered announcement names its account after the "_".
        if ((kind == "att" || kind == "acd") && at + n < file.length() && file.at(at + n) == '_') {
            at += n + 1;
            n = digits_at(file, at);
        } else if (kind == "acd") {
            return 0;
        }
        return n == 0 ? 0 : file.substr(at, n).to_int();
    }
    return 0;
}

}  // namespace

bool is_audio_row_of_domain(int row, int domain)
{
    const str& owner = tbl_audiofiles.get(row, col::audiofiles::domain);
    return owner.is_empty() || owner.to_int() == domain;
}

bool is_file_of_domain(const str& name, int domain)
{
    const str plain = plain_relative_name(name);
    for (const int row : tbl_audiofiles.find_all(col::audiofiles::name, plain))
        if (!is_audio_row_of_domain(row, domain))
            return false;
    const str folder("recordings/");
    if (plain.left(folder.length()) != folder)
        return true;
    const int account = recording_account(plain.substr_from(folder.length()));
    return account > 0 && tbl_users.row_exists(account) && get_account_domain(account) == domain;
}
