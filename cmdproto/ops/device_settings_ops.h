#pragma once
// Operations 80 to 92: setting and querying a camera's encoding settings, starting a
// playback by time, saving and loading data, cancelling a grant, and starting and stopping
// a video matrix.
//
// Nothing in this system sends these requests or acts on their responses; they are complete
// in both directions so that any of them can be made from received bytes.

#include <cstdint>
#include <memory>

#include "cmdproto/ops/operation_class.h"
#include "cmdproto/shared_requests.h"
#include "cmdproto/shared_responses.h"

namespace rv {

// The body of cuDevSet and DevSet: the channel's stream, size, quality and rate settings,
// then the channel key `cameraid` and the device id `devid`.
class CDevSetBodyRequest : public CCmdRequest {
 public:
  explicit CDevSetBodyRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientid = 0;
  char cameraid[32] = {};
  uint8_t channelno = 0;
  char devid[32] = {};
  uint8_t rate = 0;
  uint8_t quality = 0;
  uint8_t size = 0;
  uint8_t stream = 0;
};

// The body of cuQueryDevSetting and queryDevSetting.
class CQueryDevSettingBodyRequest : public CCmdRequest {
 public:
  explicit CQueryDevSettingBodyRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientid = 0;
  char cameraid[32] = {};
  uint8_t channelno = 0;
  char devid[32] = {};
};

// The body of cuStopMatrix and stopMatrix.
class CStopMatrixBodyRequest : public CCmdRequest {
 public:
  explicit CStopMatrixBodyRequest(int32_t operationId) : CCmdRequest(operationId) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientid = 0;
  uint32_t matrixId = 0;
  uint32_t session = 0;
};

RV_CMD_SHARED_CLASS(CCuDevSetRequest, CDevSetBodyRequest, kOpCuDevSet)

// As CPtzControlResponse, except that a body still arriving below the size limit is waited
// for (-2).
class CCuDevSetResponse final : public CCmdResponse {
 public:
  CCuDevSetResponse() : CCmdResponse(kOpCuDevSet) {}
  const MessageLayout* messageLayout() const override;
  char clientname[64] = {};
  uint8_t level = 0;
};

RV_CMD_SHARED_CLASS(CCuQueryDevSettingRequest, CQueryDevSettingBodyRequest, kOpCuQueryDevSetting)
RV_CMD_SHARED_CLASS(CCuQueryDevSettingResponse, CDevSettingResponse, kOpCuQueryDevSetting)
RV_CMD_SHARED_CLASS(CQueryDevSettingRequest, CQueryDevSettingBodyRequest, kOpQueryDevSetting)
RV_CMD_SHARED_CLASS(CQueryDevSettingResponse, CDevSettingResponse, kOpQueryDevSetting)
RV_CMD_SHARED_CLASS(CDevSetRequest, CDevSetBodyRequest, kOpDevSet)

// As CStatusResponse, except that a body still arriving below the size limit is waited for
// (-2).
class CDevSetResponse final : public CCmdResponse {
 public:
  CDevSetResponse() : CCmdResponse(kOpDevSet) {}
  const MessageLayout* messageLayout() const override;
};

class CCuStartTimePlaybackRequest final : public CCmdRequest {
 public:
  CCuStartTimePlaybackRequest() : CCmdRequest(kOpCuStartTimePlayback) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
  char cameraid[32] = {};
  uint8_t source = 0;
  uint32_t begintime = 0;
  uint32_t endtime = 0;
};

RV_CMD_SHARED_CLASS(CCuStartTimePlaybackResponse, CPlaybackResponse, kOpCuStartTimePlayback)

// As cuStartTimePlayback, with `token` between `endtime` and `begintime`.
class CStartTimePlaybackRequest final : public CCmdRequest {
 public:
  CStartTimePlaybackRequest() : CCmdRequest(kOpStartTimePlayback) {}
  const MessageLayout* messageLayout() const override;
  uint32_t id = 0;
  char cameraid[32] = {};
  uint8_t source = 0;
  uint32_t begintime = 0;
  uint32_t endtime = 0;
  uint32_t token = 0;
};

// Written session, prot, url, token; read url, prot, session (required), then token, which
// may be missing.
class CStartTimePlaybackResponse final : public CCmdResponse {
 public:
  CStartTimePlaybackResponse() : CCmdResponse(kOpStartTimePlayback) {}
  const MessageLayout* messageLayout() const override;
  char url[256] = {};
  uint32_t session = 0;
  uint8_t prot = 0;
  uint32_t token = 0;
};

// Opaque body, filled by the caller, who may also attach two blocks; the request owns and
// frees them.
class CCuSaveDataRequest final : public CCmdRequest {
 public:
  CCuSaveDataRequest() : CCmdRequest(kOpCuSaveData) {}
  const MessageLayout* messageLayout() const override;
  std::unique_ptr<uint8_t[]> block1;
  uint32_t block1Size = 0;
  std::unique_ptr<uint8_t[]> block2;
  uint32_t block2Size = 0;
};

RV_CMD_SHARED_CLASS(CCuSaveDataResponse, CStatusResponse, kOpCuSaveData)

class CCuLoadDataRequest final : public CCmdRequest {
 public:
  CCuLoadDataRequest() : CCmdRequest(kOpCuLoadData) {}
  const MessageLayout* messageLayout() const override;
  uint32_t clientid = 0;
  char filename[256] = {};
};

// Opaque body, read by the caller, who may also attach two blocks; the response owns and
// frees them.
class CCuLoadDataResponse final : public CRawResponse {
 public:
  CCuLoadDataResponse() : CRawResponse(kOpCuLoadData) {}
  std::unique_ptr<uint8_t[]> block1;
  uint32_t block1Size = 0;
  std::unique_ptr<uint8_t[]> block2;
  uint32_t block2Size = 0;
};

RV_CMD_SHARED_CLASS(CCuCancelGrantRequest, CSessionOnlyRequest, kOpCuCancelGrant)
RV_CMD_SHARED_CLASS(CCuCancelGrantResponse, CStatusResponse, kOpCuCancelGrant)
RV_CMD_SHARED_CLASS(CCuStopMatrixRequest, CStopMatrixBodyRequest, kOpCuStopMatrix)
RV_CMD_SHARED_CLASS(CCuStopMatrixResponse, CStatusResponse, kOpCuStopMatrix)
RV_CMD_SHARED_CLASS(CCuStartMatrixRequest, CRawMatrixRequest, kOpCuStartMatrix)
RV_CMD_SHARED_CLASS(CCuStartMatrixResponse, CSessionResponse, kOpCuStartMatrix)
RV_CMD_SHARED_CLASS(CStopMatrixRequest, CStopMatrixBodyRequest, kOpStopMatrix)
RV_CMD_SHARED_CLASS(CStopMatrixResponse, CStatusResponse, kOpStopMatrix)
RV_CMD_SHARED_CLASS(CStartMatrixRequest, CRawMatrixRequest, kOpStartMatrix)
RV_CMD_SHARED_CLASS(CStartMatrixResponse, CSessionResponse, kOpStartMatrix)

RV_CMD_DECLARE_FACTORIES(CuDevSet)
RV_CMD_DECLARE_FACTORIES(CuQueryDevSetting)
RV_CMD_DECLARE_FACTORIES(QueryDevSetting)
RV_CMD_DECLARE_FACTORIES(DevSet)
RV_CMD_DECLARE_FACTORIES(CuStartTimePlayback)
RV_CMD_DECLARE_FACTORIES(StartTimePlayback)
RV_CMD_DECLARE_FACTORIES(CuSaveData)
RV_CMD_DECLARE_FACTORIES(CuLoadData)
RV_CMD_DECLARE_FACTORIES(CuCancelGrant)
RV_CMD_DECLARE_FACTORIES(CuStopMatrix)
RV_CMD_DECLARE_FACTORIES(CuStartMatrix)
RV_CMD_DECLARE_FACTORIES(StopMatrix)
RV_CMD_DECLARE_FACTORIES(StartMatrix)

}  // namespace rv
