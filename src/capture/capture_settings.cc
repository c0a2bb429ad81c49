#include "capture/capture_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/profile_ini_reader.h"
#include "util/settings_keys.h"

namespace tollaven {
namespace {

// A week: a PBX silent for longer is down, not quiet.
constexpr int64_t kLongestAlarmMinutes = 7 * 24 * 60;

// ParseSpeed accepts exactly these values and does not round to the nearest one.
constexpr int kSerialSpeeds[] = {50,    75,    110,    134,    150,    200,   300,
                                 600,   1200,  1800,   2400,   4800,   9600,  19200,
                                 38400, 57600, 115200, 230400, 460800, 921600};

// Empty text is not a number, and neither is one with a sign or a space. Callers rely on this
// before they convert, because the standard conversions throw their own exceptions on bad text.
bool IsDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// A whole number from `low` to `high`, written with digits only.
int64_t ParseBounded(const std::string& text, int64_t low, int64_t high, const char* what) {
  // Twelve digits are at most 999999999999, which fits 64 bits, so the conversion below cannot
  // overflow. Leading zeros pass, and "007" is 7.
  if (!IsDigits(text) || text.size() > 12) {
    throw Error("\"" + text + "\" is not " + what);
  }
  const int64_t value = std::stoll(text);
  if (value < low || value > high) {
    throw Error(text + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) +
                ")");
  }
  return value;
}

// A section or key as a message names it: as written when it is a plain word, else quoted with
// every byte outside printable ASCII (a NUL, a line end) as \xNN, so that the message shows what
// the file holds and an empty key shows as "".
std::string Escaped(const std::string& text, bool in_brackets) {
  bool plain = !text.empty();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool word = IsDigit(c) || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      c == '_' || c == '-' || c == '.' || (in_brackets && c == ' ');
    plain = plain && word;
  }
  if (plain) return text;
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Thrown in a check, once the problem of a section is kept, where the rest of the section has
// no meaning (a source without its kind): the check goes on with the next section.
struct SectionEnds {};

// The line of the first occurrence of `key` in `section`, or of the section's first key for the
// section as a whole (an empty key); 0 when the file has none.
int LineOf(const ProfileIniReader& ini, const std::string& section, const std::string& key) {
  const std::string lowered = LowerAscii(key);
  for (const IniReader::Occurrence& o : ini.Occurrences(section)) {
    if (key.empty() || LowerAscii(o.key) == lowered) return o.line;
  }
  return 0;
}

// Reads one source section; `where` is "[Source name]" for messages. With `problems`, a check:
// a setting that is wrong is kept there and the reading goes on with a value of none, so that
// every problem of the section is found; without, the first one throws.
class SectionReader {
 public:
  SectionReader(ProfileIniReader& ini, std::string section,
                std::vector<SettingProblem>* problems = nullptr)
      : ini_(ini), section_(std::move(section)), problems_(problems) {}

  bool Has(const char* key) const { return !Get(key).empty(); }
  std::string Get(const char* key) const { return ini_.Read(section_, key, ""); }
  // Throws the message of a bad setting; an empty `key` names the section alone. In a check,
  // keeps it and ends the section (SectionEnds).
  [[noreturn]] void Fail(const std::string& key, const std::string& why) const {
    Keep(key, why);
    throw Error("Setting [" + Escaped(section_, true) + "]" +
                (key.empty() ? "" : " " + Escaped(key, false)) + ": " + why);
  }
  // The same for a key as the file holds it, which may be empty.
  [[noreturn]] void FailKey(const std::string& key, const std::string& why) const {
    Keep(key, why);
    throw Error("Setting [" + Escaped(section_, true) + "] " + Escaped(key, false) + ": " + why);
  }
  // Runs `parse` on the key's value; an error it throws gets the section and key in front. In a
  // check it is kept, and the value is none.
  template <typename Parse>
  auto Parsed(const char* key, Parse parse) const {
    try {
      return parse(Get(key));
    } catch (const Error& e) {
      if (problems_ != nullptr) {
        Note(key, e.what());
        return decltype(parse(std::string()))();
      }
      Fail(key, e.what());
    }
  }
  void RejectUnknownKeys(const std::set<std::string>& allowed) const {
    for (const std::string& key : ini_.Keys(section_)) {
      if (allowed.count(LowerAscii(key)) > 0) continue;
      if (problems_ == nullptr) FailKey(key, "unknown key");
      Note(key, "unknown key");
    }
  }

