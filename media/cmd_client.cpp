#include "media/cmd_client.h"

#include <cstring>

#include "cmdproto/cmd_request.h"
#include "cmdproto/cmd_response.h"
#include "cmdproto/create_pdu_from_stream.h"
#include "cmdproto/ops/media_service_ops.h"
#include "foundation/lock.h"
#include "foundation/time_util.h"
#include "platform/debug_log.h"

namespace rv {

namespace {

// Copies at most size - 1 characters of a zero-filled field of width n, always terminated.
void copyBounded(char* out, size_t size, const char* text, size_t n) {
  const size_t len = strnlen(text, n);
  const size_t keep = len < size - 1 ? len : size - 1;
  std::memcpy(out, text, keep);
  out[keep] = '\0';
}

}  // namespace

CCmdClient::CCmdClient()
    : framer_(0, 0, this, [](const char* bytes, int32_t length, int32_t& consumed) {
        return createPDUFromStream(bytes, length, consumed);
      }) {
  socketStartup();
}

CCmdClient::~CCmdClient() {
  (void)disconnect();  // kFailed only when it was not connected: nothing to end
  socketCleanup();
}

void CCmdClient::setTimeouts(const Timeouts& timeouts) {
  link_.setConnectSeconds(timeouts.connectSeconds);
  commandTimeoutMs_ = timeouts.commandMs;
}

bool CCmdClient::connected() { return link_.connected(); }

bool CCmdClient::hasPollThread() {
  std::lock_guard api(apiMutex_);
  return link_.hasPollThread();
}

int32_t CCmdClient::connectServer(int32_t handle, const CmdServerAddress& server) {
  std::lock_guard api(apiMutex_);
  handle_ = handle;
  if (connected()) return cmd_client::kFailed;
  // A close callback that reconnects runs on the poll thread, which cannot join itself.
  if (link_.onPollThread()) return cmd_client::kFailed;
  // Joining a thread that saw a close keeps it from racing the reconnect that follows.
  link_.reap();

  auto tcp = std::make_unique<TPTCPClient>(0, this, makeRef<CCriticalSectionLock, CLock>().get());
  framer_.reset();
  char address[16];
  copyBounded(address, sizeof address, server.address, sizeof server.address);
  if (!link_.connectWithin(*tcp, address, static_cast<uint16_t>(server.port & 0xFFFF))) return cmd_client::kFailed;
  {
    std::lock_guard state(stateMutex_);
    server_ = server;
    copyBounded(server_.address, sizeof server_.address, address, sizeof address);
  }
  if (!link_.start(std::move(tcp))) return cmd_client::kFailed;

  CLoginSvrRequest login;
  int32_t status = cmd_client::kFailed;
  sendAndWait(login, nullptr, status, commandTimeoutMs_.load());
  if (status != 0) {
    platform::debugPrint("loginSvr to %s:%d failed\n", address, server.port & 0xFFFF);
    (void)link_.close();
  }
  return status;
}

int32_t CCmdClient::disconnect() {
  std::lock_guard api(apiMutex_);
  // From the close callback the client is kept until a later call can destroy it: it
  // cannot be destroyed inside its own poll.
  return link_.close() ? cmd_client::kOk : cmd_client::kFailed;
}

int32_t CCmdClient::setCloseCallback(CmdCloseCallback callback, void* userData) {
  // Waits for a callback running on the poll thread, so that once this returns the old
  // pair is neither in use nor handed out again (the owner may free the user data).
  std::lock_guard close(closeMutex_);
  closeCallback_ = callback;
  closeUserData_ = userData;
  return cmd_client::kOk;
}

void CCmdClient::reportClose() {
  std::lock_guard close(closeMutex_);
  if (closeCallback_ != nullptr) closeCallback_(handle_.load(), closeUserData_);
}

void CCmdClient::setWaitEndedHook(std::function<void(bool answered)> hook) { waitEndedHook_ = std::move(hook); }

int32_t CCmdClient::sendAndWait(CCmdRequest& request, void* output, int32_t& status, int32_t timeoutMs) {
  {
    std::lock_guard state(stateMutex_);
    copyBounded(request.serverAddress, sizeof request.serverAddress, server_.address, sizeof server_.address);
    request.serverPort = server_.port & 0xFFFF;
  }
  request.unit = cmd_client::kUnitBls;
  const uint32_t sequence = static_cast<uint32_t>(sequence_.fetch_add(1) + 1);
  request.sequence = sequence;
  status = cmd_client::kFailed;
  if (timeoutMs < 0) timeoutMs = commandTimeoutMs_.load();
  if (request.encode() != 0) {
    platform::debugPrint("cmd request %u could not be encoded\n", sequence);
    return 0;
  }

  PendingRequest pending;
  pending.output = output;
  pending.expectedOperation = request.classOperation();
  if (timeoutMs > 0) {
    ScopedLock lock(pendingLock_);
    pending_[sequence] = &pending;
  }
  // The socket layer copies the bytes into its queue, so they outlive this request object
  // even when the wait below ends first.
  const std::string_view bytes = request.output();
  int32_t sent = cmd_client::kFailed;
  {
    std::lock_guard state(stateMutex_);
    if (TPTCPClient* tcp = link_.live()) {
      sent = tcp->send(0, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
    }
  }
  link_.wake();  // the poll thread sends what is queued
  if (sent >= 0) {
    if (timeoutMs == 0) {
      status = cmd_client::kOk;
      return 0;
    }
    const bool answered = pending.reply.wait(static_cast<uint32_t>(timeoutMs));
    if (waitEndedHook_) waitEndedHook_(answered);
    // The outcome is read and the entry removed in one step: a reply that the poll thread
    // took before this point has written the output, so its status is the one reported;
    // after it no reply finds the entry.
    ScopedLock lock(pendingLock_);
    status = pending.completed ? pending.status : cmd_client::kFailed;
    pending_.erase(sequence);
    return 0;
  }
  if (timeoutMs > 0) {
    ScopedLock lock(pendingLock_);
    pending_.erase(sequence);
  }
  return 0;
}

int32_t CCmdClient::addCamera(const CmdCameraParams& params, AddCameraResult& result) {
  if (!connected()) return cmd_client::kFailed;
  CAddCameraRequest request;
  copyBounded(request.cameraid, sizeof request.cameraid, params.cameraId, sizeof params.cameraId);
  copyBounded(request.devip, sizeof request.devip, params.deviceAddress, sizeof params.deviceAddress);
  request.devport = params.devicePort;
  request.devtype = static_cast<uint32_t>(params.devtype);
  copyBounded(request.username, sizeof request.username, params.userName, sizeof params.userName);
  copyBounded(request.userpsw, sizeof request.userpsw, params.password, sizeof params.password);
  int32_t status = cmd_client::kFailed;
  sendAndWait(request, &result, status, commandTimeoutMs_.load());
  return status;
}

int32_t CCmdClient::addClient(const CmdClientParams& params, int32_t& clientSessionId, int32_t timeoutMs) {
  if (!connected()) return cmd_client::kFailed;
  CAddClientRequest request;
  copyBounded(request.clientname, sizeof request.clientname, params.clientName, sizeof params.clientName);
  request.clientid = static_cast<uint32_t>(params.clientId);
  request.token = static_cast<uint32_t>(params.token);
  request.cameraSessionId = static_cast<uint32_t>(params.cameraSessionId);
  int32_t status = cmd_client::kFailed;
  sendAndWait(request, &clientSessionId, status, timeoutMs == -1 ? commandTimeoutMs_.load() : timeoutMs);
  return status;
}

int32_t CCmdClient::onData(int32_t, int32_t, const uint8_t* data, int32_t length) {
  if (data == nullptr || length <= 0) return 0;
  framer_.feed(reinterpret_cast<const char*>(data), length);
  return 0;
}

void CCmdClient::onMessage(int32_t, int32_t, CCmdMessage* message) {
  if (message->getKind() == static_cast<int32_t>(CmdKind::kResponse)) {
    completeFromResponse(*message);
  } else if (message->getKind() != static_cast<int32_t>(CmdKind::kRequest)) {
    platform::debugPrint("warning: unrecognized pdu in bls cmd processor. \n");
  }
  // Requests from the server carry nothing this client acts on.
}

void CCmdClient::onMessageWithBody(int32_t user1, int32_t user2, CCmdMessage* message, std::span<const uint8_t>) {
  onMessage(user1, user2, message);
}

void CCmdClient::onError(int32_t, int32_t, int32_t code) {
  // An incomplete message simply waits for more bytes; the rest are messages skipped whole.
  if (code != framer_error::kNoMessage) platform::debugPrint("error createPDUFromStream !\n");
}

void CCmdClient::completeFromResponse(CCmdMessage& message) {
  auto* response = dynamic_cast<CCmdResponse*>(&message);
  if (response == nullptr) return;
  ScopedLock lock(pendingLock_);
  auto it = pending_.find(message.sequence);
  if (it == pending_.end()) return;
  PendingRequest& pending = *it->second;
  if (pending.completed) return;  // a second reply to the same sequence changes nothing
  pending.completed = true;
  if (message.classOperation() != pending.expectedOperation) {
    // Another operation's reply (or one its class could not decode) must not fill this
    // request's output.
    platform::debugPrint("warning: response of operation %d to a request of operation %d, sequence %u\n",
                         message.classOperation(), pending.expectedOperation, message.sequence);
    pending.status = cmd_client::kFailed;
  } else {
    const bool ok = response->status() == 200;
    pending.status = ok ? cmd_client::kOk : cmd_client::kFailed;
    if (ok) copyOutput(message, pending.output);
  }
  pending.reply.set();
}

void CCmdClient::copyOutput(CCmdMessage& response, void* output) {
  if (auto* camera = dynamic_cast<CAddCameraResponse*>(&response)) {
    if (auto* result = static_cast<AddCameraResult*>(output)) {
      copyBounded(result->url, sizeof result->url, camera->url, sizeof camera->url);
      result->cameraSessionId = static_cast<int32_t>(camera->cameraSessionId);
    }
  } else if (auto* client = dynamic_cast<CAddClientResponse*>(&response)) {
    if (auto* session = static_cast<int32_t*>(output)) *session = static_cast<int32_t>(client->clientSessionId);
  } else {
    platform::debugPrint("warning: unrecognized response !!. \n");
  }
}

void CCmdClient::failAllPending() {
  ScopedLock lock(pendingLock_);
  for (auto& [sequence, pending] : pending_) {
    (void)sequence;
    // A request already answered keeps its answer: its output may hold the reply.
    if (pending->completed) continue;
    pending->completed = true;
    pending->status = cmd_client::kFailed;
    pending->reply.set();
  }
}

int32_t CCmdClient::onClose(int32_t, int32_t) {
  if (!link_.forgetClosed()) return 0;
  // Nothing can answer a request on a closed connection; its waiter learns so at once.
  failAllPending();
  reportClose();
  return 0;
}

// The process-wide table, built on first use.
CCmdClient* cmdClientAt(int32_t handle) {
  static std::array<CCmdClient, cmd_client::kTableSize> table;
  if (handle < 0 || handle >= cmd_client::kTableSize) return nullptr;
  return &table[static_cast<size_t>(handle)];
}

int32_t cmdConnect(int32_t handle, const CmdServerAddress* server) {
  CCmdClient* client = cmdClientAt(handle);
  if (client == nullptr || server == nullptr) return cmd_client::kFailed;
  return client->connectServer(handle, *server);
}

int32_t cmdDisconnect(int32_t handle) {
  CCmdClient* client = cmdClientAt(handle);
  return client ? client->disconnect() : cmd_client::kFailed;
}

int32_t cmdAddCamera(int32_t handle, const CmdCameraParams* params, AddCameraResult* result) {
  CCmdClient* client = cmdClientAt(handle);
  if (client == nullptr || params == nullptr || result == nullptr) return cmd_client::kFailed;
  return client->addCamera(*params, *result);
}

int32_t cmdAddClient(int32_t handle, const CmdClientParams* params, int32_t* clientSessionId, int32_t timeoutMs) {
  CCmdClient* client = cmdClientAt(handle);
  if (client == nullptr || params == nullptr || clientSessionId == nullptr) return cmd_client::kFailed;
  return client->addClient(*params, *clientSessionId, timeoutMs);
}

int32_t cmdSetCloseCallback(int32_t handle, CmdCloseCallback callback, void* userData) {
  CCmdClient* client = cmdClientAt(handle);
  return client ? client->setCloseCallback(callback, userData) : cmd_client::kFailed;
}

}  // namespace rv
