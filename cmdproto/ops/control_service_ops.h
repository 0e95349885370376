#pragma once
// Operations 54 to 66 of the control service: recorders (addDvr, deleteDvr, suspendDvr,
// resumeDvr), platform clients and their grants (dmsDeleteClient, dmsAddClient,
// dmsCancelGrant, dmsGrantClient, cuConnectToDMS), alarm and device-status reports (cuAlarm,
// cuGetDeviceStatus, cuDeviceStatus) and the pan/tilt command cuPtz.
//
// The platform agent sends addDvr, dmsAddClient and dmsGrantClient on its control link,
// cuConnectToDMS and cuPtz on its second link, and receives cuAlarm requests. The rest are
// complete in both directions and are reached only through the operation table.

#include <cstdint>

#include "cmdproto/ops/operation_class.h"
#include "cmdproto/shared_requests.h"
#include "cmdproto/shared_responses.h"

namespace rv {

// The agent fills ip, username, userpsw, id, provider, port and streamtype; model goes out
// empty and devtype as 0.
class CAddDvrRequest final : public CCmdRequest {
 public:
  CAddDvrRequest() : CCmdRequest(kOpAddDvr) {}
  const MessageLayout* messageLayout() const override;
  char id[32] = {};
  char provider[8] = {};
  char model[16] = {};
  char ip[20] = {};
  uint32_t port = 0;
  char username[64] = {};
  char userpsw[64] = {};
  uint32_t streamtype = 0;
  uint32_t devtype = 0;
};

RV_CMD_SHARED_CLASS(CAddDvrResponse, CSessionResponse, kOpAddDvr)
RV_CMD_SHARED_CLASS(CDeleteDvrRequest, CIdRequest, kOpDeleteDvr)
RV_CMD_SHARED_CLASS(CDeleteDvrResponse, CStatusResponse, kOpDeleteDvr)
RV_CMD_SHARED_CLASS(CSuspendDvrRequest, CIdRequest, kOpSuspendDvr)
RV_CMD_SHARED_CLASS(CSuspendDvrResponse, CStatusResponse, kOpSuspendDvr)
RV_CMD_SHARED_CLASS(CResumeDvrRequest, CIdRequest, kOpResumeDvr)
RV_CMD_SHARED_CLASS(CResumeDvrResponse, CStatusResponse, kOpResumeDvr)

class CDmsDeleteClientRequest final : public CCmdRequest {
 public:
  CDmsDeleteClientRequest() : CCmdRequest(kOpDmsDeleteClient) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientid = 0;
  uint32_t session = 0;
};

RV_CMD_SHARED_CLASS(CDmsDeleteClientResponse, CStatusResponse, kOpDmsDeleteClient)

class CDmsAddClientRequest final : public CCmdRequest {
 public:
  CDmsAddClientRequest() : CCmdRequest(kOpDmsAddClient) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientid = 0;
  uint32_t token = 0;
  char clientname[64] = {};
};

// ip/port (else devip/devport) name the agent's second link; clientid and token are the
// agent's own from then on. Either of those two may be missing from a received body: the
// decode then reports it absent (clientidPresent / tokenPresent false) and leaves the field
// as it was, so the caller keeps what it held instead of taking a 0 the peer never sent.
class CDmsAddClientResponse final : public CCmdResponse {
 public:
  CDmsAddClientResponse() : CCmdResponse(kOpDmsAddClient) {}
  const MessageLayout* messageLayout() const override;
  char ip[20] = {};
  uint16_t port = 0;
  char devip[20] = {};
  uint16_t devport = 0;
  uint8_t prot = 0;
  uint32_t session = 0;
  uint32_t clientid = 0;
  uint32_t token = 0;
  // Set by decode: the element was there and held a value.
  bool clientidPresent = false;
  bool tokenPresent = false;

