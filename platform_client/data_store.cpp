/*
 * Holds the process-wide store and its buffers. Two locks are at work: instanceMutex covers
 * creating, finding and destroying the store, while each store's own mutex_ covers its fields.
 * Setters replace whole values and getters return copies, so a reader keeps working on its own
 * bytes while a newer reply comes in.
 */
#include "platform_client/data_store.h"

#include <memory>

namespace rv {
namespace {

std::mutex instanceMutex;
std::unique_ptr<CDataStore> instance;  // guarded by instanceMutex

}  // namespace

CDataStore* CDataStore::getInstance() {
  std::lock_guard lock(instanceMutex);
  if (!instance) instance = std::make_unique<CDataStore>();
  return instance.get();
}

CDataStore* CDataStore::existingInstance() {
  std::lock_guard lock(instanceMutex);
  return instance.get();
}

// The local is declared before the lock, so the store is deleted after instanceMutex is released.
// Pointers handed out earlier dangle from then on, and the next getInstance makes a new, empty
// store.
void CDataStore::destroyInstance() {
  std::unique_ptr<CDataStore> gone;
  std::lock_guard lock(instanceMutex);
  gone = std::move(instance);
}

// The copy is made before locking, and the swapped-out old buffer is freed after unlocking, so
// readers wait only for the swap.
void CDataStore::setDevices(std::span<const uint8_t> body) {
  std::vector<uint8_t> copy(body.begin(), body.end());
  std::lock_guard lock(mutex_);
  devices_.swap(copy);
}

void CDataStore::setChannels(std::span<const uint8_t> body) {
  std::vector<uint8_t> copy(body.begin(), body.end());
  std::lock_guard lock(mutex_);
  channels_.swap(copy);
}

void CDataStore::setServiceAddresses(std::u16string mediaAddress, int32_t mediaPort, std::u16string controlAddress,
                                     int32_t controlPort) {
  std::lock_guard lock(mutex_);
  mediaAddress_ = std::move(mediaAddress);
  mediaPort_ = mediaPort;
  controlAddress_ = std::move(controlAddress);
  controlPort_ = controlPort;
}

std::vector<uint8_t> CDataStore::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

std::vector<uint8_t> CDataStore::channels() const {
  std::lock_guard lock(mutex_);
  return channels_;
}

std::u16string CDataStore::mediaAddress() const {
  std::lock_guard lock(mutex_);
  return mediaAddress_;
}

int32_t CDataStore::mediaPort() const {
  std::lock_guard lock(mutex_);
  return mediaPort_;
}

std::u16string CDataStore::controlAddress() const {
  std::lock_guard lock(mutex_);
  return controlAddress_;
}

int32_t CDataStore::controlPort() const {
  std::lock_guard lock(mutex_);
  return controlPort_;
}

}  // namespace rv
