// Placeholders until the key writers exist (SEAMS.md): no keys are written.
#include "pbx/buttons/key_writers.h"

int count_private_keys(int, const str&)
{
    return 0;
}

str write_spa_keys(int, const str&)
{
    return str();
}

str write_auerswald_keys(int, const str&)
{
    return str();
}

str write_aastra_keys(int, const str&)
{
    return str();
}

str write_shandong_keys(int, const str&)
{
    return str();
}

str write_vtech_keys(int, const str&)
{
    return str();
}

str write_vtech2_keys(int, const str&)
{
    return str();
}

str write_vtech3_keys(int, const str&)
{
    return str();
}

str write_htek_keys(int, const str&)
{
    return str();
}

str write_maxwell_keys(int, const str&)
{
    return str();
}

str write_grandstream_keys(int, const str&)
{
    return str();
}

str write_grandstream2_keys(int, const str&)
{
    return str();
}

str write_polycom_keys(int, const str&)
{
    return str();
}

str write_polycom_adrbook(int, const str&)
{
    return str();
}

str write_yealink_keys(int, const str&, const str&)
{
    return str();
}

str write_avaya_keys(int, const str&, const str&)
{
    return str();
}

str write_ale_keys(int, const str&, const str&)
{
    return str();
}

str write_fanvil1_keys(int, const str&, const str&)
{
    return str();
}

str write_fanvil2_keys(int, const str&, const str&, const str&)
{
    return str();
}

str write_fenk_keys(int, const str&, const str&)
{
    return str();
}

str write_panasonic_keys(int, const str&, const str&)
{
    return str();
}
