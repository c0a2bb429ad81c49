/*
 * Turns ini text into capture settings and checks the result, then checks which peer addresses a
 * parsed network takes in. The fixture stores the text in a fake file system, reads it back
 * through ProfileIniReader and hands the reader to ReadCaptureSettings. Accepted text yields a
 * settings object whose fields are compared, while rejected text yields an Error whose whole
 * message is compared. The two network tests at the end touch no file: they parse both sides from
 * text and ask the network about the peer.
 */
#include "capture/capture_settings.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "platform/file_system-fake.h"
#include "platform/profile_ini_reader.h"

namespace tollaven {
namespace {

// The path is also spelled out in the message expected by the "no source" case, so the two must
// change together.
constexpr const char* kIni = "/opt/tollaven/tollavensvc.ini";

// A serial port by the platform's name for it.
#ifdef _WIN32
#define PORT "COM1"
// A second device is needed because two sources that read the same one are refused.
#define PORT2 "COM12"
#else
// Macros rather than constants, because adjacent string literals join at compile time: "Serial="
// PORT "\n" becomes one literal inside the ini texts and the expected messages.
#define PORT "/dev/ttyS0"
#define PORT2 "/dev/ttyUSB0"
#endif

// googletest builds a new fixture for each test, so tests share no files. Within one test the file
// system stays, and a later Read stores its text under the same path; the table of bad settings
// relies on the newer text taking the place of the older.
class CaptureSettingsTest : public testing::Test {
 protected:
  CaptureProgramSettings Read(const std::string& content) {
    fs.AddFile(kIni, content);
    // The reader is made anew on each call, so a table case does not see what an earlier case
    // loaded.
    ProfileIniReader ini(fs);
    ini.SetFile(kIni);
    return ReadCaptureSettings(ini);
  }
  // The error's text, or "<none>" when the settings were taken.
  std::string ErrorOf(const std::string& content) {
    try {
      // The settings are dropped, as only the throw matters here. An exception of another type
      // than Error is not caught below and fails the test instead of being compared as text.
      Read(content);
    } catch (const Error& e) {
      return e.what();
    }
    // No expected message equals this text, so a bad setting that is wrongly accepted shows up as
    // a mismatch.
    return "<none>";
  }
  FakeFileSystem fs;
};

TEST_F(CaptureSettingsTest, ReadsEachKindOfSourceWithItsDefaults) {
  // Sources come out in file order, which gives the indexes used below: 0 pbx1, 1 pbx2, 2 lobby, 3
  // far, 4 v6. The text also shows what the reader tolerates: a [TollavenSvc] section with a key
  // of its own, section and key names in lower case, a site with leading zeros, and AllowFrom
  // entries parted by a comma, a space or both.
  const CaptureProgramSettings s = Read(
      "[TollavenSvc]\nRegExp1=^N.*$\n"
      "[Source pbx1]\nSite=7\nSerial=" PORT
      "\n"
      "[Source pbx2]\nSite=12\nSerial=" PORT2
      "\nSpeed=19200\nFormat=7E2\n"
      "FlowControl=RTS/CTS\n"
      "[source lobby]\nsite=007\nListen=0.0.0.0:5001\nAllowFrom=192.0.2.10, 198.51.100.0/24 "
      "2001:db8::/32\n"
      "[Source far]\nSite=3\nConnect=pbx1.example:1752\nAlarmMinutes=60\n"
      "[Source v6]\nSite=4\nListen=[::1]:5002\nAllowFrom=::1\n");
  // An assertion that stops the test, since the lines below index up to sources[4].
  ASSERT_EQ(s.sources.size(), 5u);
  EXPECT_EQ(s.sources[0].alarm_minutes, 0) << "off unless set";
  EXPECT_EQ(s.sources[3].alarm_minutes, 60);
  // The text has no [TollavenCapture] section, so these four limits are the defaults.
  EXPECT_EQ(s.limits.sync_ms, 200);
  EXPECT_EQ(s.limits.quiet_ms, 5000);
  EXPECT_EQ(s.limits.publish_ms, 30000);
  EXPECT_EQ(s.limits.max_file_bytes, 16 * 1024 * 1024);

  const SourceSettings& serial = s.sources[0];
  EXPECT_EQ(serial.name, "pbx1");
  EXPECT_EQ(serial.site, 7);
  EXPECT_EQ(serial.kind, SourceKind::kSerial);
  EXPECT_EQ(serial.device, PORT);
  // Compared with a default-built LineSettings: this shows that a section without line keys leaves
  // the defaults alone, whatever values those are.
  EXPECT_EQ(serial.line, LineSettings{});  // 9600 8N1 without flow control

  // The single key Format=7E2 fills three fields: 7 data bits, even parity, 2 stop bits. Each
  // value differs from the 9600 8N1 default, so an ignored key would be noticed.
  const LineSettings line = s.sources[1].line;
  EXPECT_EQ(line.speed, 19200);
  EXPECT_EQ(line.data_bits, 7);
  EXPECT_EQ(line.parity, Parity::kEven);
  EXPECT_EQ(line.stop_bits, 2);
  EXPECT_EQ(line.flow_control, FlowControl::kRtsCts);

  const SourceSettings& listen = s.sources[2];
  EXPECT_EQ(listen.name, "lobby");
  // Site=007 reads as 7, the same site as pbx1: two sources may share a site number.
  EXPECT_EQ(listen.site, 7);
  EXPECT_EQ(listen.kind, SourceKind::kListen);
  EXPECT_EQ(FormatIpAddress(listen.listen_address), "0.0.0.0");
  EXPECT_EQ(listen.port, 5001);
  ASSERT_EQ(listen.allow_from.size(), 3u);
  EXPECT_EQ(listen.allow_from[1].prefix_bits, 24);
  // This 32 belongs to 2001:db8::/32, so it covers the first 32 of 128 bits; on an IPv4 entry the
  // same number would mean a single address.
  EXPECT_EQ(listen.allow_from[2].prefix_bits, 32);

  EXPECT_EQ(s.sources[3].kind, SourceKind::kConnect);
  // Connect keeps a host name as text, whereas Listen accepts only an IP address, as the "listen
  // on a name" case shows.
  EXPECT_EQ(s.sources[3].host, "pbx1.example");
  EXPECT_EQ(s.sources[3].port, 1752);
  // The brackets in [::1]:5002 part the colons of the address from the one before the port.
  EXPECT_TRUE(s.sources[4].listen_address.v6);
}

TEST_F(CaptureSettingsTest, ReadsTheWriterLimits) {
  // The values differ from the defaults checked above, so a key that was passed over would fail
  // the test.
  const CaptureProgramSettings s = Read(
      "[TollavenCapture]\nSyncMilliseconds=50\nQuietSeconds=2\nPublishSeconds=10\n"
      "MaxFileKilobytes=64\n[Source a]\nSite=1\nConnect=127.0.0.1:1\n");
  EXPECT_EQ(s.limits.sync_ms, 50);
  // The key counts seconds and the field milliseconds: QuietSeconds=2 becomes 2000.
  EXPECT_EQ(s.limits.quiet_ms, 2000);
  EXPECT_EQ(s.limits.publish_ms, 10000);
  // Kilobytes are units of 1024 bytes, so 64 becomes 65536.
  EXPECT_EQ(s.limits.max_file_bytes, 64 * 1024);
}

// Messages are compared in full, so rewording one in the reader means changing it here too.
// Numeric cases sit just past a limit: 2147483648 is one above the largest signed 32-bit value,
// and 10081 minutes is one above a week (7 * 24 * 60 = 10080).
TEST_F(CaptureSettingsTest, NamesTheSectionAndKeyOfEveryBadSetting) {
  struct Case {
    // Only a label, printed when the case fails.
    const char* name;
    // A complete ini text, valid but for the fault under test, so that no other error is thrown
    // first. A \x escape takes in all hex digits that follow: "Si\x01te" works because t is not
    // one, while a letter from a to f there would become part of the escape.
    const char* content;
    const char* error;
  } cases[] = {
      {"no source", "[TollavenCapture]\n",
       "No source configured: add a section such as [Source pbx1] with Site= and Serial=, "
       "Listen= or Connect= to /opt/tollaven/tollavensvc.ini"},
      {"site missing", "[Source a]\nSerial=" PORT "\n",
       "Setting [Source a] Site: required: the site number of the source"},
      {"site not a number", "[Source a]\nSite=7a\nSerial=" PORT "\n",
       "Setting [Source a] Site: \"7a\" is not a site number"},
      {"site negative", "[Source a]\nSite=-1\nSerial=" PORT "\n",
       "Setting [Source a] Site: \"-1\" is not a site number"},
      {"site beyond 32 bits", "[Source a]\nSite=2147483648\nSerial=" PORT "\n",
       "Setting [Source a] Site: 2147483648 is out of range (0 to 2147483647)"},
      {"no kind", "[Source a]\nSite=1\n",
       "Setting [Source a]: one of Serial, Listen or Connect is required"},
      {"two kinds", "[Source a]\nSite=1\nSerial=" PORT "\nConnect=h:1\n",
       "Setting [Source a]: only one of Serial, Listen or Connect may be set; Serial and Connect "
       "are set"},
      {"three kinds", "[Source a]\nSite=1\nSerial=" PORT "\nListen=[::]:1\nConnect=h:1\n",
       "Setting [Source a]: only one of Serial, Listen or Connect may be set; Serial and Listen "
       "and Connect are set"},
      {"speed", "[Source a]\nSite=1\nSerial=" PORT "\nSpeed=9601\n",
       "Setting [Source a] Speed: \"9601\" is not a serial speed (300, 1200, 2400, 4800, 9600, "
       "19200, 38400, 57600, 115200 and the other standard rates)"},
      {"format", "[Source a]\nSite=1\nSerial=" PORT "\nFormat=9N1\n",
       "Setting [Source a] Format: \"9N1\" is not a format such as 8N1 (data bits 5 to 8, "
       "parity N, E or O, stop bits 1 or 2)"},
      {"parity", "[Source a]\nSite=1\nSerial=" PORT "\nFormat=8X1\n",
       "Setting [Source a] Format: \"8X1\" has parity X; it takes N, E or O"},
      {"flow control", "[Source a]\nSite=1\nSerial=" PORT "\nFlowControl=dtr\n",
       "Setting [Source a] FlowControl: \"dtr\" is not none, RTS/CTS or XON/XOFF"},
      {"serial with a listener's key", "[Source a]\nSite=1\nSerial=" PORT "\nAllowFrom=::1\n",
       "Setting [Source a] AllowFrom: unknown key"},
      {"misspelt key", "[Source a]\nSite=1\nConnect=h:1\nConect=h:2\n",
       "Setting [Source a] Conect: unknown key"},
      {"listen without AllowFrom", "[Source a]\nSite=1\nListen=0.0.0.0:5001\n",
       "Setting [Source a] AllowFrom: required with Listen: the addresses or networks that may "
       "connect"},
      {"listen on a name", "[Source a]\nSite=1\nListen=localhost:5001\nAllowFrom=::1\n",
       "Setting [Source a] Listen: \"localhost\" is not a local IP address"},
      {"listen without port", "[Source a]\nSite=1\nListen=0.0.0.0\nAllowFrom=::1\n",
       "Setting [Source a] Listen: \"0.0.0.0\" is not host:port (an IPv6 address goes in "
       "brackets)"},
      {"IPv6 without brackets", "[Source a]\nSite=1\nListen=::1:5001\nAllowFrom=::1\n",
       "Setting [Source a] Listen: \"::1:5001\" is not host:port (an IPv6 address goes in "
       "brackets)"},
      {"port 0", "[Source a]\nSite=1\nListen=[::]:0\nAllowFrom=::1\n",
       "Setting [Source a] Listen: \"0\" is not a port (1 to 65535)"},
      {"port too big", "[Source a]\nSite=1\nConnect=pbx:65536\n",
       "Setting [Source a] Connect: \"65536\" is not a port (1 to 65535)"},
      {"AllowFrom not an address", "[Source a]\nSite=1\nListen=[::]:1\nAllowFrom=pbx1\n",
       "Setting [Source a] AllowFrom: \"pbx1\" is not an IP address"},
      {"AllowFrom prefix too long", "[Source a]\nSite=1\nListen=[::]:1\nAllowFrom=10.0.0.0/33\n",
       "Setting [Source a] AllowFrom: 33 is out of range (0 to 32)"},
      {"AllowFrom host bits", "[Source a]\nSite=1\nListen=[::]:1\nAllowFrom=192.0.2.10/24\n",
       "Setting [Source a] AllowFrom: \"192.0.2.10/24\" has bits set after the prefix; the "
       "network is 192.0.2.0/24"},
      {"AllowFrom link-local without its interface",
       "[Source a]\nSite=1\nListen=[::]:1\nAllowFrom=fe80::10\n",
       "Setting [Source a] AllowFrom: \"fe80::10\" is link-local: name its interface, as in "
       "fe80::10%eth0"},
      {"AllowFrom zone on a global address",
       "[Source a]\nSite=1\nListen=[::]:1\nAllowFrom=2001:db8::1%eth0\n",
       "Setting [Source a] AllowFrom: \"2001:db8::1%eth0\" has a zone, which only a link-local "
       "address (fe80::/10) takes"},
      {"AllowFrom mapped and short",
       "[Source a]\nSite=1\nListen=[::]:1\nAllowFrom=::ffff:127.0.0.0/8\n",
       "Setting [Source a] AllowFrom: \"::ffff:127.0.0.0/8\" is an IPv4-mapped network shorter "
       "than 96 bits, which would take in more than IPv4 addresses; give an IPv4 network such as "
       "127.0.0.0/8, or a prefix of 96 to 128"},
      {"AllowFrom empty list", "[Source a]\nSite=1\nListen=[::]:1\nAllowFrom= , \n",
       "Setting [Source a] AllowFrom: required: the addresses or networks that may connect"},
      {"alarm not a number", "[Source a]\nSite=1\nConnect=h:1\nAlarmMinutes=1h\n",
       "Setting [Source a] AlarmMinutes: \"1h\" is not a number of minutes"},
      {"alarm beyond a week", "[Source a]\nSite=1\nConnect=h:1\nAlarmMinutes=10081\n",
       "Setting [Source a] AlarmMinutes: 10081 is out of range (0 to 10080)"},
      {"a line without a key", "[Source b]\nSite=1\nConnect=h:1\n=x\n",
       "Setting [Source b] \"\": unknown key"},
      {"a key with a control character", "[Source b]\nSite=1\nConnect=h:1\nSi\x01te=x\n",
       "Setting [Source b] \"Si\\x01te\": unknown key"},
      {"unnamed source", "[Source ]\nSite=1\nConnect=h:1\n",
       "Setting [Source]: the source needs a name, as in [Source pbx1]"},
      {"one device twice",
       "[Source a]\nSite=1\nSerial=" PORT "\n[Source b]\nSite=2\nSerial=" PORT "\n",
       "Setting [Source b] Serial: " PORT " is read by another source"},
      {"one port twice",
       "[Source a]\nSite=1\nListen=127.0.0.1:5001\nAllowFrom=::1\n[Source b]\nSite=2\n"
       "Listen=127.0.0.1:5001\nAllowFrom=::1\n",
       "Setting [Source b] Listen: port 5001 is taken by [Source a] (Listen=127.0.0.1:5001); two "
       "sources cannot listen on one port"},
      {"a port beside the IPv4 wildcard",
       "[Source a]\nSite=1\nListen=0.0.0.0:5001\nAllowFrom=::1\n[Source b]\nSite=2\n"
       "Listen=192.0.2.1:5001\nAllowFrom=::1\n",
       "Setting [Source b] Listen: port 5001 is taken by [Source a] (Listen=0.0.0.0:5001); two "
       "sources cannot listen on one port"},
      {"a port beside the wildcard of both",
       "[Source a]\nSite=1\nListen=127.0.0.1:5001\nAllowFrom=::1\n[Source b]\nSite=2\n"
       "Listen=[::]:5001\nAllowFrom=::1\n",
       "Setting [Source b] Listen: port 5001 is taken by [Source a] (Listen=127.0.0.1:5001); two "
       "sources cannot listen on one port"},
#ifdef _WIN32
      {"not a COM port", "[Source a]\nSite=1\nSerial=/dev/ttyS0\n",
       "Setting [Source a] Serial: \"/dev/ttyS0\" is not a serial port (COM1 to COM255)"},
      {"one port under two spellings",
       "[Source a]\nSite=1\nSerial=COM3\n[Source b]\nSite=2\nSerial=com3\n",
       "Setting [Source b] Serial: COM3 is read by another source"},
#endif
      {"limit out of range",
       "[TollavenCapture]\nSyncMilliseconds=1\n[Source a]\nSite=1\n"
       "Connect=h:1\n",
       "Setting [TollavenCapture] SyncMilliseconds: 1 is out of range (10 to 5000)"},
      {"unknown capture key",
       "[TollavenCapture]\nDataFolder=/tmp\n[Source a]\nSite=1\n"
       "Connect=h:1\n",
       "Setting [TollavenCapture] DataFolder: unknown key"},
  };
  for (const Case& c : cases) {
    // ErrorOf returns a std::string, so the comparison is by content and not by pointer. As an
    // EXPECT it lets the remaining cases run after a failure.
    EXPECT_EQ(ErrorOf(c.content), c.error) << c.name;
  }
}

TEST_F(CaptureSettingsTest, ListenersOnDistinctAddressesMayShareAPortNumber) {
  const CaptureProgramSettings s = Read(
      "[Source a]\nSite=1\nListen=127.0.0.1:5001\nAllowFrom=::1\n"
      "[Source b]\nSite=2\nListen=127.0.0.2:5001\nAllowFrom=::1\n"
      "[Source c]\nSite=3\nListen=[::1]:5001\nAllowFrom=::1\n"
      "[Source d]\nSite=4\nListen=0.0.0.0:5002\nAllowFrom=::1\n"
      "[Source e]\nSite=5\nListen=[::1]:5002\nAllowFrom=::1\n");
  // A refused listener would already have thrown in Read; the count shows that none was dropped
  // silently.
  EXPECT_EQ(s.sources.size(), 5u);
}

TEST(IpNetworkTest, ContainsTheAddressesOfItsPrefixOnItsOwnFamily) {
  struct Case {
    const char* network;
    const char* peer;
    bool contained;
  } cases[] = {
      {"192.0.2.10", "192.0.2.10", true},
      {"192.0.2.10", "192.0.2.11", false},
      {"192.0.2.0/24", "192.0.2.255", true},
      {"192.0.2.0/24", "192.0.3.1", false},
      {"10.0.0.0/9", "10.127.255.255", true},
      {"10.0.0.0/9", "10.128.0.0", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "::1", false},
      {"::1", "::1", true},
      {"::1", "::2", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"127.0.0.1", "::ffff:127.0.0.1", true},  // a mapped peer counts as its IPv4 address
      // IPv4-mapped networks are the IPv4 networks they map, their prefix counting 96 more.
      {"::ffff:127.0.0.0/104", "127.1.2.3", true},
      {"::ffff:127.0.0.0/104", "128.0.0.1", false},
      {"::ffff:192.0.2.10", "192.0.2.10", true},
      // An IPv6 network that takes in the mapped addresses takes in IPv4 peers: as written.
      {"::/0", "192.0.2.1", true},
      {"::/0", "2001:db8::1", true},
      {"::ffff:0:0/96", "203.0.113.9", true},
      {"::ffff:0:0/96", "2001:db8::1", false},
      {"2001:db8::/32", "192.0.2.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.network) + " " + c.peer);
    const auto peer = ParseIpAddress(c.peer);
    // Guards the dereference below. It leaves the whole test, so a peer that does not parse also
    // ends the cases after it.
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(ParseIpNetwork(c.network).Contains(*peer), c.contained);
  }
}

// The same fe80:: address can exist on several links, so the address alone cannot decide;
// ContainsPeer therefore also takes the interface the peer came in on.
TEST(IpNetworkTest, ALinkLocalNetworkTakesInItsInterfaceOnly) {
  struct Case {
    const char* network;
    const char* peer;
    // The interface's index, matched when the zone is a number: %2 accepts scope 2 even with an
    // empty name.
    uint32_t scope;
    // The interface's name, matched when the zone is a name: %eth0 accepts "eth0" and refuses
    // "wlan0" or an empty name.
    const char* interface;
    bool contained;
  } cases[] = {
      {"fe80::10%eth0", "fe80::10", 2, "eth0", true},
      {"fe80::10%eth0", "fe80::10", 3, "wlan0", false},
      {"fe80::10%eth0", "fe80::10", 0, "", false},
      {"fe80::10%2", "fe80::10", 2, "", true},  // a zone by index, as Windows writes them
      {"fe80::%eth0/64", "fe80::1:2", 2, "eth0", true},
      {"fe80::%eth0/64", "fe80::1:2", 3, "eth1", false},
      {"::/0", "fe80::10", 3, "eth1", true},  // no zone, not link-local: every address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.network) + " " + c.peer + " on " + c.interface);
    // The peer texts must parse, as the result is dereferenced directly. They carry no zone
    // themselves; the scope and interface columns supply it.
    EXPECT_EQ(ParseIpNetwork(c.network).ContainsPeer(*ParseIpAddress(c.peer), c.scope, c.interface),
              c.contained);
  }
}

}  // namespace
}  // namespace tollaven
