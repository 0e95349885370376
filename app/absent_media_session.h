#pragma once
// The media session for a build without the streaming subsystem: every connect fails,
// so a video request ends with the media-service message and nothing else happens.

#include "app/media_session_port.h"

namespace rv {

class CAbsentMediaSession final : public IMediaSession {
 public:
  int32_t connectService(const std::string& address, uint16_t port) override;
  void setCloseCallback(MediaCloseCallback, void*) override {}
  bool isConnected() const override { return false; }
  void markDisconnected() override {}
  int32_t openCamera(const std::string&, const std::string&, uint16_t, const std::string&,
                     const std::string&) override {
    return -1;
  }
  int32_t registerClient(int32_t) override { return -1; }
  int32_t openStream(int32_t, const std::string&) override { return -1; }
  void setPayloadCallback(int32_t, MediaPayloadCallback, void*) override {}
  int32_t play(int32_t) override { return -1; }
  int32_t teardown(int32_t) override { return 0; }
};

}  // namespace rv
