// The checksum gate, the splitter, the digit reader and the three parsers, each as a table.
#include "engine/nmea.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Feeds hand-written NMEA text to the checksum gate, the field splitter, the digit and number
// readers and the three sentence parsers, and compares what comes back. The parser table drives
// most of it: a row's sentences go in order into one record filled with a byte pattern, a second
// such record is edited into the expected state, and the two are compared byte for byte. A field
// written by mistake therefore fails a row just as a wrong value does. Smaller tests pin what the
// table cannot show, such as absolute coordinates and writes beyond the field table.
enum class Parser { Gga, Gsv, Rmc };

// The parsers cut the sentence up in place, so each call works on its own writable copy, which
// dies on return. The -1 after the switch differs from both results the tests expect, 0 and 1.
int Parse(Parser parser, FixRecord *record, const char *sentence) {
    std::string copy = sentence;
    switch (parser) {
    case Parser::Gga:
        return ParseGga(record, copy.data());
    case Parser::Gsv:
        return ParseGsv(record, copy.data());
    case Parser::Rmc:
        return ParseRmc(record, copy.data());
    }
    return -1;
}

// A record full of a pattern (no satellites yet): whatever a parser does not write keeps it.
FixRecord Sentinel() {
    FixRecord record;
    // memset fills any padding as well as the fields, which the later memcmp of whole records
    // relies on.
    std::memset(&record, 0x5A, sizeof record);
    // GSV appends at satelliteCount, so the pattern must not stay there: it would be taken as a
    // count and used as an index.
    record.satelliteCount = 0;
    return record;
}

// Expected coordinates are compared bit for bit, so the form of the arithmetic matters: dividing
// by 60 instead of multiplying by this constant can round differently in the last bit.
constexpr double kSixtieth = 1.0 / 60.0;
// Counts units of 100 ns since 1601, as a FILETIME does. The two-digit year 94 is expected to mean
// 2094, not 1994. A quarter of a second is 2,500,000 units.
constexpr uint64_t kRmcExampleSecond = 155646597190000000ull;     // 2094-03-23 12:35:19 UTC
constexpr uint64_t kRmcExampleTime = kRmcExampleSecond + 2500000; // and .25 of a second

// FILETIME keeps the count as two 32-bit halves: the first cast drops the upper bits, the shift
// brings them down.
void SetTime(FixRecord &r, uint64_t time) {
    r.fixTime.dwLowDateTime = DWORD(time);
    r.fixTime.dwHighDateTime = DWORD(time >> 32);
}

// Replaces the whole record first, because a successful GGA clears everything, satellites and time
// included. Callers must therefore make their own changes after this call. HDOP 0.9 and altitude
// 545.4 lose their fractions, giving 0 and 545.
void GgaExample(FixRecord &r) {
    r = FixRecord{};
    r.latitude = 7.038 * kSixtieth + 48;
    r.longitude = 31.000 * kSixtieth + 11;
    r.fixQuality = 1;
    r.satellitesUsed = 8;
    r.hdop = 0;
    r.altitude = 545;
}

// Appends as the GSV parser does. Azimuth is given already halved, since 0 to 359 degrees does not
// fit in a byte but 0 to 179 does. There is no bounds check here: the rows add at most 16
// satellites to an emptied list.
void Satellite(FixRecord &r, int prn, int elevation, int halfAzimuth, int snr) {
    r.satellites[r.satelliteCount++] = {uint8_t(prn), uint8_t(elevation), uint8_t(halfAzimuth),
                                        uint8_t(snr)};
}

// The "*00" is only a tail, not a computed checksum; the parsers are expected to accept the
// sentence regardless.
std::string ManyCommas(const char *head, int extra) {
    std::string s = head;
    s.append(size_t(extra), ',');
    return s + "*00\r\n";
}

// One row of the parser table. Many rows keep "*47" or "*43" after their body was altered and
// still expect 1, because checking the sum is the gate's job and not the parsers'. Only the last
// result of a row is compared, but the record shows the effect of all its sentences.
struct ParseCase {
    const char *legend;
    Parser parser;
    std::vector<std::string> sentences;      // fed in order into one record
    int result;                              // of the last sentence
    std::function<void(FixRecord &)> expect; // applied to the sentinel; empty: untouched
};