 private:
  void Note(const std::string& key, const std::string& why) const {
    problems_->push_back({Escaped(section_, true), key.empty() ? key : Escaped(key, false),
                          LineOf(ini_, section_, key), why});
  }
  // In a check: keeps the problem and ends the section.
  void Keep(const std::string& key, const std::string& why) const {
    if (problems_ == nullptr) return;
    Note(key, why);
    throw SectionEnds();
  }

  ProfileIniReader& ini_;
  std::string section_;
  std::vector<SettingProblem>* problems_;
};

// The line comes in by value and goes back with only its data bits, parity and stop bits changed,
// so speed and flow control survive. "7E2" gives 7 data bits, even parity and 2 stop bits.
LineSettings ParseFormat(const std::string& text, LineSettings line) {
  // Data bits, parity and stop bits, as in "8N1" or "7E2".
  if (text.size() != 3 || text[0] < '5' || text[0] > '8' || (text[2] != '1' && text[2] != '2')) {
    throw Error("\"" + text + "\" is not a format such as 8N1 (data bits 5 to 8, parity N, E " +
                "or O, stop bits 1 or 2)");
  }
  line.data_bits = text[0] - '0';
  line.stop_bits = text[2] - '0';
  switch (text[1]) {
    case 'N':
    case 'n':
      line.parity = Parity::kNone;
      break;
    case 'E':
    case 'e':
      line.parity = Parity::kEven;
      break;
    case 'O':
    case 'o':
      line.parity = Parity::kOdd;
      break;
    default:
      throw Error("\"" + text + "\" has parity " + text.substr(1, 1) + "; it takes N, E or O");
  }
  return line;
}

FlowControl ParseFlowControl(const std::string& text) {
  const std::string value = LowerAscii(text);
  if (value == "none") return FlowControl::kNone;
  if (value == "rtscts" || value == "rts/cts") return FlowControl::kRtsCts;
  if (value == "xonxoff" || value == "xon/xoff") return FlowControl::kXonXoff;
  throw Error("\"" + text + "\" is not none, RTS/CTS or XON/XOFF");
}

int ParseSpeed(const std::string& text) {
  // At most eight digits go to the conversion, which keeps the value within an int.
  if (IsDigits(text) && text.size() < 9) {
    const int speed = std::stoi(text);
    for (const int s : kSerialSpeeds) {
      if (s == speed) return speed;
    }
  }
  throw Error("\"" + text + "\" is not a serial speed (300, 1200, 2400, 4800, 9600, 19200, " +
              "38400, 57600, 115200 and the other standard rates)");
}

std::vector<IpNetwork> ParseAllowFrom(const std::string& text) {
  std::vector<IpNetwork> networks;
  std::string item;
  // Empty items are skipped, so a comma followed by a space separates two entries just as one of
  // them alone does.
  const auto flush = [&] {
    if (!item.empty()) networks.push_back(ParseIpNetwork(item));
    item.clear();
  };
  for (const char c : text) {
    if (c == ',' || c == ' ' || c == '\t') {
      flush();
    } else {
      item += c;
    }
  }
  // The last entry has no separator after it and would be lost without this call.
  flush();
  if (networks.empty()) throw Error("required: the addresses or networks that may connect");
  return networks;
}

SourceSettings ReadSource(ProfileIniReader& ini, const std::string& section,
                          std::vector<SettingProblem>* problems) {
  SectionReader reader(ini, section, problems);
  SourceSettings source;
  source.section = section;
  source.name = section.substr(std::strlen(kSourceSectionPrefix) - 1);
  while (!source.name.empty() && source.name.front() == ' ') source.name.erase(0, 1);
  if (source.name.empty()) reader.Fail("", "the source needs a name, as in [Source pbx1]");

  if (!reader.Has("Site")) reader.Fail("Site", "required: the site number of the source");
  source.site = reader.Parsed("Site", [](const std::string& v) {
    return static_cast<int32_t>(ParseBounded(v, 0, 2147483647, "a site number"));
  });

  if (reader.Has("AlarmMinutes")) {
    source.alarm_minutes = reader.Parsed("AlarmMinutes", [](const std::string& v) {
      return ParseBounded(v, 0, kLongestAlarmMinutes, "a number of minutes");
    });
  }

  const int kinds = (reader.Has("Serial") ? 1 : 0) + (reader.Has("Listen") ? 1 : 0) +
                    (reader.Has("Connect") ? 1 : 0);
  if (kinds == 0) reader.Fail("", "one of Serial, Listen or Connect is required");
  if (kinds > 1) {
    std::string set;
    for (const char* key : {"Serial", "Listen", "Connect"}) {
      if (!reader.Has(key)) continue;
      if (!set.empty()) set += " and ";
      set += key;
    }
    reader.Fail("", "only one of Serial, Listen or Connect may be set; " + set + " are set");
  }
  if (reader.Has("Serial")) {
    source.kind = SourceKind::kSerial;
    source.device = reader.Parsed("Serial", [](const std::string& v) {
      const std::optional<std::string> device = SerialDeviceName(v);
      if (!device) {
        throw Error("\"" + v + "\" is not a serial port (" + SerialDeviceNameForm() + ")");
      }
      return *device;
    });
    if (reader.Has("Speed")) source.line.speed = reader.Parsed("Speed", ParseSpeed);
    if (reader.Has("Format")) {
      source.line = reader.Parsed(
          "Format", [&](const std::string& v) { return ParseFormat(v, source.line); });
    }
    if (reader.Has("FlowControl")) {
      source.line.flow_control = reader.Parsed("FlowControl", ParseFlowControl);
    }
    reader.RejectUnknownKeys({"site", "alarmminutes", "serial", "speed", "format", "flowcontrol"});
  } else if (reader.Has("Listen")) {
    source.kind = SourceKind::kListen;
    reader.Parsed("Listen", [&](const std::string& v) {
      std::string host;
      SplitHostPort(v, &host, &source.port);
      const auto address = ParseIpAddress(host);
      if (!address) throw Error("\"" + host + "\" is not a local IP address");
      source.listen_address = *address;
      return 0;
    });
    if (!reader.Has("AllowFrom")) {
      reader.Fail("AllowFrom", "required with Listen: the addresses or networks that may connect");
    }
    source.allow_from = reader.Parsed("AllowFrom", ParseAllowFrom);
    reader.RejectUnknownKeys({"site", "alarmminutes", "listen", "allowfrom"});
  } else {
    source.kind = SourceKind::kConnect;
    reader.Parsed("Connect", [&](const std::string& v) {
      SplitHostPort(v, &source.host, &source.port);
      return 0;
    });
    reader.RejectUnknownKeys({"site", "alarmminutes", "connect"});
  }
  return source;
}

// Whether two listeners would take the same port: the same address, or an unspecified
// address (0.0.0.0 for IPv4, [::] for both, as it listens on both) beside any other.
bool SameListenPort(const SourceSettings& a, const SourceSettings& b) {
  if (a.port != b.port) return false;
  const auto any = [](const IpAddress& address) {
    for (size_t i = 0; i < address.size(); ++i) {
      if (address.bytes[i] != 0) return false;
    }
    return true;
  };
  const IpAddress& x = a.listen_address;
  const IpAddress& y = b.listen_address;
  if (x == y) return true;
  if ((any(x) && x.v6) || (any(y) && y.v6)) return true;
  return x.v6 == y.v6 && (any(x) || any(y));
}

}  // namespace

