#pragma once
// Small records that turn a camera key into a device id, and a device id into the platform
// agent that serves it. Only grant records are ever filled here (by agents after a granted
// dmsGrantClient); device and camera records are looked up and never stored.
//
// Threads: grants are stored on agent threads and read and cleared on the control module's
// thread; each table's lock is held for the whole operation and records are copied in and
// out by value.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "foundation/critical_section.h"
#include "modules/module_result.h"

namespace rv {

struct CacheGrantRecord {
  static constexpr size_t kAddressChars = 19;
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  char dmsAddress[40] = {};  // at most kAddressChars are stored
  uint16_t dmsPort = 0;
  int64_t agentId = 0;
};

struct CacheDeviceRecord {
  char name[32] = {};
  uint8_t further[80] = {};
};

struct CacheCameraRecord {
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  int32_t channel = 0;
  char deviceId[36] = {};
};

class CRecordCache {
 public:
  // module_result::kOk and the record copied out, or kNotFound (out untouched).
  [[nodiscard]] int32_t findDevice(std::string_view deviceId, CacheDeviceRecord& out);
  [[nodiscard]] int32_t findCamera(int32_t cameraNumber, CacheCameraRecord& out);
  [[nodiscard]] int32_t findGrant(std::string_view deviceId, CacheGrantRecord& out);
  // Inserts or replaces the device's record; the address is cut to kAddressChars.
  void storeGrant(std::string_view deviceId, const CacheGrantRecord& record);
  void clearGrants();
  // True when some grant record names this agent.
  bool grantNamesAgent(int64_t agentId);
  size_t grantCount();

 private:
  CriticalSection deviceLock_;
  std::map<std::string, CacheDeviceRecord, std::less<>> devices_;  // guarded by deviceLock_
  std::map<int32_t, CacheCameraRecord> cameras_;                   // guarded by deviceLock_
  CriticalSection grantLock_;
  std::map<std::string, CacheGrantRecord, std::less<>> grants_;  // guarded by grantLock_
};

}  // namespace rv
