// The dial-plan description as start-up reads it: from the program data
// file that the build writes, through the web file store.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "net/data_file.h"
#include "pbx/number/phone_dial_plans.h"
#include "services/provisioning/description_files.h"
#include "system/registry.h"
#include "system/threads.h"

TEST(provisioning, dial_plans_come_from_the_program_data_file)
{
    init_tables();
    registry_assign_defaults();
    std::string binary = PBX_BINARY;
    const std::string data = binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat";
    set_data_file_path(str(data.c_str()));
    ASSERT_GT(load_data_file(false), 0) << data;

    ctrl_run_mutex.lock("provisioning_test", 1);
    clear_dialplans();
    load_dialplans(str());
    EXPECT_TRUE(dialplan_definitions.empty());

    load_area_codes(0, str("dialplans.xml"));
    EXPECT_FALSE(dialplan_definitions.empty());
    EXPECT_EQ(dialplan_definitions.count(dialplan_default_name), 1u);
    EXPECT_NE(get_dialplan(0, dialplan_default_name, str("Polycom")), str());
    clear_dialplans();
    ctrl_run_mutex.unlock("provisioning_test", 2);
    data_dictionary.clear();
    set_data_file_path(str("meltrix.dat"));
}
