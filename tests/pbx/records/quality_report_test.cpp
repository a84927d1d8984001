// The MOS of a leg's voice-quality report.
#include <gtest/gtest.h>

#include "pbx/records/quality_report.h"

namespace {

TEST(quality_report, the_mos_is_the_rounded_mean_of_both_sides_or_the_one_that_counts)
{
    struct row {
        const char* report;
        int mos;
    };
    const row rows[] = {
        {"VQSessionReport: CallTerm\r\nLocalMetrics:\r\nQualityEst:MOSLQ=4.0 MOSCQ=4.1\r\nRemoteMetrics:\r\n"
         "QualityEst:MOSLQ=3.5 MOSCQ=3.6\r\n",
         39},
        {"RemoteMetrics:\nQualityEst: MOSCQ=3.2\n", 32},
        {"LocalMetrics:\nQualityEst: MOSCQ=2.7\n", 27},
        {"QualityEst: MOSCQ=4.1\nLocalMetrics:\n", quality_mos_none},
        {"localmetrics:\nQUALITYEST: moscq=4.4\n", 44},
        {"", quality_mos_none},
        {"LocalMetrics:\nQualityEst: MOSCQ=4.05\n", 40},
        {"LocalMetrics:\nQualityEst: MOSCQ=4.15\n", 41},
        {"LocalMetrics:\nQualityEst: MOSCQ=9.0\nRemoteMetrics:\nQualityEst: MOSCQ=3.0\n", 30},
        {"LocalMetrics:\nQualityEst: MOSCQ=4.1\nQualityEst: MOSCQ=2.0\n", 20},
        {"LocalMetrics:\nQualityEst: MOSCQ=x.1\n", quality_mos_none},
        {"LocalMetrics:\nQualityEst: MOSCQ=99999999999999999999.1\n", quality_mos_none},
        {"LocalMetrics:\nQualityEst: MOSCQ=\n", quality_mos_none},
        {"LocalMetrics:\nQualityEst: MOSCQ=4\n", 40},
        {"\tLocalMetrics \r\nQualityEst:\tMOSCQ=3.9\t\r\n", 39},
        {"RemoteMetrics:\nQualityEst:MOSLQ=4.0  mosCQ = 4.2 MOSCQ=2.2\nLocalMetrics\nQualityEst:MOSCQ=3.3", 28},
        {"LocalMetrics:\nQualityEst MOSCQ=4.1\nRemoteMetrics:\nQualityEst:MOSCQ=\n", quality_mos_none},
    };
    for (const row& r : rows)
        EXPECT_EQ(quality_report_mos(str(r.report)), r.mos) << r.report;
}

}  // namespace
