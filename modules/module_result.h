#pragma once
// Results of the module bus's own calls: queueing, the pending and stored tables, the
// request register, the router's agent table and the record cache. What a module answers
// another with travels in BusMessage::result and is a bus_result (bus_message.h).

#include <cstdint>

namespace rv::module_result {

constexpr int32_t kOk = 0;
// post: the queue is full and the envelope was dropped.
constexpr int32_t kQueueFull = -1;
// send: neither a target nor a peer to deliver to.
constexpr int32_t kNoTarget = -1;
// A take, drop or look-up found no entry of that sequence, key or id.
constexpr int32_t kNotFound = -1;
// dispatchOne: the queue was empty; kOk when it handled an envelope.
constexpr int32_t kQueueEmpty = 1;
// startAll: a module's thread could not be started (the others run until stopAll).
constexpr int32_t kNotStarted = -2;

}  // namespace rv::module_result
