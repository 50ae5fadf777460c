// The generic binder: one document tree into one described record.
//
// It applies, key by key in description order and depth first, every rule of a key's
// description (schema.h): case-insensitive matching, null handling, defaults, optional
// keys and groups, required keys, optional=K pairs, type reading, options and ranges. Keys
// of the document that match nothing are ignored. The first failure ends the binding and
// is returned; its message names the key by its path (see binder.cpp for the texts).
#pragma once

#include "frame/conf/document.h"
#include "frame/core/error.h"

namespace quarnel::frame::conf {

struct RecordSpec;

// Binds `document`, a mapping, into `record`, an object of the type `record_desc` describes,
// freshly built (its members hold their zero values).
Error BindRecord(const RecordSpec& record_desc, const Node& document, void* record);

}  // namespace quarnel::frame::conf
