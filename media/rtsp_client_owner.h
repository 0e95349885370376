#pragma once
// What an RTSP connection reports to its owner, all on the thread that polls the
// connection. Requests from the server arrive by method; nothing is answered from here.
// The holder is valid during the call; an owner that keeps it takes a reference.

#include <cstdint>

namespace rv {

class CPDUHolder;

class CRTSPClientOwner {
 public:
  virtual ~CRTSPClientOwner() = default;

  // 0 accepts the connection.
  virtual int32_t onConnect(int32_t userId, int32_t connection) = 0;
  virtual int32_t onClose(int32_t userId, int32_t connection) = 0;
  virtual int32_t onResponse(int32_t userId, int32_t connection, CPDUHolder* holder) = 0;

  virtual int32_t onOptionsRequest(int32_t, int32_t, CPDUHolder*) { return 0; }
  virtual int32_t onDescribeRequest(int32_t, int32_t, CPDUHolder*) { return 0; }
  virtual int32_t onAnnounceRequest(int32_t, int32_t, CPDUHolder*) { return 0; }
  virtual int32_t onSetupRequest(int32_t, int32_t, CPDUHolder*) { return 0; }
  virtual int32_t onPlayRequest(int32_t, int32_t, CPDUHolder*) { return 0; }
  virtual int32_t onPauseRequest(int32_t, int32_t, CPDUHolder*) { return 0; }
  virtual int32_t onTeardownRequest(int32_t, int32_t, CPDUHolder*) { return 0; }
  virtual int32_t onGetParameterRequest(int32_t, int32_t, CPDUHolder*) { return 0; }
  virtual int32_t onSetParameterRequest(int32_t, int32_t, CPDUHolder*) { return 0; }
  virtual int32_t onRecordRequest(int32_t, int32_t, CPDUHolder*) { return 0; }
};

}  // namespace rv
