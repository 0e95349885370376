#pragma once
// The operation table and the unit names of the command protocol. Both are constant and
// shared by every thread. Names are compared exactly (case counts); index 0 is the fallback
// "invalidOperation" and is never matched by a look-up.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "cmdproto/operation_list.h"

namespace rv {

class CCmdMessage;

// Makes a new, cleared message of one operation with a reference count of 0, or null when
// memory runs out. A RefPtr made from the pointer moves it into its reference count.
using CmdMessageFactory = std::unique_ptr<CCmdMessage> (*)();

struct OperationEntry {
  uint32_t id;
  const char* name;
  CmdMessageFactory createRequest;
  CmdMessageFactory createResponse;
};

// Operation ids, named after the class stem: kOpLoginSvr, kOpCuConnectToDMS, ...
enum : int32_t {
#define RV_CMD_OP_ID(id, name, stem) kOp##stem = id,
  RV_CMD_OPERATIONS(RV_CMD_OP_ID)
#undef RV_CMD_OP_ID
};

constexpr size_t kOperationCount = 111;
constexpr size_t kUnitCount = 8;
// The longest operation name has 20 characters; look-up outputs need room for it.
constexpr size_t kMaxOperationName = 20;

extern const std::array<OperationEntry, kOperationCount> operationTable;
extern const std::array<const char*, kUnitCount> unitNames;

// The entry among indices 1 to 110 whose name equals name, or null.
const OperationEntry* findOperationByName(std::string_view name);
// The entry among indices 1 to 110 with this id, or null (index 0 is never returned).
const OperationEntry* findOperationById(int32_t id);
// The wire name of an id; "invalidOperation" for an id that no entry 1..110 holds.
const char* operationName(int32_t id);
// Unit code 1..7 of a name, 0 for anything else.
int32_t unitByName(std::string_view name);
// "UnKnown" for any code outside 1..7.
const char* unitName(int32_t code);

}  // namespace rv
