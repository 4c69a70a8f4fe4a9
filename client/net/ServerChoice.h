// Choosing the game server: an ICMP echo probe of every candidate, the fastest that
// answers within 1.5 s wins.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv {

class CSettings;

struct ServerCandidate {
  std::string host;
  int port = 8020;
};

// The candidate list: the setting "GameServers" ("host:port" entries separated by
// commas or spaces), by default this machine on port 8020. OVERRIDE (from --server)
// replaces it when not empty. Entries that do not parse are skipped with a warning.
std::vector<ServerCandidate> ServerCandidates(const CSettings* settings, const std::string& override);
bool ParseHostPort(const std::string& text, ServerCandidate* out);

constexpr int kEchoRequestSize = 44;
// The Internet checksum (ones' complement of the ones' complement sum of 16-bit words).
uint16_t IcmpChecksum(const uint8_t* data, size_t len);
// Type 8, code 0, identifier, sequence, time stamp at 8, bytes 12 to 43 = 0x45, checksum.
void BuildEchoRequest(uint8_t (&out)[kEchoRequestSize], uint16_t id, uint16_t seq, uint32_t stamp);

// Average round trip of five echoes in milliseconds (a time-out counts 1000), or -1
// when the probe cannot run.
int EchoProbe(const std::string& host);

using ProbeFn = std::function<int(const std::string& host)>;
// Starts from 1500 ms: a candidate at or under the best time becomes the choice, and one
// under it lowers the best time. Nothing when no candidate qualifies.
std::optional<ServerCandidate> ChooseBestServer(const std::vector<ServerCandidate>& candidates,
                                                const ProbeFn& probe = EchoProbe);

}  // namespace kv
