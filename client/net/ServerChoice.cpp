/*
 * Builds the server candidate list from the setting or an override, times each host with five ICMP
 * echoes, and picks the quickest one within 1.5 s. Each echo request carries its own checksum and
 * a send time stamp. The reply carries the stamp back, so the round trip is measured from the
 * reply alone.
 */
#include "client/net/ServerChoice.h"

#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "common/IcmpEcho.h"
#include "common/Log.h"
#include "common/Settings.h"

namespace kv {

bool ParseHostPort(const std::string& text, ServerCandidate* out) {
  // The last colon splits host from port, so "host:8021" gives port 8021, and a text with no colon
  // keeps 8020.
  size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? text : text.substr(0, colon);
  int port = 8020;
  if (colon != std::string::npos) {
    std::string p = text.substr(colon + 1);
    // At most five digits, then range-checked: "99999" passes the digit test but fails the 65535
    // limit, and an empty port after the colon fails at once.
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::stoi(p);
    if (port < 1 || port > 65535) return false;
  }
  if (host.empty()) return false;
  out->host = host;
  out->port = port;
  return true;
}

std::vector<ServerCandidate> ServerCandidates(const CSettings* settings, const std::string& override) {
  std::string list = override;
  if (list.empty()) list = settings ? settings->GetString("GameServers", "127.0.0.1:8020") : "127.0.0.1:8020";
  // Commas become spaces, so "a:1,b:2" and "a:1 b:2" both split into two entries.
  for (char& c : list)
    if (c == ',') c = ' ';
  std::istringstream in(list);
  std::vector<ServerCandidate> out;
  std::string item;
  while (in >> item) {
    ServerCandidate c;
    if (ParseHostPort(item, &c))
      out.push_back(c);
    else
      KV_WARN("ignoring the server entry '%s'", item.c_str());
  }
  return out;
}

uint16_t IcmpChecksum(const uint8_t* data, size_t len) {
  uint32_t sum = 0;
  // Words are read low byte first, and an odd last byte is added alone. Carries are folded back
  // in, so 0x1FFFE folds to 0xFFFF, whose complement is 0.
  for (size_t i = 0; i + 1 < len; i += 2) sum += static_cast<uint32_t>(data[i] | data[i + 1] << 8);
  if (len & 1) sum += data[len - 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void BuildEchoRequest(uint8_t (&out)[kEchoRequestSize], uint16_t id, uint16_t seq, uint32_t stamp) {
  std::memset(out, 0x45, sizeof out);
  out[0] = 8;
  out[1] = 0;
  // The checksum field must be zero while the sum is taken; the result is then stored low byte
  // first, the way IcmpChecksum reads words.
  out[2] = out[3] = 0;
  // Identifier and sequence as the sending host stores them (little-endian words),
  // like the time stamp, which comes back unchanged.
  out[4] = static_cast<uint8_t>(id);
  out[5] = static_cast<uint8_t>(id >> 8);
  out[6] = static_cast<uint8_t>(seq);
  out[7] = static_cast<uint8_t>(seq >> 8);
  for (int k = 0; k < 4; ++k) out[8 + k] = static_cast<uint8_t>(stamp >> (8 * k));
  uint16_t sum = IcmpChecksum(out, sizeof out);
  out[2] = static_cast<uint8_t>(sum);
  out[3] = static_cast<uint8_t>(sum >> 8);
}

int EchoProbe(const std::string& host) {
  CIcmpSocket sock;
  if (sock.Open(1000) == CIcmpSocket::Kind::None) {
    KV_DEBUG("WSASocket() failed: %d", sock.LastError());
    return -1;
  }
  if (!sock.Resolve(host)) {
    KV_DEBUG("Unable to resolve %s", host.c_str());
    return -1;
  }
  const bool raw = sock.GetKind() == CIcmpSocket::Kind::Raw;
  // On a raw socket the process id marks this probe's replies; otherwise the identifier comes from
  // the socket.
  const uint16_t id = raw ? static_cast<uint16_t>(::getpid()) : sock.KernelIdentifier();
  int total = 0;
  for (uint16_t seq = 0; seq < 5; ++seq) {
    uint8_t req[kEchoRequestSize];
    BuildEchoRequest(req, id, seq, TickCountMs());
    size_t sent = 0;
    auto r = sock.Send(req, sizeof req, &sent);
    if (r == CIcmpSocket::Result::TimedOut) {
      KV_DEBUG("timed out");
      total += 1000;
      continue;
    }
    if (r == CIcmpSocket::Result::Error) {
      KV_DEBUG("sendto failed: %d", sock.LastError());
      return -1;
    }
    if (sent < sizeof req) KV_DEBUG("Wrote %zu bytes", sent);
    uint8_t buf[1024];
    size_t got = 0;
    r = sock.Receive(buf, sizeof buf, &got);
    if (r == CIcmpSocket::Result::TimedOut) {
      KV_DEBUG("timed out");
      total += 1000;
      continue;
    }
    if (r == CIcmpSocket::Result::Error) {
      KV_DEBUG("recvfrom failed: %d", sock.LastError());
      return -1;
    }
    // Raw replies start with the IP header, whose length is the low nibble of the first byte in
    // 4-byte words; 0x45 gives 20.
    size_t ipLen = raw && got > 0 ? static_cast<size_t>(buf[0] & 0x0F) * 4 : 0;
    if (got < ipLen + 8) {
      KV_DEBUG("Too few bytes from %s", sock.Address().c_str());
    } else {
      const uint8_t* icmp = buf + ipLen;
      uint16_t rid = static_cast<uint16_t>(icmp[4] | icmp[5] << 8);
      if (icmp[0] != 0) {
        KV_DEBUG("non-echo type %d recvd", icmp[0]);
      } else if (rid != id && raw) {
        KV_DEBUG("someone else's packet!");
      } else if (got >= ipLen + 12) {
        uint32_t stamp = 0;
        for (int k = 0; k < 4; ++k) stamp |= static_cast<uint32_t>(icmp[8 + k]) << (8 * k);
        // The reply echoes the stamp that was sent, so this difference is the round trip on the
        // tick clock in milliseconds.
        int rtt = static_cast<int>(TickCountMs() - stamp);
        KV_DEBUG("%zu bytes from %s: icmp_seq = %d. time: %d ms", got, sock.Address().c_str(),
                 icmp[6] | icmp[7] << 8, rtt);
        total += rtt;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Always divides by five. Two time-outs and three 100 ms replies give (2000 + 300) / 5 = 460.
  return total / 5;
}

std::optional<ServerCandidate> ChooseBestServer(const std::vector<ServerCandidate>& candidates,
                                                const ProbeFn& probe) {
  int best = 1500;
  std::optional<ServerCandidate> choice;
  for (const auto& c : candidates) {
    int b = probe(c.host);
    // Ties go to the later candidate: probes of 200 and 200 choose the second, and a probe of 1600
    // is never chosen.
    if (b <= best) choice = c;
    if (b < best) best = b;
  }
  return choice;
}

}  // namespace kv
