#include "pbx/registrar_contacts.h"

std::map<int, resultset> registrar_contacts_seam;

void get_account_contacts(int account, contact_lists& out)
{
    const auto it = registrar_contacts_seam.find(account);
    if (it != registrar_contacts_seam.end())
        out.registrations = it->second;
}
