#pragma once
// Speaks the command protocol to the platform for one connection of the client, over two
// TCP links: the control link to the control service (loginSvr, dmsAddClient, addDvr,
// dmsGrantClient) and the device-management link to the address the dmsAddClient response
// names (cuConnectToDMS and the camera commands cuPtz, cuCameraOperation, cuSit,
// cuPrePoint).
// Bus requests from the control module become command requests, their HTTP responses bus
// replies, bus notifications camera commands, and a cuAlarm request from the platform a
// bus notification.
//
// A camera command may also come as a bus request (codes 1408-1411): it goes out as the
// notification's would, with sequence 0 as the platform expects, and is answered once the
// platform has answered it (bus_result::kOk, or kHttpStatus with the status), when the
// management link closes first (kLinkClosed), or when no answer comes within
// commandAnswerMs (kNoAnswer). The platform answers the commands of one link
// in order, so the sequence-0 responses of the management link are matched to the commands in order of
// sending.
//
// Each link has its own message stream framer, so bytes of one link are never spliced into
// a message of the other.
//
// Threads: everything runs on the agent's own thread (dispatching, polling both links, the
// link and framer callbacks, all sends), so the links, framers and send tables need no
// lock. Other threads only post envelopes, and read loggedIn and the links' addresses and ports
// (atomics and a small lock).
//
// Idle, the thread blocks in one poll on both links' sockets, a wake-up that every post, the
// stop and a kill set, and the deadline of the oldest camera command awaiting its answer; nothing
// else wakes it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cmdproto/cmd_message.h"
#include "foundation/message_stream_framer.h"
#include "foundation/ref_object.h"
#include "foundation/tp_socket_listener.h"
#include "foundation/tp_tcp_client.h"
#include "modules/agent_module.h"
#include "modules/platform_agent_options.h"
#include "platform/tcp_wakeup.h"

namespace rv {

class CCmdRequest;
class CModuleRouter;

class CPlatformAgent final : public CAgentModule, public TPSocketListener {
 public:
  static constexpr size_t kAddressChars = 19;
  static constexpr int32_t kReceiveBufferBytes = 49152;
  // Listener user ids of the two links.
  static constexpr int32_t kManagementLink = 1;
  static constexpr int32_t kControlLink = 2;

  CPlatformAgent(int64_t agentId, CModuleRouter* router, PlatformAgentOptions options = {},
                 MsgModuleLimits limits = {});
  ~CPlatformAgent() override;

  bool loggedIn() const override { return loggedIn_.load(); }
  std::string managementLinkAddress() const override;
  int32_t managementLinkPort() const override { return managementLinkPort_.load(); }
  std::string controlLinkAddress() const;
  int32_t controlLinkPort() const { return controlLinkPort_.load(); }
  uint32_t clientId() const { return clientId_.load(); }
  uint32_t session() const { return session_.load(); }
  uint32_t token() const { return token_.load(); }

  // Connect once; 0 (or the socket handle) when connected, negative on failure: the
  // socket's connect error, or kAddressRefused for a bad address or port, and from the
  // management link for an address other than the control link's.
  static constexpr int32_t kAddressRefused = -1;
  // Link A is the device-management link, link B the control link.
  [[nodiscard]] int32_t openLinkB(std::string_view address, int32_t port);
  [[nodiscard]] int32_t openLinkA(std::string_view address, int32_t port);
  // Stamp, encode and queue: bus_result::kOk, kEncodeFailed or kQueueFailed.
  [[nodiscard]] int32_t sendOnLinkA(CCmdRequest& request);
  [[nodiscard]] int32_t sendOnLinkB(CCmdRequest& request);

  // Every command message a framer cuts out of a link (agent's thread).
  void onHttpResponse(int32_t link, CCmdMessage* message);
  // For tests and fuzzing: the bytes as that link would receive them.
  void feedLink(int32_t link, const uint8_t* data, int32_t length);
  size_t sendTableSize(int32_t link) const;
  // Camera commands on the management link whose answer has not come yet (agent's thread).
  size_t awaitingCount() const { return awaiting_.size(); }
  // For tests: rounds of the agent's loop so far (any thread), to see that an idle agent
  // does not wake.
  uint64_t rounds() const { return rounds_.load(); }

