#pragma once
// Request classes whose body several operations share. Each operation that uses one has
// its own small class (cmdproto/ops/) whose constructor only names the operation; the
// bodies are declared once, in shared_requests.cpp. Members bear the body keys letter for
// letter; where a key is also an envelope name (`session`, `id`), the body's member hides
// the envelope's, which stays reachable as CCmdMessage::session / CCmdMessage::id.

#include <cstdint>
#include <memory>

#include "cmdproto/cmd_request.h"
#include "cmdproto/field_layout.h"

namespace rv {

// Body: the single pair "useless".
class CNoParamRequest : public CCmdRequest {
 public:
  explicit CNoParamRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;

 protected:
  // A received body names "useless" anywhere: the value behind the body's first "=" counts.
  int32_t decodeMessage(const char* bytes, int32_t length) override;
};

class CCameraSessionRequest : public CCmdRequest {
 public:
  explicit CCameraSessionRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint32_t cameraSessionId = 0;
};

class CClientSessionRequest : public CCmdRequest {
 public:
  explicit CClientSessionRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientSessionId = 0;
};

// GET; the configuration type travels in the URI ("?configtype=%d"), the body holds
// only "useless".
class CGetConfigRequest : public CCmdRequest {
 public:
  explicit CGetConfigRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  [[nodiscard]] int32_t encode() override;
  int32_t configtype = 0;

 protected:
  int32_t decodeMessage(const char* bytes, int32_t length) override;
};

class CSetConfigRequest : public CCmdRequest {
 public:
  explicit CSetConfigRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint32_t configtype = 0;
};

class CIdRequest : public CCmdRequest {
 public:
  explicit CIdRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
};

class CSessionRequest : public CCmdRequest {
 public:
  explicit CSessionRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint32_t session = 0;
};

class CSessionOnlyRequest : public CCmdRequest {
 public:
  explicit CSessionOnlyRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint32_t session = 0;
};

// Rights of a client on a device; one flag per channel number 0..255 in each list.
class CGrantRequest : public CCmdRequest {
 public:
  explicit CGrantRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientid = 0;
  char id[32] = {};
  uint8_t level = 0;
  uint8_t ptzRight = 0;
  FlagSet<256> ptzChannel;
  uint8_t configRight = 0;
  FlagSet<256> configChannel;
  uint8_t alarmRight = 0;
  FlagSet<256> alarmChannel;
  uint8_t statusRight = 0;
  uint8_t videoRight = 0;
  FlagSet<256> videoChannel;
  uint8_t diskspace = 0;
  uint8_t diskfailed = 0;
  uint32_t reserved = 0;
};

class CAlarmRequest : public CCmdRequest {
 public:
  explicit CAlarmRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint8_t channelno = 0;
  char id[32] = {};
  uint8_t type = 0;
  uint8_t status = 0;
  uint32_t alarmLevel = 0;
  uint32_t alarmTime = 0;
  uint32_t devtype = 0;
  char message[256] = {};
};

class CDeviceStatusRequest : public CCmdRequest {
 public:
  explicit CDeviceStatusRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  char id[32] = {};
  uint8_t status = 0;
};

// Opaque body: the caller fills URI, headers and body. The further members travel nowhere;
// the two buffers are the message's own.
class CRawMatrixRequest : public CCmdRequest {
 public:
  explicit CRawMatrixRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint8_t block[32] = {};
  uint32_t buffer1Length = 0;
  std::unique_ptr<uint8_t[]> buffer1;
  std::unique_ptr<uint8_t[]> buffer2;
  uint32_t buffer2Length = 0;
};

// `output`: 32 flags carried as one number whose bit i is flag i.
class CMatrixOutputRequest : public CCmdRequest {
 public:
  explicit CMatrixOutputRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientid = 0;
  uint32_t matrixId = 0;
  FlagSet<32> output;
};

// A query of recorded files: the camera, the time span and which records.
class CRecordQueryRequest : public CCmdRequest {
 public:
  explicit CRecordQueryRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
  char cameraid[32] = {};
  uint32_t begintime = 0;
  uint32_t endtime = 0;
  uint8_t source = 0;
  uint8_t type = 0;
  char cardinfo[32] = {};
};

class CTalkSessionRequest : public CCmdRequest {
 public:
  explicit CTalkSessionRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  char cameraid[32] = {};
  uint32_t session = 0;
};

}  // namespace rv
