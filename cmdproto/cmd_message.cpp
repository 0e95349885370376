/*
 * Reads and writes the envelope line of a command message and maps operations and units between
 * names and ids. Parsing stores each known pair straight into the message's public fields, and
 * building prints the same fields back. Decoding lets the class's own decoder run first, during
 * which those fields may change, and then puts the operation back.
 */
#include "cmdproto/cmd_message.h"

#include <cstdio>
#include <cstring>

#include "cmdproto/field_codec.h"
#include "cmdproto/form_codec.h"
#include "cmdproto/operation_table.h"

namespace rv {
namespace {

void copyOut(const char* text, char* out, size_t size) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text);
}

}  // namespace

int32_t CCmdMessage::decode(const char* bytes, int32_t length) {
  const int32_t result = decodeMessage(bytes, length);
  // Parsing an envelope may have replaced operation, even by 0 for an unknown name, so it is
  // restored here on failure as well as success.
  operation = classOperation_;
  return result;
}

int32_t CCmdMessage::parseAsynchHeader(std::string_view line) {
  const size_t colon = line.find(':');
  if (line.find(kAsynchHeaderName) == std::string_view::npos || colon == std::string_view::npos || colon == 0)
    return cmd_result::kFailed;
  // The envelope's pairs are read as a form body's are.
  forEachFormPair(line.substr(colon + 1), [this](std::string_view name, std::string_view value) {
    if (name == "version") {
      // At most 15 characters fit, because the last of the 16 bytes stays zero as the terminator.
      const size_t n = value.size() < sizeof version - 1 ? value.size() : sizeof version - 1;
      std::memset(version, 0, sizeof version);
      std::memcpy(version, value.data(), n);
    } else if (name == "operation") {
      setOperationByName(value);
    } else if (name == "session") {
      session = readUnsigned32(value);
    } else if (name == "sequence") {
      sequence = readUnsigned32(value);
    } else if (name == "id") {
      id = readUnsigned32(value);
    } else if (name == "unit") {
      setUnitByName(value);
    }
  });
  return cmd_result::kOk;
}

int32_t CCmdMessage::buildAsynchHeader(std::string& out) const {
  char line[192];
  const int32_t versionLen = fieldTextLength(version, sizeof version);
  // The precision bounds the read: a version filling all 16 bytes has no terminator, and a plain
  // %s would run into the next member.
  std::snprintf(line, sizeof line, "%s:version=%.*s&operation=%s&session=%u&sequence=%u&unit=%s&id=%u\r\n",
                kAsynchHeaderName, versionLen < 0 ? static_cast<int>(sizeof version) : versionLen, version,
                operationName(operation), session, sequence, unitName(unit), id);
  out += line;
  return cmd_result::kOk;
}

int32_t CCmdMessage::setOperationByName(std::string_view name) {
  const OperationEntry* e = findOperationByName(name);
  operation = e ? static_cast<int32_t>(e->id) : 0;
  return 0;
}

int32_t CCmdMessage::getOperationName(char* out, size_t size) const {
  copyOut(operationName(operation), out, size);
  return 0;
}

int32_t CCmdMessage::setUnitByName(std::string_view name) {
  unit = unitByName(name);
  return 0;
}

int32_t CCmdMessage::getUnitName(char* out, size_t size) const {
  copyOut(unitName(unit), out, size);
  return 0;
}

}  // namespace rv
