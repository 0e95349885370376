#pragma once
// The peers a UDP server has heard from, keyed by their exact address and port. Each
// sender gets a key of its own (a process-wide connection id), so no two senders ever share
// a record. The table is bounded: when it is full, the oldest peer that was never accepted
// makes room; when every record is an accepted peer, new senders are not recorded.
// Not locked: the owning server's lock guards it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>

namespace rv {

struct TPUdpPeer {
  static constexpr uint16_t kKnown = 1;    // accepted (or no listener to ask)
  static constexpr uint16_t kPending = 0;  // not accepted yet: asked again with each datagram

  uint32_t address = 0;  // network order
  uint16_t port = 0;     // network order
  uint16_t state = kPending;
  int32_t key = 0;
};

class TPUdpPeerTable {
 public:
  static constexpr size_t kDefaultMaxPeers = 256;

  explicit TPUdpPeerTable(size_t maxPeers = kDefaultMaxPeers) : maxPeers_(maxPeers == 0 ? 1 : maxPeers) {}

  // The record of that sender; a new one in `state` when it is missing (`added` set), or
  // null when the table is full of accepted peers.
  TPUdpPeer* findOrAdd(uint32_t address, uint16_t port, uint16_t state, bool& added);
  TPUdpPeer* find(int32_t key);
  // Only accepted peers: the ones the server may send to.
  TPUdpPeer* findKnown(int32_t key);
  bool erase(int32_t key);
  void clear();
  size_t size() const { return byKey_.size(); }
  size_t maxPeers() const { return maxPeers_; }
  // Shrinking drops the newest records beyond the limit.
  void setMaxPeers(size_t n);

 private:
  static uint64_t addressKey(uint32_t address, uint16_t port) { return (uint64_t{address} << 16) | port; }
  bool makeRoom();

  size_t maxPeers_;
  std::unordered_map<uint64_t, int32_t> keyByAddress_;
  std::map<int32_t, TPUdpPeer> byKey_;  // keys ascend with age, so oldest first
};

}  // namespace rv
