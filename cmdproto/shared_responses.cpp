/*
 * Describes the bodies of the shared response classes as constant tables, XML for all but the raw
 * one. Field arrays bind element names to members, layouts wrap them, and each messageLayout()
 * returns its layout; no class has encoding or decoding code of its own here.
 */
#include "cmdproto/shared_responses.h"

namespace rv {
namespace {

using field_flag::kOptional;

constexpr FieldLayout kUseless = field<&CCmdMessage::useless>("useless");

constexpr FieldLayout kStatusFields[] = {kUseless};
constexpr FieldLayout kSessionFields[] = {field<&CSessionResponse::session>("session")};
// clientname and level may be missing from a received body and then keep their values; "useless"
// has no such flag.
constexpr FieldLayout kPtzControlFields[] = {
    field<&CPtzControlResponse::clientname>("clientname", kOptional),
    field<&CPtzControlResponse::level>("level", kOptional),
    kUseless,
};
constexpr FieldLayout kPlaybackFields[] = {
    field<&CPlaybackResponse::session>("session"),
    field<&CPlaybackResponse::prot>("prot"),
    field<&CPlaybackResponse::url>("url"),
    field<&CPlaybackResponse::token>("token"),
};
// Copies the entries above by index, giving token, url, prot, session. Inserting or moving an
// entry in kPlaybackFields shifts these indices, so change both together.
constexpr FieldLayout kPlaybackReadOrder[] = {kPlaybackFields[3], kPlaybackFields[2], kPlaybackFields[1],
                                              kPlaybackFields[0]};
constexpr FieldLayout kDevSettingFields[] = {
    field<&CDevSettingResponse::rate>("rate"),
    field<&CDevSettingResponse::quality>("quality"),
    field<&CDevSettingResponse::size>("size"),
    field<&CDevSettingResponse::stream>("stream"),
};
constexpr FieldLayout kGetConfigFields[] = {field<&CGetConfigResponse::stream>("stream")};

constexpr MessageLayout kStatusLayout{BodyKind::kXml, UriForm::kPlain, 0, kStatusFields};
// No fields: the caller fills and reads the body.
constexpr MessageLayout kRawLayout{BodyKind::kOpaque};
constexpr MessageLayout kSessionLayout{BodyKind::kXml, UriForm::kPlain, 0, kSessionFields};
constexpr MessageLayout kPtzControlLayout{BodyKind::kXml, UriForm::kPlain, 0, kPtzControlFields};
// The only layout here with a separate read order; the others name just one table.
constexpr MessageLayout kPlaybackLayout{BodyKind::kXml, UriForm::kPlain, 0, kPlaybackFields, kPlaybackReadOrder};
constexpr MessageLayout kDevSettingLayout{BodyKind::kXml, UriForm::kPlain, 0, kDevSettingFields};
constexpr MessageLayout kGetConfigLayout{BodyKind::kXml, UriForm::kPlain, 0, kGetConfigFields};

}  // namespace

// Operation responses derived from these classes inherit the layout, so an edit reaches all of
// them.
const MessageLayout* CStatusResponse::messageLayout() const { return &kStatusLayout; }
const MessageLayout* CRawResponse::messageLayout() const { return &kRawLayout; }
const MessageLayout* CSessionResponse::messageLayout() const { return &kSessionLayout; }
const MessageLayout* CPtzControlResponse::messageLayout() const { return &kPtzControlLayout; }
const MessageLayout* CPlaybackResponse::messageLayout() const { return &kPlaybackLayout; }
const MessageLayout* CDevSettingResponse::messageLayout() const { return &kDevSettingLayout; }
const MessageLayout* CGetConfigResponse::messageLayout() const { return &kGetConfigLayout; }

}  // namespace rv
