#pragma once
// Operations 67 to 79: a device grant, three internal reports, stopping a playback, a
// record query, the preset-point list, the camera operation, loading and saving a cruise,
// and the two preset-point commands.
//
// The platform agent sends cuCameraOperation and cuPrePoint; the others are complete in
// both directions and are reached only through the operation table.

#include <cstddef>
#include <cstdint>

#include "cmdproto/ops/operation_class.h"
#include "cmdproto/shared_requests.h"
#include "cmdproto/shared_responses.h"

namespace rv {

RV_CMD_SHARED_CLASS(CCuDeviceGrantRequest, CGrantRequest, kOpCuDeviceGrant)

class CCuDeviceGrantResponse final : public CCmdResponse {
 public:
  CCuDeviceGrantResponse() : CCmdResponse(kOpCuDeviceGrant) {}
  const MessageLayout* messageLayout() const override;
  uint32_t session = 0;
  char ip[20] = {};
  uint16_t port = 0;
  uint32_t token = 0;
  char devip[20] = {};
  uint32_t devport = 0;
};

RV_CMD_SHARED_CLASS(CInternalAlarmRequest, CAlarmRequest, kOpInternalAlarm)
RV_CMD_SHARED_CLASS(CInternalAlarmResponse, CStatusResponse, kOpInternalAlarm)
RV_CMD_SHARED_CLASS(CInternalDeviceStatusRequest, CDeviceStatusRequest, kOpInternalDeviceStatus)
RV_CMD_SHARED_CLASS(CInternalDeviceStatusResponse, CStatusResponse, kOpInternalDeviceStatus)

// A pan or tilt move as in cuPtz; `id` is the device id text.
class CInternalPtzRequest final : public CCmdRequest {
 public:
  CInternalPtzRequest() : CCmdRequest(kOpInternalPtz) {}
  const MessageLayout* messageLayout() const override;
  char id[32] = {};
  uint8_t direct = 0;
  uint8_t step = 0;
};

RV_CMD_SHARED_CLASS(CInternalPtzResponse, CStatusResponse, kOpInternalPtz)
RV_CMD_SHARED_CLASS(CStopPlaybackRequest, CSessionOnlyRequest, kOpStopPlayback)
RV_CMD_SHARED_CLASS(CStopPlaybackResponse, CStatusResponse, kOpStopPlayback)

RV_CMD_SHARED_CLASS(CQueryRecordRequest, CRecordQueryRequest, kOpQueryRecord)

RV_CMD_SHARED_CLASS(CQueryRecordResponse, CRawResponse, kOpQueryRecord)

class CCuQueryPointRequest final : public CCmdRequest {
 public:
  CCuQueryPointRequest() : CCmdRequest(kOpCuQueryPoint) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientid = 0;
  char cameraid[32] = {};
  uint8_t channelno = 0;
  char devid[32] = {};
};

// The preset points of a camera: `count` records of 36 bytes one after another, with no
// header, typed "application/octet-stream". The records are carried as they are. A
// received body is counted by the bytes that arrived, whole records only, at most
// kMaxPoints (further records are dropped).
class CCuQueryPointResponse final : public CCmdResponse {
 public:
  static constexpr size_t kMaxPoints = 128;
  static constexpr size_t kPointBytes = 36;

  CCuQueryPointResponse() : CCmdResponse(kOpCuQueryPoint) {}
  // cmd_result::kFailed when count exceeds kMaxPoints.
  [[nodiscard]] int32_t encode() override;
  uint8_t count = 0;
  uint8_t points[kMaxPoints][kPointBytes] = {};

 protected:
  int32_t decodeMessage(const char* bytes, int32_t length) override;
};

// The body key "operation" is the camera operation (1, 2 or 3), not the envelope's
// operation: this member hides CCmdMessage::operation, which stays 75.
class CCuCameraOperationRequest final : public CCmdRequest {
 public:
  CCuCameraOperationRequest() : CCmdRequest(kOpCuCameraOperation) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientid = 0;
  char id[32] = {};
  uint8_t operation = 0;
  uint8_t type = 0;
  uint8_t channelno = 0;
  char cameraid[32] = {};
};

RV_CMD_SHARED_CLASS(CCuCameraOperationResponse, CPtzControlResponse, kOpCuCameraOperation)

class CCuLoadCruiseRequest final : public CCmdRequest {
 public:
  CCuLoadCruiseRequest() : CCmdRequest(kOpCuLoadCruise) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientid = 0;
  char devid[32] = {};
  uint8_t channelno = 0;
  char cameraid[32] = {};
};

// The cruise description as the single form pair "xml=...", unescaped, with no
// Content-Type. A text holding "&" cannot be read back and is refused by encode.
class CCuLoadCruiseResponse final : public CCmdResponse {
 public:
  CCuLoadCruiseResponse() : CCmdResponse(kOpCuLoadCruise) {}
  const MessageLayout* messageLayout() const override;
  [[nodiscard]] int32_t encode() override;
  char xml[7168] = {};
};

// `xml` is the cruise description, an XML text carried unescaped.
class CCuSaveCruiseRequest final : public CCmdRequest {
 public:
  CCuSaveCruiseRequest() : CCmdRequest(kOpCuSaveCruise) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientid = 0;
  char devid[32] = {};
  uint8_t channelno = 0;
  char cameraid[32] = {};
  char xml[7168] = {};
};

RV_CMD_SHARED_CLASS(CCuSaveCruiseResponse, CStatusResponse, kOpCuSaveCruise)

// Sent to "/cuPrePoint?" with the fields in the body.
class CCuPrePointRequest final : public CCmdRequest {
 public:
  CCuPrePointRequest() : CCmdRequest(kOpCuPrePoint) {}
  const MessageLayout* messageLayout() const override;
  char devid[32] = {};
  uint8_t channelno = 0;
  uint32_t clientid = 0;
  uint8_t point = 0;
  char filename[32] = {};
  uint8_t type = 0;
};

RV_CMD_SHARED_CLASS(CCuPrePointResponse, CPtzControlResponse, kOpCuPrePoint)

// cuPrePoint with a wider `filename`.
class CPrePointRequest final : public CCmdRequest {
 public:
  CPrePointRequest() : CCmdRequest(kOpPrePoint) {}
  const MessageLayout* messageLayout() const override;
  char devid[32] = {};
  uint8_t channelno = 0;
  uint32_t clientid = 0;
  uint8_t point = 0;
  char filename[64] = {};
  uint8_t type = 0;
};

RV_CMD_SHARED_CLASS(CPrePointResponse, CPtzControlResponse, kOpPrePoint)

RV_CMD_DECLARE_FACTORIES(CuDeviceGrant)
RV_CMD_DECLARE_FACTORIES(InternalAlarm)
RV_CMD_DECLARE_FACTORIES(InternalDeviceStatus)
RV_CMD_DECLARE_FACTORIES(InternalPtz)
RV_CMD_DECLARE_FACTORIES(StopPlayback)
RV_CMD_DECLARE_FACTORIES(QueryRecord)
RV_CMD_DECLARE_FACTORIES(CuQueryPoint)
RV_CMD_DECLARE_FACTORIES(CuCameraOperation)
RV_CMD_DECLARE_FACTORIES(CuLoadCruise)
RV_CMD_DECLARE_FACTORIES(CuSaveCruise)
RV_CMD_DECLARE_FACTORIES(CuPrePoint)
RV_CMD_DECLARE_FACTORIES(PrePoint)

}  // namespace rv
