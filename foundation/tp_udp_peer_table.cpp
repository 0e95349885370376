/*
 * Keeps peer records in two maps, one from address and port to key and one from key to record.
 * Additions and removals change both, or a sender would lead to a missing record.
 */
#include "foundation/tp_udp_peer_table.h"

#include "foundation/tp_socket.h"

namespace rv {

TPUdpPeer* TPUdpPeerTable::findOrAdd(uint32_t address, uint16_t port, uint16_t state, bool& added) {
  added = false;
  // The port fills the low 16 bits and the address sits above: 0x7F000001 with port 0x1F90 gives
  // 0x7F0000011F90.
  const uint64_t where = addressKey(address, port);
  if (auto it = keyByAddress_.find(where); it != keyByAddress_.end()) return &byKey_.at(it->second);
  if (byKey_.size() >= maxPeers_ && !makeRoom()) return nullptr;
  const int32_t key = TPSocket::nextConnectionId();
  TPUdpPeer& p = byKey_[key];
  p = TPUdpPeer{address, port, state, key};
  keyByAddress_[where] = key;
  added = true;
  return &p;
}

bool TPUdpPeerTable::makeRoom() {
  for (auto it = byKey_.begin(); it != byKey_.end(); ++it) {
    if (it->second.state != TPUdpPeer::kKnown) {
      // Goes first, because it reads the record that the next line destroys.
      keyByAddress_.erase(addressKey(it->second.address, it->second.port));
      byKey_.erase(it);
      return true;
    }
  }
  return false;
}

TPUdpPeer* TPUdpPeerTable::find(int32_t key) {
  auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : &it->second;
}

TPUdpPeer* TPUdpPeerTable::findKnown(int32_t key) {
  TPUdpPeer* p = find(key);
  return p != nullptr && p->state == TPUdpPeer::kKnown ? p : nullptr;
}

bool TPUdpPeerTable::erase(int32_t key) {
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return false;
  keyByAddress_.erase(addressKey(it->second.address, it->second.port));
  byKey_.erase(it);
  return true;
}

void TPUdpPeerTable::clear() {
  keyByAddress_.clear();
  byKey_.clear();
}

void TPUdpPeerTable::setMaxPeers(size_t n) {
  // A limit of 0 becomes 1. With keys 4, 5 and 9 and a limit of 2, key 9 goes.
  maxPeers_ = n == 0 ? 1 : n;
  while (byKey_.size() > maxPeers_) erase(byKey_.rbegin()->first);
}

}  // namespace rv
