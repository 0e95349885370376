#pragma once
// The media session port over the process's media session (command channel, RTSP and
// RTP). Made with the video control object; its end destroys the media session, which
// joins the RTP receiver and disconnects the command channel.

#include "app/media_session_port.h"

namespace rv {

class CMediaSession;

class CLiveMediaSession final : public IMediaSession {
 public:
  CLiveMediaSession();
  ~CLiveMediaSession() override;
  CLiveMediaSession(const CLiveMediaSession&) = delete;
  CLiveMediaSession& operator=(const CLiveMediaSession&) = delete;

  int32_t connectService(const std::string& address, uint16_t port) override;
  void setCloseCallback(MediaCloseCallback callback, void* user) override;
  bool isConnected() const override;
  void markDisconnected() override;
  int32_t openCamera(const std::string& channelKey, const std::string& deviceAddress, uint16_t devicePort,
                     const std::string& userName, const std::string& password) override;
  int32_t registerClient(int32_t clientId) override;
  int32_t openStream(int32_t slot, const std::string& query) override;
  void setPayloadCallback(int32_t slot, MediaPayloadCallback callback, void* user) override;
  int32_t play(int32_t slot) override;
  int32_t teardown(int32_t slot) override;

 private:
  static int32_t onClosed(int32_t handle, void* self);

  CMediaSession* session_;
  // Written only while no callback is registered, read on the command channel's thread.
  MediaCloseCallback close_ = nullptr;
  void* closeUser_ = nullptr;
};

}  // namespace rv
