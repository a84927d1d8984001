#pragma once
// The key writers: the programmable keys of one phone (its "macs" row's
// button list, its button template and its model's defaults) written in
// the configuration syntax of the phone's family. The provisioning
// expander calls them at its key tags and writes their text as it is.
#include "core/str.h"

int count_private_keys(int account, const str& mac);

str write_spa_keys(int account, const str& mac);
str write_auerswald_keys(int account, const str& mac);
str write_aastra_keys(int account, const str& mac);
str write_shandong_keys(int account, const str& mac);
str write_vtech_keys(int account, const str& mac);
str write_vtech2_keys(int account, const str& mac);
str write_vtech3_keys(int account, const str& mac);
str write_htek_keys(int account, const str& mac);
str write_maxwell_keys(int account, const str& mac);
str write_grandstream_keys(int account, const str& mac);
str write_grandstream2_keys(int account, const str& mac);
str write_polycom_keys(int account, const str& mac);
str write_polycom_adrbook(int account, const str& mac);

// model: the request's model name in upper case.
str write_yealink_keys(int account, const str& mac, const str& model);
str write_avaya_keys(int account, const str& mac, const str& model);
str write_ale_keys(int account, const str& mac, const str& model);

// filter: the tag's key filter; base_url: scheme, "://" and host.
str write_fanvil1_keys(int account, const str& mac, const str& filter);
str write_fanvil2_keys(int account, const str& mac, const str& filter, const str& base_url);
str write_fenk_keys(int account, const str& mac, const str& base_url);

// variant: "UT1X", "Flex" or another.
str write_panasonic_keys(int account, const str& mac, const str& variant);
