#pragma once
// The one object through which the user interface pulls live video from the media
// service: the command channel (connect and loginSvr, addCamera, addClient), the RTSP
// channel session (SETUP, PLAY, TEARDOWN) and an RTP receiver per stream slot that hands
// the stream's payload to a callback. Uses command-channel handle 0 and RTSP channel 0.
//
// Threads: the video-request worker calls connectService, openCamera, registerClient,
// openStream, setPayloadCallback and play; the user-interface thread teardown and
// destroyInstance; the command channel's poll thread the close callback. The lock guards
// the slots and the receivers' session texts and enabling; openStream does not hold it
// while SETUP waits, teardown holds it while TEARDOWN waits and while the receiver's
// thread is joined. The receivers' workers never take it. A teardown during an open ends
// that open with kEmptySlot once its SETUP is answered; a SETUP that succeeded for a slot
// torn down meanwhile is torn down on the server. setPayloadCallback holds the lock
// through its call, so a teardown cannot free the receiver under it.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/critical_section.h"
#include "media/cmd_client.h"
#include "media/rtp_receiver.h"
#include "media/rtsp_session.h"

namespace rv {

namespace media_session {
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kNoSecondaryUrl = -4;  // also: teardown of an empty slot
inline constexpr int32_t kConnectFailed = -8;
inline constexpr int32_t kNoRtspConnection = -12;
inline constexpr int32_t kAddCameraFailed = -13;
inline constexpr int32_t kAddClientFailed = -14;
inline constexpr int32_t kReceiverFailed = -15;  // also: play with an empty session text
inline constexpr int32_t kBadUrl = -16;
inline constexpr int32_t kEmptySlot = -17;  // also: the slot was torn down while openStream waited
inline constexpr int32_t kSetupFailed = -19;
inline constexpr int32_t kRtpConnectFailed = -20;
inline constexpr int32_t kNoReceiver = -1;  // setPayloadCallback: no slot or no receiver in it
inline constexpr int32_t kSlots = 2;
inline constexpr int32_t kFirstToken = 10;
inline constexpr int32_t kDevType = 0x1000000;
inline constexpr const char* kClientName = "VLMobileNV";
inline constexpr size_t kUrlBytes = 260;
inline constexpr size_t kHostBytes = 20;
inline constexpr int32_t kRtpConnectSeconds = 5;
}  // namespace media_session

// Results of parseStreamUrl.
namespace stream_url {
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kNoSlash = -1;
inline constexpr int32_t kBadHost = -2;  // no ':' after the host, or a host longer than 19 characters
inline constexpr int32_t kBadPort = -3;  // no '/' after the port, or a port longer than 10 characters
}  // namespace stream_url

// Host and port of "scheme://host:port/...": stream_url::kOk, or the first fault found.
[[nodiscard]] int32_t parseStreamUrl(std::string_view url, std::string& host, int32_t& port);

class CMediaSession {
 public:
  static CMediaSession* getInstance();
  static void destroyInstance();

  explicit CMediaSession(int32_t handle);
  ~CMediaSession();
  CMediaSession(const CMediaSession&) = delete;
  CMediaSession& operator=(const CMediaSession&) = delete;

  // Results are media_session codes.
  // kOk (also when connected already), or kConnectFailed.
  [[nodiscard]] int32_t connectService(std::u16string_view address, int32_t port);
  // kOk, or kAddCameraFailed.
  [[nodiscard]] int32_t openCamera(std::u16string_view cameraId, std::u16string_view deviceAddress, int32_t devicePort,
                                   std::u16string_view userName, std::u16string_view password);
  // kOk, or kAddClientFailed.
  [[nodiscard]] int32_t registerClient(int32_t clientId);
  // kOk; kReceiverFailed, kBadUrl, kNoSecondaryUrl, kEmptySlot, kSetupFailed or
  // kRtpConnectFailed by the step that failed.
  [[nodiscard]] int32_t openStream(int32_t slot, std::string_view query);
  // The receiver's CRTPReceiver::kCallbackSet, or kNoReceiver.
  [[nodiscard]] int32_t setPayloadCallback(int32_t slot, RTPPayloadCallback callback, void* user);
  // The session text's leading number (up to 9 digits; 0 without one) once PLAY went out;
  // kEmptySlot, kReceiverFailed (no session text) or kNoRtspConnection.
  [[nodiscard]] int32_t play(int32_t slot);
  // kOk, or kNoSecondaryUrl for an empty slot.
  [[nodiscard]] int32_t teardown(int32_t slot);
  // Always kOk.
  int32_t setCloseCallback(int32_t handle, CmdCloseCallback callback, void* user);

  int32_t handle() const { return handle_; }
  bool connected() const { return connected_.load(); }
  // The command channel's close callback clears it, so the next connect connects anew.
  void setConnected(bool on) { connected_.store(on); }
  // For observers: the receiver in a slot (null when empty). Guarded by the session's lock
  // for anything but reading its atomic counters.
  CRTPReceiver* receiver(int32_t slot);
  std::string urlText();
  int32_t token();

 private:
  int32_t setupOnce(const std::string& url, std::string_view query, int32_t localPort, std::string& host);
  bool validSlot(int32_t slot) const { return slot >= 0 && slot < media_session::kSlots; }
  // Under lock_: the slot still holds the receiver an open started with (no teardown since).
  bool stillOpening(int32_t slot, uint64_t generation) const;
  void endOrphanedSetup();

  const int32_t handle_;
  std::atomic<bool> connected_{false};
  CriticalSection lock_;
  // The texts, counters and results below belong to the video-request worker.
  std::string url_;
  int32_t tokenCounter_ = media_session::kFirstToken;
  int32_t token_ = 0;
  std::array<std::unique_ptr<CRTPReceiver>, media_session::kSlots> slots_;  // guarded by lock_
  // Counts the teardowns of each slot, so an open that waited for SETUP without the lock
  // can tell its receiver is gone. Guarded by lock_.
  std::array<uint64_t, media_session::kSlots> generations_{};
  AddCameraResult cameraResult_;
  int32_t clientSessionId_ = 0;
  RTSPSetupResult setupResult_;
};

}  // namespace rv
