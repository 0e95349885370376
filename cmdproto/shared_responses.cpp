#include "cmdproto/shared_responses.h"

namespace rv {
namespace {

using field_flag::kOptional;

constexpr FieldSpec kUseless = field<&CCmdMessage::useless>("useless");

constexpr FieldSpec kStatusFields[] = {kUseless};
constexpr FieldSpec kSessionFields[] = {field<&CSessionResponse::session>("session")};
constexpr FieldSpec kPtzControlFields[] = {
    field<&CPtzControlResponse::clientname>("clientname", kOptional),
    field<&CPtzControlResponse::level>("level", kOptional),
    kUseless,
};
constexpr FieldSpec kPlaybackFields[] = {
    field<&CPlaybackResponse::session>("session"),
    field<&CPlaybackResponse::prot>("prot"),
    field<&CPlaybackResponse::url>("url"),
    field<&CPlaybackResponse::token>("token"),
};
constexpr FieldSpec kPlaybackReadOrder[] = {kPlaybackFields[3], kPlaybackFields[2], kPlaybackFields[1],
                                            kPlaybackFields[0]};
constexpr FieldSpec kDevSettingFields[] = {
    field<&CDevSettingResponse::rate>("rate"),
    field<&CDevSettingResponse::quality>("quality"),
    field<&CDevSettingResponse::size>("size"),
    field<&CDevSettingResponse::stream>("stream"),
};
constexpr FieldSpec kGetConfigFields[] = {field<&CGetConfigResponse::stream>("stream")};

constexpr MessageSpec kStatusSpec{BodyKind::kXml, UriForm::kPlain, 0, kStatusFields};
constexpr MessageSpec kRawSpec{BodyKind::kOpaque};
constexpr MessageSpec kSessionSpec{BodyKind::kXml, UriForm::kPlain, 0, kSessionFields};
constexpr MessageSpec kPtzControlSpec{BodyKind::kXml, UriForm::kPlain, 0, kPtzControlFields};
constexpr MessageSpec kPlaybackSpec{BodyKind::kXml, UriForm::kPlain, 0, kPlaybackFields, kPlaybackReadOrder};
constexpr MessageSpec kDevSettingSpec{BodyKind::kXml, UriForm::kPlain, 0, kDevSettingFields};
constexpr MessageSpec kGetConfigSpec{BodyKind::kXml, UriForm::kPlain, 0, kGetConfigFields};

}  // namespace

const MessageSpec* CStatusResponse::messageSpec() const { return &kStatusSpec; }
const MessageSpec* CRawResponse::messageSpec() const { return &kRawSpec; }
const MessageSpec* CSessionResponse::messageSpec() const { return &kSessionSpec; }
const MessageSpec* CPtzControlResponse::messageSpec() const { return &kPtzControlSpec; }
const MessageSpec* CPlaybackResponse::messageSpec() const { return &kPlaybackSpec; }
const MessageSpec* CDevSettingResponse::messageSpec() const { return &kDevSettingSpec; }
const MessageSpec* CGetConfigResponse::messageSpec() const { return &kGetConfigSpec; }

}  // namespace rv
