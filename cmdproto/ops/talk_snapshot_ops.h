#pragma once
// Operations 94 to 107: the three-coordinate position command cuSit, closing matrix
// outputs, a file's addresses, voice talk, snapshots, record plans, and arranging and
// announcing PTZ control.
//
// The platform agent sends cuSit; the others are complete in both directions and are
// reached only through the operation table.

#include <cstdint>
#include <memory>
#include <vector>

#include "cmdproto/ops/operation_class.h"
#include "cmdproto/shared_requests.h"
#include "cmdproto/shared_responses.h"

namespace rv {

// `devid` is the device id text, `cameraid` the channel key; the three coordinates are
// those the agent was notified of.
class CCuSitRequest final : public CCmdRequest {
 public:
  CCuSitRequest() : CCmdRequest(kOpCuSit) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientid = 0;
  char devid[32] = {};
  uint8_t channelno = 0;
  char cameraid[32] = {};
  uint32_t pointX = 0;
  uint32_t pointY = 0;
  uint32_t pointZ = 0;
};

RV_CMD_SHARED_CLASS(CCuSitResponse, CPtzControlResponse, kOpCuSit)
RV_CMD_SHARED_CLASS(CCuCloseMatrixRequest, CMatrixOutputRequest, kOpCuCloseMatrix)
RV_CMD_SHARED_CLASS(CCuCloseMatrixResponse, CStatusResponse, kOpCuCloseMatrix)
RV_CMD_SHARED_CLASS(CCloseMatrixRequest, CMatrixOutputRequest, kOpCloseMatrix)
RV_CMD_SHARED_CLASS(CCloseMatrixResponse, CStatusResponse, kOpCloseMatrix)

// Sent to "/cuQueryFile?" with the id in the body.
class CCuQueryFileRequest final : public CCmdRequest {
 public:
  CCuQueryFileRequest() : CCmdRequest(kOpCuQueryFile) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
};

// A body still arriving below the size limit is waited for (-2).
class CCuQueryFileResponse final : public CCmdResponse {
 public:
  CCuQueryFileResponse() : CCmdResponse(kOpCuQueryFile) {}
  const MessageLayout* messageLayout() const override;
  char lanUrl[256] = {};
  char wanUrl[256] = {};
};

class CCuStartTalkRequest final : public CCmdRequest {
 public:
  CCuStartTalkRequest() : CCmdRequest(kOpCuStartTalk) {}
  const MessageLayout* messageLayout() const override;
  char cameraid[32] = {};
  uint32_t autiotype = 0;
};

// audiobit and auSampleRate may be missing from a received body and then keep their
// defaults (8 bits, 8000 Hz).
class CCuStartTalkResponse final : public CCmdResponse {
 public:
  CCuStartTalkResponse() : CCmdResponse(kOpCuStartTalk) {}
  const MessageLayout* messageLayout() const override;
  char url[256] = {};
  uint32_t token = 0;
  uint32_t session = 0;
  uint32_t autiotype = 0;
  uint32_t audiobit = 8;
  uint32_t auSampleRate = 8000;
};

RV_CMD_SHARED_CLASS(CCuStopTalkRequest, CTalkSessionRequest, kOpCuStopTalk)
RV_CMD_SHARED_CLASS(CCuStopTalkResponse, CStatusResponse, kOpCuStopTalk)

class CStartTalkRequest final : public CCmdRequest {
 public:
  CStartTalkRequest() : CCmdRequest(kOpStartTalk) {}
  const MessageLayout* messageLayout() const override;
  char cameraid[32] = {};
  char devip[20] = {};
  uint32_t devport = 0;
  char username[64] = {};
  char userpsw[64] = {};
  uint32_t autiotype = 0;
};

// As CCuStartTalkResponse, with the camera named and the elements in another order.
class CStartTalkResponse final : public CCmdResponse {
 public:
  CStartTalkResponse() : CCmdResponse(kOpStartTalk) {}
  const MessageLayout* messageLayout() const override;
  char cameraid[32] = {};
  char url[256] = {};
  uint32_t token = 0;
  uint32_t session = 0;
  uint32_t autiotype = 0;
  uint32_t audiobit = 8;
  uint32_t auSampleRate = 8000;
};

RV_CMD_SHARED_CLASS(CStopTalkRequest, CTalkSessionRequest, kOpStopTalk)

class CStopTalkResponse final : public CCmdResponse {
 public:
  CStopTalkResponse() : CCmdResponse(kOpStopTalk) {}
  const MessageLayout* messageLayout() const override;
  char cameraid[32] = {};
};

class CStartSnapRequest final : public CCmdRequest {
 public:
  CStartSnapRequest() : CCmdRequest(kOpStartSnap) {}
  const MessageLayout* messageLayout() const override;
  uint32_t snapType = 1;
  uint32_t snapPixel = 0;
  char cameraid[32] = {};
  char snapStorePath[256] = {};
};

// Opaque body, filled and read by the caller, who may also attach a block of its own; the
// response owns and frees it.
class CStartSnapResponse final : public CRawResponse {
 public:
  CStartSnapResponse() : CRawResponse(kOpStartSnap) {}
  std::unique_ptr<uint8_t[]> block;
  uint32_t blockSize = 0;
};

class CTaskStartSnapRequest final : public CCmdRequest {
 public:
  CTaskStartSnapRequest() : CCmdRequest(kOpTaskStartSnap) {}
  const MessageLayout* messageLayout() const override;
  uint32_t reserved = 0;
  uint32_t snapPixel = 0;
  char cameraid[32] = {};
  char snapStorePath[256] = {};
  uint32_t begintime = 0;
  uint32_t endtime = 0;
  uint32_t interval = 0;
};

RV_CMD_SHARED_CLASS(CTaskStartSnapResponse, CStatusResponse, kOpTaskStartSnap)

class CRecordPlanQueryRequest final : public CCmdRequest {
 public:
  CRecordPlanQueryRequest() : CCmdRequest(kOpRecordPlanQuery) {}
  const MessageLayout* messageLayout() const override;
  uint32_t type = 1;
  char cameraid[32] = {};
};

// Opaque body, filled and read by the caller, who may attach records and a block of its
// own; the response owns and frees them.
class CRecordPlanQueryResponse final : public CRawResponse {
 public:
  CRecordPlanQueryResponse() : CRawResponse(kOpRecordPlanQuery) {}
  std::vector<std::vector<uint8_t>> records;
  std::unique_ptr<uint8_t[]> block;
  uint32_t blockSize = 0;
};

// Every pair, the last one included, is followed by "&".
class CRecordPlanAddRequest final : public CCmdRequest {
 public:
  CRecordPlanAddRequest() : CCmdRequest(kOpRecordPlanAdd) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
  char cameraid[32] = {};
  uint32_t rectype = 0;
  uint32_t policy = 0;
  uint32_t policyValue = 0;
  char provider[8] = {};
  char model[16] = {};
  char mtsIp[20] = {};
  uint32_t mtsPort = 0;
  uint32_t begintime = 0;
  uint32_t devtype = 0;
  char devip[16] = {};
  uint16_t devport = 0;
  char username[64] = {};
  char userpsw[64] = {};
};

RV_CMD_SHARED_CLASS(CRecordPlanAddResponse, CStatusResponse, kOpRecordPlanAdd)

class CCuPtzArrangeRequest final : public CCmdRequest {
 public:
  CCuPtzArrangeRequest() : CCmdRequest(kOpCuPtzArrange) {}
  const MessageLayout* messageLayout() const override;
  char id[32] = {};
  uint8_t channelno = 0;
  uint32_t clientid = 0;
  uint32_t command = 0;
  uint32_t timelen = 0;
};

// No "useless" element here; both elements are required.
class CCuPtzArrangeResponse final : public CCmdResponse {
 public:
  CCuPtzArrangeResponse() : CCmdResponse(kOpCuPtzArrange) {}
  const MessageLayout* messageLayout() const override;
  char clientname[64] = {};
  uint8_t level = 0;
};

class CCuPtzNotifyRequest final : public CCmdRequest {
 public:
  CCuPtzNotifyRequest() : CCmdRequest(kOpCuPtzNotify) {}
  const MessageLayout* messageLayout() const override;
  char id[32] = {};
  uint8_t channelno = 0;
  uint32_t msgtype = 0;
  char clientname[64] = {};
  uint8_t level = 0;
};

RV_CMD_SHARED_CLASS(CCuPtzNotifyResponse, CStatusResponse, kOpCuPtzNotify)

RV_CMD_DECLARE_FACTORIES(CuSit)
RV_CMD_DECLARE_FACTORIES(CuCloseMatrix)
RV_CMD_DECLARE_FACTORIES(CloseMatrix)
RV_CMD_DECLARE_FACTORIES(CuQueryFile)
RV_CMD_DECLARE_FACTORIES(CuStartTalk)
RV_CMD_DECLARE_FACTORIES(CuStopTalk)
RV_CMD_DECLARE_FACTORIES(StartTalk)
RV_CMD_DECLARE_FACTORIES(StopTalk)
RV_CMD_DECLARE_FACTORIES(StartSnap)
RV_CMD_DECLARE_FACTORIES(TaskStartSnap)
RV_CMD_DECLARE_FACTORIES(RecordPlanQuery)
RV_CMD_DECLARE_FACTORIES(RecordPlanAdd)
RV_CMD_DECLARE_FACTORIES(CuPtzArrange)
RV_CMD_DECLARE_FACTORIES(CuPtzNotify)

}  // namespace rv
