#pragma once
// Helpers for declaring the classes and factories of one operation.
//
// Adding an operation: declare its request and response classes in a header of this folder
// (members named after the body keys; a shared class through RV_CMD_SHARED_CLASS), list each
// body's fields in wire order in the .cpp (field<&CClass::member>("key", flags)), give the
// irregular bodies their own encode/decodeMessage, define the factories with
// RV_CMD_DEFINE_FACTORIES, include the header in operation_table.cpp and add its row to
// operation_list.h. The round-trip test and the fuzz targets then cover it by themselves.

#include <memory>
#include <new>

#include "cmdproto/cmd_message.h"
#include "cmdproto/operation_table.h"

// An operation whose body is a shared class: the class only names the operation.
#define RV_CMD_SHARED_CLASS(Class, Shared, opId) \
  class Class final : public Shared {            \
   public:                                       \
    Class() : Shared(opId) {}                    \
  };

// create<Stem>Request and create<Stem>Response, as the operation table names them.
#define RV_CMD_DECLARE_FACTORIES(stem)                  \
  std::unique_ptr<CCmdMessage> create##stem##Request(); \
  std::unique_ptr<CCmdMessage> create##stem##Response();

// nothrow: the framer makes messages on the links' poll threads, which answer a failure
// rather than throw.
#define RV_CMD_DEFINE_FACTORIES(stem)                                            \
  std::unique_ptr<CCmdMessage> create##stem##Request() {                         \
    return std::unique_ptr<CCmdMessage>(new (std::nothrow) C##stem##Request());  \
  }                                                                              \
  std::unique_ptr<CCmdMessage> create##stem##Response() {                        \
    return std::unique_ptr<CCmdMessage>(new (std::nothrow) C##stem##Response()); \
  }
