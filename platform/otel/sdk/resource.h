// The resource: attributes of the entity producing telemetry (here the service), shared by
// every span of a provider.
//
// Resource::Create gives, lowest priority first: the SDK's defaults (service.name
// "unknown_service:<program>" and the telemetry.sdk.* attributes), the attributes that the
// environment gives (OTEL_RESOURCE_ATTRIBUTES, then OTEL_SERVICE_NAME over its service.name),
// then the caller's. On a clash the higher priority wins, even with an empty value.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace otel::sdk::resource {

// Resource values here are all text; ordered by key.
using ResourceAttributes = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view kServiceName = "service.name";

class Resource {
 public:
  Resource() = default;
  explicit Resource(ResourceAttributes attributes) : attributes_(std::move(attributes)) {}

  static Resource Create(const ResourceAttributes& attributes);
  // The SDK's own attributes.
  static Resource GetDefault();
  // What OTEL_RESOURCE_ATTRIBUTES and OTEL_SERVICE_NAME give. A variable that cannot be
  // decoded is dropped whole and reported through the error handler.
  static Resource FromEnvironment();

  // This resource with `other`'s attributes over it.
  Resource Merge(const Resource& other) const;
  const ResourceAttributes& GetAttributes() const { return attributes_; }
  // The value of service.name, or "".
  std::string_view ServiceName() const;

 private:
  ResourceAttributes attributes_;
};

// Pure: "key1=value1,key2=value2" with percent-encoded keys and values, white space around
// keys and values ignored, empty members skipped; nullopt when a member has no "=", an empty
// key or a bad percent escape.
std::optional<ResourceAttributes> ParseResourceAttributes(std::string_view text);

}  // namespace otel::sdk::resource
