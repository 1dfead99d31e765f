#pragma once
// The host interface of the engine library: what a host includes. It pulls in
// no engine internals beyond the engine's plain math value types.

#include "engine/api/corvexlib_checklist.h"
#include "engine/api/corvexlib_cleaner.h"
#include "engine/api/corvexlib_instance.h"
#include "engine/api/corvexlib_records.h"
#include "engine/api/corvexlib_writer.h"