  // TPSocketListener.
  int32_t onData(int32_t userId, int32_t connection, const uint8_t* data, int32_t length) override;
  int32_t onClose(int32_t userId, int32_t connection) override;
  int32_t onConnect(int32_t, int32_t, const char*, uint16_t) override { return 0; }
  int32_t onSendDone(int32_t userId, int32_t connection, int32_t sequence, int32_t bytes) override;
  int32_t onQueueSize(int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t onTimer(int32_t, int32_t, int32_t) override { return 0; }
  int32_t onSendFailed(int32_t userId, int32_t connection, int32_t sequence, int32_t error) override;

 protected:
  int32_t onRequest(BusEnvelope& request) override;
  int32_t onNotify(BusEnvelope& notification) override;
  int32_t step() override;
  void onWake() override { wakeup_.set(); }

 private:
  class FramerSink final : public MessageStreamSink<CCmdMessage> {
   public:
    explicit FramerSink(CPlatformAgent* agent) : agent_(agent) {}
    void onMessage(int32_t link, int32_t, CCmdMessage* m) override { agent_->onHttpResponse(link, m); }
    // Bodies this large are no command response of ours; framer errors need no action.
    void onMessageWithBody(int32_t, int32_t, CCmdMessage*, std::span<const uint8_t>) override {}
    void onError(int32_t, int32_t, int32_t) override {}

   private:
    CPlatformAgent* agent_;
  };

  struct Link {
    std::unique_ptr<TPTCPClient> socket;
    std::unique_ptr<MessageStreamFramer<CCmdMessage>> framer;
    // Requests queued on the link, by the link's send sequence.
    std::map<int32_t, RefPtr<CCmdMessage>> sendTable;
    bool connected = false;
    bool up = false;  // connected and not closed since
  };

  // A camera command sent on the management link, in order of sending. `answer`: it came as a bus request
  // that still waits for its answer (a notification's only keeps the place of its response).
  struct AwaitingCommand {
    bool answer = false;
    BusEnvelope request;
    uint64_t deadlineMs = 0;
  };

  Link* linkOf(int32_t userId);
  const Link* linkOf(int32_t userId) const;
  int32_t openLink(int32_t which, std::string_view address, int32_t port);
  int32_t sendOnLink(int32_t which, CCmdRequest& request);
  // Numbers the command, sends it and keeps the bus request for its response.
  int32_t sendTracked(int32_t which, CCmdRequest& request, const BusEnvelope& busRequest);
  void answer(const BusEnvelope& stored, int32_t result, int32_t valueA = 0, CCmdMessage* attachment = nullptr);

  int32_t login(const BusEnvelope& r);
  int32_t dmsAddClient(const BusEnvelope& r);
  int32_t addDvr(const BusEnvelope& r);
  int32_t grantClient(const BusEnvelope& r);
  int32_t connectDms(const BusEnvelope& r);
  int32_t presetRequest(const BusEnvelope& r);
  // The camera command of bus code 1408-1411, or null for another code.
  RefPtr<CCmdMessage> cameraCommand(const BusMessage& m);
  // Sends it on the management link and keeps its place among the awaited answers:
  // bus_result::kOk, kEncodeFailed, kQueueFailed or kLinkClosed.
  int32_t sendCameraCommand(const BusEnvelope& e, bool awaitAnswer);
  // A sequence-0 response of the management link answers the oldest awaited command.
  void onCameraAnswer(CCmdMessage* message);
  void answerAwaiting(AwaitingCommand& c, int32_t result, int32_t status = 0);
  void expireAwaiting();
  // Blocks until a link has something, an envelope is posted, the stop is asked or the
  // oldest awaited command's time is up.
  void waitForWork();
  void onResponseMessage(CCmdMessage* message);
  void onPlatformRequest(CCmdMessage* message);

  CModuleRouter* const router_;
  const PlatformAgentOptions options_;
  FramerSink sink_{this};
  Link management_;
  Link control_;
  std::deque<AwaitingCommand> awaiting_;  // agent's thread only
  platform::TcpWakeup wakeup_;            // set by posts, the stop and a kill (any thread)
  std::atomic<uint64_t> rounds_{0};

  std::atomic<bool> loggedIn_{false};
  std::atomic<uint32_t> clientId_{0};
  std::atomic<uint32_t> session_{0};
  std::atomic<uint32_t> token_{0};
  std::atomic<int32_t> managementLinkPort_{0};
  std::atomic<int32_t> controlLinkPort_{0};
  mutable std::mutex addressMutex_;
  std::string managementLinkAddress_;  // guarded by addressMutex_
  std::string controlLinkAddress_;     // guarded by addressMutex_
};

}  // namespace rv
