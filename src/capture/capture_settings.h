#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_file_writer.h"
#include "platform/network.h"
#include "platform/serial_port.h"
#include "util/settings_keys.h"

namespace tollaven {

class ProfileIniReader;

inline constexpr const char* kCaptureSection = "TollavenCapture";
// Sections "[Source <name>]" configure one source each.
inline constexpr const char* kSourceSectionPrefix = "Source ";

// An address and the number of leading bits that must match ("192.0.2.0/24", "::1/128"). An
// IPv6 network that takes in IPv4-mapped addresses (::/0, ::ffff:0:0/96) takes in IPv4 peers
// too; an IPv4 network never an IPv6 peer. A link-local network has its interface (the zone
// of "fe80::10%eth0") and takes in peers that came in on that interface only.
struct IpNetwork {
  IpAddress address;
  int prefix_bits = 0;
  std::string zone;  // an interface name or index; only for link-local networks
  // Whether the network takes in the peer's address, regardless of interface.
  bool Contains(const IpAddress& peer) const;
  // Whether it takes in a peer that came in on the interface `scope` (index) named `interface`.
  bool ContainsPeer(const IpAddress& peer, uint32_t scope, const std::string& interface) const;
  bool operator==(const IpNetwork&) const = default;
};

enum class SourceKind { kSerial, kListen, kConnect };

// One source of CDR text, as its section configures it.
struct SourceSettings {
  std::string name;     // the name after "Source " in the section header
  std::string section;  // the section header as written, for messages
  int32_t site = 0;
  SourceKind kind = SourceKind::kSerial;
  // kSerial
  std::string device;
  LineSettings line;
  // kListen: the local address and port, and the peers accepted.
  IpAddress listen_address;
  std::vector<IpNetwork> allow_from;
  // kConnect: the PBX's host (a name or an address literal).
  std::string host;
  uint16_t port = 0;  // kListen and kConnect
  // A warning when the source delivered no byte this long while connected or open; 0: none.
  int64_t alarm_minutes = 0;
  bool operator==(const SourceSettings&) const = default;
};

struct CaptureProgramSettings {
  WriterLimits limits;
  std::vector<SourceSettings> sources;
};

// Reads and checks the capture settings of a loaded INI file: the section "[TollavenCapture]"
// (optional; its keys SyncMilliseconds, QuietSeconds, PublishSeconds and MaxFileKilobytes have
// defaults) and every "[Source <name>]" section. Throws an Error naming the section and key of
// the first setting that is missing, unknown, or not a value it can take; a file without any
// source fails too.
CaptureProgramSettings ReadCaptureSettings(ProfileIniReader& ini);

// What "tollavencap --check" finds in the capture settings of a loaded INI file: every problem
// ReadCaptureSettings would throw for, and not only the first: each key of [TollavenCapture],
// each key of every source section on its own (up to a problem that leaves the rest of its
// section without meaning, as a source that is neither Serial, Listen nor Connect), every
// unknown key, the sources that clash, no source at all, and the keys that stand again (the
// first counts). Each with its section and key as the messages write them and its line
// (the section's first line for the section as a whole). None when the start would take the
// settings. Throws only when memory runs out.
std::vector<SettingProblem> CheckCaptureSettings(ProfileIniReader& ini);

// "host:port" or "[IPv6]:port" split in two. Throws an Error without the section's name.
void SplitHostPort(const std::string& text, std::string* host, uint16_t* port);
// One entry of AllowFrom: an address, or an address with "/" and a prefix length.
IpNetwork ParseIpNetwork(const std::string& text);

}  // namespace tollaven
