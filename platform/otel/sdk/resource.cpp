/*
 * Builds the attributes that describe the running service, in layers where the later one wins:
 * built-in defaults, then the environment, then what the caller passes to Create.
 */
#include "platform/otel/sdk/resource.h"

#include <cerrno>
#include <cstdlib>

#include "platform/otel/api/error_handler.h"
#include "platform/otel/api/percent_decoding.h"

namespace otel::sdk::resource {
namespace {

using otel::internal::TrimOws;

// Unset and empty both give an empty view. It points into the environment, so callers copy what
// they keep.
std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

}  // namespace

std::optional<ResourceAttributes> ParseResourceAttributes(std::string_view text) {
  ResourceAttributes parsed;
  while (true) {
    size_t comma = text.find(',');
    // With no comma left, `comma` is npos and substr takes the rest. Empty members are skipped, so
    // "a=1,,b=2," is accepted.
    std::string_view member = TrimOws(text.substr(0, comma));
    if (!member.empty()) {
      size_t eq = member.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      // Split before decoding, so an encoded comma or equals sign stays part of the text. Only the
      // first "=" splits: "k=a=b" gives the value "a=b".
      auto key = otel::internal::PercentDecodeUtf8(TrimOws(member.substr(0, eq)));
      auto value = otel::internal::PercentDecodeUtf8(TrimOws(member.substr(eq + 1)));
      // One bad member rejects the whole list. An empty value is allowed, an empty key is not, and
      // a repeated key keeps its last value.
      if (!key || key->empty() || !value) return std::nullopt;
      parsed[std::move(*key)] = std::move(*value);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return parsed;
}

Resource Resource::GetDefault() {
  return Resource(ResourceAttributes{
      {std::string(kServiceName), std::string("unknown_service:") + program_invocation_short_name},
      {"telemetry.sdk.language", "cpp"},
      {"telemetry.sdk.name", "quarnel-otel"},
      {"telemetry.sdk.version", "1.0.0"},
  });
}

Resource Resource::FromEnvironment() {
  ResourceAttributes attributes;
  if (std::string_view text = Env("OTEL_RESOURCE_ATTRIBUTES"); !text.empty()) {
    if (auto parsed = ParseResourceAttributes(text)) {
      attributes = std::move(*parsed);
    } else {
      otel::Handle("OTEL_RESOURCE_ATTRIBUTES: cannot decode \"" + std::string(text) +
                   "\"; ignored");
    }
  }
  // Applied after the list, so it replaces a service.name given there, and it still counts when
  // the list could not be decoded.
  if (std::string_view name = Env("OTEL_SERVICE_NAME"); !name.empty()) {
    attributes[std::string(kServiceName)] = std::string(name);
  }
  return Resource(std::move(attributes));
}

Resource Resource::Create(const ResourceAttributes& attributes) {
  return GetDefault().Merge(FromEnvironment()).Merge(Resource(attributes));
}

Resource Resource::Merge(const Resource& other) const {
  ResourceAttributes merged = attributes_;
  // On a shared key `other` wins, even with an empty value.
  for (const auto& [k, v] : other.attributes_) merged[k] = v;
  return Resource(std::move(merged));
}

std::string_view Resource::ServiceName() const {
  // The view refers to this resource's own string, so it must not outlive the resource; it is
  // empty when no name is set.
  auto it = attributes_.find(kServiceName);
  return it == attributes_.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace otel::sdk::resource
