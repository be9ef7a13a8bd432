// The configuration file: a good file gives the registry values, the input and the outputs it
// names; each kind of fault is refused with its line, its key and what is wrong.
#include "ui/config_file.h"

#include "fixtures/device_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Every call writes the same orbimux.conf under the root and replaces what was there, so a path
// returned earlier then names the newer text; read one configuration before writing the next. The
// stream is a temporary that ends with its statement, so the file is flushed and closed before the
// path is returned.
std::string Write(const fixtures::DeviceRoot &root, const std::string &text) {
    const std::string path = root.Host("orbimux.conf");
    std::ofstream(path) << text;
    return path;
}

// Scans in order and returns the first entry whose key and name both match exactly, case included,
// or null if there is none. The pointer leads into the vector of `c`, so it must not be kept
// across another read into the same Config.
const config::Value *Find(const config::Config &c, const std::wstring &key,
                          const std::wstring &name) {
    for (const config::Value &v : c.values)
        if (v.key == key && v.name == name)
            return &v;
    return nullptr;
}

TEST(ConfigFile, GoodFileGivesItsValuesInputAndOutputs) {
    fixtures::DeviceRoot root;
    const std::string path = Write(root, R"(
anytalker = true        # keys are matched without regard to case
WakeOnData = false
[source]
Serial = "/dev/serial/by-id/usb-GNSS-if00"
Baud = 9600
Port = 2
[log]
Folder = "/var/lib/orbimux/nmea"
Record = true
[[udp]]
Host = "127.0.0.1"
Port = 5001
[[udp]]
Host = "chart.local"
Port = 5002
[mqtt]
Host = "broker.example.org"
Qos = 0
Prefix = "orbimux/van07"
OwnTracks = true
OwnTracksDevice = "van07"
[bridges.gpsd]
Kind = "pty"
Link = "/run/orbimux/gps0"
Mode = 0o640
Talker = "GP"
Sentences = "RMC,GGA"
Rate = 0.5
Baud = 4800
[bridges.nmea]
Kind = "tcp"
Port = "COM7"
Listen = "0.0.0.0:10110"
)");
    config::Config c;
    std::string error;
    ASSERT_TRUE(config::ReadConfigFile(path, &c, &error)) << error;
    const std::wstring global = L"Software\\Valdor Software\\Orbimux\\global";
    ASSERT_NE(Find(c, global, L"AnyTalker"), nullptr);
    // The file spells this key "anytalker", yet the exact search finds "AnyTalker": the value is
    // stored under the reader's spelling, not the file's. Booleans become the numbers 1 and 0.
    EXPECT_EQ(Find(c, global, L"AnyTalker")->number, 1u);
    EXPECT_EQ(Find(c, global, L"WakeOnData")->number, 0u);
    // The flag is true although the value itself is false: it tells that the file names the key,
    // not what it was set to.
    EXPECT_TRUE(c.setsWakeOnData);
    EXPECT_EQ(c.source.kind, config::SourceKind::kSerial);
    EXPECT_EQ(c.source.device, "/dev/serial/by-id/usb-GNSS-if00");
    EXPECT_EQ(c.source.baud, 9600);
    EXPECT_EQ(c.source.port, 2);
    // This key ends in "Global" with a capital, unlike the one above, and Find tells the two
    // apart. The file's Folder arrives here under the name LogPath.
    const config::Value *folder =
        Find(c, L"Software\\Valdor Software\\Orbimux\\Global", L"LogPath");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->text, "/var/lib/orbimux/nmea/"); // a folder: its separator added
    EXPECT_EQ(c.record, 1);
    ASSERT_EQ(c.udpOutputs.size(), 2u);
    EXPECT_EQ(c.udpOutputs[1].host, "chart.local");
    EXPECT_EQ(c.udpOutputs[1].port, 5002);
    const std::wstring mqtt = L"Software\\Valdor Software\\Orbimux\\mqtt";
    EXPECT_EQ(Find(c, mqtt, L"Host")->text, "broker.example.org");
    EXPECT_EQ(Find(c, mqtt, L"Qos")->number, 0u);
    EXPECT_EQ(Find(c, mqtt, L"OwnTracks")->number, 1u);
    EXPECT_EQ(Find(c, mqtt, L"OwnTracksDevice")->text, "van07");
    EXPECT_EQ(Find(c, mqtt, L"Port"), nullptr) << "what the file does not set is not written";
    // Bridges are listed by the name after "bridges." in their table header, here in file order,
    // while their settings are ordinary values under Drivers\Bridges and that name.
    EXPECT_EQ(c.bridges, (std::vector<std::string>{"gpsd", "nmea"}));
    // The file's 0o640 is octal and is stored as the plain number, 416 in decimal.
    EXPECT_EQ(Find(c, L"Drivers\\Bridges\\gpsd", L"Mode")->number, 0640u);
    EXPECT_EQ(Find(c, L"Drivers\\Bridges\\gpsd", L"Talker")->text, "GP");
    // Rate is given in seconds and stored in whole milliseconds: 0.5 becomes 500.
    EXPECT_EQ(Find(c, L"Drivers\\Bridges\\gpsd", L"RateMs")->number, 500u);
    EXPECT_EQ(Find(c, L"Drivers\\Bridges\\gpsd", L"Baud")->number, 4800u);
    EXPECT_EQ(Find(c, L"Drivers\\Bridges\\nmea", L"Listen")->text, "0.0.0.0:10110");
}