namespace {

// fe80::/10: an address that means something only on one interface.
bool IsLinkLocal(const IpAddress& address) {
  return address.v6 && address.bytes[0] == 0xfe && (address.bytes[1] & 0xc0) == 0x80;
}

// The first 12 bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

bool IpNetwork::Contains(const IpAddress& peer) const {
  IpAddress compared = peer;
  if (address.v6 && !peer.v6) {
    // An IPv4 peer as the IPv4-mapped address it is on an IPv6 socket.
    std::copy(std::begin(kMappedPrefix), std::end(kMappedPrefix), compared.bytes.begin());
    std::copy_n(peer.bytes.begin(), 4, compared.bytes.begin() + 12);
    compared.v6 = true;
  }
  if (compared.v6 != address.v6) return false;
  int bits = prefix_bits;
  for (size_t i = 0; i < address.size() && bits > 0; ++i, bits -= 8) {
    const auto mask = static_cast<uint8_t>(bits >= 8 ? 0xFF : 0xFF << (8 - bits));
    if ((compared.bytes[i] & mask) != (address.bytes[i] & mask)) return false;
  }
  return true;
}

bool IpNetwork::ContainsPeer(const IpAddress& peer, uint32_t scope,
                             const std::string& interface) const {
  if (!Contains(peer)) return false;
  if (zone.empty()) return true;
  // A zone names the interface by name, or by its index as Windows writes zones.
  return IsLinkLocal(peer) && scope != 0 && (zone == interface || zone == std::to_string(scope));
}

// "pbx:5000" gives host "pbx" and port 5000. The host is stored before the port is checked, so
// after an exception the outputs must not be used.
void SplitHostPort(const std::string& text, std::string* host, uint16_t* port) {
  size_t colon = std::string::npos;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      throw Error("\"" + text + "\" is not [address]:port");
    }
    *host = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    // The first and last colon must be the same one. An IPv6 address without brackets has several,
    // and its port could not be told apart from its last group.
    if (colon == std::string::npos || text.find(':') != colon) {
      throw Error("\"" + text + "\" is not host:port (an IPv6 address goes in brackets)");
    }
    *host = text.substr(0, colon);
  }
  if (host->empty()) throw Error("\"" + text + "\" has no host before the port");
  const std::string port_text = text.substr(colon + 1);
  // The order matters: digits and length are tested first, so the conversion sees at most 99999
  // and cannot throw.
  if (!IsDigits(port_text) || port_text.size() > 5 || std::stoi(port_text) < 1 ||
      std::stoi(port_text) > 65535) {
    throw Error("\"" + port_text + "\" is not a port (1 to 65535)");
  }
  *port = static_cast<uint16_t>(std::stoi(port_text));
}

