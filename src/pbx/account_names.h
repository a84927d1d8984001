#pragma once
// Names of domains and accounts by row number.
#include "core/str.h"

// The domain's name (column "name" of table "domains"); "" for a missing
// row.
str get_domain_name(int domain_row);
// The account's name, its primary alias; "" for a missing account.
str get_account_name(int account_row);
