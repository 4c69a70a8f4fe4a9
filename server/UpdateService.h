// The update service (port 9020): the versions, sizes and files of one release and the
// index of its pack, for the updater. Each connection is served from the release that
// was current when it opened, so a release switched meanwhile never mixes into one
// update. Files are streamed in pieces as the client reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "server/Reactor.h"

namespace kv::server {

struct SUpdateServiceConfig {
  // The installation folder served; with RELEASES set, RELEASES/current instead.
  std::string folder;
  std::string releases;
  uint64_t rateBytesPerSec = 0;  // per connection; 0: no limit
  int maxPerAddress = 4;         // connections at once from one address
  int maxRequests = 3100;        // requests on one connection
  uint64_t idleMs = 60000;       // without a request while nothing is being sent
};

class CUpdateService : public IService {
 public:
  CUpdateService(CReactor& reactor, SUpdateServiceConfig cfg);
  ~CUpdateService() override;

  void OnOpen(CConnection& c) override;
  void OnInput(CConnection& c) override;
  void OnClosed(CConnection& c) override;

  // The folder being served now, and a check that it can be served (for start-up).
  std::string CurrentFolder() const;
  bool CheckServable(std::string* error);

  struct SSnapshot;
  struct SConn;

 private:
  std::shared_ptr<const SSnapshot> Snapshot(std::string* error);
  void Handle(CConnection& c);
  void Pump(CConnection& c);
  void PumpThrottled();

  CReactor& m_reactor;
  SUpdateServiceConfig m_cfg;
  std::shared_ptr<const SSnapshot> m_current;
  std::unordered_map<uint32_t, int> m_perAddress;
  std::unordered_set<CConnection*> m_throttled;
  // Each open connection's state, by connection id; what the reactor still holds when
  // the service goes away goes with it.
  std::unordered_map<uint64_t, std::unique_ptr<SConn>> m_conns;
};

}  // namespace kv::server