IpNetwork ParseIpNetwork(const std::string& text) {
  IpNetwork network;
  const size_t slash = text.find('/');
  std::string address_text = text.substr(0, slash);
  const size_t percent = address_text.find('%');
  if (percent != std::string::npos) {
    network.zone = address_text.substr(percent + 1);
    address_text.erase(percent);
    if (network.zone.empty()) throw Error("\"" + text + "\" has an empty zone after \"%\"");
  }
  const auto address = ParseIpAddress(address_text);
  if (!address) throw Error("\"" + address_text + "\" is not an IP address");
  network.address = *address;
  // An IPv4-mapped address (::ffff:a.b.c.d) is held as its IPv4 address; its prefix counts the
  // 96 bits in front.
  const bool mapped = !address->v6 && address_text.find(':') != std::string::npos;
  const int width = static_cast<int>(address->size() * 8);
  network.prefix_bits = width;
  if (slash != std::string::npos) {
    const int written = static_cast<int>(
        ParseBounded(text.substr(slash + 1), 0, mapped ? 128 : width, "a prefix length"));
    if (mapped && written < 96) {
      throw Error("\"" + text + "\" is an IPv4-mapped network shorter than 96 bits, which " +
                  "would take in more than IPv4 addresses; give an IPv4 network such as " +
                  FormatIpAddress(*address) + "/" + std::to_string(std::min(written, 32)) +
                  ", or a prefix of 96 to 128");
    }
    network.prefix_bits = mapped ? written - 96 : written;
    // Host bits set after the prefix are most likely a typing error, and a list that decides
    // who may send calls must not be guessed at.
    IpNetwork zeroed = network;
    for (size_t i = 0; i < zeroed.address.size(); ++i) {
      const int keep = std::clamp(network.prefix_bits - static_cast<int>(i) * 8, 0, 8);
      zeroed.address.bytes[i] &= static_cast<uint8_t>(keep == 0 ? 0 : 0xFF << (8 - keep));
    }
    if (!(zeroed.address == network.address)) {
      throw Error("\"" + text + "\" has bits set after the prefix; the network is " +
                  FormatIpAddress(zeroed.address) + "/" + std::to_string(network.prefix_bits));
    }
  }
  // A link-local address is one per interface: without its interface it would admit a peer of
  // that address on any link.
  const bool link_local = IsLinkLocal(network.address) && network.prefix_bits >= 10;
  if (!network.zone.empty() && !link_local) {
    throw Error("\"" + text + "\" has a zone, which only a link-local address (fe80::/10) takes");
  }
  if (network.zone.empty() && link_local) {
    throw Error("\"" + text + "\" is link-local: name its interface, as in " +
                FormatIpAddress(network.address) + "%eth0");
  }
  return network;
}

