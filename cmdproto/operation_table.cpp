/*
 * Builds the constant command table from the RV_CMD_OPERATIONS list at compile time and finds
 * entries by a linear scan over names or ids. Index 0 holds the fallback in both arrays, so
 * look-ups start at 1 and the name functions return entry 0 when nothing matches.
 */
#include "cmdproto/operation_table.h"

#include "cmdproto/ops/alarm_record_ops.h"
#include "cmdproto/ops/camera_ops.h"
#include "cmdproto/ops/client_playback_ops.h"
#include "cmdproto/ops/control_service_ops.h"
#include "cmdproto/ops/device_settings_ops.h"
#include "cmdproto/ops/media_service_ops.h"
#include "cmdproto/ops/recording_ops.h"
#include "cmdproto/ops/talk_snapshot_ops.h"

namespace rv {
namespace {

#define RV_CMD_ROW(id, name, stem) OperationEntry{id, #name, &create##stem##Request, &create##stem##Response},

// The list needs exactly kOperationCount rows: one too many fails to compile, one too few leaves
// an entry with a null name.
constexpr std::array<OperationEntry, kOperationCount> kTable = {{RV_CMD_OPERATIONS(RV_CMD_ROW)}};

#undef RV_CMD_ROW

}  // namespace

const std::array<OperationEntry, kOperationCount> operationTable = kTable;

// The index is the unit code, so "DMS" is 4 and reordering changes the codes.
const std::array<const char*, kUnitCount> unitNames = {"UnKnown", "SS", "MTS", "BLS", "DMS", "WEB", "VMS", "OP_CLIENT"};

const OperationEntry* findOperationByName(std::string_view name) {
  for (size_t i = 1; i < operationTable.size(); ++i) {
    if (name == operationTable[i].name) return &operationTable[i];
  }
  return nullptr;
}

const OperationEntry* findOperationById(int32_t id) {
  for (size_t i = 1; i < operationTable.size(); ++i) {
    // Widened to 64 bits so that id -1 cannot match an entry id of 4294967295.
    if (static_cast<int64_t>(operationTable[i].id) == id) return &operationTable[i];
  }
  return nullptr;
}

const char* operationName(int32_t id) {
  const OperationEntry* e = findOperationById(id);
  return e ? e->name : operationTable[0].name;
}

int32_t unitByName(std::string_view name) {
  for (size_t code = 1; code < unitNames.size(); ++code) {
    if (name == unitNames[code]) return static_cast<int32_t>(code);
  }
  return 0;
}

const char* unitName(int32_t code) {
  return code >= 1 && code < static_cast<int32_t>(unitNames.size()) ? unitNames[static_cast<size_t>(code)]
                                                                    : unitNames[0];
}

}  // namespace rv