// One Config is deliberately filled again and again, so each read must replace what the one before
// it left, not add to it.
TEST(ConfigFile, OtherInputsAndTheirOwnKeys) {
    fixtures::DeviceRoot root;
    config::Config c;
    std::string error;
    // The doubled backslashes put the two characters \r into the file, and the configuration
    // parser turns them into a real carriage return; the same goes for \n. LastInit is therefore
    // compared with true control characters.
    ASSERT_TRUE(config::ReadConfigFile(
        Write(root, "[source]\nModem = \"/dev/ttyUSB1\"\nNumber = \"600111222\"\n"
                    "Init = \"AT\\r\\nATZ\\r\\n\"\nPort = 4\n"),
        &c, &error))
        << error;
    EXPECT_EQ(c.source.kind, config::SourceKind::kRemote);
    EXPECT_EQ(c.source.baud, 115200) << "the modem's default";
    EXPECT_EQ(Find(c, L"Software\\Valdor Software\\Orbimux\\global", L"LastInit")->text,
              "AT\r\nATZ\r\n");
    ASSERT_TRUE(config::ReadConfigFile(Write(root, "[source]\nUdp = 5000\n"), &c, &error));
    EXPECT_EQ(c.source.kind, config::SourceKind::kUdp);
    EXPECT_EQ(c.source.udpPort, 5000);
    ASSERT_TRUE(
        config::ReadConfigFile(Write(root, "[source]\nReplay = \"/srv/a.log\"\n"), &c, &error));
    EXPECT_EQ(c.source.kind, config::SourceKind::kReplay);
    ASSERT_TRUE(config::ReadConfigFile(Write(root, ""), &c, &error)) << "an empty file is good";
    // The Config still held the replay input from the read before, so kUnset shows that the source
    // is reset even when the file says nothing.
    EXPECT_EQ(c.source.kind, config::SourceKind::kUnset);
    EXPECT_TRUE(c.values.empty());
}

struct BadCase {
    const char *text;
    // Only the beginning of the message, so an entry may stop early where the remaining words
    // don't matter.
    const char *error; // after "<path>:"
};

const BadCase kBad[] = {
    {"AnyTalker = 1\n", "1: AnyTalker: must be true or false"},
    {"\n\nColour = \"red\"\n", "3: Colour: unknown key"},
    {"[source]\nSerial = \"/dev/ttyUSB0\"\nBaud = 12\n",
     "3: source.Baud: must be an integer from 300 to 921600"},
    {"[source]\nSerial = \"ttyUSB0\"\n", "2: source.Serial: must be an absolute path"},
    {"[source]\nSerial = \"/dev/a\"\nUdp = 5000\n", "3: source.Udp: one input only"},
    {"[source]\nUdp = 5000\nBaud = 4800\n", "3: source.Baud: belongs to a Serial or Modem input"},
    {"[source]\nPort = 3\n", "2: source.Port: belongs to a Serial or Modem input"},
    {"[mqtt]\nPort = 70000\n", "2: mqtt.Port: must be an integer from 1 to 65535"},
    {"[mqtt]\nPrefix = \"a/#\"\n", "2: mqtt.Prefix: may not hold '+' or '#'"},
    {"[mqtt]\nOwnTracksDevice = \"van/07\"\n",
     "2: mqtt.OwnTracksDevice: may not hold '/', '+' or '#'"},
    {"[mqtt]\nCaFile = \"ca.pem\"\n", "2: mqtt.CaFile: must be an absolute path"},
    {"[mqtt]\nLogin = \"x\"\n", "2: mqtt.Login: unknown key"},
    {"[[udp]]\nHost = \"h\"\n", "1: udp: an output needs Host and Port"},
    {"[bridges.a]\nKind = \"serial\"\n", "2: bridges.a.Kind: must be \"tcp\" or \"pty\""},
    {"[bridges.a]\nKind = \"pty\"\nLink = \"/tmp/l\"\nMode = \"0999\"\n",
     "4: bridges.a.Mode: must be octal permissions"},
    {"[bridges.a]\nKind = \"tcp\"\nPort = \"COM12\"\n",
     "3: bridges.a.Port: must be a port name, COM0 to COM9"},
    {"[bridges.a]\nKind = \"pty\"\nLink = \"/tmp/l\"\nGroup = \"no-such-group-here\"\n",
     "4: bridges.a.Group: names no group of this system"},
    {"[bridges.a]\nKind = \"pty\"\n", "1: bridges.a: a pty bridge needs Link"},
    {"[bridges.a]\nKind = \"tcp\"\nTalker = \"XX\"\n", "3: bridges.a.Talker: unknown talker 'XX'"},
    {"[bridges.a]\nKind = \"tcp\"\nBaud = 1234\n", "3: bridges.a.Baud: bad baud rate '1234'"},
    {"[bridges.a]\nKind = \"tcp\"\nRate = 0.0001\n", "3: bridges.a.Rate: must be seconds"},
    {"[source\n", "1: "}, // the parser's own words follow
    {"AnyTalker = true\nAnyTalker = false\n", "2: "},
};

TEST(ConfigFile, FaultsAreRefusedWithLineKeyAndWhat) {
    fixtures::DeviceRoot root;
    for (const BadCase &bad : kBad) {
        SCOPED_TRACE(bad.text);
        const std::string path = Write(root, bad.text);
        config::Config c;
        std::string error;
        EXPECT_FALSE(config::ReadConfigFile(path, &c, &error));
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix.
        EXPECT_EQ(error.rfind(path + ":" + bad.error, 0), 0u) << error;
        // A refused file yields no values at all, even when good lines come before the fault: in
        // the last case the first AnyTalker is valid, yet it is not handed over.
        EXPECT_TRUE(c.values.empty());
    }
    config::Config c;
    std::string error;
    EXPECT_FALSE(config::ReadConfigFile(root.Host("none.conf"), &c, &error));
    // A file that can't be opened has no line to name, so the path is followed directly by a colon
    // and a space.
    EXPECT_EQ(error.rfind(root.Host("none.conf") + ": ", 0), 0u) << error;
}

} // namespace
