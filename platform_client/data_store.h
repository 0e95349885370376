#pragma once
// The session data store: what the platform's login service delivered. The device buffer
// holds the body of the last accepted device-list reply (whole 292-byte records), the
// channel buffer that of the last accepted channels reply (whole 104-byte records of one
// device). Readers count records from the buffer's size; a size that is no whole multiple
// of the record size holds none.
//
// Threads: written by the login client's receive thread, read by any; one lock guards all
// fields, held only while a value is replaced or copied.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace rv {

class CDataStore {
 public:
  CDataStore() = default;
  CDataStore(const CDataStore&) = delete;
  CDataStore& operator=(const CDataStore&) = delete;

  // The process-wide store, created on first use.
  static CDataStore* getInstance();
  // The process-wide store, or null when it does not exist.
  static CDataStore* existingInstance();
  static void destroyInstance();

  void setDevices(std::span<const uint8_t> body);
  void setChannels(std::span<const uint8_t> body);
  void setServiceAddresses(std::u16string mediaAddress, int32_t mediaPort, std::u16string controlAddress,
                           int32_t controlPort);

  std::vector<uint8_t> devices() const;
  std::vector<uint8_t> channels() const;
  std::u16string mediaAddress() const;
  int32_t mediaPort() const;
  std::u16string controlAddress() const;
  int32_t controlPort() const;

 private:
  mutable std::mutex mutex_;
  std::vector<uint8_t> devices_;   // guarded by mutex_
  std::vector<uint8_t> channels_;  // guarded by mutex_
  std::u16string mediaAddress_;    // guarded by mutex_
  int32_t mediaPort_ = 0;          // guarded by mutex_
  std::u16string controlAddress_;  // guarded by mutex_
  int32_t controlPort_ = 0;        // guarded by mutex_
};

}  // namespace rv