namespace {

// ReadCaptureSettings, or with `problems` its check.
CaptureProgramSettings ReadSettings(ProfileIniReader& ini, std::vector<SettingProblem>* problems) {
  CaptureProgramSettings settings;
  const SectionReader main(ini, kCaptureSection, problems);
  main.RejectUnknownKeys(
      {"syncmilliseconds", "quietseconds", "publishseconds", "maxfilekilobytes"});
  const auto number = [&](const char* key, int64_t low, int64_t high, int64_t fallback) {
    if (!main.Has(key)) return fallback;
    const int64_t value = main.Parsed(
        key, [&](const std::string& v) { return ParseBounded(v, low, high, "a whole number"); });
    return value == 0 ? fallback : value;  // 0 only from a value a check kept as a problem
  };
  settings.limits.sync_ms = number("SyncMilliseconds", 10, 5000, 200);
  settings.limits.quiet_ms = number("QuietSeconds", 1, 600, 5) * 1000;
  settings.limits.publish_ms = number("PublishSeconds", 1, 3600, 30) * 1000;
  settings.limits.max_file_bytes = number("MaxFileKilobytes", 1, 1024 * 1024, 16384) * 1024;

  std::set<std::string> devices;
  for (const std::string& section : ini.Sections()) {
    // "[Source name]"; a bare "[Source]" is a source without its name. Names compare without
    // case, so two headers that differ in case are one section.
    const std::string lowered = LowerAscii(section);
    if (lowered != "source" && lowered.rfind("source ", 0) != 0) continue;
    try {
      SourceSettings source = ReadSource(ini, section, problems);
      // (In a check a value that was wrong is none, which clashes with nothing.)
      if (source.kind == SourceKind::kSerial && !source.device.empty() &&
          !devices.insert(source.device).second) {
        SectionReader(ini, section, problems)
            .Fail("Serial", source.device + " is read by another source");
      }
      for (const SourceSettings& other : settings.sources) {
        if (source.kind == SourceKind::kListen && other.kind == SourceKind::kListen &&
            source.port != 0 && SameListenPort(source, other)) {
          SectionReader(ini, section, problems)
              .Fail("Listen", "port " + std::to_string(source.port) + " is taken by [" +
                                  other.section +
                                  "] (Listen=" + ini.Read(other.section, "Listen", "") +
                                  "); two sources cannot listen on one port");
        }
      }
      settings.sources.push_back(std::move(source));
    } catch (const SectionEnds&) {
      // A check: the section's problem is kept, and the next section is read.
    }
  }
  if (settings.sources.empty()) {
    const std::string why =
        "No source configured: add a section such as [Source pbx1] with Site= and "
        "Serial=, Listen= or Connect= to " +
        ini.FilePath();
    if (problems == nullptr) throw Error(why);
    // Unless the sources are there and each has a problem of its own.
    if (problems->empty()) problems->push_back({"", "", 0, why});
  }
  return settings;
}

}  // namespace

CaptureProgramSettings ReadCaptureSettings(ProfileIniReader& ini) {
  return ReadSettings(ini, nullptr);
}

std::vector<SettingProblem> CheckCaptureSettings(ProfileIniReader& ini) {
  std::vector<SettingProblem> problems;
  ReadSettings(ini, &problems);
  // A key that stands again: the start reads its first occurrence, as every reader of the file.
  for (const std::string& section : ini.Sections()) {
    const std::string lowered = LowerAscii(section);
    if (lowered != LowerAscii(kCaptureSection) && lowered != "source" &&
        lowered.rfind("source ", 0) != 0) {
      continue;
    }
    for (const SettingProblem& p : CheckSectionKeys(ini, section, {})) {
      if (p.text.rfind("stands again", 0) == 0) {
        problems.push_back({Escaped(section, true), Escaped(p.key, false), p.line, p.text});
      }
    }
  }
  return problems;
}

}  // namespace tollaven
