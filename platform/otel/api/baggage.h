// W3C baggage: application-defined key/value pairs that travel with a request.
#pragma once

#include <string>
#include <vector>

namespace otel::baggage {

class Baggage {
 public:
  struct Entry {
    std::string key;
    std::string value;     // percent-decoded
    std::string metadata;  // the properties after the value, as received (";k=v;flag")

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  Baggage() = default;
  explicit Baggage(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // Entries in the order received; a key may repeat.
  const std::vector<Entry>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace otel::baggage