 protected:
  int32_t decodeMessage(const char* bytes, int32_t length) override;
};

class CDmsCancelGrantRequest final : public CCmdRequest {
 public:
  CDmsCancelGrantRequest() : CCmdRequest(kOpDmsCancelGrant) {}
  const MessageLayout* messageLayout() const override;
  uint32_t session = 0;
  uint32_t clientid = 0;
  char cameraid[32] = {};
};

RV_CMD_SHARED_CLASS(CDmsCancelGrantResponse, CStatusResponse, kOpDmsCancelGrant)

// The agent grants PTZ: id, clientid, level 1, ptzRight 1 and ptzChannel flags 0..31.
RV_CMD_SHARED_CLASS(CDmsGrantClientRequest, CGrantRequest, kOpDmsGrantClient)

class CDmsGrantClientResponse final : public CCmdResponse {
 public:
  CDmsGrantClientResponse() : CCmdResponse(kOpDmsGrantClient) {}
  const MessageLayout* messageLayout() const override;
  uint32_t session = 0;
};

// Comes from the platform; the agent passes it on and does not answer.
RV_CMD_SHARED_CLASS(CCuAlarmRequest, CAlarmRequest, kOpCuAlarm)
RV_CMD_SHARED_CLASS(CCuAlarmResponse, CStatusResponse, kOpCuAlarm)

class CCuGetDeviceStatusRequest final : public CCmdRequest {
 public:
  CCuGetDeviceStatusRequest() : CCmdRequest(kOpCuGetDeviceStatus) {}
  const MessageLayout* messageLayout() const override;
  char id[32] = {};
  uint32_t type = 0;
};

class CCuGetDeviceStatusResponse final : public CCmdResponse {
 public:
  CCuGetDeviceStatusResponse() : CCmdResponse(kOpCuGetDeviceStatus) {}
  const MessageLayout* messageLayout() const override;
  uint8_t status = 0;
};

RV_CMD_SHARED_CLASS(CCuDeviceStatusRequest, CDeviceStatusRequest, kOpCuDeviceStatus)
RV_CMD_SHARED_CLASS(CCuDeviceStatusResponse, CStatusResponse, kOpCuDeviceStatus)

// `id` is the device id text; the agent ignores the response.
class CCuPtzRequest final : public CCmdRequest {
 public:
  CCuPtzRequest() : CCmdRequest(kOpCuPtz) {}
  const MessageLayout* messageLayout() const override;
  char id[32] = {};
  uint8_t direct = 0;
  uint8_t step = 0;
  uint8_t channelno = 0;
  uint32_t clientid = 0;
};

RV_CMD_SHARED_CLASS(CCuPtzResponse, CPtzControlResponse, kOpCuPtz)

class CCuConnectToDMSRequest final : public CCmdRequest {
 public:
  CCuConnectToDMSRequest() : CCmdRequest(kOpCuConnectToDMS) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientid = 0;
  uint32_t token = 0;
};

// The agent keeps `session`. A body without it fails; one whose element holds no value
// decodes with sessionPresent false and `session` as it was.
class CCuConnectToDMSResponse final : public CSessionResponse {
 public:
  CCuConnectToDMSResponse() : CSessionResponse(kOpCuConnectToDMS) {}
  bool sessionPresent = false;

 protected:
  int32_t decodeMessage(const char* bytes, int32_t length) override;
};

RV_CMD_DECLARE_FACTORIES(AddDvr)
RV_CMD_DECLARE_FACTORIES(DeleteDvr)
RV_CMD_DECLARE_FACTORIES(SuspendDvr)
RV_CMD_DECLARE_FACTORIES(ResumeDvr)
RV_CMD_DECLARE_FACTORIES(DmsDeleteClient)
RV_CMD_DECLARE_FACTORIES(DmsAddClient)
RV_CMD_DECLARE_FACTORIES(DmsCancelGrant)
RV_CMD_DECLARE_FACTORIES(DmsGrantClient)
RV_CMD_DECLARE_FACTORIES(CuAlarm)
RV_CMD_DECLARE_FACTORIES(CuGetDeviceStatus)
RV_CMD_DECLARE_FACTORIES(CuDeviceStatus)
RV_CMD_DECLARE_FACTORIES(CuPtz)
RV_CMD_DECLARE_FACTORIES(CuConnectToDMS)

}  // namespace rv
