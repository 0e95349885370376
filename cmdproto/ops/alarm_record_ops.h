#pragma once
// Operations 108 to 115: updating and querying alarms, a playback in another domain, notices
// about record files and a device's record status, adding an auto-registered camera,
// querying records by alarm, and switching a control output.
//
// Nothing in this system sends these requests or acts on their responses; they are complete
// in both directions so that any of them can be made from received bytes.

#include <cstdint>

#include "cmdproto/ops/operation_class.h"
#include "cmdproto/shared_requests.h"
#include "cmdproto/shared_responses.h"

namespace rv {

// channelno, type and status are one byte each, as in the alarm report.
class CCuAlarmUpdateRequest final : public CCmdRequest {
 public:
  CCuAlarmUpdateRequest() : CCmdRequest(kOpCuAlarmUpdate) {}
  const MessageLayout* messageLayout() const override;
  uint8_t channelno = 0;
  char devid[32] = {};
  uint8_t type = 0;
  uint8_t status = 0;
  uint32_t alarmLevel = 0;
  uint32_t alarmTime = 0;
  uint32_t userId = 0;
  char username[64] = {};
  uint32_t confirmTime = 0;
  char message[1024] = {};
};

RV_CMD_SHARED_CLASS(CCuAlarmUpdateResponse, CStatusResponse, kOpCuAlarmUpdate)

// Here channelno is a full number; the time range runs from "startTime" to "endtime".
class CCuQueryAlarmRequest final : public CCmdRequest {
 public:
  CCuQueryAlarmRequest() : CCmdRequest(kOpCuQueryAlarm) {}
  const MessageLayout* messageLayout() const override;
  uint32_t userId = 0;
  char devid[32] = {};
  uint32_t channelno = 0;
  uint32_t startTime = 0;
  uint32_t endtime = 0;
  uint32_t alarmLevel = 0;
  uint8_t source = 0;
  uint8_t type = 0;
  uint8_t devtype = 0;
};

RV_CMD_SHARED_CLASS(CCuQueryAlarmResponse, CRawResponse, kOpCuQueryAlarm)

class CStartDomainPlaybackRequest final : public CCmdRequest {
 public:
  CStartDomainPlaybackRequest() : CCmdRequest(kOpStartDomainPlayback) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
  char cameraid[32] = {};
  uint32_t devtype = 0;
  char url[256] = {};
  uint32_t token = 0;
};

// Elements session, url, token, prot, all required (another order than CPlaybackResponse).
class CStartDomainPlaybackResponse final : public CCmdResponse {
 public:
  CStartDomainPlaybackResponse() : CCmdResponse(kOpStartDomainPlayback) {}
  const MessageLayout* messageLayout() const override;
  uint32_t session = 0;
  char url[256] = {};
  uint32_t token = 0;
  uint8_t prot = 0;
};

// recordDBID, the protocol's only 64-bit field, goes out as signed decimal text and comes
// back with all 64 bits. A received request without it reads 0.
class CFunRecordFileNotifyRequest final : public CCmdRequest {
 public:
  CFunRecordFileNotifyRequest() : CCmdRequest(kOpFunRecordFileNotify) {}
  const MessageLayout* messageLayout() const override;
  uint32_t isPreSSRecord = 0;
  int64_t recordDBID = 0;
  uint32_t planId = 0;
  char cameraid[32] = {};
  uint32_t rectype = 0;
  uint32_t recmode = 0;
  uint32_t begintime = 0;
  uint32_t endtime = 0;
  uint32_t handle = 0;
  char filename[256] = {};
  uint32_t ssId = 0;
  char diskid[32] = {};
  uint32_t fileLength = 0;
  uint32_t alarmTime = 0;

 protected:
  int32_t decodeMessage(const char* bytes, int32_t length) override;
};

// All three elements are required, and recordDBID is stored only when all three are there.
class CFunRecordFileNotifyResponse final : public CCmdResponse {
 public:
  CFunRecordFileNotifyResponse() : CCmdResponse(kOpFunRecordFileNotify) {}
  const MessageLayout* messageLayout() const override;
  uint32_t isPreSSRecord = 0;
  int64_t recordDBID = 0;

 protected:
  int32_t decodeMessage(const char* bytes, int32_t length) override;
};

class CFunDevRecordStatusRequest final : public CCmdRequest {
 public:
  CFunDevRecordStatusRequest() : CCmdRequest(kOpFunDevRecordStatus) {}
  const MessageLayout* messageLayout() const override;
  char devid[32] = {};
};

RV_CMD_SHARED_CLASS(CFunDevRecordStatusResponse, CRawResponse, kOpFunDevRecordStatus)

class CFunAddAutoRegCameraRequest final : public CCmdRequest {
 public:
  CFunAddAutoRegCameraRequest() : CCmdRequest(kOpFunAddAutoRegCamera) {}
  const MessageLayout* messageLayout() const override;
  char cameraid[32] = {};
  uint32_t devtype = 0;
  char devip[20] = {};
  uint32_t devport = 0;
  char username[64] = {};
  char userpsw[64] = {};
  uint32_t streamtype = 0;
  uint32_t protocol = 0;
  uint32_t keyframe = 0;
};

// port and time may be missing from a received body.
class CFunAddAutoRegCameraResponse final : public CCmdResponse {
 public:
  CFunAddAutoRegCameraResponse() : CCmdResponse(kOpFunAddAutoRegCamera) {}
  const MessageLayout* messageLayout() const override;
  char ip[20] = {};
  uint32_t port = 0;
  uint32_t time = 0;
};

class CCuRecQueryByAlarmRequest final : public CCmdRequest {
 public:
  CCuRecQueryByAlarmRequest() : CCmdRequest(kOpCuRecQueryByAlarm) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
  uint32_t alarmTime = 0;
  uint32_t planId = 0;
};

RV_CMD_SHARED_CLASS(CCuRecQueryByAlarmResponse, CRawResponse, kOpCuRecQueryByAlarm)

// `id` is the device id text here.
class CCuControlOutRequest final : public CCmdRequest {
 public:
  CCuControlOutRequest() : CCmdRequest(kOpCuControlOut) {}
  const MessageLayout* messageLayout() const override;
  char id[32] = {};
  uint32_t channelno = 0;
  uint32_t clientid = 0;
  uint32_t command = 0;
};

// As CPtzControlResponse, but `level` is a full number.
class CCuControlOutResponse final : public CCmdResponse {
 public:
  CCuControlOutResponse() : CCmdResponse(kOpCuControlOut) {}
  const MessageLayout* messageLayout() const override;
  char clientname[64] = {};
  uint32_t level = 0;
};

RV_CMD_DECLARE_FACTORIES(CuAlarmUpdate)
RV_CMD_DECLARE_FACTORIES(CuQueryAlarm)
RV_CMD_DECLARE_FACTORIES(StartDomainPlayback)
RV_CMD_DECLARE_FACTORIES(FunRecordFileNotify)
RV_CMD_DECLARE_FACTORIES(FunDevRecordStatus)
RV_CMD_DECLARE_FACTORIES(FunAddAutoRegCamera)
RV_CMD_DECLARE_FACTORIES(CuRecQueryByAlarm)
RV_CMD_DECLARE_FACTORIES(CuControlOut)

}  // namespace rv
