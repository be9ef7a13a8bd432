// The cycle-end learner on the orders real receivers send their sentences in.
#include "support/cycle_end.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The marks of each line of the script, in order.
std::vector<unsigned> Marks(CycleEndLearner &learner, const std::vector<std::string> &script) {
    std::vector<unsigned> marks;
    for (const std::string &line : script)
        marks.push_back(learner.Take(line.data(), line.size()));
    return marks;
}

constexpr unsigned B = CycleEndLearner::kEndsBefore;
constexpr unsigned A = CycleEndLearner::kEndsAfter;

TEST(CycleEnd, TimeOfReadsTheTimeFieldOfEachTimedSentence) {
    const struct {
        const char *line;
        int32_t ms;
    } cases[] = {
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", 45319000},
        {"$GNRMC,123519.5,A,4807.038,N,01131.000,E,022.4,084.4,230394,,*43", 45319500},
        {"$GNRMC,123519.50,A,*43", 45319500},
        {"$GNRMC,123519.99,A,*43", 45319990},
        {"$GNRMC,123519.1239,A,*43", 45319123},
        {"$GPGLL,4916.45,N,12311.12,W,225444,A*1D", 82484000},
        {"$GNZDA,055234.200,05,08,2026,00,00*44\r\n", 21154200},
        {"$GNGBS,223745.00,1.0,1.0,3.1,,,,,,*58", 81465000},
        {"$GPGGA,,,,,,0,00,,,M,,M,,*66", -1},           // no time yet
        {"$GPGGA,1235,4807.038,N*47", -1},              // too short
        {"$GPGGA,25351a,4807.038,N*47", -1},            // not a time
        {"$GPGSV,3,1,12,05,04,187,,15,78,214,*7B", -1}, // no time field
        {"$PSRFEPE,074151.799,V,,,,,*22", -1},          // proprietary
        {"$GPGLL,4916.45,N,12311.12*1D", -1},           // the time field missing
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CycleEndLearner::TimeOf(c.line, std::strlen(c.line)), c.ms);
    }
}

// RMC first, GSV after the GGA (a handheld of the 2000s): the first two cycles end when the
// next begins; from then on the learnt last line (the last GSV of the set) ends each cycle.
TEST(CycleEnd, LearnsTheLastLineOfAReceiversCycle) {
    auto second = [](const std::string &t) {
        return std::vector<std::string>{"$GPRMC," + t + ",V,4221.4394,N*63",
                                        "$GPGGA," + t + ",4221.4394,N*59", "$GPGSA,A,1,,*1E",
                                        "$GPGSV,2,1,08,01,10*76", "$GPGSV,2,2,08,15,33*7B"};
    };
    CycleEndLearner learner;
    EXPECT_EQ(Marks(learner, second("120316")), (std::vector<unsigned>{0, 0, 0, 0, 0}));
    EXPECT_EQ(Marks(learner, second("120317")), (std::vector<unsigned>{B, 0, 0, 0, 0}));
    EXPECT_FALSE(learner.Learnt());
    EXPECT_EQ(Marks(learner, second("120318")), (std::vector<unsigned>{B, 0, 0, 0, A}));
    EXPECT_TRUE(learner.Learnt());
    EXPECT_EQ(Marks(learner, second("120319")), (std::vector<unsigned>{0, 0, 0, 0, A}));

    // A second with a longer sky: the set's last sentence is still the end.
    std::vector<std::string> longer = second("120320");
    longer.insert(longer.end() - 1, "$GPGSV,3,2,12,15,33*7B");
    longer.back() = "$GPGSV,3,3,12,24,04*7B";
    longer[3] = "$GPGSV,3,1,12,01,10*76";
    EXPECT_EQ(Marks(learner, longer), (std::vector<unsigned>{0, 0, 0, 0, 0, A}));

    // A line after the learnt end unlearns it; two cycles that agree teach it again.
    std::vector<std::string> extra = second("120321");
    extra.push_back("$GPRTE,1,1,c,*37");
    EXPECT_EQ(Marks(learner, extra), (std::vector<unsigned>{0, 0, 0, 0, A, 0}));
    EXPECT_FALSE(learner.Learnt());
    EXPECT_EQ(Marks(learner, second("120322")), (std::vector<unsigned>{0, 0, 0, 0, 0}));
    EXPECT_EQ(Marks(learner, second("120323")), (std::vector<unsigned>{B, 0, 0, 0, 0}));
    EXPECT_EQ(Marks(learner, second("120324")), (std::vector<unsigned>{B, 0, 0, 0, A}));

    // A second without its last line ends when the next begins.
    EXPECT_EQ(Marks(learner, {"$GPRMC,120325,V*63", "$GPGGA,120325,4*59"}),
              (std::vector<unsigned>{0, 0}));
    EXPECT_EQ(Marks(learner, second("120326")), (std::vector<unsigned>{B, 0, 0, 0, 0}));
}

// Lines of one address repeated in a cycle are told apart by their place; a receiver that
// sends only RMC ends each cycle on it once learnt; Reset forgets.
TEST(CycleEnd, RepeatedAddressesAndRmcOnlyReceivers) {
    CycleEndLearner learner;
    auto cycle = [](const std::string &t) {
        return std::vector<std::string>{"$GNRMC," + t + ",A*0E", "$GNGGA," + t + ",38*44",
                                        "$GNGSA,A,3,29*0E", "$GNGSA,A,3,82*0E", "$GNGSA,A,3,03*0E"};
    };
    Marks(learner, cycle("223745.00"));
    Marks(learner, cycle("223745.10"));
    EXPECT_EQ(Marks(learner, cycle("223745.20")), (std::vector<unsigned>{B, 0, 0, 0, A}));
    EXPECT_EQ(Marks(learner, cycle("223745.30")), (std::vector<unsigned>{0, 0, 0, 0, A}));

    learner.Reset();
    EXPECT_FALSE(learner.Learnt());
    EXPECT_EQ(Marks(learner, {"$GPRMC,000001,A*00", "$GPRMC,000002,A*00", "$GPRMC,000003,A*00",
                              "$GPRMC,000004,A*00"}),
              (std::vector<unsigned>{0, B, B | A, A}));
}

} // namespace
