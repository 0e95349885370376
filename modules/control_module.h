#pragma once
// Turns the device access client's requests into the steps the platform agents carry out
// and chains them: a connect finds or creates the agent for the control-service address;
// an open-device request has the agent log in (dmsAddClient), connect its
// device-management link (cuConnectToDMS), register the recorder (addDvr) and obtain rights (dmsGrantClient) as far
// as each is still needed, then answers the client; camera notifications go to the agent
// that holds the device's grant, and so do camera commands sent as requests, whose answer is
// the agent's.
//
// Threads: every handler runs on the control module's own thread; the router's agent
// operations and the record cache take their own locks.

#include <cstdint>
#include <string>

#include "modules/msg_module.h"

namespace rv {

class CModuleRouter;

class CControlModule : public CMsgModule {
 public:
  explicit CControlModule(CModuleRouter* router, MsgModuleLimits limits = {});
  ~CControlModule() override;

 protected:
  int32_t onRequest(BusEnvelope& request) override;
  int32_t onResponse(BusEnvelope& reply, const BusEnvelope& pending) override;
  int32_t onNotify(BusEnvelope& notification) override;

 private:
  struct ResolvedKey {
    std::string deviceId;
    int64_t channel = 0;
  };
  // False when the key cannot be resolved.
  bool resolve(int64_t form, const BusMessage& m, ResolvedKey& out);

  int32_t connect(const BusEnvelope& request);
  int32_t connectReply(const BusEnvelope& reply, const BusEnvelope& pending);
  int32_t openDevice(const BusEnvelope& request);
  int32_t chainStep(BusEnvelope& reply, const BusEnvelope& pending);
  void grantCheck(const BusEnvelope& open);
  int32_t resolveForKind5(const BusEnvelope& request);
  int32_t preset(const BusEnvelope& request);
  int32_t presetReply(BusEnvelope& reply, const BusEnvelope& pending);
  void cameraNotification(BusEnvelope& notification);
  // A camera command sent as a request: answered with the agent's result, or 1 when no
  // grant names an agent for its device.
  int32_t cameraRequest(const BusEnvelope& request);
  // Resolves the command's key and addresses it to the agent of the device's grant, the
  // channel in the code's field; false when there is no grant.
  bool routeCameraCommand(BusEnvelope& command);

  // Sends a copy of `stored` with `code` to the agent it names (longA), keeping `stored`
  // for the step's reply.
  void forwardStep(const BusEnvelope& stored, int32_t code);
  // Forwards `message` to agent `agentId`, keeping `stored` under the message's storedKey.
  void forwardToAgent(BusEnvelope message, const BusEnvelope& stored, int64_t agentId);
  void answer(const BusEnvelope& stored, int32_t result, int32_t valueB = 0);

  CModuleRouter* const router_;
};

}  // namespace rv
