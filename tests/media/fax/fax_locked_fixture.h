#pragma once
// The fax tests' fixture: the call port tests' settings, log capture and
// ports, with the server half's lock held through each test, as the RTP
// thread holds it while the fax state runs (the media-file queue and the
// server settings ask for it); the media-file queue starts and ends empty.
#include "../call_port_fixture.h"
#include "media/media_file.h"
#include "system/threads.h"

class fax_locked_test : public call_port_test {
protected:
    void SetUp() override
    {
        call_port_test::SetUp();
        srv_run_mutex.lock("fax_locked_test", 1);
        media_file_queue.clear();
    }
    void TearDown() override
    {
        media_file_queue.clear();
        srv_run_mutex.unlock("fax_locked_test", 2);
        call_port_test::TearDown();
    }
};
