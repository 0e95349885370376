#pragma once
// What the video control object needs of the media session: connect the media service,
// open a camera, register the client, and set up, play and tear down stream slot 0.
// Results as the media session gives them: 0 or more success, negative failure.
//
// Threads: the calls come from the video-request worker and the user-interface thread,
// one at a time; the payload callback runs on the receiver's thread, the close callback
// on the command channel's thread.

#include <cstdint>
#include <string>

namespace rv {

// Called once per RTP payload in arrival order; the bytes are valid only during the call.
using MediaPayloadCallback = int32_t (*)(const uint8_t* payload, int32_t length, void* user);
using MediaCloseCallback = void (*)(void* handle, void* user);

class IMediaSession {
 public:
  virtual ~IMediaSession() = default;

  // Returns at once with success when already connected.
  virtual int32_t connectService(const std::string& address, uint16_t port) = 0;
  virtual void setCloseCallback(MediaCloseCallback callback, void* user) = 0;
  virtual bool isConnected() const = 0;
  virtual void markDisconnected() = 0;
  virtual int32_t openCamera(const std::string& channelKey, const std::string& deviceAddress, uint16_t devicePort,
                             const std::string& userName, const std::string& password) = 0;
  virtual int32_t registerClient(int32_t clientId) = 0;
  virtual int32_t openStream(int32_t slot, const std::string& query) = 0;
  virtual void setPayloadCallback(int32_t slot, MediaPayloadCallback callback, void* user) = 0;
  virtual int32_t play(int32_t slot) = 0;
  virtual int32_t teardown(int32_t slot) = 0;
};

}  // namespace rv
