/*
 * Grants have a lock of their own, while devices and cameras share one, so storing a grant holds
 * up no device look-up. Records are copied under the lock, so callers keep no reference into a
 * table.
 */
#include "modules/record_cache.h"

#include <cstring>

#include "modules/table_entry.h"

namespace rv {

int32_t CRecordCache::findDevice(std::string_view deviceId, CacheDeviceRecord& out) {
  ScopedLock lock(deviceLock_);
  return copyEntry(devices_, deviceId, out);
}

int32_t CRecordCache::findCamera(int32_t cameraNumber, CacheCameraRecord& out) {
  ScopedLock lock(deviceLock_);
  return copyEntry(cameras_, cameraNumber, out);
}

int32_t CRecordCache::findGrant(std::string_view deviceId, CacheGrantRecord& out) {
  ScopedLock lock(grantLock_);
  return copyEntry(grants_, deviceId, out);
}

void CRecordCache::storeGrant(std::string_view deviceId, const CacheGrantRecord& record) {
  CacheGrantRecord r = record;
  // Bounded by the array size, so an unterminated address is not overrun. A 25-character address
  // keeps its first 19, and the zeroed rest terminates it.
  const size_t n = strnlen(record.dmsAddress, sizeof record.dmsAddress);
  std::memset(r.dmsAddress, 0, sizeof r.dmsAddress);
  std::memcpy(r.dmsAddress, record.dmsAddress,
              n < CacheGrantRecord::kAddressChars ? n : CacheGrantRecord::kAddressChars);
  ScopedLock lock(grantLock_);
  grants_.insert_or_assign(std::string(deviceId), r);
}

void CRecordCache::clearGrants() {
  ScopedLock lock(grantLock_);
  grants_.clear();
}

bool CRecordCache::grantNamesAgent(int64_t agentId) {
  ScopedLock lock(grantLock_);
  // The table is keyed by device id, so finding an agent means a scan.
  for (const auto& [key, r] : grants_) {
    if (r.agentId == agentId) return true;
  }
  return false;
}

size_t CRecordCache::grantCount() {
  ScopedLock lock(grantLock_);
  return grants_.size();
}

}  // namespace rv
