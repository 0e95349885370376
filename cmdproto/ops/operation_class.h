#pragma once
// Helpers for declaring the classes and factories of one operation.

#include <new>

#include "cmdproto/operation_table.h"

// An operation whose body is a shared class: the class only names the operation.
#define RV_CMD_SHARED_CLASS(Class, Shared, opId) \
  class Class final : public Shared {            \
   public:                                       \
    Class() : Shared(opId) {}                    \
  };

// create<Stem>Request and create<Stem>Response, as the operation table names them.
#define RV_CMD_DECLARE_FACTORIES(stem)  \
  CCmdMessage* create##stem##Request(); \
  CCmdMessage* create##stem##Response();

#define RV_CMD_DEFINE_FACTORIES(stem)                                                    \
  CCmdMessage* create##stem##Request() { return new (std::nothrow) C##stem##Request(); } \
  CCmdMessage* create##stem##Response() { return new (std::nothrow) C##stem##Response(); }
