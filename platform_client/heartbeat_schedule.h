#pragma once
// When the login client sends a heartbeat: once per second a pass runs; passes while not
// connected neither count nor reset. The first heartbeat goes out in the 101st connected
// pass, then one every 100 connected passes.

#include <cstdint>

namespace rv {

class CHeartbeatSchedule {
 public:
  static constexpr int32_t kPassesPerHeartbeat = 100;

  // One pass; true when a heartbeat is to be sent now.
  bool pass(bool connected) {
    if (!connected) return false;
    const bool due = counter_ == kPassesPerHeartbeat;
    if (due) counter_ = 0;
    ++counter_;
    return due;
  }

 private:
  int32_t counter_ = 0;
};

}  // namespace rv