// Ends in "\r\n" while most rows stop after the checksum, so both forms are covered.
const char kGga[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
const char kRmc[] = "$GPRMC,123519.25,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*43\r\n";

// Built on the first call and shared by reference afterwards. Rows are independent, since each
// starts from a fresh record.
const std::vector<ParseCase> &Cases() {
    static const std::vector<ParseCase> cases = {
        {"GGA example", Parser::Gga, {kGga}, 1, GgaExample},
        {"GGA south and west negate",
         Parser::Gga,
         {"$GPGGA,123519,4807.038,S,01131.000,W,1,08,0.9,545.4,M,46.9,M,,*47"},
         1,
         [](FixRecord &r) {
             GgaExample(r);
             r.latitude = -r.latitude;
             r.longitude = -r.longitude;
         }},
        {"GGA lowercase s and w do not",
         Parser::Gga,
         {"$GPGGA,123519,4807.038,s,01131.000,w,1,08,0.9,545.4,M,46.9,M,,*47"},
         1,
         GgaExample},
        {"GGA altitude in feet is not stored",
         Parser::Gga,
         {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,F,46.9,M,,*47"},
         1,
         [](FixRecord &r) {
             GgaExample(r);
             // Zero rather than the pattern: the record was cleared before the unit was found not
             // to be M.
             r.altitude = 0;
         }},
        {"GGA with 11 commas is rejected",
         Parser::Gga,
         {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9*47"},
         0,
         {}},
        {"GGA with a 2-character latitude is rejected",
         Parser::Gga,
         {"$GPGGA,123519,48,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47"},
         0,
         {}},
        {"GGA with a short time is rejected",
         Parser::Gga,
         {"$GPGGA,12351,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47"},
         0,
         {}},
        {"GGA of another talker is ignored",
         Parser::Gga,
         {"$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47"},
         0,
         {}},
        {"GGA HDOP and altitude keep their integer part",
         Parser::Gga,
         {"$GPGGA,123519,4807.038,N,01131.000,E,2,12,1.9,-12.7,M,46.9,M,,*47"},
         1,
         [](FixRecord &r) {
             GgaExample(r);
             r.fixQuality = 2;
             r.satellitesUsed = 12;
             // Fractions are cut, not rounded: 1.9 gives 1, and -12.7 gives -12, towards zero.
             r.hdop = 1;
             r.altitude = -12;
         }},
        {"GGA with 70 commas splits only the first 62",
         Parser::Gga,
         {ManyCommas("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,", 57)},
         1,
         GgaExample},

        {"RMC example",
         Parser::Rmc,
         {kRmc},
         1,
         [](FixRecord &r) {
             // Unlike GGA, RMC leaves the rest of the record alone: the position in the sentence
             // is not stored, and latitude and longitude keep the pattern.
             SetTime(r, kRmcExampleTime);
             // 22.4 knots times 1.852 is 41.48 km/h, stored as 41.
             r.speed = 41;
             r.course = 84;
         }},
        {"RMC status V is processed like A",
         Parser::Rmc,
         {"$GPRMC,123519.25,V,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*43"},
         1,
         [](FixRecord &r) {
             SetTime(r, kRmcExampleTime);
             r.speed = 41;
             r.course = 84;
         }},
        {"RMC course 359.6 rounds to 360",
         Parser::Rmc,
         {"$GPRMC,123519,A,4807.038,N,01131.000,E,000.0,359.6,230394,003.1,W*43"},
         1,
         [](FixRecord &r) {
             SetTime(r, kRmcExampleSecond);
             r.speed = 0;
             // Not wrapped to 0, so code that reads the course has to accept 360 as well.
             r.course = 360;
         }},
        {"RMC date 000000 is taken without a time",
         Parser::Rmc,
         {"$GPRMC,123519.25,A,4807.038,N,01131.000,E,022.4,084.4,000000,003.1,W*43"},
         1,
         [](FixRecord &r) {
             // No SetTime here: day 0 of month 0 makes no date, so fixTime keeps the pattern while
             // speed and course are still written.
             r.speed = 41;
             r.course = 84;
         }},
        {"RMC with a 5-character date is rejected",
         Parser::Rmc,
         {"$GPRMC,123519.25,A,4807.038,N,01131.000,E,022.4,084.4,23039,003.1,W*43"},
         0,
         {}},
        {"RMC with 9 commas is rejected",
         Parser::Rmc,
         {"$GPRMC,123519.25,A,4807.038,N,01131.000,E,022.4,084.4,230394*43"},
         0,
         {}},
        {"RMC of another talker is ignored",
         Parser::Rmc,
         {"$GNRMC,123519.25,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*43"},
         0,
         {}},

        {"GSV with four satellites",
         Parser::Gsv,
         {"$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75"},
         1,
         [](FixRecord &r) {
             // Azimuths are halved with the remainder dropped: 083 gives 41, 308 gives 154.
             Satellite(r, 1, 40, 41, 46);
             Satellite(r, 2, 17, 154, 41);
             Satellite(r, 12, 7, 172, 39);
             Satellite(r, 14, 22, 114, 45);
         }},
        {"GSV with one satellite",
         Parser::Gsv,
         {"$GPGSV,1,1,01,05,40,083,46*40"},
         1,
         [](FixRecord &r) { Satellite(r, 5, 40, 41, 46); }},
        {"GSV empty SNR fields read as 0",
         Parser::Gsv,
         {"$GPGSV,2,2,08,15,33,070,40,16,05,184,,18,20,046,,19,73,304,*7B"},
         1,
         [](FixRecord &r) {
             Satellite(r, 15, 33, 35, 40);
             Satellite(r, 16, 5, 92, 0);
             Satellite(r, 18, 20, 23, 0);
             // The last SNR field holds "*7B"; reading stops at the asterisk, so the checksum
             // digit 7 is not taken for a signal strength.
             Satellite(r, 19, 73, 152, 0);
         }},
        {"GSV azimuth 270 and a 3-digit PRN",
         Parser::Gsv,
         {"$GPGSV,1,1,01,120,40,270,46*78"},
         1,
         [](FixRecord &r) { Satellite(r, 12, 40, 135, 46); }},
        {"GSV trailing incomplete group is ignored",
         Parser::Gsv,
         {"$GPGSV,1,1,02,05,40,083,46,07,30*40"},
         1,
         [](FixRecord &r) { Satellite(r, 5, 40, 41, 46); }},
        {"GSV sets append and stop at 16",
         Parser::Gsv,
         {"$GPGSV,5,1,20,01,10,010,11,02,20,020,12,03,30,030,13,04,40,040,14*00",
          "$GPGSV,5,2,20,05,10,010,15,06,20,020,16,07,30,030,17,08,40,040,18*00",
          "$GPGSV,5,3,20,09,10,010,19,10,20,020,20,11,30,030,21,12,40,040,22*00",
          "$GPGSV,5,4,20,13,10,010,23,14,20,020,24,15,30,030,25,16,40,040,26*00",
          "$GPGSV,5,5,20,17,10,010,27,18,20,020,28,19,30,030,29,20,40,040,30*00"},
         1,
         [](FixRecord &r) {
             // Four sentences fill the 16 places; the fifth, with PRN 17 to 20, adds nothing yet
             // still returns 1. For i = 5 the loop expects PRN 6, elevation 20, half azimuth 10
             // and SNR 16.
             for (int i = 0; i < 16; ++i)
                 Satellite(r, i + 1, 10 * (i % 4 + 1), 5 * (i % 4 + 1), 11 + i);
         }},
        {"GSV of another talker is ignored", Parser::Gsv, {"$GLGSV,1,1,01,65,40,083,46*40"}, 0, {}},
        {"GSV with 70 commas splits only the first 62",
         Parser::Gsv,
         {ManyCommas("$GPGSV,4,1,16,01,10,010,11", 66)},
         1,
         [](FixRecord &r) {
             // After the sentence name, 62 fields are split off. Three are the header, and the
             // other 59 make 14 whole groups of four with 3 fields left over. The first group is
             // real; the 13 empty ones are stored as zeros.
             Satellite(r, 1, 10, 5, 11);
             for (int i = 1; i < 14; ++i)
                 Satellite(r, 0, 0, 0, 0);
         }},
    };
    return cases;
}

// The digits after the point are a fraction of the second, whatever their number.
TEST(NmeaParsers, RmcFractionsAreFractionsOfTheSecond) {
    // Digits are weighted by position, so "5" and "50" are both 500 ms and "05" is 50 ms. Anything
    // beyond the third digit is dropped: .12399 counts as 123.
    const struct {
        const char *time;
        int milliseconds;
    } cases[] = {{"123519", 0},         {"123519.", 0},     {"123519.5", 500},
                 {"123519.50", 500},    {"123519.99", 990}, {"123519.123", 123},
                 {"123519.12399", 123}, {"123519.05", 50},  {"123519.005", 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time);
        std::string line = std::string("$GPRMC,") + c.time +
                           ",A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*43";
        FixRecord record{};
        ASSERT_EQ(ParseRmc(&record, line.data()), 1);
        // The high half is widened before the shift; a 32-bit value cannot be shifted by 32.
        uint64_t time =
            uint64_t(record.fixTime.dwHighDateTime) << 32 | record.fixTime.dwLowDateTime;
        // One millisecond is 10,000 units of 100 ns.
        EXPECT_EQ(time, kRmcExampleSecond + uint64_t(c.milliseconds) * 10000);
    }
}

TEST(NmeaParsers, TableOfSentences) {
    for (const ParseCase &c : Cases()) {
        SCOPED_TRACE(c.legend);
        FixRecord record = Sentinel();
        int result = -1;
        for (const std::string &sentence : c.sentences)
            result = Parse(c.parser, &record, sentence.c_str());
        FixRecord expected = Sentinel();
        // A row that expects no change has an empty function, and calling that would throw.
        if (c.expect)
            c.expect(expected);
        EXPECT_EQ(result, c.result);
        // Compares every byte, so the message prints the main fields to show which one differs.
        EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0)
            << "lat " << record.latitude << " lon " << record.longitude << " alt "
            << record.altitude << " speed " << record.speed << " course " << record.course
            << " sats " << record.satelliteCount;
    }
}

// The table's expected position uses the same kind of formula as a parser would; this anchors it
// to plain decimals: 48 + 7.038/60 = 48.1173 and 11 + 31/60 = 11.51666...
TEST(NmeaParsers, GgaExampleInDecimalDegrees) {
    FixRecord record{};
    std::string line = kGga;
    ASSERT_EQ(ParseGga(&record, line.data()), 1);
    EXPECT_NEAR(record.latitude, 48.1173, 1e-12);
    EXPECT_NEAR(record.longitude, 11.516666666666667, 1e-12);
}

// A GGA discards the satellites gathered so far, so a caller that wants them must take them before
// parsing the next one.
TEST(NmeaParsers, GgaClearsSatellitesOfTheCycle) {
    FixRecord record{};
    ASSERT_EQ(Parse(Parser::Gsv, &record, "$GPGSV,1,1,01,05,40,083,46*40"), 1);
    ASSERT_EQ(record.satelliteCount, 1);
    ASSERT_EQ(Parse(Parser::Gga, &record, kGga), 1);
    FixRecord expected = Sentinel();
    GgaExample(expected);
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
}

// The sum is the XOR of the characters between "$" and "*", compared with the hexadecimal number
// after the asterisk in the low 8 bits only. The "$" must be the very first character, so even one
// leading blank fails.
TEST(NmeaChecksum, Gate) {
    struct Case {
        const char *line;
        bool valid;
    } cases[] = {
        {"$GPVTG,034.7,T,034.4,M,005.5,N,010.2,K*4E\r\n", true},
        {"$GPVTG,034.7,T,034.4,M,005.5,N,010.2,K*4e\r\n", true},
        {"$GPVTG,034.7,T,034.4,M,005.5,N,010.2,K*4F\r\n", false},
        {"$GPVTG,034.7,T,034.4,M,005.5,N,010.2,K*14E", true},   // low 8 bits match
        {"$GPVTG,034.7,T,034.4,M,005.5,N,010.2,K* 0x4e", true}, // blanks and 0x, as strtol
        {"$GPVTG,034.7,T,034.4,M,005.5,N,010.2,K*-B2", true},   // -0xB2 ends in 0x4E
        {"$GPVTG,034.7,T,034.4,M,005.5,N,010.2,K*FFFFFFFFFFFFFFFFFF", false}, // saturates: FF
        {"$GPVTG,034.7,T,034.4,M,005.5,N,010.2,K\r\n", false},                // no "*"
        {"GPVTG,034.7,T,034.4,M,005.5,N,010.2,K*4E\r\n", false},              // no "$"
        {" $GPVTG,034.7,T,034.4,M,005.5,N,010.2,K*4E\r\n", false},
        {"$*", true}, // empty body, no digits: 0 == 0
        {"$*00\r\n", true},
        {"$*1", false},
        {"$", false},
        {"", false},
        {"# comment line\n", false},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n", true},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*74\r\n", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsChecksumValid(c.line), c.valid) << c.line;
}

// Splitting destroys the line, so the gate has to leave it whole for a parser that runs
// afterwards. Only the bytes are checked here, not the verdict.
TEST(NmeaChecksum, DoesNotModifyTheLine) {
    char line[] = "$GPGGA,1,2*3C\r\n";
    IsChecksumValid(line);
    EXPECT_STREQ(line, "$GPGGA,1,2*3C\r\n");
}

TEST(NmeaFields, SplitInPlace) {
    char line[] = "$GPXXX,a,,b*12\r\n";
    char *fields[kFieldTableSize];
    // The result counts commas, which is also the index of the last field: 3 commas, 4 fields.
    ASSERT_EQ(SplitFields(line, fields), 3);
    EXPECT_STREQ(fields[0], "$GPXXX");
    EXPECT_STREQ(fields[1], "a");
    // Neighbouring commas yield an empty field instead of being merged, so later fields keep their
    // positions.
    EXPECT_STREQ(fields[2], "");
    EXPECT_STREQ(fields[3], "b*12\r\n");
    // A null entry closes the table, so it needs room for one more than the fields.
    EXPECT_EQ(fields[4], nullptr);
}

// Comma counts lie on both sides of the split limit. The table has 8 spare entries, pre-filled
// with the address of a local that no field can point to, so a write beyond the real size shows
// up.
TEST(NmeaFields, NeverWritesPastTheTable) {
    for (bool numbered : {true, false}) // fields "0", "1", ... or a run of bare commas
        for (int commas : {54, 55, 61, 62, 63, 100, 300}) {
            SCOPED_TRACE(std::to_string(commas) + (numbered ? " numbered" : " bare"));
            std::string text = "$GPXXX";
            for (int i = 0; i < commas; ++i)
                text += numbered ? "," + std::to_string(i) : ",";
            char *table[kFieldTableSize + 8];
            char guard;
            for (char *&entry : table)
                entry = &guard;
            int split = SplitFields(text.data(), table);
            int expected = commas < kMaxSplitCommas ? commas : kMaxSplitCommas;
            EXPECT_EQ(split, expected);
            EXPECT_EQ(table[expected + 1], nullptr);
            EXPECT_STREQ(table[1], numbered ? "0" : "");
            for (int i = kFieldTableSize; i < kFieldTableSize + 8; ++i)
                EXPECT_EQ(table[i], &guard) << "entry " << i;
            if (commas > kMaxSplitCommas) { // the rest stays unsplit in the last field
                std::string last = table[kMaxSplitCommas];
                // Numbered field k holds k - 1, so entry 62 begins with "61"; the comma after it
                // shows that splitting stopped there. In the bare run, 100 commas leave 38 in the
                // last field.
                if (numbered)
                    EXPECT_EQ(last.substr(0, 3), "61,");
                else
                    EXPECT_EQ(last, std::string(size_t(commas - kMaxSplitCommas), ','));
            }
        }
}

// The maximum counts digits, not characters: leading blanks are skipped free of charge, so " \t12"
// with 2 gives 12. A sign or any other non-digit ends the reading. The limit explains why the GSV
// row with PRN 120 expects 12.
TEST(NmeaFields, ReadDigitsIsBounded) {
    struct Case {
        const char *text;
        int maximum;
        int value;
    } cases[] = {
        {"083", 2, 8},     {"083", 3, 83}, {"*47", 2, 0}, {" \t12", 2, 12}, {"-5", 2, 0},
        {"12345", 3, 123}, {"", 2, 0},     {"7a", 3, 7},  {"1.5", 3, 1},    {"99", 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReadDigits(c.text, c.maximum), c.value) << c.text << " " << c.maximum;
}

// The hand-written readings agree with strtod and atoi bit for bit, fast path and fallback.
TEST(NmeaFields, DecimalReadingsMatchTheCLibrary) {
    // Ordinary sentence fields come with forms that strtod also takes (exponents, hexadecimal,
    // infinity, nan) and with digit strings too long for a double, such as 9007199254740993, which
    // is 2^53 + 1.
    const char *texts[] = {
        "4807.038",
        "07.038",
        "31.000",
        "022.4",
        "084.4",
        "359.6",
        "",
        " 12.5",
        "\t-0.0",
        "-",
        ".",
        ".5",
        "5.",
        "+3.25",
        "1.2.3",
        "12abc",
        "1e3",
        "1E-2",
        "1e",
        "0x1A",
        "0x",
        "inf",
        "-Infinity",
        "nan",
        "99999999999999999999999",
        "9007199254740993",
        "0.1234567890123456789012345",
        "123456789012345678901234.5",
        "000000000000000000000001.5",
        "545.4",
        "-12.7",
        "2147483648",
        "-2147483649",
        "9223372036854775808",
        "-9223372036854775809",
        "18446744073709551616",
        "08",
        "M",
        "*47",
    };
    for (const char *text : texts) {
        double expected = std::strtod(text, nullptr);
        double actual = ReadDecimal(text);
        // Bytes are compared because == would call -0.0 equal to 0.0 and a nan unequal to itself.
        EXPECT_EQ(std::memcmp(&expected, &actual, sizeof expected), 0)
            << '"' << text << "\" " << expected << " != " << actual;
        // The same texts go through the integer reader, which must stop where atoi does, at the
        // point in "545.4" for example, and match it for 2147483648, one above the largest int.
        EXPECT_EQ(ReadInteger(text), std::atoi(text)) << '"' << text << '"';
    }
}

} // namespace
