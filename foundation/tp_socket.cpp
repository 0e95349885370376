/*
 * Runs the round that the socket classes share: queueRequest stores outgoing bytes, poll moves
 * data, and the notify helpers report to the listener. poll holds the lock while pollLocked waits
 * once and calls readStep and writeStep, then releases it for runTimers. adoptSocket and
 * closeOwnSocket raise epoch_, and the steps compare it with the value the round began with to
 * notice a changed socket. Buffer options are only stored by their setter and reach a socket
 * through applyBufferOptions. An owner that serves many objects can wait outside poll, with
 * waitForWork or with the descriptor sets.
 */
#include "foundation/tp_socket.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <span>

#include "foundation/time_util.h"
#include "platform/debug_log.h"
#include "platform/net_socket.h"

namespace rv {

namespace net = platform;

// Only the first count slots are searched, because clear() resets count and leaves old handles in
// the array.
bool TPFdSet::contains(int32_t s) const {
  return std::find(sockets.begin(), sockets.begin() + count, s) != sockets.begin() + count;
}

void TPFdSet::add(int32_t s) {
  if (count < kCapacity && !contains(s)) sockets[count++] = s;
}

TPSocket::TPSocket(TPSocketListener* listener, int32_t userId, CLock* lock)
    : listener_(listener),
      userId_(userId),
      lock_(lock != nullptr ? lock : new CNullLock),
      recvBuffer_(kDefaultBufferBytes) {}

TPSocket::~TPSocket() {
  // The classes close their sockets; what is left here goes without reports.
  queue_.clear();
  if (socket_ >= 0) net::netClose(socket_);
}

int32_t TPSocket::closeConnection(int32_t) { return tp::kNotSupported; }
int32_t TPSocket::listen(const char* address, uint16_t port) {
  if (!listens()) return tp::kNotSupported;
  LockGuard guard(*lock_);
  uint32_t bound = 0;
  if (!parseAddress(address, true, bound)) return tp::kFailure;
  // Stored before the bind, because bindListenSocket takes its address and port from these fields.
  // A socket the object already has goes to that step too, instead of a new one being opened.
  remoteAddress_ = bound;
  remotePort_ = platform::netPortToNet(port);
  if (socket_ < 0) {
    const int32_t s = openListenSocket();
    if (s < 0) return tp::kFailure;
    adoptSocket(s);
  }
  if (const int32_t r = bindListenSocket(); r != tp::kOk) return r;
  applyBufferOptions(socket_);
  return socket_;
}
int32_t TPSocket::connectFrom(const char* localAddress, uint16_t localPort, const char* remoteAddress,
                              uint16_t remotePort) {
  if (!connects()) return tp::kNotSupported;
  LockGuard guard(*lock_);
  uint32_t local = 0;
  // A null local address gives 0 here, so a caller can choose a local port alone.
  if (!parseAddress(localAddress, true, local)) return tp::kFailure;
  localAddress_ = local;
  localPort_ = net::netPortToNet(localPort);
  return connectLocked(remoteAddress, remotePort);
}

int32_t TPSocket::connect(const char* address, uint16_t port) {
  if (!connects()) return tp::kNotSupported;
  LockGuard guard(*lock_);
  return connectLocked(address, port);
}
int32_t TPSocket::close() { return tp::kOk; }

const TPSendQueue* TPSocket::getSendQueue(int32_t) { return &queue_; }

int32_t TPSocket::clearSendQueue() {
  LockGuard guard(*lock_);
  queue_.clear();
  return tp::kOk;
}

size_t TPSocket::queuedCount() {
  LockGuard guard(*lock_);
  return queue_.size();
}

void TPSocket::addToFdSets(int32_t& highest, TPFdSet& read, TPFdSet& write) {
  LockGuard guard(*lock_);
  if (socket_ < 0) return;
  read.add(socket_);
  write.add(socket_);
  highest = std::max(highest, socket_);
}

int32_t TPSocket::checkFdSets(int32_t& ready, const TPFdSet& read, const TPFdSet& write, bool&) {
  LockGuard guard(*lock_);
  if (socket_ < 0) return 0;
  // waitFdSets counts a socket once for each ready direction, so one ready both ways takes two off
  // ready. An owner going through its objects can stop when the count reaches 0.
  if (ready > 0 && read.contains(socket_)) --ready;
  if (ready > 0 && write.contains(socket_)) --ready;
  return 0;
}

int32_t TPSocket::setBufferSize(int32_t kind, int32_t bytes) {
  LockGuard guard(*lock_);
  if (bytes < 0) return tp::kBadSize;
  if (kind == kSendBufferKind) {
    sendBufferOption_ = bytes;
  } else if (kind == kReceiveBufferKind) {
    recvBufferOption_ = bytes;
  } else {
    return tp::kFailure;
  }
  return tp::kOk;
}

int32_t TPSocket::setSelectTimeout(int32_t seconds, int32_t microseconds) {
  LockGuard guard(*lock_);
  if (seconds < 0 || microseconds < 0) return tp::kFailure;
  timeoutSeconds_ = seconds;
  timeoutMicros_ = microseconds;
  return tp::kOk;
}

int32_t TPSocket::setRecvBufferSize(int32_t bytes) {
  LockGuard guard(*lock_);
  if (bytes < 1 || bytes > kMaxRecvBufferBytes) return tp::kFailure;
  // Allocated before anything is swapped, so running out of memory leaves the current buffer in
  // use.
  std::vector<uint8_t> fresh;
  try {
    fresh.resize(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
    return tp::kBadSize;
  }
  // A listener may call this from inside onData while it still reads the old buffer.
  retiredBuffer_.swap(recvBuffer_);
  recvBuffer_.swap(fresh);
  return tp::kOk;
}

int32_t TPSocket::setQueueSizeThreshold(int32_t threshold) {
  LockGuard guard(*lock_);
  queueThreshold_ = threshold;
  return tp::kOk;
}

int32_t TPSocket::addTimer(int32_t timerId, uint64_t firstDelayMs, uint64_t periodMs, bool periodic, int32_t value) {
  LockGuard guard(*lock_);
  // Adding an id that exists replaces its timer, and the first delay starts again from now.
  timers_[timerId] = Timer{firstDelayMs, periodMs, periodic, value, nowMs(), 0};
  return tp::kOk;
}

int32_t TPSocket::removeTimer(int32_t timerId) {
  LockGuard guard(*lock_);
  return timers_.erase(timerId) != 0 ? tp::kOk : tp::kFailure;
}

TPSendRequest* TPSocket::getSendRequest() { return pool_.get<TPSendRequest>(); }

uint16_t TPSocket::nextSequence() {
  LockGuard guard(*lock_);
  return ++sequence_;
}

int32_t TPSocket::nextConnectionId() {
  static std::atomic<int32_t> counter{0};
  int32_t id = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  // Ids are never 0 or negative, even after two billion connections.
  while (id <= 0) {
    int32_t expected = id;
    counter.compare_exchange_strong(expected, 0);
    id = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  return id;
}

int32_t TPSocket::waitFdSets(TPFdSet& read, TPFdSet& write, int32_t seconds, int32_t microseconds) {
  // Each socket gets one entry even when it is in both sets. Read {5, 7} and write {7, 9} become 5
  // for read, 7 for both and 9 for write; if only 7 is ready, in both directions, the result is 2.
  // On a failed wait the sets keep their contents.
  std::vector<net::NetPollEntry> entries;
  entries.reserve(read.count + write.count);
  for (uint32_t i = 0; i < read.count; ++i) entries.push_back({read.sockets[i], true, write.contains(read.sockets[i])});
  for (uint32_t i = 0; i < write.count; ++i)
    if (!read.contains(write.sockets[i])) entries.push_back({write.sockets[i], false, true});
  int32_t n = net::netPoll(entries, seconds, microseconds);
  if (n < 0) return tp::kFailure;
  read.clear();
  write.clear();
  int32_t ready = 0;
  for (const auto& e : entries) {
    if (e.readable) {
      read.add(e.socket);
      ++ready;
    }
    if (e.writable) {
      write.add(e.socket);
      ++ready;
    }
  }
  return ready;
}

int32_t TPSocket::socketHandle() {
  LockGuard guard(*lock_);
  return socket_;
}

uint16_t TPSocket::boundPort() {
  LockGuard guard(*lock_);
  net::NetAddress a;
  // Asks the system instead of using the stored port, so a bind to port 0 shows the port really
  // chosen.
  if (socket_ < 0 || !net::netLocalAddress(socket_, a)) return 0;
  return net::netPortToHost(a.port);
}

// Overwrites the handle without closing the former one, so the caller must have none left; listen
// checks for socket_ < 0 first.
void TPSocket::adoptSocket(int32_t s) {
  socket_ = s;
  ++epoch_;
}

int32_t TPSocket::closeOwnSocket() {
  int32_t r = tp::kOk;
  if (socket_ >= 0) r = net::netClose(socket_);
  socket_ = -1;
  ++epoch_;
  // The queued requests belonged to the socket just closed. They are dropped without onSendFailed
  // calls.
  queue_.clear();
  return r;
}

void TPSocket::applyBufferOptions(int32_t s) {
  // A size of 0 leaves the system default. A refused option is only logged, and the socket stays
  // in use.
  if (recvBufferOption_ > 0 && !net::netSetReceiveBuffer(s, recvBufferOption_))
    platform::debugPrint("SO_RCVBUF %d refused: %s", recvBufferOption_, net::netErrorText(net::netLastError()).c_str());
  if (sendBufferOption_ > 0 && !net::netSetSendBuffer(s, sendBufferOption_))
    platform::debugPrint("SO_SNDBUF %d refused: %s", sendBufferOption_, net::netErrorText(net::netLastError()).c_str());
}

int32_t TPSocket::queueRequest(TPSendQueue& queue, int32_t connection, int32_t socket, const uint8_t* data,
                               int32_t length) {
  // Checked before a sequence number is used up. Null data is accepted with length 0, which queues
  // an empty request.
  if (length < 0 || (data == nullptr && length > 0)) return tp::kBadSize;
  TPSendRequest* raw = pool_.get<TPSendRequest>();
  RefPtr<TPSendRequest> req(raw);
  // Wraps from 65535 to 0, so a returned number is never negative and cannot be mistaken for an
  // error code.
  const uint16_t seq = ++sequence_;
  req->assign(connection, socket, seq, data, length);
  queue.push_back(std::move(req));
  return seq;
}

void TPSocket::queueNotice(size_t queueLength) {
  if (queueThreshold_ <= 0 || listener_ == nullptr) return;
  // The distance is taken from the last reported length, not from the last poll, so slow growth
  // adds up until it is reported. With threshold 10 and 5 last reported, length 15 stays silent
  // and 16 is reported. The branch avoids a negative difference in unsigned arithmetic.
  const size_t moved = queueLength > lastQueueLength_ ? queueLength - lastQueueLength_ : lastQueueLength_ - queueLength;
  if (moved <= static_cast<size_t>(queueThreshold_)) return;
  listener_->onQueueSize(userId_, 0, 0, static_cast<int32_t>(std::min<size_t>(queueLength, INT32_MAX)));
  lastQueueLength_ = queueLength;
}

int32_t TPSocket::notifySendDone(int32_t connection, int32_t sequence, int32_t bytes) {
  return listener_ != nullptr ? listener_->onSendDone(userId_, connection, sequence, bytes) : 0;
}

void TPSocket::notifySendFailed(int32_t connection, int32_t sequence, int32_t error) {
  if (listener_ != nullptr) listener_->onSendFailed(userId_, connection, sequence, error);
}

void TPSocket::beginPoll() { std::vector<uint8_t>().swap(retiredBuffer_); }

bool TPSocket::parseAddress(const char* text, bool nullIsAny, uint32_t& address) {
  if (text == nullptr && nullIsAny) {
    address = 0;
    return true;
  }
  if (net::netParseAddress(text, address)) return true;
  platform::debugPrint("bad IPv4 address \"%s\"", text != nullptr ? text : "(null)");
  return false;
}

void TPSocket::sendQueuedDatagrams(uint64_t epoch) {
  // Limits the pass to the number of requests queued at its start. Otherwise a listener that
  // queues another send from each onSendDone could keep this loop, and the lock, forever.
  size_t budget = queue_.size();
  while (budget-- > 0 && !queue_.empty() && epoch_ == epoch) {
    // This copy holds its own reference, so the request stays valid after pop_front and while the
    // listener is told about it.
    RefPtr<TPSendRequest> req = queue_.front();
    const int32_t want = req->remaining();
    const int32_t n = sendInside(req->connection, req->data(), want);
    if (n == want) {
      // Removed before the listener call, because the callback may clear or refill the queue and
      // the front could then be another request.
      queue_.pop_front();
      notifySendDone(req->connection, req->sequence, 0);
      continue;
    }
    if (n >= 0) {
      platform::debugPrint("sendto failed, break, retry later,ret=[%d]", n);
      break;
    }
    platform::debugPrint("drop datagram %d of %d bytes to %d, result %d", req->sequence, want, req->connection, n);
    queue_.pop_front();
    notifySendFailed(req->connection, req->sequence, n);
  }
}

int64_t TPSocket::msToNextTimer() const {
  // Without a listener runTimers fires nothing, so no timer may shorten a wait.
  if (timers_.empty() || listener_ == nullptr) return -1;
  const uint64_t now = nowMs();
  int64_t next = INT64_MAX;
  for (const auto& [id, t] : timers_) {
    // Must match the test in runTimers, or a wait would end too early or too late. A timer created
    // at 1000 with a first delay of 500 is due at 1500; at 1200 this gives 300 ms. The due <= now
    // check comes before the subtraction, which would wrap for an overdue timer.
    const uint64_t due = t.lastFiredMs == 0 ? t.createdMs + t.firstDelayMs : t.lastFiredMs + t.periodMs;
    next = std::min(next, due <= now ? int64_t{0} : static_cast<int64_t>(due - now));
  }
  return next;
}

int32_t TPSocket::waitForWork(int32_t wakeFd, int32_t maxMs) {
  platform::NetPollEntry entries[2] = {{}, {wakeFd, true, false}};
  int64_t waitMs = maxMs;
  const int64_t timer = waitInterest(entries[0]);
  // The nearer limit wins: maxMs 200 with a timer in 300 ms waits 200, while maxMs -1 waits 300.
  if (timer >= 0 && (waitMs < 0 || timer < waitMs)) waitMs = timer;
  // A socket closed meanwhile is reported by its POLLNVAL; a poll of no descriptor at all
  // (no socket, no wake-up) would wait for nothing, so it does not wait without a limit.
  if (waitMs < 0 && entries[0].socket < 0 && wakeFd < 0) return 0;
  // Splits the time into seconds and microseconds: 1500 ms becomes 1 and 500000.
  const int32_t n = waitMs < 0 ? platform::netPollForever(std::span(entries, 2))
                               : platform::netPoll(std::span(entries, 2), static_cast<int32_t>(waitMs / 1000),
                                                   static_cast<int32_t>(waitMs % 1000) * 1000);
  if (n < 0) return -1;
  return n > 0 ? 1 : 0;
}

int64_t TPSocket::waitInterest(platform::NetPollEntry& entry) {
  LockGuard guard(*lock_);
  // The lock is held only while this snapshot is taken, so other threads can queue sends during
  // the wait itself.
  entry = {socket_, socket_ >= 0, socket_ >= 0 && !queue_.empty()};
  return msToNextTimer();
}

int32_t TPSocket::poll() {
  int32_t result;
  {
    LockGuard guard(*lock_);
    result = pollLocked();
  }
  // Runs whatever the round returned, so timers also fire while there is no socket. It must stay
  // outside the guard's scope, as it calls the listener without the lock.
  runTimers();
  return result;
}

int32_t TPSocket::pollLocked() {
  beginPoll();
  if (socket_ < 0) return tp::kFailure;
  const uint64_t epoch = epoch_;
  // Write interest is set only with requests queued, because an idle socket is usually writable
  // and would end each wait at once.
  platform::NetPollEntry e{socket_, true, !queue_.empty()};
  const int32_t n = platform::netPoll(std::span(&e, 1), timeoutSeconds_, timeoutMicros_);
  if (n < 0) {
    platform::debugPrint("%s", waitFailedText());
    queueNotice(queue_.size());
    return tp::kFailure;
  }
  if (n == 0) {
    queueNotice(queue_.size());
    return tp::kNothingReady;
  }
  if (e.readable && !readStep(epoch)) return tp::kOk;
  // readStep may have called the listener, so the epoch is checked again: e.writable describes the
  // socket that was polled, not one opened since.
  if (e.writable && epoch_ == epoch && !writeStep(epoch)) return tp::kOk;
  if (epoch_ == epoch) queueNotice(queue_.size());
  return tp::kOk;
}

bool TPSocket::readStep(uint64_t) { return true; }

bool TPSocket::writeStep(uint64_t) { return true; }

void TPSocket::runTimers() {
  if (listener_ == nullptr) return;
  // Due timers are copied out as id and value under the lock and fired after it is released, so a
  // callback can add or remove timers without disturbing the walk over the map.
  std::vector<std::pair<int32_t, int32_t>> due;
  {
    LockGuard guard(*lock_);
    if (timers_.empty()) return;
    const uint64_t now = nowMs();
    for (auto it = timers_.begin(); it != timers_.end();) {
      Timer& t = it->second;
      // The period runs from the actual last firing. With a period of 100, a poll that comes 350
      // ms late fires the timer once and does not make up the missed rounds.
      const bool isDue = t.lastFiredMs == 0 ? now - t.createdMs >= t.firstDelayMs : now - t.lastFiredMs >= t.periodMs;
      if (!isDue) {
        ++it;
        continue;
      }
      due.emplace_back(it->first, t.value);
      // A one-shot timer leaves the map before its callback runs.
      if (!t.periodic) {
        it = timers_.erase(it);
        continue;
      }
      t.lastFiredMs = now;
      ++it;
    }
  }
  for (const auto& [id, value] : due) {
    // A listener result of 1 ends the timer; erasing an id that is already gone does nothing.
    if (listener_->onTimer(userId_, id, value) == 1) {
      LockGuard guard(*lock_);
      timers_.erase(id);
    }
  }
}

}  // namespace rv
