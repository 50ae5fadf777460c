// Attribute values as text, for the formats whose tags are strings (Zipkin) and the value
// JSON of event annotations.
#pragma once

#include <string>

#include "platform/otel/api/attribute_value.h"

namespace otel::exporter {

// "true"/"false", decimal integers, the shortest text that reads back as the same double,
// strings as they are.
std::string AttributeText(const common::AttributeValue& value);

}  // namespace otel::exporter
